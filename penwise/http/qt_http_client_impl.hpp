#pragma once

#include "penwise/http/http_client.hpp"

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace penwise::net {

/// One exchange over Qt Network. Its reply is deleted later, on the event loop,
/// so the record may be freed from inside the reply's own `finished` signal.
class qt_http_request_impl : public http_request_impl {
public:
    explicit qt_http_request_impl(std::unique_ptr<QNetworkReply>&& reply);
    ~qt_http_request_impl() override;
    void cancel() override;

private:
    std::unique_ptr<QNetworkReply> reply;
};

/// HTTP back end on one QNetworkAccessManager, made at the first request (it
/// needs the application object, which may be built after the back end) and
/// ended by `shut_down`. Redirects are followed only within the same origin,
/// so credentials in headers never reach another host.
class qt_http_client_impl : public http_client_impl {
public:
    qt_http_client_impl();
    ~qt_http_client_impl() override;

    std::unique_ptr<http_request_impl> request(http_request_type type, const std::string& url,
                                               const http_headers& headers, const std::string& body,
                                               std::chrono::milliseconds transfer_timeout,
                                               const http_completion& completion) override;
    /// Ends the manager and its network thread now; a later request makes a new one.
    void shut_down() override;

private:
    std::unique_ptr<QNetworkAccessManager> manager;
};

} // namespace penwise::net
