#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace penwise::test {

/// ASCII case-insensitive equality, as for header names.
bool iequals(const std::string& a, const std::string& b);
/// `text` without leading spaces and tabs and trailing spaces, tabs and CRs.
std::string trim(const std::string& text);

/// One request as it reached the server.
struct recorded_request {
    std::string method;
    std::string target; // path with query, as sent
    std::vector<std::pair<std::string, std::string>> headers; // in arrival order, names as sent
    std::string body;

    /// Value of the first header with that name, compared case-insensitively; empty when absent.
    [[nodiscard]] std::string header(const std::string& name) const;
    [[nodiscard]] bool has_header(const std::string& name) const;
};

/// A scripted answer.
struct scripted_response {
    enum class mode {
        normal,   // send the whole response
        stall,    // send nothing until release_stalled()
        truncate, // announce `truncate_missing` more bytes than the body has, send the body, close
        close,    // close the connection without answering
    };

    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    mode how = mode::normal;
    std::size_t truncate_missing = 10;

    static scripted_response json(int status, std::string body);
    static scripted_response text(int status, std::string body);
};

/// HTTP/1.1 server on 127.0.0.1, by default on a kernel-chosen port. Records each
/// request and answers from a queue of scripted responses, else from a handler, else 404.
class scripted_http_server : public QObject {
    Q_OBJECT

public:
    using handler_type = std::function<scripted_response(const recorded_request&)>;

    explicit scripted_http_server(std::uint16_t port = 0);
    ~scripted_http_server() override;

    [[nodiscard]] bool listening() const;
    [[nodiscard]] std::uint16_t port() const;
    /// "http://127.0.0.1:<port>" followed by `path`.
    [[nodiscard]] std::string url(const std::string& path = "") const;

    void enqueue(scripted_response response);
    void set_handler(handler_type handler);

    [[nodiscard]] const std::vector<recorded_request>& requests() const { return requests_; }
    /// Processes events until `count` requests have arrived or `timeout_ms` passed.
    bool wait_for_requests(std::size_t count, int timeout_ms = 10000);

    /// Number of requests held by a stalled response.
    [[nodiscard]] std::size_t stalled_count() const;
    /// Sends every held response as if it had not been stalled.
    void release_stalled();

Q_SIGNALS:
    void request_received();
    /// A request's answer has been handed to the system (not for a stalled one).
    void request_answered();

private:
    struct connection;

    void on_new_connection();
    void on_ready_read(connection* conn);
    void answer(connection* conn, const scripted_response& response);
    scripted_response next_response(const recorded_request& request);

    QTcpServer* server;
    std::vector<std::unique_ptr<connection>> connections;
    std::deque<scripted_response> queue;
    handler_type handler;
    std::vector<recorded_request> requests_;
};

} // namespace penwise::test
