#pragma once

#include "penwise/core/event_queue.hpp"
#include "penwise/core/secret_storage.hpp"

#include <map>

namespace penwise {

/// Secrets kept in memory for the life of the object; nothing reaches the
/// platform. Changes happen inside the call, answers arrive through the queue.
/// The queue must outlive the answers still pending.
class memory_secret_storage : public secret_storage {
public:
    explicit memory_secret_storage(async::event_queue& queue);

    async::operation_handle read(const std::string& key,
                                 const completion<std::optional<std::wstring>>& done) override;
    async::operation_handle write(const std::string& key, const std::wstring& secret,
                                  const completion<bool>& done) override;
    async::operation_handle remove(const std::string& key, const completion<bool>& done) override;

    /// While unreachable, every operation fails with an error and changes nothing.
    void set_reachable(bool reachable);

    /// The secret held under `key`, read at once; for inspection.
    [[nodiscard]] std::optional<std::wstring> peek(const std::string& key) const;

private:
    template <class T>
    async::operation_handle answer(const completion<T>& done, async::async_result<T> result);

    async::event_queue& queue;
    std::map<std::string, std::wstring> secrets;
    bool reachable = true;
};

} // namespace penwise
