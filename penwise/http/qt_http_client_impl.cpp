/*
 * Runs HTTP exchanges on a QNetworkAccessManager, created by the first request and again by one
 * that follows `shut_down`. `request` starts a reply and connects its `finished` signal to
 * `finish`, which sorts the ending into a response or a failure and calls the completion. The
 * returned object owns the reply: `cancel` still lets the ending be reported, destroying the
 * object silences it. Since replies are also children of the manager, these objects must be
 * destroyed before the manager goes.
 */
#include "penwise/http/qt_http_client_impl.hpp"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>
#include <limits>

namespace penwise::net {

namespace {

/// Errors that Qt reports for an HTTP status (4xx/5xx); all others mean the
/// exchange itself failed, even when a status line had already arrived.
bool is_status_error(QNetworkReply::NetworkError error)
{
    // These are values of Qt's enum, not HTTP statuses: a 404 arrives as ContentNotFoundError
    // (203), a 500 as InternalServerError (401).
    const int code = static_cast<int>(error);
    // Qt reports a plain 400 Bad Request as ProtocolInvalidOperationError.
    return (code >= 201 && code <= 299) || (code >= 401 && code <= 499) ||
           error == QNetworkReply::ProtocolInvalidOperationError;
}

async::async_result<http_response> failure(const QString& text)
{
    return async::async_result<http_response>::failure(text.toStdWString());
}

/// Dynamic property set on a reply that `cancel` aborts, telling it apart from
/// one that Qt aborts when its transfer timeout passes.
constexpr char cancelled_property[] = "penwise_cancelled";

QString timeout_text(std::chrono::milliseconds timeout)
{
    // The cast drops fractions: 60000 ms reads as 60 s and 1500 ms as 1 s. Below one second it
    // would give 0, so milliseconds are shown instead.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
    return seconds >= 1 ? QStringLiteral("The server did not answer: nothing arrived for %1 s.").arg(seconds)
                        : QStringLiteral("The server did not answer: nothing arrived for %1 ms.").arg(timeout.count());
}

// Takes the completion by value: the request record that holds the slot may be
// freed while the completion runs.
void finish(QNetworkReply* reply, std::chrono::milliseconds timeout, http_completion completion)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // A passed timeout may look just like an abort, so the property decides. A cancelled reply
    // goes on to the next check and fails there with Qt's own error text.
    if ((error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) &&
        !reply->property(cancelled_property).toBool()) {
        completion(failure(timeout_text(timeout)));
        return;
    }
    // An error that stands for a status passes on when a status is there, so a 404 ends as a
    // successful result with its headers and body.
    if (error != QNetworkReply::NoError && (!status.isValid() || !is_status_error(error))) {
        completion(failure(reply->errorString()));
        return;
    }
    http_response response;
    response.status = status.isValid() ? status.toInt() : 0;
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
        response.headers.emplace(name.toStdString(), value.toStdString());
    }
    const QByteArray body = reply->readAll();
    response.body.assign(body.constData(), static_cast<std::size_t>(body.size()));

    // A body shorter than announced means the connection ended early.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // With 500 bytes announced and 320 read, the exchange fails even if its status was 200.
    // Without a length header there is nothing to compare.
    if (length.isValid() && length.toLongLong() > body.size()) {
        completion(failure(QStringLiteral("Connection closed before the whole response arrived")));
        return;
    }
    completion(async::async_result<http_response>::success(std::move(response)));
}

} // namespace

qt_http_request_impl::qt_http_request_impl(std::unique_ptr<QNetworkReply>&& r) : reply(std::move(r)) {}

qt_http_request_impl::~qt_http_request_impl()
{
    // This can run inside the reply's own `finished` signal, when the completion frees the request
    // record, so the reply is left to the event loop to delete. Disconnecting first keeps `finish`
    // from being called in the meantime.
    if (QNetworkReply* r = reply.release()) {
        r->disconnect();
        r->deleteLater();
    }
}

void qt_http_request_impl::cancel()
{
    if (reply) {
        // The mark must come before `abort`, which emits `finished` and so runs `finish` before it
        // returns. The completion may free this object, so nothing here may use it after that
        // call.
        reply->setProperty(cancelled_property, true);
        reply->abort();
    }
}

qt_http_client_impl::qt_http_client_impl() = default;

qt_http_client_impl::~qt_http_client_impl() { shut_down(); }

void qt_http_client_impl::shut_down()
{
    if (!manager) {
        return;
    }
    // Replies are the manager's children; make sure none reports back while it goes.
    for (QNetworkReply* reply : manager->findChildren<QNetworkReply*>()) {
        reply->disconnect();
    }
    manager.reset();
}

std::unique_ptr<http_request_impl> qt_http_client_impl::request(http_request_type type, const std::string& url,
                                                                const http_headers& headers,
                                                                const std::string& body,
                                                                std::chrono::milliseconds transfer_timeout,
                                                                const http_completion& completion)
{
    QNetworkRequest request(QUrl(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::TolerantMode));
    // Qt takes an int and treats 0 as no timeout, so the value is held between 1 and the largest
    // int: 0 becomes 1 ms, 300000 stays as it is.
    request.setTransferTimeout(static_cast<int>(std::min<std::chrono::milliseconds::rep>(
        std::max<std::chrono::milliseconds::rep>(transfer_timeout.count(), 1), std::numeric_limits<int>::max())));
    for (const auto& [name, value] : headers) {
        request.setRawHeader(QByteArray(name.data(), static_cast<qsizetype>(name.size())),
                             QByteArray(value.data(), static_cast<qsizetype>(value.size())));
    }
    const QByteArray data(body.data(), static_cast<qsizetype>(body.size()));
    if (!manager) {
        manager = std::make_unique<QNetworkAccessManager>();
        // Redirects are followed only within the same scheme, host and port. The policy belongs to
        // the manager, so each newly created one needs it again.
        manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    }

    QNetworkReply* reply = nullptr;
    switch (type) {
    case http_request_type::http_post:
        reply = manager->post(request, data);
        break;
    case http_request_type::http_put:
        reply = manager->put(request, data);
        break;
    case http_request_type::http_patch:
        reply = manager->sendCustomRequest(request, "PATCH", data);
        break;
    case http_request_type::http_delete:
        reply = manager->sendCustomRequest(request, "DELETE", data);
        break;
    // GET sends no body, so `data` goes unused. Sharing the branch with `default` gives `reply` a
    // value for any `type`.
    case http_request_type::http_get:
    default:
        reply = manager->get(request);
        break;
    }

    // The lambda copies the completion, as the reference ends with this call. The direct
    // connection makes `finish` run within the signal, while the reply can still be read.
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [reply, transfer_timeout, completion] { finish(reply, transfer_timeout, completion); },
                     Qt::DirectConnection);
    return std::make_unique<qt_http_request_impl>(std::unique_ptr<QNetworkReply>(reply));
}

} // namespace penwise::net
