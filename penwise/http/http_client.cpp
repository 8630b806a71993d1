/*
 * Starts exchanges on the back end and ties each one to a record listed in `requests`. `request`
 * lists a new record, then gives the back end a lambda carrying its address; the outcome returns
 * through `on_request_completed`, which looks the record up, takes its handler out and runs it.
 * Destruction and `shut_down` detach the records before they touch the back end.
 */
#include "penwise/http/http_client.hpp"

#include "penwise/core/log.hpp"

#include <algorithm>

namespace penwise::net {

namespace {

std::string narrow_chars(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        out.push_back(static_cast<char>(c));
    }
    return out;
}

} // namespace

void http_request::stop()
{
    if (impl) {
        impl->cancel();
    }
}

void http_request::abandon()
{
    completion_handler = nullptr;
    impl.reset();
}

http_client::http_client(std::unique_ptr<http_client_impl> backend) : impl(std::move(backend)) {}

http_client::~http_client()
{
    // Exchanges are given up while the back end still exists.
    requests.detach_all();
    impl.reset();
}

void http_client::shut_down()
{
    requests.detach_all();
    impl->shut_down();
}

async::async_operation_handle<http_request> http_client::request(http_request_type type, const std::string& url,
                                                                 const http_headers& headers,
                                                                 const std::string& body,
                                                                 http_timeout_kind timeout)
{
    auto* record = new http_request();
    requests.add(record);
    async::async_operation_handle<http_request> handle(record);
    // The lambda reads nothing through `record`, which may be gone by then; `on_request_completed`
    // checks the address first. The URL is captured by value, since the caller's string need not
    // outlive this call.
    record->set_request_impl(impl->request(
        type, url, headers, body, transfer_timeout(timeout), [this, record, url](const async::async_result<http_response>& result) {
            if (!result.value) {
                PENWISE_LOG_ERROR(log::get_logger("http"), "response error {}: {}", url, narrow_chars(result.error));
            }
            on_request_completed(record, result);
        }));
    return handle;
}

async::operation_handle http_client::request(http_request_type type, const std::string& url,
                                             const http_headers& headers, const std::string& body,
                                             const http_completion& completion, http_timeout_kind timeout)
{
    auto handle = request(type, url, headers, body, timeout);
    // The exchange is already running here, so the back end must not report from inside its own
    // `request`: the result would find an empty handler and reach nobody.
    handle->set_completion_handler(completion);
    return handle;
}

std::chrono::milliseconds http_client::transfer_timeout(http_timeout_kind kind) const
{
    return kind == http_timeout_kind::assistant ? assistant_timeout : standard_timeout;
}

void http_client::set_transfer_timeout(http_timeout_kind kind, std::chrono::milliseconds timeout)
{
    (kind == http_timeout_kind::assistant ? assistant_timeout : standard_timeout) = timeout;
}

void http_client::on_request_completed(http_request* request, const async::async_result<http_response>& result)
{
    if (!requests.contains(request)) {
        return;
    }
    // Moved to a local so that the function outlives whatever it does to the record. A moved-from
    // std::function has an unspecified state, hence the explicit null.
    http_completion handler = std::move(request->completion_handler);
    request->completion_handler = nullptr;
    // A cancelled exchange still reports its end, which completes the record but leaves the
    // handler uncalled.
    if (request->is_cancelled()) {
        request->complete();
        return;
    }
    // Completed before the call, so that a handle dropped inside the completion
    // stops nothing; freed after it, once.
    request->set_completed();
    if (handler) {
        handler(result);
    }
    request->complete();
}

} // namespace penwise::net
