/*
 * Keeps secrets in a map and settles each request in two steps. The reachability check and the map
 * access run inside the call, then the finished result is posted to the event queue, which runs
 * the completion later. A write or a set_reachable made in between therefore does not alter an
 * answer already posted.
 */
#include "penwise/core/memory_secret_storage.hpp"

namespace penwise {

namespace {

constexpr wchar_t unreachable_text[] = L"The secret store is not available.";

} // namespace

memory_secret_storage::memory_secret_storage(async::event_queue& event_queue) : queue(event_queue) {}

template <class T>
async::operation_handle memory_secret_storage::answer(const completion<T>& done, async::async_result<T> result)
{
    // The lambda holds its own copies of the completion and result, as the caller's may be gone by
    // the time it runs. An empty completion is posted too, so the caller still gets a handle.
    return queue.post_action([done, result = std::move(result)] {
        if (done) {
            done(result);
        }
    });
}

async::operation_handle memory_secret_storage::read(const std::string& key,
                                                    const completion<std::optional<std::wstring>>& done)
{
    using result = async::async_result<std::optional<std::wstring>>;
    if (!reachable) {
        return answer(done, result::failure(unreachable_text));
    }
    // A key that is not there is a success holding nullopt, not a failure.
    return answer(done, result::success(peek(key)));
}

async::operation_handle memory_secret_storage::write(const std::string& key, const std::wstring& secret,
                                                     const completion<bool>& done)
{
    if (!reachable) {
        return answer(done, async::async_result<bool>::failure(unreachable_text));
    }
    secrets[key] = secret;
    return answer(done, async::async_result<bool>::success(true));
}

async::operation_handle memory_secret_storage::remove(const std::string& key, const completion<bool>& done)
{
    if (!reachable) {
        return answer(done, async::async_result<bool>::failure(unreachable_text));
    }
    // Erasing an absent key does nothing and still answers true.
    secrets.erase(key);
    return answer(done, async::async_result<bool>::success(true));
}

void memory_secret_storage::set_reachable(bool value) { reachable = value; }

std::optional<std::wstring> memory_secret_storage::peek(const std::string& key) const
{
    auto it = secrets.find(key);
    if (it == secrets.end()) {
        return std::nullopt;
    }
    return it->second;
}

} // namespace penwise
