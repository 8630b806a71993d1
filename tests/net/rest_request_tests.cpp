// What the REST client puts on the wire: method, path, header set and body bytes.
#include "case_name.hpp"
#include "net_test_support.hpp"

#include "penwise/core/log.hpp"

#include <spdlog/sinks/ostream_sink.h>

#include <functional>
#include <set>
#include <sstream>

namespace {

using penwise::async::operation_handle;
using penwise::net::cloud_client;
using penwise::net::http_cloud_client;
using penwise::test::rest_fixture;

// Selects which block of header checks a table row gets. common wants the user headers and a
// content type other than JSON, common_post wants the user headers plus application/json,
// json_only wants application/json with both user headers absent, and multipart wants the user
// headers plus a form-data type with a boundary.
enum class header_set { common, common_post, json_only, multipart };

struct request_case {
    const char* name;
    // Takes the concrete client and a plain completion, so operations with different result types
    // fit in one table. The returned handle goes back to the test, which holds it while waiting.
    std::function<operation_handle(http_cloud_client&, std::function<void()>)> call;
    const char* method;
    const char* target;
    header_set headers;
    // Checked in both directions: true demands a Request-Id header, false demands that there is
    // none.
    bool request_id;
    const char* body; // nullptr: not compared here (multipart)
};

// Completion that only reports that it ran.
auto notify(std::function<void()> done)
{
    // The returned lambda is generic, so the same completion accepts whatever result type an
    // operation delivers and discards it. It copies done and therefore does not depend on the
    // caller's variable.
    return [done](const auto&) { done(); };
}

// Lower-case 8-4-4-4-12 hexadecimal groups, version 4, RFC 4122 variant.
bool is_uuid_v4(const std::string& id)
{
    // The length check comes first because the fixed indexes 14 and 19 used at the end rely on it.
    if (id.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        // Groups of 8, 4, 4, 4 and 12 digits put the dashes at indexes 8, 13, 18 and 23.
        // Everywhere else only 0-9 and a-f pass, so an upper-case digit fails.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    // Index 14 opens the third group and holds the version digit. Index 19 opens the fourth group,
    // whose top two bits are binary 10 for this variant, which leaves only 8, 9, a or b.
    return id[14] == '4' && std::string("89ab").find(id[19]) != std::string::npos;
}

// Shared by the create, update and batch rows. The id shows up in the path, as in /api/actions/42,
// while the name, prompt and data make up the body.
cloud_client::user_action sample_action()
{
    cloud_client::user_action action;
    action.id = 42;
    action.name = L"Zoom";
    // The non-ASCII letter makes these rows check encoding as well: U+00E9 must arrive as the two
    // bytes C3 A9.
    action.prompt = L"Make it \u00e9pic";
    action.data = {{"icon", "x"}};
    return action;
}

// Bodies are compared byte for byte, so indentation of four spaces and key order are part of the
// expectation. Keys stand in alphabetical order, the order in which nlohmann::json objects keep
// them by default; "associatedChatSessionId" therefore comes before "name" whatever order the
// client sets them in. An empty string as body means that nothing may be sent, whereas nullptr
// skips the comparison.
const request_case request_cases[] = {
    {"text_action", [](auto& c, auto d) { return c.text_action(L"Fix", L"teh text", notify(d)); }, "POST",
     "/api/ai/ask", header_set::common_post, true, "{\n    \"prompt\": \"Fix\",\n    \"text\": \"teh text\"\n}"},
    {"create_chat", [](auto& c, auto d) { return c.create_chat(notify(d)); }, "POST", "/api/chat", header_set::common,
     false, ""},
    {"send_chat_message", [](auto& c, auto d) { return c.send_chat_message(L"c-1", L"Hi", notify(d)); }, "POST",
     "/api/chat/c-1/message", header_set::common_post, true, "{\n    \"text\": \"Hi\"\n}"},
    {"send_tools_message",
     [](auto& c, auto d) { return c.send_tools_message(L"c-1", L"Hi", cloud_client::access_mode::write, notify(d)); },
     "POST", "/api/chat/c-1/message/tools", header_set::common_post, true,
     "{\n    \"access_mode\": \"write\",\n    \"items\": [\n        {\n            \"content\": \"Hi\",\n"
     "            \"role\": \"user\",\n            \"type\": \"message\"\n        }\n    ]\n}"},
    {"send_tools_result",
     [](auto& c, auto d) {
         // The call id is a narrow string while the chat id, tool name and content are wide, so it
         // reaches the JSON without the same conversion from wide text.
         return c.send_tools_result(L"c-1", "call-9", L"get_text", L"ok", cloud_client::access_mode::none, notify(d));
     },
     "POST", "/api/chat/c-1/message/tools", header_set::common_post, true,
     "{\n    \"access_mode\": \"none\",\n    \"items\": [\n        {\n            \"callId\": \"call-9\",\n"
     "            \"content\": \"ok\",\n            \"toolName\": \"get_text\",\n            \"type\": \"tool_result\"\n"
     "        }\n    ]\n}"},
    {"tools_mode_out_of_range_is_read",
     [](auto& c, auto d) {
         // Forces the raw number 7 into the enum. The expected body shows the fallback: the mode
         // goes out as "read", not as "none" or "write", and the call still completes.
         return c.send_tools_message(L"c-1", L"Hi", static_cast<cloud_client::access_mode>(7), notify(d));
     },
     "POST", "/api/chat/c-1/message/tools", header_set::common_post, true,
     "{\n    \"access_mode\": \"read\",\n    \"items\": [\n        {\n            \"content\": \"Hi\",\n"
     "            \"role\": \"user\",\n            \"type\": \"message\"\n        }\n    ]\n}"},
    {"get_chat_log", [](auto& c, auto d) { return c.get_chat_log(L"c-1", notify(d)); }, "GET", "/api/chat/c-1/log",
     header_set::common, false, ""},
    {"get_me", [](auto& c, auto d) { return c.get_me(notify(d)); }, "GET", "/api/me", header_set::common, false, ""},
    {"try_get_me", [](auto& c, auto d) { return c.try_get_me(notify(d)); }, "GET", "/api/me", header_set::common,
     false, ""},
    {"update_user_info", [](auto& c, auto d) { return c.update_user_info({L"Bea"}, notify(d)); }, "PATCH", "/api/me",
     header_set::common_post, false, "{\n    \"name\": \"Bea\"\n}"},
    {"register_user_with_invite",
     [](auto& c, auto d) { return c.register_user(L"b@x.org", L"Bea", L"pw", L"inv-1", notify(d)); }, "POST",
     "/api/auth/register", header_set::json_only, false,
     "{\n    \"email\": \"b@x.org\",\n    \"invite_id\": \"inv-1\",\n    \"name\": \"Bea\",\n    \"password\": \"pw\"\n}"},
    {"register_user_without_invite",
     [](auto& c, auto d) { return c.register_user(L"b@x.org", L"Bea", L"", L"", notify(d)); }, "POST",
     "/api/auth/register", header_set::json_only, false,
     "{\n    \"email\": \"b@x.org\",\n    \"name\": \"Bea\",\n    \"password\": \"\"\n}"},
    {"verify_email", [](auto& c, auto d) { return c.verify_email(L"123", notify(d)); }, "POST",
     "/api/auth/verify-email", header_set::common_post, false, "{\n    \"code\": \"123\"\n}"},
    {"resend_verification_email", [](auto& c, auto d) { return c.resend_verification_email(notify(d)); }, "POST",
     "/api/auth/verification-email/resend", header_set::common_post, false, ""},
    {"reset_api_key", [](auto& c, auto d) { return c.reset_api_key(notify(d)); }, "POST", "/api/auth/reset-key",
     header_set::common_post, true, ""},
    {"login", [](auto& c, auto d) { return c.login(L"a@x.org", L"pw", notify(d)); }, "POST", "/api/auth/login",
     header_set::json_only, false, "{\n    \"email\": \"a@x.org\",\n    \"password\": \"pw\"\n}"},
    {"logout", [](auto& c, auto d) { return c.logout(notify(d)); }, "POST", "/api/auth/logout", header_set::json_only,
     false, ""},
    {"request_password_recovery", [](auto& c, auto d) { return c.request_password_recovery(L"a@x.org", notify(d)); },
     "POST", "/api/auth/password-recovery/request", header_set::json_only, false,
     "{\n    \"email\": \"a@x.org\"\n}"},
    {"reset_password", [](auto& c, auto d) { return c.reset_password(L"C0DE", L"new", notify(d)); }, "POST",
     "/api/auth/password-recovery/reset", header_set::json_only, false,
     "{\n    \"code\": \"C0DE\",\n    \"password\": \"new\"\n}"},
    {"change_password", [](auto& c, auto d) { return c.change_password(L"new", notify(d)); }, "POST",
     "/api/auth/password", header_set::common_post, false, "{\n    \"password\": \"new\"\n}"},
    {"create_action", [](auto& c, auto d) { return c.create_action(sample_action(), notify(d)); }, "POST",
     "/api/actions", header_set::common_post, true,
     "{\n    \"data\": {\n        \"icon\": \"x\"\n    },\n    \"name\": \"Zoom\",\n    \"prompt\": \"Make it \xc3\xa9pic\"\n}"},
    {"list_actions", [](auto& c, auto d) { return c.list_actions(notify(d)); }, "GET", "/api/actions",
     header_set::common, false, ""},
    {"update_action", [](auto& c, auto d) { return c.update_action(sample_action(), notify(d)); }, "PUT",
     "/api/actions/42", header_set::common_post, true,
     "{\n    \"data\": {\n        \"icon\": \"x\"\n    },\n    \"name\": \"Zoom\",\n    \"prompt\": \"Make it \xc3\xa9pic\"\n}"},
    {"update_actions_batch",
     [](auto& c, auto d) {
         auto first = sample_action();
         auto second = sample_action();
         second.id = 3;
         second.name = L"B";
         // An empty array must turn into null inside a batch too, while the first action keeps its
         // object. The expected body also fixes the order: Zoom stays ahead of B.
         second.data = nlohmann::json::array();
         return c.update_actions_batch({first, second}, notify(d));
     },
     "PUT", "/api/actions/batch", header_set::common_post, true,
     "{\n    \"actions\": [\n        {\n            \"data\": {\n                \"icon\": \"x\"\n            },\n"
     "            \"name\": \"Zoom\",\n            \"prompt\": \"Make it \xc3\xa9pic\"\n        },\n        {\n"
     "            \"data\": null,\n            \"name\": \"B\",\n            \"prompt\": \"Make it \xc3\xa9pic\"\n"
     "        }\n    ]\n}"},
    {"update_actions_batch_empty", [](auto& c, auto d) { return c.update_actions_batch({}, notify(d)); }, "PUT",
     "/api/actions/batch", header_set::common_post, true, "{\n    \"actions\": []\n}"},
    {"delete_action", [](auto& c, auto d) { return c.delete_action(-5, notify(d)); }, "DELETE", "/api/actions/-5",
     header_set::common, true, ""},
    {"execute_action", [](auto& c, auto d) { return c.execute_action(8, L"abc", notify(d)); }, "POST",
     "/api/actions/8/execute", header_set::common_post, true, "{\n    \"text\": \"abc\"\n}"},
    {"get_documents", [](auto& c, auto d) { return c.get_documents(notify(d)); }, "GET", "/api/documents",
     header_set::common, false, ""},
    {"create_document",
     [](auto& c, auto d) { return c.create_document(L"Notes", {std::byte{'a'}}, "text/plain", notify(d)); }, "POST",
     "/api/documents", header_set::multipart, false, nullptr},
    {"load_document", [](auto& c, auto d) { return c.load_document(12, notify(d)); }, "GET",
     "/api/documents/12/content", header_set::common, false, ""},
    {"update_document_name_only",
     [](auto& c, auto d) { return c.update_document(12, L"New", std::nullopt, notify(d)); }, "PATCH",
     "/api/documents/12", header_set::common_post, false,
     "{\n    \"associatedChatSessionId\": null,\n    \"name\": \"New\"\n}"},
    {"update_document_neither",
     [](auto& c, auto d) { return c.update_document(12, std::nullopt, std::nullopt, notify(d)); }, "PATCH",
     "/api/documents/12", header_set::common_post, false, "{\n    \"associatedChatSessionId\": null\n}"},
    {"update_document_both", [](auto& c, auto d) { return c.update_document(12, L"New", L"c-2", notify(d)); },
     "PATCH", "/api/documents/12", header_set::common_post, false,
     "{\n    \"associatedChatSessionId\": \"c-2\",\n    \"name\": \"New\"\n}"},
    {"save_document",
     [](auto& c, auto d) { return c.save_document(12, L"Notes", {std::byte{'a'}}, "text/plain", notify(d)); }, "PUT",
     "/api/documents/12", header_set::multipart, false, nullptr},
    {"delete_document", [](auto& c, auto d) { return c.delete_document(12, notify(d)); }, "DELETE",
     "/api/documents/12", header_set::common, false, ""},
};

// rest_fixture already works as a gtest fixture on its own, so only the parameter interface is
// added. Deriving from TestWithParam instead would bring in testing::Test a second time.
class rest_request : public rest_fixture, public testing::WithParamInterface<request_case> {};

TEST_P(rest_request, sends_method_path_headers_and_body)
{
    const request_case& c = GetParam();
    // Login and key are set for every row, also for those that must not send them. Without this, a
    // missing header in the json_only rows would prove nothing.
    cloud.set_user(L"ann@example.com");
    cloud.set_api_key(L"k\u00e9y-1");
    bool done = false;
    // The completion writes to the local done by reference, and the handle is kept in a named
    // variable so that it lives through the wait instead of ending with this statement.
    auto handle = c.call(cloud, [&] { done = true; });
    ASSERT_TRUE(penwise::test::wait_until([&] { return done; }));
    // Exactly one request per operation, so an extra or repeated call fails here. It is an ASSERT
    // because the lines below read the recorded request.
    ASSERT_EQ(service.requests().size(), 1u);
    const auto& request = last_request();
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.target, c.target);

    const bool user_headers = c.headers != header_set::json_only;
    // Comparing optionals keeps an absent header apart from an empty one: nullopt means that the
    // header was not on the wire at all.
    EXPECT_EQ(request.header("X-User-Login"), user_headers ? std::optional<std::string>("ann@example.com")
                                                           : std::nullopt);
    EXPECT_EQ(request.header("X-User-Key"), user_headers ? std::optional<std::string>("k\xc3\xa9y-1") : std::nullopt);
    const std::string content_type = request.header("Content-Type").value_or("");
    switch (c.headers) {
    case header_set::common:
        // Only rules out JSON; a missing header or another type is accepted, since value_or turns
        // absence into an empty string.
        EXPECT_NE(content_type, "application/json");
        break;
    case header_set::common_post:
    case header_set::json_only:
        EXPECT_EQ(content_type, "application/json");
        break;
    case header_set::multipart:
        // rfind with start position 0 can match only at the very beginning, so this is a prefix
        // test. The rest of the boundary differs between uploads and is left open here.
        EXPECT_EQ(content_type.rfind("multipart/form-data; boundary=----penwise-boundary-", 0), 0u) << content_type;
        break;
    }
    const auto request_id = request.header("Request-Id");
    EXPECT_EQ(request_id.has_value(), c.request_id);
    if (request_id) {
        EXPECT_TRUE(is_uuid_v4(*request_id)) << *request_id;
    }
    // Rows with an empty string still get here and require an empty body; only nullptr, used by
    // the multipart rows, skips the check.
    if (c.body != nullptr) {
        EXPECT_EQ(request.body, c.body);
    }
}

// Every table row becomes a test of its own, so one failing operation does not hide the others.
// gtest requires the generated names to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(operations, rest_request, testing::ValuesIn(request_cases), penwise::test::case_name());

// No login or key is set before the call. The headers must be present with empty values, which is
// different from the nullopt expected for login or register_user, and the operation must end
// without a value.
TEST_F(rest_fixture, empty_login_and_key_are_still_sent)
{
    auto result = run<cloud_client::user_info>([&](auto done) { return cloud.get_me(done); });
    EXPECT_EQ(last_request().header("X-User-Login"), std::optional<std::string>(""));
    EXPECT_EQ(last_request().header("X-User-Key"), std::optional<std::string>(""));
    EXPECT_FALSE(result.value);
}

// Qt's URL normalisation folds the double slash on the wire, so the URL that
// the client builds is read from the HTTP layer's log line of a refused connection.
TEST_F(rest_fixture, base_url_with_trailing_slash_gives_double_slash)
{
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(log_text);
    auto* logger = penwise::log::get_logger("http");
    // The logger is fetched by name and outlives this test, so the extra sink has to be removed
    // again below. Otherwise later log lines would be written to a log_text that no longer exists.
    logger->sinks().push_back(sink);
    // The probe server is destroyed when the lambda returns, which leaves a port number that was
    // just free and has no listener. Connecting to it is how the test gets its refused connection.
    const std::uint16_t closed_port = [] {
        penwise::test::cloud_stand_in probe;
        return probe.port();
    }();
    cloud.set_url(L"http://127.0.0.1:" + std::to_wstring(closed_port) + L"/");
    auto result = run<bool>([&](auto done) { return cloud.logout(done); });
    // Removes the last sink, which is the one added above as long as nothing else is appended in
    // between. It runs before the checks, so a failing expectation cannot leave the sink attached.
    logger->sinks().pop_back();
    EXPECT_FALSE(result.value);
    EXPECT_FALSE(result.error.empty());
    // The base ends in a slash and the API path starts with one. The client joins them as they
    // are, so the logged URL contains //api/auth/logout.
    EXPECT_NE(log_text.str().find("response error http://127.0.0.1:" + std::to_string(closed_port) +
                                  "//api/auth/logout: "),
              std::string::npos)
        << log_text.str();
}

TEST_F(rest_fixture, base_url_path_is_kept_before_the_api_path)
{
    // The base URL ends in /api and the API path brings its own, so the target is
    // /api/api/auth/logout: a path in the base URL is prepended, not replaced or merged.
    cloud.set_url(penwise::net::wire::from_utf8(service.base_url() + "/api"));
    auto result = run<bool>([&](auto done) { return cloud.logout(done); });
    EXPECT_EQ(last_request().target, "/api/api/auth/logout");
    EXPECT_TRUE(result.value.value_or(false)) << "the stand-in serves the doubled prefix too";
}

TEST_F(rest_fixture, every_request_gets_its_own_request_id)
{
    // Signing in adds no recorded request, since the count below is exactly the two operations
    // that follow.
    sign_in();
    run<std::wstring>([&](auto done) { return cloud.reset_api_key(done); });
    run<std::wstring>([&](auto done) { return cloud.text_action(L"p", L"t", done); });
    ASSERT_EQ(service.requests().size(), 2u);
    const auto first = service.requests()[0].header("Request-Id").value_or("");
    const auto second = service.requests()[1].header("Request-Id").value_or("");
    // The length checks are needed beside the comparison: if just one header were missing, an
    // empty string and a real id would still differ and the last check would pass.
    EXPECT_EQ(first.size(), 36u);
    EXPECT_EQ(second.size(), 36u);
    EXPECT_NE(first, second);
}

TEST_F(rest_fixture, settings_changed_in_flight_apply_to_the_next_request_only)
{
    sign_in();
    // Holds back the answer to this route, so the first call stays open while the settings change.
    service.stall("GET", "/api/me");
    std::optional<penwise::async::async_result<cloud_client::user_info>> first;
    auto handle = cloud.get_me([&](const auto& result) { first = result; });
    // Waits until the server has the request in hand. Changing the key any earlier could happen
    // before the request was sent, and the test would no longer be about a call in flight.
    ASSERT_TRUE(penwise::test::wait_until([&] { return service.stalled_count() == 1; }));
    cloud.set_api_key(L"other");
    service.release_stalled();
    ASSERT_TRUE(penwise::test::wait_until([&] { return first.has_value(); }));
    // The call that was open during the change must still succeed; the error text is printed if it
    // does not.
    EXPECT_TRUE(first->value) << penwise::net::wire::to_utf8(first->error);
    run<cloud_client::user_info>([&](auto done) { return cloud.get_me(done); });
    // Index 1 is the second get_me, made after the change, and it must carry the new key.
    EXPECT_EQ(service.requests()[1].header("X-User-Key"), std::optional<std::string>("other"));
}

TEST_F(rest_fixture, non_ascii_text_travels_as_raw_utf8)
{
    run<std::optional<std::wstring>>([&](auto done) { return cloud.login(L"\u00fc@x.org", L"\U0001F600", done); });
    EXPECT_EQ(last_request().body, "{\n    \"email\": \"\xc3\xbc@x.org\",\n    \"password\": \"\xf0\x9f\x98\x80\"\n}");
}

// Text that is not valid Unicode is replaced, never a reason to throw.
TEST_F(rest_fixture, invalid_text_is_replaced_in_bodies)
{
    cloud_client::user_action action;
    action.name = std::wstring(1, static_cast<wchar_t>(0xD800));
    action.prompt = L"p";
    // Two bytes that can never occur in UTF-8. Each becomes its own U+FFFD, EF BF BD, hence two of
    // them in the expected body. nlohmann::json's dump throws on such bytes by default, which is
    // why the call is wrapped in a no-throw check.
    action.data = {{"icon", std::string("\xff\xfe")}};
    std::optional<penwise::async::async_result<cloud_client::user_action>> out;
    penwise::async::operation_handle handle;
    // The handle is declared outside the macro, whose statement runs in a scope of its own; a
    // handle declared inside would be gone before the wait below.
    ASSERT_NO_THROW(handle = cloud.create_action(action, [&](const auto& result) { out = result; }));
    ASSERT_TRUE(penwise::test::wait_until([&] { return out.has_value(); }));
    EXPECT_EQ(last_request().body,
              "{\n    \"data\": {\n        \"icon\": \"\xef\xbf\xbd\xef\xbf\xbd\"\n    },\n    \"name\": \"\xef\xbf\xbd\",\n"
              "    \"prompt\": \"p\"\n}");
    std::optional<penwise::async::async_result<cloud_client::tools_message_response>> tools;
    // The narrow call id is tested separately, as it can hold invalid bytes directly. The valid
    // start "id" must survive and only the last byte is replaced.
    ASSERT_NO_THROW(handle = cloud.send_tools_result(L"c", "id\xff", L"t", L"x", cloud_client::access_mode::read,
                                                     [&](const auto& result) { tools = result; }));
    ASSERT_TRUE(penwise::test::wait_until([&] { return tools.has_value(); }));
    EXPECT_NE(last_request().body.find("\"callId\": \"id\xef\xbf\xbd\""), std::string::npos) << last_request().body;
}

// Data that is empty is sent as null; other falsy values are kept.
struct data_case {
    const char* name;
    nlohmann::json data;
    // The exact JSON text expected after "data": in the body, so a string includes its quotes.
    const char* wire;
};

class action_data : public rest_fixture, public testing::WithParamInterface<data_case> {};

TEST_P(action_data, is_sent_as_expected)
{
    cloud_client::user_action action;
    action.name = L"n";
    action.prompt = L"p";
    action.data = GetParam().data;
    run<cloud_client::user_action>([&](auto done) { return cloud.create_action(action, done); });
    EXPECT_EQ(last_request().body,
              std::string("{\n    \"data\": ") + GetParam().wire + ",\n    \"name\": \"n\",\n    \"prompt\": \"p\"\n}");
}

// null, {} and [] all go out as null, while "", false and 0 keep their own form. This is the same
// line that nlohmann's empty() draws: it is true for null and for containers without elements, but
// false for strings, even "", and for numbers and booleans.
INSTANTIATE_TEST_SUITE_P(values, action_data,
                         testing::Values(data_case{"null", nullptr, "null"},
                                         data_case{"empty_object", nlohmann::json::object(), "null"},
                                         data_case{"empty_array", nlohmann::json::array(), "null"},
                                         data_case{"empty_string", "", "\"\""},
                                         data_case{"false_value", false, "false"},
                                         data_case{"zero", 0, "0"}),
                         penwise::test::case_name());

// Ids from the server or the settings are one path segment, whatever they hold.
struct segment_case {
    const char* name;
    const wchar_t* chat_id;
    // The request target as the server receives it, after the URL has passed through the HTTP
    // layer, not the string that the client put together.
    const char* target;
};

class chat_id_path : public rest_fixture, public testing::WithParamInterface<segment_case> {};

TEST_P(chat_id_path, is_one_encoded_segment)
{
    run<std::vector<cloud_client::chat_message>>(
        [&](auto done) { return cloud.get_chat_log(GetParam().chat_id, done); });
    EXPECT_EQ(last_request().target, GetParam().target);
}

// Letters, digits and - . _ ~ stay as they are; other characters are percent-encoded from their
// UTF-8 bytes, so a slash becomes %2F and cannot split the segment. The ids "." and ".." are
// special: URL handling treats even %2E%2E as a parent step, which would turn /api/chat/../log
// into /api/log. Their percent sign is therefore encoded again, giving %252E%252E. "..." is no
// such step and stays plain.
INSTANTIATE_TEST_SUITE_P(
    ids, chat_id_path,
    testing::Values(segment_case{"plain", L"chat-12_a.b~c", "/api/chat/chat-12_a.b~c/log"},
                    segment_case{"uuid", L"3f2b8c1e-0d9a-4c5e-9b7a-1a2b3c4d5e6f",
                                 "/api/chat/3f2b8c1e-0d9a-4c5e-9b7a-1a2b3c4d5e6f/log"},
                    segment_case{"slash_and_space", L"a/b c", "/api/chat/a%2Fb%20c/log"},
                    segment_case{"query_and_fragment", L"x?y#z", "/api/chat/x%3Fy%23z/log"},
                    segment_case{"dot_dot", L"..", "/api/chat/%252E%252E/log"},
                    segment_case{"dot", L".", "/api/chat/%252E/log"},
                    segment_case{"dots_inside", L"...", "/api/chat/.../log"},
                    segment_case{"non_ascii", L"\u00e9", "/api/chat/%C3%A9/log"}),
    penwise::test::case_name());

TEST_F(rest_fixture, uploads_use_a_fresh_boundary_that_matches_the_header)
{
    sign_in();
    // The zero byte and 0xff show that content is handled as raw bytes: it must not end at the
    // zero or be converted as text.
    const cloud_client::bytes content{std::byte{'a'}, std::byte{0}, std::byte{0xff}};
    run<cloud_client::document>(
        [&](auto done) { return cloud.create_document(L"Notes", content, "text/plain", done); });
    run<cloud_client::document>([&](auto done) { return cloud.save_document(5, L"Notes", content, "text/plain", done); });
    ASSERT_EQ(service.requests().size(), 2u);
    std::set<std::string> boundaries;
    for (const auto& request : service.requests()) {
        const std::string type = request.header("Content-Type").value_or("");
        // Skips the nine characters of "boundary=" and takes the rest of the header as the
        // boundary.
        const std::string boundary = type.substr(type.find("boundary=") + 9);
        boundaries.insert(boundary);
        // The fixed prefix ----penwise-boundary- has 21 characters, and the part that follows is
        // 36 long, the length of a UUID in text form.
        EXPECT_EQ(boundary.size(), 21u + 36u);
        // Rebuilds the body with the boundary read from the header. The two match only if the
        // client used that same boundary in header and body; otherwise the server could not find
        // the parts.
        EXPECT_EQ(request.body, penwise::net::wire::build_document_multipart_body(boundary, L"Notes", content,
                                                                                  "text/plain"));
    }
    // A set drops duplicates, so two entries mean that the uploads did not share a boundary,
    // although name, content and type were the same.
    EXPECT_EQ(boundaries.size(), 2u);
}

} // namespace
