/*
 * Answers HTTP requests over loopback from inside the test's own event loop, so nothing moves
 * unless that loop runs. A new socket gets a connection record; its incoming bytes gather in a
 * buffer, from which whole requests are cut, recorded and answered in turn. The response is chosen
 * first from the queue, and how it is sent depends on its mode. Stalled responses stay with their
 * connection until they are released.
 */
#include "scripted_http_server.hpp"

#include "wait.hpp"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cctype>

namespace penwise::test {

bool iequals(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values, which a plain char above 0x7F may have,
               // hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string trim(const std::string& text)
{
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return {};
    }
    const auto end = text.find_last_not_of(" \t\r");
    // For " \tabc \r" the bounds are 2 and 4, so three characters from offset 2 remain.
    return text.substr(begin, end - begin + 1);
}

// An absent header and one with an empty value look the same here; has_header tells them apart.
std::string recorded_request::header(const std::string& name) const
{
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) {
            return value;
        }
    }
    return {};
}

bool recorded_request::has_header(const std::string& name) const
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

namespace {

// Sets no Content-Length, because answer works it out from the body when it sends.
scripted_response with_body(int status, const char* content_type, std::string body)
{
    scripted_response r;
    r.status = status;
    r.reason = status < 400 ? "OK" : "Error";
    r.headers.emplace_back("Content-Type", content_type);
    r.body = std::move(body);
    return r;
}

} // namespace

scripted_response scripted_response::json(int status, std::string body)
{
    return with_body(status, "application/json", std::move(body));
}

scripted_response scripted_response::text(int status, std::string body)
{
    return with_body(status, "text/plain", std::move(body));
}

// State of one accepted socket. The record stays in the list after the socket is deleted, when the
// QPointer reads null, so the raw pointers held by the signal handlers keep pointing at a live
// record while the server exists.
struct scripted_http_server::connection {
    QPointer<QTcpSocket> socket;
    // Bytes received but not yet cut into a request.
    std::string buffer;
    std::vector<scripted_response> stalled;
};

scripted_http_server::scripted_http_server(std::uint16_t port) : server(new QTcpServer(this))
{
    connect(server, &QTcpServer::newConnection, this, &scripted_http_server::on_new_connection);
    // A failed listen is not reported here; it shows as false from listening(). With port 0 the
    // system picks one, which port() then returns.
    server->listen(QHostAddress::LocalHost, port);
}

scripted_http_server::~scripted_http_server()
{
    for (auto& conn : connections) {
        if (conn->socket) {
            // Cuts the readyRead link before aborting, so that no read handler runs on a server
            // being destroyed.
            conn->socket->disconnect(this);
            conn->socket->abort();
        }
    }
}

bool scripted_http_server::listening() const { return server->isListening(); }

std::uint16_t scripted_http_server::port() const { return server->serverPort(); }

std::string scripted_http_server::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port()) + path;
}

void scripted_http_server::enqueue(scripted_response response) { queue.push_back(std::move(response)); }

void scripted_http_server::set_handler(handler_type h) { handler = std::move(h); }

bool scripted_http_server::wait_for_requests(std::size_t count, int timeout_ms)
{
    // Counts from the server's construction, not from this call: to wait for one more after two,
    // ask for three.
    return wait_until([&] { return requests_.size() >= count; }, timeout_ms);
}

std::size_t scripted_http_server::stalled_count() const
{
    std::size_t count = 0;
    for (const auto& conn : connections) {
        count += conn->stalled.size();
    }
    return count;
}

void scripted_http_server::release_stalled()
{
    for (auto& conn : connections) {
        // Taken off the connection first, so stalled_count no longer includes them. The mode must
        // change as well, or answer would put them back on hold.
        auto held = std::move(conn->stalled);
        conn->stalled.clear();
        for (auto& response : held) {
            response.how = scripted_response::mode::normal;
            answer(conn.get(), response);
        }
    }
}

void scripted_http_server::on_new_connection()
{
    // Loops because several connections may be pending by the time the signal is handled.
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        auto conn = std::make_unique<connection>();
        conn->socket = socket;
        connection* raw = conn.get();
        connections.push_back(std::move(conn));
        connect(socket, &QTcpSocket::readyRead, this, [this, raw] { on_ready_read(raw); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

scripted_response scripted_http_server::next_response(const recorded_request& request)
{
    // A queued response is used up by one request and goes before the handler, which is not called
    // for that request.
    if (!queue.empty()) {
        scripted_response response = std::move(queue.front());
        queue.pop_front();
        return response;
    }
    if (handler) {
        return handler(request);
    }
    return scripted_response::text(404, "not found");
}

void scripted_http_server::on_ready_read(connection* conn)
{
    if (!conn->socket) {
        return;
    }
    const QByteArray data = conn->socket->readAll();
    conn->buffer.append(data.constData(), static_cast<std::size_t>(data.size()));

    // A read may bring part of a request or several at once. One pass takes one whole request; an
    // incomplete one stays in the buffer until more bytes arrive.
    for (;;) {
        const auto header_end = conn->buffer.find("\r\n\r\n");
        if (header_end == std::string::npos) {
            return;
        }
        recorded_request request;
        // Stays 0 without a Content-Length header, so such a request is complete at its blank
        // line.
        std::size_t content_length = 0;
        {
            std::size_t line_start = 0;
            bool first = true;
            while (line_start < header_end) {
                // Always finds a line end, since a CRLF stands at header_end itself.
                auto line_end = conn->buffer.find("\r\n", line_start);
                const std::string line = conn->buffer.substr(line_start, line_end - line_start);
                line_start = line_end + 2;
                if (first) {
                    first = false;
                    const auto sp1 = line.find(' ');
                    // In "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, which gives the target
                    // "/a?b=1".
                    const auto sp2 = line.find(' ', sp1 + 1);
                    request.method = line.substr(0, sp1);
                    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
                    continue;
                }
                const auto colon = line.find(':');
                if (colon == std::string::npos) {
                    continue;
                }
                std::string name = line.substr(0, colon);
                std::string value = trim(line.substr(colon + 1));
                if (iequals(name, "Content-Length")) {
                    content_length = std::stoul(value);
                }
                request.headers.emplace_back(std::move(name), std::move(value));
            }
        }
        const std::size_t body_start = header_end + 4;
        // With header_end at 100 and a length of 20, 124 bytes are needed. Nothing has been
        // consumed before this point, so the headers are simply parsed again at the next read.
        if (conn->buffer.size() < body_start + content_length) {
            return;
        }
        request.body = conn->buffer.substr(body_start, content_length);
        conn->buffer.erase(0, body_start + content_length);

        // Recorded before the response is chosen, so a handler already finds this request in
        // requests().
        requests_.push_back(request);
        scripted_response response = next_response(request);
        Q_EMIT request_received();
        // The handler or a slot of the signal may have caused the socket's deletion.
        if (!conn->socket) {
            return;
        }
        answer(conn, response);
        if (response.how != scripted_response::mode::stall) {
            Q_EMIT request_answered();
        }
    }
}

void scripted_http_server::answer(connection* conn, const scripted_response& response)
{
    QTcpSocket* socket = conn->socket;
    if (!socket) {
        return;
    }
    using mode = scripted_response::mode;
    if (response.how == mode::stall) {
        conn->stalled.push_back(response);
        return;
    }
    if (response.how == mode::close) {
        // Closes once data written earlier has gone out, so a previous answer on this connection
        // is not cut short.
        socket->disconnectFromHost();
        return;
    }
    std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
    for (const auto& [name, value] : response.headers) {
        text += name + ": " + value + "\r\n";
    }
    std::size_t announced = response.body.size();
    if (response.how == mode::truncate) {
        // A body of 20 bytes with the default 10 missing is announced as 30: the client waits for
        // 10 more bytes and meets the close instead.
        announced += response.truncate_missing;
    }
    // Added to whatever headers were scripted, so a scripted Content-Length would be sent as well.
    text += "Content-Length: " + std::to_string(announced) + "\r\n";
    if (response.how == mode::truncate) {
        text += "Connection: close\r\n";
    }
    text += "\r\n" + response.body;
    socket->write(text.data(), static_cast<qint64>(text.size()));
    socket->flush();
    if (response.how == mode::truncate) {
        socket->disconnectFromHost();
    }
}

} // namespace penwise::test
