#pragma once

#include "penwise/core/async_operation.hpp"
#include "penwise/core/async_result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace penwise::net {

enum class http_request_type : std::int32_t {
    http_get = 0,
    http_post = 1,
    http_put = 2,
    http_patch = 3,
    http_delete = 4,
};

/// What arrived: any answer with an HTTP status, errors included.
struct http_response {
    std::int32_t status = 0;
    /// Name as received to value; for a repeated name, what the back end gives first.
    std::map<std::string, std::string> headers;
    std::string body;
};

/// Which transfer timeout an exchange gets: the assistant's replies may take
/// minutes before their first byte, everything else far less.
enum class http_timeout_kind : std::uint8_t {
    standard,
    assistant,
};

using http_headers = std::map<std::string, std::string>;
using http_completion = std::function<void(const async::async_result<http_response>&)>;

/// One running exchange of the back end.
class http_request_impl {
public:
    virtual ~http_request_impl() = default;
    virtual void cancel() = 0;
};

/// Platform back end: starts an exchange and calls the completion once when it ends.
class http_client_impl {
public:
    virtual ~http_client_impl() = default;
    /// An exchange during which no byte moves for `transfer_timeout` ends with a
    /// transport error.
    virtual std::unique_ptr<http_request_impl> request(http_request_type type, const std::string& url,
                                                       const http_headers& headers, const std::string& body,
                                                       std::chrono::milliseconds transfer_timeout,
                                                       const http_completion& completion) = 0;
    /// Releases what the back end holds of its platform (connections, threads)
    /// once no exchange runs any more; a later request may take it up again.
    /// Default: nothing.
    virtual void shut_down() {}
};

class http_client;

/// Record of one HTTP exchange, listed by its client until both completed and
/// released. A handle may outlive the client: the client's destruction gives
/// up the exchange and detaches the record.
class http_request : public async::operation_record {
public:
    http_request() = default;

    void set_completion_handler(const http_completion& handler) { completion_handler = handler; }
    void set_request_impl(std::unique_ptr<http_request_impl> exchange) { impl = std::move(exchange); }

private:
    friend class http_client;

    /// Aborts the exchange; the back end reports its end at once.
    void stop() override;
    /// Gives the exchange up without a report.
    void abandon() override;

    std::unique_ptr<http_request_impl> impl;
    http_completion completion_handler;
};

/// Sends HTTP requests through a platform back end. Any answer with an HTTP
/// status is a successful result; only transport failures are errors, a
/// stalled exchange among them once its transfer timeout has passed.
class http_client {
public:
    static constexpr std::chrono::milliseconds standard_transfer_timeout{std::chrono::seconds(60)};
    static constexpr std::chrono::milliseconds assistant_transfer_timeout{std::chrono::minutes(5)};

    explicit http_client(std::unique_ptr<http_client_impl> impl);
    ~http_client();
    http_client(const http_client&) = delete;
    http_client& operator=(const http_client&) = delete;

    /// Starts a request. Set its completion with `set_completion_handler` on the
    /// handle's operation before control returns to the event loop.
    async::async_operation_handle<http_request> request(http_request_type type, const std::string& url,
                                                        const http_headers& headers, const std::string& body,
                                                        http_timeout_kind timeout = http_timeout_kind::standard);

    /// Starts a request with its completion function in one step.
    async::operation_handle request(http_request_type type, const std::string& url, const http_headers& headers,
                                    const std::string& body, const http_completion& completion,
                                    http_timeout_kind timeout = http_timeout_kind::standard);

    /// The time without any byte moving after which an exchange of `kind` fails.
    [[nodiscard]] std::chrono::milliseconds transfer_timeout(http_timeout_kind kind) const;
    void set_transfer_timeout(http_timeout_kind kind, std::chrono::milliseconds timeout);

    /// Gives up every running exchange, as the destruction does (no completion
    /// runs; handles stay valid), then lets the back end release its platform.
    /// For an owner whose platform ends before this client does.
    void shut_down();

    /// Number of request records not yet freed.
    [[nodiscard]] std::size_t pending_count() const { return requests.size(); }

private:
    void on_request_completed(http_request* request, const async::async_result<http_response>& result);

    std::unique_ptr<http_client_impl> impl;
    async::operation_set requests;
    std::chrono::milliseconds standard_timeout = standard_transfer_timeout;
    std::chrono::milliseconds assistant_timeout = assistant_transfer_timeout;
};

} // namespace penwise::net
