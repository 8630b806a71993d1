#pragma once

// Small real back ends for the fuzz targets: an event queue run by hand, an
// HTTP back end that answers every exchange with the fuzzer's reply, and
// settings held in memory.

#include "penwise/core/event_queue.hpp"
#include "penwise/core/settings_storage.hpp"
#include "penwise/http/http_client.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace penwise::fuzz {

/// Immediate and delayed actions alike run when `run_all` is called.
class manual_queue_impl : public async::event_queue_impl {
public:
    void post_action(const std::function<void()>& action) override { pending.push_back(action); }
    void post_action_delayed(std::chrono::milliseconds, const std::function<void()>& action) override
    {
        pending.push_back(action);
    }
    void run_all(std::size_t limit = 10000)
    {
        while (!pending.empty() && limit-- > 0) {
            auto action = std::move(pending.front());
            pending.pop_front();
            action();
        }
    }

private:
    std::deque<std::function<void()>> pending;
};

class manual_queue : public async::event_queue {
public:
    manual_queue() : event_queue(std::make_unique<manual_queue_impl>()) {}
    void run_all() { static_cast<manual_queue_impl&>(backend()).run_all(); }
};

/// Answers every exchange with one reply, delivered by `deliver_all`.
class reply_http_impl : public net::http_client_impl {
public:
    net::http_response reply;

    std::unique_ptr<net::http_request_impl> request(net::http_request_type, const std::string&, const net::http_headers&,
                                                    const std::string&, std::chrono::milliseconds,
                                                    const net::http_completion& completion) override
    {
        waiting.push_back(completion);
        return std::make_unique<exchange>();
    }

    void deliver_all()
    {
        while (!waiting.empty()) {
            auto completion = std::move(waiting.front());
            waiting.pop_front();
            completion(async::async_result<net::http_response>::success(reply));
        }
    }

private:
    struct exchange : net::http_request_impl {
        void cancel() override {}
    };
    std::deque<net::http_completion> waiting;
};

/// Settings in memory; wide values are kept as UTF-8.
class memory_settings : public settings_storage {
public:
    std::map<std::string, std::string> values;

    bool try_read_string(const std::string& key, std::string& value) const override;
    void write_string(const std::string& key, const std::string& value) override { values[key] = value; }
    bool try_read_wstring(const std::string& key, std::wstring& value) const override;
    void write_wstring(const std::string& key, const std::wstring& value) override;
    void remove(const std::string& key) override;
    [[nodiscard]] std::size_t count_keys_below(const std::string& group) const override;

    /// Fills `values` from lines "key=value" ('\n' between lines).
    void load_lines(std::string_view text);
};

/// The first byte of `data` (0 when empty), and the rest.
inline std::pair<std::uint8_t, std::string> split_selector(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return {0, {}};
    }
    return {data[0], std::string(reinterpret_cast<const char*>(data + 1), size - 1)};
}

/// The HTTP status a selector byte stands for: mostly success, sometimes a failure status.
inline std::int32_t status_of(std::uint8_t selector)
{
    static constexpr std::int32_t statuses[] = {200, 200, 200, 200, 201, 204, 400, 401, 403, 404, 409, 422, 500, 503};
    return statuses[selector % (sizeof(statuses) / sizeof(statuses[0]))];
}

} // namespace penwise::fuzz
