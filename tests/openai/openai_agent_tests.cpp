/*
 * Checks the OpenAI back end by itself, without the agent loop, by what it sends over loopback
 * HTTP and what its callback receives. The fixture places the back end on an existing
 * conversation, so no creation request precedes a test's own. Replies are scripted before the
 * request goes out, and helpers then wait for the callback and return its result as a plain value.
 * Tests about lifetime bypass these helpers, because they must drop a handle or the back end while
 * the server still holds the reply. Parameterized tables cover the choice of reply and the forms
 * of failure.
 */
#include "case_name.hpp"
#include "openai_test_server.hpp"
#include "test_tools.hpp"
#include "wait.hpp"

#include "penwise/ai/openai/openai_agent_impl.hpp"
#include "penwise/ai/openai/openai_config.hpp"
#include "penwise/http/qt_http_client_impl.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace penwise;
using ai::openai::openai_agent_impl;
using response_result = async::async_result<std::unique_ptr<ai::agent_response>>;
using creation_result = async::async_result<std::unique_ptr<openai_agent_impl>>;

// The back end uses the client and the server's address, so it is declared after both and
// destroyed before them.
struct openai_fixture : testing::Test {
    test::openai_test_server server;
    net::http_client client{std::make_unique<net::qt_http_client_impl>()};
    std::unique_ptr<openai_agent_impl> backend =
        std::make_unique<openai_agent_impl>(client, L"sk-test", L"gpt-test", "conv_1", server.base_url());

    // Turns the asynchronous call into a blocking one. The handle is declared after out and so is
    // destroyed first: if the wait times out, the request is dropped before the variable its
    // callback writes to goes away.
    response_result send(std::unique_ptr<ai::agent_request> request, const ai::tool_def_list& defs = {},
                         const std::wstring& instructions = L"")
    {
        std::optional<response_result> out;
        auto handle = backend->send_request(std::move(request), defs, instructions,
                                            [&](response_result&& r) { out = std::move(r); });
        // EXPECT is used because ASSERT cannot return from a function with a result. After a
        // timeout the test goes on with the placeholder failure below.
        EXPECT_TRUE(test::wait_until([&] { return out.has_value(); }));
        return out ? std::move(*out) : response_result::failure(L"<no callback>");
    }

    // Does for the static factory what send() does for requests; the back end of the fixture takes
    // no part.
    creation_result create()
    {
        std::optional<creation_result> out;
        auto handle = openai_agent_impl::start_new_conversation(
            client, L"sk-test", L"gpt-test", [&](creation_result&& r) { out = std::move(r); }, server.base_url());
        EXPECT_TRUE(test::wait_until([&] { return out.has_value(); }));
        return out ? std::move(*out) : creation_result::failure(L"<no callback>");
    }
};

TEST_F(openai_fixture, config_holds_client_key_and_model)
{
    const openai_config config(client, L"sk-x", L"gpt-y");
    const openai_config copy = config;
    // Comparing addresses shows that a copied config still refers to the same client, which
    // therefore has to outlive every copy.
    EXPECT_EQ(&copy.http_client(), &client);
    EXPECT_EQ(copy.key(), L"sk-x");
    EXPECT_EQ(copy.model(), L"gpt-y");
}

TEST_F(openai_fixture, new_conversation_posts_empty_object_with_the_two_headers)
{
    server.set_conversation_id("conv_42");
    auto result = create();
    // The wide error is narrowed character by character just for the test log, which is enough for
    // ASCII messages.
    ASSERT_TRUE(result.value) << std::string(result.error.begin(), result.error.end());
    EXPECT_EQ((*result.value)->conversation_id(), "conv_42");
    ASSERT_EQ(server.http.requests().size(), 1U);
    const auto& request = server.http.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/conversations");
    EXPECT_EQ(request.body, "{}");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
}

struct creation_failure_case {
    const char* name;
    test::scripted_response reply;
    // Only the start of the error is compared, so a row can leave out the tail of a long message.
    std::wstring error_prefix;
};

class conversation_failure : public openai_fixture, public testing::WithParamInterface<creation_failure_case> {};

TEST_P(conversation_failure, reaches_the_caller_as_error)
{
    // Queued directly on the HTTP server, because the scripted replies of openai_test_server are
    // used for /v1/responses and not for creating conversations.
    server.http.enqueue(GetParam().reply);
    auto result = create();
    EXPECT_FALSE(result.value);
    // substr shortens to what is there, so an error shorter than the prefix fails the comparison
    // instead of throwing.
    EXPECT_EQ(result.error.substr(0, GetParam().error_prefix.size()), GetParam().error_prefix);
    EXPECT_FALSE(result.error.empty());
}

// Shared by both tables: creation quotes the start of this body in its error, while the reply
// table checks only the status line before it.
const char* const openai_401 =
    R"({"error": {"message": "Incorrect API key provided", "type": "invalid_request_error", "code": "invalid_api_key"}})";

// An HTTP error status gives a message with the status and the body. A 200 reply that cannot be
// used gives the JSON library's own exception text, whether the body does not parse, the id is
// absent or it has the wrong type.
INSTANTIATE_TEST_SUITE_P(
    table, conversation_failure,
    testing::Values(
        creation_failure_case{"status_401", test::scripted_response::json(401, openai_401),
                              L"Server responded with HTTP error 401:\n\n{\"error\": {\"message\": \"Incorrect API key"},
        creation_failure_case{"id_not_string", test::scripted_response::json(200, R"({"id": 5})"),
                              L"[json.exception.type_error.302] type must be string, but is number"},
        creation_failure_case{"id_missing", test::scripted_response::json(200, R"({"object": "conversation"})"),
                              L"[json.exception.out_of_range.403] key 'id' not found"},
        creation_failure_case{"empty_body", test::scripted_response::json(200, ""), L"[json.exception.parse_error.101]"}),
    penwise::test::case_name());

TEST_F(openai_fixture, refused_connection_gives_the_transport_error)
{
    // The address comes from a server that is destroyed at the end of the block, so the port was
    // valid a moment ago but nobody listens on it now.
    std::string closed_url;
    {
        test::scripted_http_server gone;
        closed_url = gone.url();
    }
    std::optional<creation_result> created;
    auto handle = openai_agent_impl::start_new_conversation(
        client, L"sk-test", L"gpt-test", [&](creation_result&& r) { created = std::move(r); }, closed_url);
    ASSERT_TRUE(test::wait_until([&] { return created.has_value(); }));
    EXPECT_FALSE(created->value);
    EXPECT_EQ(created->error, L"Connection refused");

    // The same address is tried again through send_request, since creating a conversation and
    // sending a request are separate entry points that must report the same error.
    backend = std::make_unique<openai_agent_impl>(client, L"sk-test", L"gpt-test", "conv_1", closed_url);
    auto result = send(std::make_unique<ai::message_request>(L"q"));
    EXPECT_FALSE(result.value);
    EXPECT_EQ(result.error, L"Connection refused");
}

TEST_F(openai_fixture, request_body_has_keys_in_order_with_tools_and_instructions)
{
    server.reply_message("hi");
    // The list passed to send() holds pointers, so both definitions are kept in locals that
    // outlive the call.
    const auto get_text = test::make_get_text_def();
    const auto insert_text = test::make_insert_text_def();
    auto result = send(std::make_unique<ai::message_request>(L"Hello \u00e9"), {&get_text, &insert_text}, L"Be brief.");
    ASSERT_TRUE(result.value);
    const auto& request = server.http.requests().at(0);
    EXPECT_EQ(request.target, "/v1/responses");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // Compared as text and not as parsed JSON, because key order and the four-space indent are
    // part of the check. The prefix stops at the name of the second tool, which leaves the rest of
    // its definition open. The first tool ends after its description, so no parameters key is
    // written for it.
    const std::string prefix = "{\n"
                               "    \"model\": \"gpt-test\",\n"
                               "    \"input\": [\n"
                               "        {\n"
                               "            \"type\": \"message\",\n"
                               "            \"role\": \"user\",\n"
                               "            \"content\": \"Hello \xc3\xa9\"\n"
                               "        }\n"
                               "    ],\n"
                               "    \"conversation\": \"conv_1\",\n"
                               "    \"instructions\": \"Be brief.\",\n"
                               "    \"tools\": [\n"
                               "        {\n"
                               "            \"type\": \"function\",\n"
                               "            \"name\": \"get_text\",\n"
                               "            \"description\": \"Returns the text.\"\n"
                               "        },\n"
                               "        {\n"
                               "            \"type\": \"function\",\n"
                               "            \"name\": \"insert_text\",\n";
    EXPECT_EQ(request.body.substr(0, prefix.size()), prefix);
    const std::string suffix = "    ],\n    \"parallel_tool_calls\": false\n}";
    // Without this check a short body would make the unsigned subtraction below wrap around, and
    // substr would throw.
    ASSERT_GE(request.body.size(), suffix.size());
    EXPECT_EQ(request.body.substr(request.body.size() - suffix.size()), suffix);
}

// With no tools and no instructions their keys are left out altogether instead of being sent
// empty, while parallel_tool_calls is still written. The whole body is compared, so an extra key
// would fail the test.
TEST_F(openai_fixture, function_call_output_without_tools_or_instructions)
{
    server.reply_message("fine");
    auto result = send(std::make_unique<ai::function_call_result_request>("call_abc", L"error: unknown tool 'x'"));
    ASSERT_TRUE(result.value);
    EXPECT_EQ(server.http.requests().at(0).body, "{\n"
                                                 "    \"model\": \"gpt-test\",\n"
                                                 "    \"input\": [\n"
                                                 "        {\n"
                                                 "            \"type\": \"function_call_output\",\n"
                                                 "            \"call_id\": \"call_abc\",\n"
                                                 "            \"output\": \"error: unknown tool 'x'\"\n"
                                                 "        }\n"
                                                 "    ],\n"
                                                 "    \"conversation\": \"conv_1\",\n"
                                                 "    \"parallel_tool_calls\": false\n"
                                                 "}");
}

// One scripted reply and the result expected from it; kind decides how text is read.
struct reply_case {
    const char* name;
    test::scripted_response reply;
    char kind; // 'm' message, 'f' function call, 'e' error
    std::wstring text; // message text, call name, or error prefix
    // Read only for kind 'f', so rows for messages and errors can leave this and arguments out.
    std::string call_id = {};
    std::wstring arguments = {};
};

test::scripted_response ok(const char* body) { return test::scripted_response::json(200, body); }

class reply_selection : public openai_fixture, public testing::WithParamInterface<reply_case> {};

TEST_P(reply_selection, picks_the_response_the_agent_gets)
{
    const auto& c = GetParam();
    server.reply(c.reply);
    auto result = send(std::make_unique<ai::message_request>(L"q"));
    // An error carries no response object, so the row ends here before the value is looked at.
    if (c.kind == 'e') {
        ASSERT_FALSE(result.value);
        EXPECT_EQ(result.error.substr(0, c.text.size()), c.text);
        return;
    }
    ASSERT_TRUE(result.value);
    if (c.kind == 'm') {
        // The result is held by its base class, so the cast shows which kind was chosen; null
        // means the back end picked the other one.
        const auto* m = dynamic_cast<const ai::message_response*>(result.value->get());
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->text, c.text);
    } else {
        const auto* f = dynamic_cast<const ai::function_call_response*>(result.value->get());
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->name, c.text);
        EXPECT_EQ(f->call_id, c.call_id);
        EXPECT_EQ(f->arguments, c.arguments);
    }
}

// These macros join adjacent string literals, so their arguments must be literals too.
// TEXT("hello") becomes {"type": "output_text", "text": "hello"}, and several parts are given to
// MSG with a ", " literal between them.
#define MSG(role, parts) R"({"type": "message", "role": ")" role R"(", "content": [)" parts "]}"
#define TEXT(t) R"({"type": "output_text", "text": ")" t R"("})"
#define CALL(id, name, args) R"({"type": "function_call", "call_id": ")" id R"(", "name": ")" name R"(", "arguments": ")" args R"("})"

// A function call wins over a message that stands before it, and the first call wins over a
// second. Without a call, the first output_text part counts, and messages that have none are
// passed over. A null output is treated like an empty one and gives "no output in response", but a
// missing output key is a JSON error.
INSTANTIATE_TEST_SUITE_P(
    table, reply_selection,
    testing::Values(
        reply_case{"message", ok(R"({"output": [)" MSG("assistant", TEXT("hello")) "]}"), 'm', L"hello"},
        reply_case{"call_after_message_wins", ok(R"({"output": [)" MSG("assistant", TEXT("hm")) ", " CALL("c1", "get_text", "{}") "]}"),
                   'f', L"get_text", "c1", L"{}"},
        reply_case{"first_of_two_calls", ok(R"({"output": [)" CALL("c1", "a", "{}") ", " CALL("c2", "b", "{}") "]}"), 'f', L"a", "c1", L"{}"},
        reply_case{"arguments_passed_verbatim", ok(R"({"output": [)" CALL("c1", "a", "not json \\u00e9") "]}"), 'f', L"a", "c1",
                   L"not json \u00e9"},
        reply_case{"first_text_part_only", ok(R"({"output": [)" MSG("assistant", TEXT("one") ", " TEXT("two")) "]}"), 'm', L"one"},
        reply_case{"role_not_looked_at", ok(R"({"output": [)" MSG("user", TEXT("mine")) "]}"), 'm', L"mine"},
        reply_case{"first_message_with_text", ok(R"({"output": [)" MSG("assistant", R"({"type": "refusal", "refusal": "no"})") ", " MSG("assistant", TEXT("yes")) "]}"),
                   'm', L"yes"},
        reply_case{"other_items_skipped", ok(R"({"output": [{"type": "reasoning", "summary": []}, )" MSG("assistant", TEXT("x")) "]}"), 'm', L"x"},
        reply_case{"refusal_only", ok(R"({"output": [)" MSG("assistant", R"({"type": "refusal", "refusal": "no"})") "]}"), 'e',
                   L"no output in response"},
        reply_case{"empty_output", ok(R"({"output": []})"), 'e', L"no output in response"},
        reply_case{"null_output", ok(R"({"output": null})"), 'e', L"no output in response"},
        reply_case{"missing_output", ok(R"({"id": "resp_1"})"), 'e', L"[json.exception.out_of_range.403] key 'output' not found"},
        reply_case{"empty_body", ok(""), 'e', L"[json.exception.parse_error.101] parse error at line 1, column 1"},
        reply_case{"status_401_not_parsed", test::scripted_response::json(401, openai_401), 'e',
                   L"Server responded with HTTP error 401:\n\n"},
        reply_case{"status_500_empty", test::scripted_response::json(500, ""), 'e', L"Server responded with HTTP error 500"}),
    penwise::test::case_name());

#undef MSG
#undef TEXT
#undef CALL

TEST_F(openai_fixture, invalid_utf8_reply_still_gives_an_error_with_replacement_characters)
{
    // The bytes ff and fe never occur in UTF-8, so parsing fails, and the error text itself
    // contains bytes that need replacing before it can become a wide string.
    server.reply(ok("{\"output\": \"\xff\xfe\"}"));
    auto result = send(std::make_unique<ai::message_request>(L"q"));
    ASSERT_FALSE(result.value);
    EXPECT_EQ(result.error.rfind(L"[json.exception.parse_error.101]", 0), 0U);
    EXPECT_NE(result.error.find(L'\uFFFD'), std::wstring::npos);
}

TEST_F(openai_fixture, text_that_cannot_be_encoded_is_reported_and_nothing_is_sent)
{
    std::optional<response_result> out;
    auto handle = backend->send_request(std::make_unique<ai::message_request>(std::wstring(1, wchar_t(0xD800))), {},
                                        L"", [&](response_result&& r) { out = std::move(r); });
    // There is no wait before this check: the failure is reported from inside send_request, before
    // it returns, so callers must expect a callback that early.
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->error, L"wstring_convert::to_bytes");
    // Gives a request sent by mistake time to go out before the server's list is checked.
    test::process_pending_events();
    EXPECT_TRUE(server.http.requests().empty());
}

TEST_F(openai_fixture, dropped_handle_never_calls_back)
{
    // The reply is held so that the handle can be dropped after the request has arrived but before
    // an answer exists.
    server.stall_response(1);
    server.reply_message("late");
    bool called = false;
    {
        // The handle lives only in this block; leaving it cancels the request.
        auto handle = backend->send_request(std::make_unique<ai::message_request>(L"q"), {}, L"",
                                            [&](response_result&&) { called = true; });
        ASSERT_TRUE(server.http.wait_for_requests(1));
    }
    server.release();
    test::process_pending_events();
    EXPECT_FALSE(called);
    EXPECT_EQ(client.pending_count(), 0U);
}

// Counterpart of the dropped handle: here the handle stays and the back end goes. The callback
// must still receive the parsed answer, so handling a reply may not depend on the back end object.
TEST_F(openai_fixture, reply_arriving_after_the_backend_is_gone_is_still_delivered_safely)
{
    server.stall_response(1);
    server.reply_message("answer");
    std::optional<response_result> out;
    auto handle = backend->send_request(std::make_unique<ai::message_request>(L"q"), {}, L"",
                                        [&](response_result&& r) { out = std::move(r); });
    ASSERT_TRUE(server.http.wait_for_requests(1));
    // Destroyed only once the server has the request, so the reply is certain to come afterwards.
    backend.reset();
    server.release();
    ASSERT_TRUE(test::wait_until([&] { return out.has_value(); }));
    EXPECT_TRUE(out->value);
}

} // namespace
