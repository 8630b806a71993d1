/*
 * Runs http_client over its Qt implementation against a scripted server. A test queues the
 * server's answers, sends a request, keeps the returned handle and turns the event loop until the
 * callback has stored a result. A result carries either a response, whatever its HTTP status, or a
 * transport error text. Much of the rest is about lifetime: dropping a handle cancels a running
 * request, a finished record stays until its handle goes, and shutting down or destroying the
 * client ends exchanges without calling back.
 */
#include "case_name.hpp"
#include "penwise/http/http_client.hpp"
#include "penwise/http/qt_http_client_impl.hpp"
#include "scripted_http_server.hpp"
#include "wait.hpp"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <optional>

using namespace penwise::net;
using penwise::async::async_result;
using penwise::async::operation_handle;
using penwise::test::recorded_request;
using penwise::test::scripted_http_server;
using penwise::test::scripted_response;

namespace {

// The callback made by send() writes into this fixture. The tests keep their handles as locals, so
// these are dropped at the end of the test body, before the fixture's members are destroyed. The
// server is declared before the client and so outlives it.
struct http_fixture : testing::Test {
    scripted_http_server server;
    http_client client{std::make_unique<qt_http_client_impl>()};
    // Empty until a callback has run, which is what wait_result() looks for. It is not cleared
    // between requests, so a test that waits twice has to reset it first.
    std::optional<async_result<http_response>> result;
    int calls = 0;

    // The returned handle must be kept: dropping it while the request is pending cancels it, and
    // the callback never runs.
    operation_handle send(http_request_type type, const std::string& path, const http_headers& headers = {},
                          const std::string& body = {})
    {
        return client.request(type, server.url(path), headers, body, [this](const async_result<http_response>& r) {
            ++calls;
            result = r;
        });
    }

    bool wait_result() { return penwise::test::wait_until([this] { return result.has_value(); }); }

    // A destructor's body runs before its members are destroyed, so events still queued find the
    // server and client in place.
    ~http_fixture() override { penwise::test::process_pending_events(); }
};

// One request and what the server should receive. body and expected_body are separate because they
// can differ: the GET case passes "ignored" and expects an empty body.
struct method_case {
    const char* name;
    http_request_type type;
    const char* method;
    std::string body;
    std::string expected_body;
};

class http_methods : public http_fixture, public testing::WithParamInterface<method_case> {};

TEST_P(http_methods, send_method_headers_and_body)
{
    const auto& c = GetParam();
    server.enqueue(scripted_response::json(200, R"({"ok":true})"));
    auto handle = send(c.type, "/api/x?q=1", {{"X-User-Login", "me@example.com"}, {"Content-Type", "application/json"}},
                       c.body);
    ASSERT_TRUE(wait_result());
    // The error is a wide string; it is narrowed character by character just for the failure
    // message, so characters outside ASCII may come out garbled.
    ASSERT_TRUE(result->value.has_value()) << std::string(result->error.begin(), result->error.end());
    EXPECT_EQ(result->value->status, 200);
    EXPECT_EQ(result->value->body, R"({"ok":true})");
    EXPECT_EQ(result->value->headers.at("Content-Type"), "application/json") << "names keep their case";

    ASSERT_EQ(server.requests().size(), 1u);
    const recorded_request& r = server.requests()[0];
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, "/api/x?q=1");
    EXPECT_EQ(r.header("X-User-Login"), "me@example.com");
    EXPECT_EQ(r.body, c.expected_body);
}

// The binary case gives its length of 3 explicitly. Built from the literal alone, the string would
// end at the zero byte and hold only "a", and the test would no longer show that zero bytes and
// bytes above 127 get through.
INSTANTIATE_TEST_SUITE_P(
    methods, http_methods,
    testing::Values(method_case{"get_sends_no_body", http_request_type::http_get, "GET", "ignored", ""},
                    method_case{"post", http_request_type::http_post, "POST", "{\n    \"a\": 1\n}", "{\n    \"a\": 1\n}"},
                    method_case{"put", http_request_type::http_put, "PUT", "put-body", "put-body"},
                    method_case{"patch", http_request_type::http_patch, "PATCH", "patch-body", "patch-body"},
                    method_case{"delete_with_body", http_request_type::http_delete, "DELETE", "[1,2]", "[1,2]"},
                    method_case{"binary_body", http_request_type::http_post, "POST", std::string("a\0\xff", 3),
                                std::string("a\0\xff", 3)}),
    penwise::test::case_name());

class http_error_statuses : public http_fixture, public testing::WithParamInterface<int> {};

// An error status still means that the exchange worked. Callers must look at status to see a 404
// or 500, since error stays empty and the body with the server's own code is handed over.
TEST_P(http_error_statuses, arrive_as_values_with_their_body)
{
    server.enqueue(scripted_response::json(GetParam(), R"({"code":"NOT_FOUND"})"));
    auto handle = send(http_request_type::http_get, "/missing");
    ASSERT_TRUE(wait_result());
    ASSERT_TRUE(result->value.has_value());
    EXPECT_EQ(result->value->status, GetParam());
    EXPECT_EQ(result->value->body, R"({"code":"NOT_FOUND"})");
    EXPECT_TRUE(result->error.empty());
}

INSTANTIATE_TEST_SUITE_P(statuses, http_error_statuses, testing::Values(401, 404, 422, 500, 503));

TEST_F(http_fixture, refused_port_is_a_transport_error)
{
    quint16 closed_port = 0;
    {
        // Listening on port 0 makes the system pick a free port. The probe closes at the end of
        // the block, so the number is known but nobody listens there and the connection is
        // refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closed_port = probe.serverPort();
    }
    // The address is not the scripted server's, so the request goes to the client directly; send()
    // would build the URL from server.
    auto handle = client.request(http_request_type::http_get, "http://127.0.0.1:" + std::to_string(closed_port) + "/",
                                 {}, {}, [this](const async_result<http_response>& r) { result = r; });
    ASSERT_TRUE(wait_result());
    EXPECT_FALSE(result->value.has_value());
    EXPECT_FALSE(result->error.empty());
}

TEST_F(http_fixture, truncated_body_is_a_transport_error)
{
    auto response = scripted_response::text(200, "only part");
    // The server breaks off before the whole body is sent. Status 200 has already arrived by then,
    // so the status alone cannot tell a complete response from a cut one.
    response.how = scripted_response::mode::truncate;
    server.enqueue(response);
    auto handle = send(http_request_type::http_get, "/short");
    ASSERT_TRUE(wait_result());
    EXPECT_FALSE(result->value.has_value()) << "a short body must never pass as a response";
    EXPECT_FALSE(result->error.empty());
}

TEST_F(http_fixture, closed_without_answer_is_a_transport_error)
{
    auto response = scripted_response::text(200, "");
    response.how = scripted_response::mode::close;
    server.enqueue(response);
    server.enqueue(response); // Qt resends once on a connection closed before any answer
    auto handle = send(http_request_type::http_post, "/closed", {}, "x");
    ASSERT_TRUE(wait_result());
    EXPECT_FALSE(result->value.has_value());
}

// A server that takes the request and then sends nothing, without closing.
TEST_F(http_fixture, a_stalled_exchange_ends_with_a_transport_error_after_its_transfer_timeout)
{
    // Set before the request is sent, and short enough to keep the test quick. The same 200
    // appears in the error text checked below.
    client.set_transfer_timeout(http_timeout_kind::standard, std::chrono::milliseconds(200));
    auto response = scripted_response::text(200, "too late");
    response.how = scripted_response::mode::stall;
    server.enqueue(response);
    auto handle = send(http_request_type::http_post, "/stall", {}, "payload");
    ASSERT_TRUE(wait_result());
    EXPECT_FALSE(result->value.has_value());
    EXPECT_EQ(result->error, L"The server did not answer: nothing arrived for 200 ms.");
    // The timeout ends the request through the ordinary callback, once. Its record still waits for
    // the handle, and so the count is checked only after the reset.
    EXPECT_EQ(calls, 1);
    handle.reset();
    EXPECT_EQ(client.pending_count(), 0u);
}

TEST_F(http_fixture, the_assistant_timeout_is_separate_from_the_standard_one)
{
    // The two limits are far apart on purpose: a message naming 200 ms can only come from the
    // assistant's limit, as the standard one would be ten minutes.
    client.set_transfer_timeout(http_timeout_kind::standard, std::chrono::minutes(10));
    client.set_transfer_timeout(http_timeout_kind::assistant, std::chrono::milliseconds(200));
    auto response = scripted_response::text(200, "too late");
    response.how = scripted_response::mode::stall;
    server.enqueue(response);
    // Calls the client directly because send() has no parameter for the kind of timeout.
    auto handle = client.request(http_request_type::http_post, server.url("/ask"), {}, "q",
                                 [this](const async_result<http_response>& r) { result = r; },
                                 http_timeout_kind::assistant);
    ASSERT_TRUE(wait_result());
    EXPECT_EQ(result->error, L"The server did not answer: nothing arrived for 200 ms.");
}

TEST_F(http_fixture, handle_dropped_while_pending_never_calls_back)
{
    auto response = scripted_response::text(200, "late");
    response.how = scripted_response::mode::stall;
    server.enqueue(response);
    auto handle = send(http_request_type::http_get, "/stall");
    // Waits until the request has reached the server, so that the handle is dropped in the middle
    // of an exchange and not before it has begun.
    ASSERT_TRUE(server.wait_for_requests(1));
    handle.reset();
    EXPECT_EQ(client.pending_count(), 0u) << "the aborted exchange ends at once and frees the record";
    server.release_stalled();
    // The condition is never true, so this just keeps the event loop turning until the limit,
    // giving a callback that should not come the time to show itself.
    penwise::test::wait_until([] { return false; }, 100);
    EXPECT_EQ(calls, 0);
}

TEST_F(http_fixture, shut_down_gives_up_the_running_exchange_and_a_later_request_is_served)
{
    auto stalled = scripted_response::text(200, "never");
    stalled.how = scripted_response::mode::stall;
    server.enqueue(stalled);
    server.enqueue(scripted_response::text(200, "again"));
    auto running = send(http_request_type::http_get, "/stall");
    ASSERT_TRUE(server.wait_for_requests(1));
    // The handle is still held here, yet the count is 0 straight afterwards: shutting down does
    // not wait for handles to be dropped.
    client.shut_down();
    EXPECT_EQ(client.pending_count(), 0u);
    server.release_stalled();
    penwise::test::process_pending_events();
    EXPECT_EQ(calls, 0);
    running.reset(); // the given-up record goes with its handle

    // The client is not finished for good: the same object takes a new request, which gets the
    // second queued answer. calls becomes 1, all of it from this request.
    auto again = send(http_request_type::http_get, "/again");
    ASSERT_TRUE(wait_result());
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(result->value.has_value());
    EXPECT_EQ(result->value->body, "again");
}

TEST_F(http_fixture, handle_reassigned_while_pending_cancels_the_old_request)
{
    auto stalled = scripted_response::text(200, "first");
    stalled.how = scripted_response::mode::stall;
    server.enqueue(stalled);
    server.enqueue(scripted_response::text(200, "second"));
    auto handle = send(http_request_type::http_get, "/one");
    ASSERT_TRUE(server.wait_for_requests(1));
    // The right side is evaluated first, so the second request is already started when the
    // assignment drops the old handle and cancels the first. A count of 1 and the body "second"
    // show that only the new one called back.
    handle = send(http_request_type::http_get, "/two");
    ASSERT_TRUE(wait_result());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result->value->body, "second");
}

TEST_F(http_fixture, completion_may_drop_its_own_handle)
{
    server.enqueue(scripted_response::text(200, "done"));
    // Declared before the request so that the callback can capture it by reference; it is assigned
    // well before the callback runs from the event loop.
    operation_handle handle;
    std::string body;
    handle = client.request(http_request_type::http_get, server.url("/self"), {}, {},
                            [&](const async_result<http_response>& r) {
                                // Drops the record from within its own callback. The lines after
                                // it still use r and the captured variables, so the client must
                                // keep both the result and the callback alive until the call
                                // returns.
                                handle.reset();
                                body = r.value->body; // the result outlives the freed record
                                result = r;
                            });
    ASSERT_TRUE(wait_result());
    EXPECT_EQ(body, "done");
    EXPECT_EQ(client.pending_count(), 0u);
}

TEST_F(http_fixture, kept_handle_holds_the_record_until_dropped)
{
    server.enqueue(scripted_response::text(200, "x"));
    auto handle = send(http_request_type::http_get, "/keep");
    ASSERT_TRUE(wait_result());
    // A finished request still counts as pending while its handle is held. The count follows the
    // records, not the exchanges under way.
    EXPECT_EQ(client.pending_count(), 1u);
    handle->cancel(); // after completion: harmless
    EXPECT_EQ(calls, 1);
    handle.reset();
    EXPECT_EQ(client.pending_count(), 0u);
}

TEST_F(http_fixture, repeated_header_names_are_merged_by_qt)
{
    auto response = scripted_response::text(200, "");
    response.headers.emplace_back("Set-Cookie", "a=1");
    response.headers.emplace_back("Set-Cookie", "b=2");
    server.enqueue(response);
    auto handle = send(http_request_type::http_get, "/cookies");
    ASSERT_TRUE(wait_result());
    ASSERT_TRUE(result->value);
    // Qt joins repeated headers into one value; the first occurrence leads it.
    const std::string value = result->value->headers.at("Set-Cookie");
    // rfind() with position 0 can only match at the start, so this is a prefix test. How the
    // values are joined after "a=1" is left open.
    EXPECT_EQ(value.rfind("a=1", 0), 0u) << value;
}

TEST_F(http_fixture, redirect_to_another_origin_is_not_followed)
{
    // A second server listens on a port of its own, and a different port is enough to make a
    // different origin.
    scripted_http_server other;
    auto cross = scripted_response::text(302, "");
    cross.headers.emplace_back("Location", other.url("/stolen"));
    server.enqueue(cross);
    auto handle = send(http_request_type::http_get, "/away", {{"X-User-Key", "secret"}});
    ASSERT_TRUE(wait_result());
    // Only what the other server saw is checked; whether the caller gets the 302 or an error is
    // left open.
    EXPECT_TRUE(other.requests().empty()) << "credentials must not follow a redirect to another origin";
}

// Under load Qt 6.4 sometimes sends the first GET twice before following the
// redirect, so only the last request is checked.
TEST_F(http_fixture, redirect_within_the_origin_is_followed)
{
    // Answers by target and not from a queue, so a repeated GET of /there is redirected again and
    // cannot use up the answer meant for /here.
    server.set_handler([](const recorded_request& request) {
        if (request.target == "/there") {
            auto same = scripted_response::text(302, "");
            same.headers.emplace_back("Location", "/here");
            return same;
        }
        return scripted_response::text(200, "arrived");
    });
    auto handle = send(http_request_type::http_get, "/there", {{"X-User-Key", "secret"}});
    ASSERT_TRUE(wait_result());
    ASSERT_TRUE(result->value);
    EXPECT_EQ(result->value->body, "arrived");
    // At least two, to allow for the repeated GET. The first and last requests are the same either
    // way: /there, then /here.
    ASSERT_GE(server.requests().size(), 2u);
    EXPECT_EQ(server.requests().front().target, "/there");
    EXPECT_EQ(server.requests().back().target, "/here");
    // Within the origin the caller's own headers go along with the redirect, unlike in the test
    // above.
    EXPECT_EQ(server.requests().back().header("X-User-Key"), "secret");
}

// The owner goes first: the client's destruction gives up the running
// exchange without calling back, and both handles are dropped afterwards.
TEST(http_client_lifetime, handles_may_outlive_the_client)
{
    scripted_http_server server;
    server.enqueue(scripted_response::text(200, "done"));
    auto stalled = scripted_response::text(200, "never");
    stalled.how = scripted_response::mode::stall;
    server.enqueue(stalled);
    int calls = 0;
    // The handles are declared outside the block and the client inside it, so the client is
    // destroyed while both are still held.
    operation_handle kept;
    operation_handle running;
    {
        http_client client(std::make_unique<qt_http_client_impl>());
        kept = client.request(http_request_type::http_get, server.url("/done"), {}, {},
                              [&](const async_result<http_response>&) { ++calls; });
        // The first exchange has to be over before the second starts, so that the client is
        // destroyed holding one finished record and one running.
        ASSERT_TRUE(penwise::test::wait_until([&] { return calls == 1; }));
        running = client.request(http_request_type::http_get, server.url("/stall"), {}, {},
                                 [&](const async_result<http_response>&) { ++calls; });
        ASSERT_TRUE(server.wait_for_requests(2));
        // One finished record kept by its handle, plus the running one.
        EXPECT_EQ(client.pending_count(), 2u);
    }
    server.release_stalled();
    penwise::test::process_pending_events();
    // Still the single call from /done: releasing the stalled answer after the client is gone must
    // not set off the second callback.
    EXPECT_EQ(calls, 1);
    // Dropping a handle normally removes its record from the client. Here the client no longer
    // exists, so a handle must not reach back into it, whether its request was given up or had
    // finished.
    running.reset();
    kept.reset();
    penwise::test::process_pending_events();
}

} // namespace
