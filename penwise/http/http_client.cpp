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

http_request::~http_request()
{
    completion_handler = nullptr;
    impl.reset();
}

void http_request::cancel() { client->cancel_request(this); }

void http_request::release_operation() { client->release_request(this); }

void http_request::complete(const async::async_result<http_response>& result)
{
    completed = true;
    http_completion handler = std::move(completion_handler);
    completion_handler = nullptr;
    if (handler) {
        handler(result);
    }
}

void http_request::complete_silently()
{
    completed = true;
    completion_handler = nullptr;
}

void http_request::cancel_impl()
{
    if (cancelled || completed) {
        return;
    }
    cancelled = true;
    if (impl) {
        impl->cancel();
    }
}

http_client::http_client(std::unique_ptr<http_client_impl> backend) : impl(std::move(backend)) {}

http_client::~http_client()
{
    std::list<http_request*> remaining;
    remaining.swap(requests);
    for (http_request* request : remaining) {
        delete request;
    }
    impl.reset();
}

async::async_operation_handle<http_request> http_client::request(http_request_type type, const std::string& url,
                                                                 const http_headers& headers,
                                                                 const std::string& body,
                                                                 http_timeout_kind timeout)
{
    auto* record = new http_request(this);
    requests.push_back(record);
    async::async_operation_handle<http_request> handle(record);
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

bool http_client::contains(const http_request* request) const
{
    return std::find(requests.begin(), requests.end(), request) != requests.end();
}

void http_client::erase(http_request* request)
{
    auto it = std::find(requests.begin(), requests.end(), request);
    if (it != requests.end()) {
        requests.erase(it);
        delete request;
    }
}

void http_client::on_request_completed(http_request* request, const async::async_result<http_response>& result)
{
    if (!contains(request)) {
        return;
    }
    if (request->is_cancelled()) {
        request->complete_silently();
        if (request->is_released()) {
            erase(request);
        }
        return;
    }
    const bool released_before = request->is_released();
    request->complete(result);
    if (!contains(request)) {
        return;
    }
    if (released_before || request->is_released()) {
        erase(request);
    }
}

void http_client::cancel_request(http_request* request) { request->cancel_impl(); }

void http_client::release_request(http_request* request)
{
    if (!contains(request)) {
        return;
    }
    request->set_released();
    if (request->is_completed()) {
        erase(request);
    }
}

} // namespace penwise::net
