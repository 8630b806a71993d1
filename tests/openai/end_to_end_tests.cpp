// Whole exchanges of the agent loop over real HTTP through the Qt back end
// against the loopback OpenAI stand-in, with posted tool answers on the Qt loop.

#include "completion_recorder.hpp"
#include "openai_test_server.hpp"
#include "wait.hpp"

#include "penwise/ai/agent.hpp"
#include "penwise/ai/openai/openai_agent_impl.hpp"
#include "penwise/ai/tool_group.hpp"
#include "penwise/ai/tools.hpp"
#include "penwise/http/qt_http_client_impl.hpp"
#include "penwise/ui/qt_event_queue_impl.hpp"
#include "penwise/ui/ui_application.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace penwise;
using ai::openai::openai_agent_impl;
namespace tools = ai::tools;

// The Qt back end, counting the exchanges that have ended, so a test can wait
// until a late reply has really arrived.
class counting_http_client_impl : public net::http_client_impl {
public:
    // The counter is shared with the fixture, which still reads it after this object has been
    // handed over to the http_client.
    explicit counting_http_client_impl(std::shared_ptr<int> count) : ended(std::move(count)) {}

    std::unique_ptr<net::http_request_impl> request(net::http_request_type type, const std::string& url,
                                                    const net::http_headers& headers, const std::string& body,
                                                    std::chrono::milliseconds transfer_timeout,
                                                    const net::http_completion& completion) override
    {
        return qt.request(type, url, headers, body, transfer_timeout,
                          [count = ended, completion](const async::async_result<net::http_response>& result) {
                              completion(result);
                              // Counted only after the completion has returned, so once a test
                              // sees the new number, whatever the completion did directly has
                              // already happened.
                              ++*count;
                          });
    }

private:
    std::shared_ptr<int> ended;
    net::qt_http_client_impl qt;
};

// Members are destroyed in reverse order of declaration, so the server, queue and client outlive
// the agent and the tools that work with them.
struct end_to_end : testing::Test {
    test::openai_test_server server;
    // The cast is unchecked, so a ui_application must already exist as the process's Qt
    // application before this fixture is constructed.
    async::event_queue queue{
        std::make_unique<ui::qt_event_queue_impl>(*static_cast<ui::ui_application*>(QCoreApplication::instance()))};
    std::shared_ptr<int> exchanges_ended = std::make_shared<int>(0);
    net::http_client client{std::make_unique<counting_http_client_impl>(exchanges_ended)};
    ai::tool_group group;
    int fixed_text_calls = 0;
    std::unique_ptr<ai::agent> agent;

    end_to_end()
    {
        // The tool captures this and writes to fixed_text_calls, so it must not run once the
        // fixture is gone. The non-ASCII letter in its result lets a test check the encoding on
        // the way out.
        group.add(tools::make_tool(queue, tools::tool_def<"get_fixed_text">(L"Returns a fixed text."), [this] {
            ++fixed_text_calls;
            return std::wstring(L"The fixed text \u00e9.");
        }));
    }

    ~end_to_end() override
    {
        // The agent goes first, then events already posted run while the queue, the tools and the
        // counter they may touch still exist.
        agent.reset();
        test::process_pending_events();
    }

    // A failed ASSERT leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well. The conversation request made here is the
    // first on the server and the first ended exchange.
    void create_agent()
    {
        std::optional<async::async_result<std::unique_ptr<openai_agent_impl>>> created;
        auto handle = openai_agent_impl::start_new_conversation(
            client, L"sk-e2e", L"gpt-e2e", [&](auto&& r) { created = std::move(r); }, server.base_url());
        ASSERT_TRUE(test::wait_until([&] { return created.has_value(); }));
        ASSERT_TRUE(created->value);
        agent = std::make_unique<ai::agent>(std::move(*created->value));
    }

    using outcome = test::completion_recorder<std::wstring>;
};

// One question takes two rounds: the scripted call makes the agent run the tool and post its
// output, and the scripted message then ends the exchange with a single callback.
TEST_F(end_to_end, conversation_function_call_output_and_final_text)
{
    server.set_conversation_id("conv_e2e");
    server.reply_function_call("call_A1", "get_fixed_text", "{}");
    // The bytes c3 a9 are UTF-8 for U+00E9, the letter in the expected wide string below.
    server.reply_message("The document says: The fixed text \xc3\xa9.");
    ASSERT_NO_FATAL_FAILURE(create_agent());

    outcome out;
    auto handle = agent->send_message(L"What does it say?", L"Answer briefly.", &group, out.callback());
    ASSERT_TRUE(test::wait_until([&] { return out.calls > 0; }));
    EXPECT_EQ(out.calls, 1);
    ASSERT_TRUE(out.last().value);
    EXPECT_EQ(*out.last().value, L"The document says: The fixed text \u00e9.");
    EXPECT_EQ(fixed_text_calls, 1);

    EXPECT_EQ(server.conversations_created(), 1U);
    const auto bodies = server.response_bodies();
    ASSERT_EQ(bodies.size(), 2U);
    // The follow-up has to repeat the model, conversation, instructions and tools, so both bodies
    // meet the same checks.
    for (const auto& body : bodies) {
        EXPECT_EQ(body["model"], "gpt-e2e");
        EXPECT_EQ(body["conversation"], "conv_e2e");
        EXPECT_EQ(body["instructions"], "Answer briefly.");
        ASSERT_EQ(body["tools"].size(), 1U);
        EXPECT_EQ(body["tools"][0]["name"], "get_fixed_text");
        EXPECT_EQ(body["parallel_tool_calls"], false);
    }
    EXPECT_EQ(bodies[0]["input"][0]["type"], "message");
    EXPECT_EQ(bodies[0]["input"][0]["content"], "What does it say?");
    // The second round opens with the tool's output, tied to the scripted call by its call_id.
    EXPECT_EQ(bodies[1]["input"][0]["type"], "function_call_output");
    EXPECT_EQ(bodies[1]["input"][0]["call_id"], "call_A1");
    EXPECT_EQ(bodies[1]["input"][0]["output"], "The fixed text \xc3\xa9.");
    for (const auto& request : server.http.requests()) {
        EXPECT_EQ(request.header("Authorization"), "Bearer sk-e2e");
    }
}

TEST_F(end_to_end, http_error_mid_exchange_ends_it_with_the_message)
{
    server.reply_function_call("c1", "get_fixed_text", "{}");
    server.reply(test::scripted_response::json(429, R"({"error": {"message": "Rate limit reached"}})"));
    ASSERT_NO_FATAL_FAILURE(create_agent());
    outcome out;
    auto handle = agent->send_message(L"q", L"", &group, out.callback());
    ASSERT_TRUE(test::wait_until([&] { return out.calls > 0; }));
    EXPECT_FALSE(out.last().value);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(out.last().error.rfind(L"Server responded with HTTP error 429", 0), 0U);
    // The error arrives on the second round, when the tool has already run.
    EXPECT_EQ(fixed_text_calls, 1);
    EXPECT_EQ(agent->running_exchanges(), 0U);
}

TEST_F(end_to_end, agent_destroyed_while_follow_up_is_held_drops_the_late_reply)
{
    server.reply_function_call("c1", "get_fixed_text", "{}");
    ASSERT_NO_FATAL_FAILURE(create_agent());
    outcome out;
    // The ordinal counts requests to /v1/responses alone, so 2 is the follow-up, while
    // wait_for_requests(3) below counts the conversation request too.
    server.stall_response(2);
    server.reply_message("too late");
    auto handle = agent->send_message(L"q", L"", &group, out.callback());
    ASSERT_TRUE(server.http.wait_for_requests(3)); // conversation, message, held function call output
    agent.reset(); // cancels the held follow-up
    server.release();
    test::process_pending_events();
    EXPECT_EQ(out.calls, 0);
    // All three exchanges have ended, so zero calls means that the result was dropped and not that
    // it is still on its way.
    EXPECT_EQ(*exchanges_ended, 3);
    handle.reset();
    EXPECT_EQ(client.pending_count(), 0U);
}

TEST_F(end_to_end, agent_destroyed_with_the_first_request_held_calls_nothing)
{
    ASSERT_NO_FATAL_FAILURE(create_agent());
    server.stall_response(1);
    server.reply_message("too late");
    outcome out;
    auto handle = agent->send_message(L"q", L"", &group, out.callback());
    ASSERT_TRUE(server.http.wait_for_requests(2));
    agent.reset(); // the caller still holds the handle
    server.release();
    // The wait watches the transport's counter, because the recorder is expected to stay silent.
    // Two exchanges end: the conversation and the held message.
    ASSERT_TRUE(test::wait_until([&] { return *exchanges_ended == 2; }));
    EXPECT_EQ(out.calls, 0);
    handle.reset();
    EXPECT_EQ(client.pending_count(), 0U);
}

TEST_F(end_to_end, cancelled_exchange_ignores_the_held_follow_up)
{
    server.reply_function_call("c1", "get_fixed_text", "{}");
    server.stall_response(2);
    server.reply_message("too late");
    ASSERT_NO_FATAL_FAILURE(create_agent());
    outcome out;
    auto handle = agent->send_message(L"q", L"", &group, out.callback());
    ASSERT_TRUE(server.http.wait_for_requests(3));
    handle.reset(); // a text action's popup is cancelled
    // Dropping the handle ends the exchange at once: the count is zero while the server still
    // holds its reply.
    EXPECT_EQ(agent->running_exchanges(), 0U);
    server.release();
    test::process_pending_events();
    EXPECT_EQ(*exchanges_ended, 3);
    EXPECT_EQ(out.calls, 0);
    EXPECT_EQ(client.pending_count(), 0U);
}

// Both exchanges are told to call get_fixed_text, but only the chat passes the tool group. The
// action must answer its call with an error and still reach its own final text.
TEST_F(end_to_end, chat_and_text_action_run_at_once_on_one_agent)
{
    // The conversation must exist first, because the handler set below replaces the one that
    // answers /v1/conversations.
    ASSERT_NO_FATAL_FAILURE(create_agent());
    // Each reply is chosen by what the request carries, so the exchanges interleave freely.
    server.http.set_handler([](const test::recorded_request& request) {
        const auto body = nlohmann::ordered_json::parse(request.body);
        const auto& item = body["input"][0];
        auto output = [](const std::string& item_json) {
            return test::scripted_response::json(200, R"({"output": [)" + item_json + "]}");
        };
        auto call = [&](const std::string& id, const std::string& name) {
            return output(R"({"type": "function_call", "call_id": ")" + id + R"(", "name": ")" + name +
                          R"(", "arguments": "{}"})");
        };
        auto message = [&](const std::string& text) {
            return output(R"({"type": "message", "role": "assistant", "content": [{"type": "output_text", "text": ")" +
                          text + R"("}]})");
        };
        // A message item marks the first round of an exchange; second rounds are told apart by the
        // call_id that the agent sends back.
        if (item["type"] == "message") {
            return item["content"] == "chat" ? call("chat_1", "get_fixed_text") : call("action_1", "get_fixed_text");
        }
        if (item["call_id"] == "chat_1") {
            return message(item["output"] == "The fixed text \xc3\xa9." ? "chat done" : "chat wrong");
        }
        // What remains is action_1. Without tools the agent sends the unknown tool error as
        // output; another text would come back as "action wrong".
        return message(item["output"] == "error: unknown tool 'get_fixed_text'" ? "action done" : "action wrong");
    });
    outcome chat;
    outcome action;
    auto chat_handle = agent->send_message(L"chat", L"", &group, chat.callback());
    auto action_handle = agent->send_message(L"action", L"Rewrite.", action.callback());
    ASSERT_TRUE(test::wait_until([&] { return chat.calls > 0 && action.calls > 0; }));
    EXPECT_EQ(chat.last().value, L"chat done");
    EXPECT_EQ(action.last().value, L"action done");
    // One more pass over the events gives a duplicate callback the chance to show before the
    // counts are checked.
    test::process_pending_events();
    EXPECT_EQ(chat.calls, 1);
    EXPECT_EQ(action.calls, 1);
}

} // namespace
