// The text agent over real HTTP through the Qt back end against the loopback
// OpenAI stand-in: a whole chat exchange, a chat message and a text action at
// once, and held replies released after what they would touch is gone.

#include "case_name.hpp"
#include "openai_test_server.hpp"
#include "wait.hpp"

#include "penwise/ai/openai/openai_agent_impl.hpp"
#include "penwise/core/utf8.hpp"
#include "penwise/http/qt_http_client_impl.hpp"
#include "penwise/text/text_action.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_agent_tools.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/text/text_modification.hpp"
#include "penwise/ui/qt_event_queue_impl.hpp"
#include "penwise/ui/ui_application.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace penwise;
using ai::openai::openai_agent_impl;
using text::doc_access_mode;
using json = nlohmann::ordered_json;

// The agent speaks wide strings while the JSON bodies hold UTF-8, so texts pass through here
// before they are compared or streamed into a failure message.
std::string utf8(const std::wstring& text) { return penwise::to_utf8(text); }

// The server, queue and client are declared ahead of the document and the agent, so they are
// destroyed after them.
struct text_agent_over_http : testing::Test {
    test::openai_test_server server;
    // The cast is unchecked: the test program must have created a ui_application as its
    // application object before a fixture is built.
    async::event_queue queue{
        std::make_unique<ui::qt_event_queue_impl>(*static_cast<ui::ui_application*>(QCoreApplication::instance()))};
    net::http_client client{std::make_unique<net::qt_http_client_impl>()};
    // Held by pointer so that a test can close the document while a reply is still outstanding.
    std::unique_ptr<text::text_document> doc = std::make_unique<text::text_document>();
    std::unique_ptr<text::text_agent> agent;
    std::vector<async::async_result<std::wstring>> results;

    // The agent works on *doc and so goes first. Pending events are then run while the results,
    // client, queue and server still exist, because the destructor body comes before the
    // destruction of the members.
    ~text_agent_over_http() override
    {
        agent.reset();
        doc.reset();
        test::process_pending_events();
    }

    // Waits for the callback of the conversation request and hands over the back end from its
    // result. A timeout or a refused conversation is recorded as a failure and gives null, so
    // callers have to check. Each call costs the server one request ahead of any chat or action.
    std::unique_ptr<ai::agent_impl> new_backend()
    {
        std::optional<async::async_result<std::unique_ptr<openai_agent_impl>>> created;
        // The callback writes to a local by reference, so the handle and the wait stay in the same
        // scope as that local.
        auto handle = openai_agent_impl::start_new_conversation(
            client, L"sk-test", L"gpt-test", [&](auto&& r) { created = std::move(r); }, server.base_url());
        EXPECT_TRUE(test::wait_until([&] { return created.has_value(); }));
        // An empty optional means that no callback came in time, an empty value that the creation
        // failed. The order of the two tests keeps the second from reading an empty optional.
        if (!created || !created->value) {
            ADD_FAILURE() << "no conversation";
            return nullptr;
        }
        return std::move(*created->value);
    }

    // A failed ASSERT returns from this function alone, which is why the tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE instead of going on with a null agent.
    void create_agent(doc_access_mode mode)
    {
        auto backend = new_backend();
        ASSERT_TRUE(backend);
        agent = std::make_unique<text::text_agent>(std::move(backend), queue, *doc, mode);
    }

    // Stores successes and errors alike, so an empty results vector means that the callback did
    // not run at all.
    ai::message_callback collect()
    {
        return [this](const async::async_result<std::wstring>& r) { results.push_back(r); };
    }

    // Null doubles as the sign that no action is running, and the tests wait on it. The pointer
    // belongs to doc->popups and is good only while that popup stays there.
    text::text_action* action_popup() const
    {
        for (const auto& p : doc->popups) {
            if (auto* a = dynamic_cast<text::text_action*>(p.get())) {
                return a;
            }
        }
        return nullptr;
    }
};

TEST_F(text_agent_over_http, chat_exchange_reads_the_document_through_get_text)
{
    doc->set_plain_text(L"Dear Ann,\nthanks for the caf\u00e9.");
    server.set_conversation_id("conv_doc");
    // The scripted replies are used in order: the first makes the agent run get_text, the second
    // ends the exchange, which makes two Responses requests.
    server.reply_function_call("call_7Qx", "get_text", "{}");
    server.reply_message("A short thank-you note.");
    ASSERT_NO_FATAL_FAILURE(create_agent(doc_access_mode::read));
    std::vector<bool> thinking;
    // Connected before the message is sent, so that the switch to true is recorded too.
    boost::signals2::scoped_connection c = agent->thinking_changed.connect([&](bool v) { thinking.push_back(v); });

    auto handle = agent->send_message(L"What is this?", collect());
    EXPECT_TRUE(agent->thinking());
    ASSERT_TRUE(test::wait_until([&] { return !results.empty(); }));
    // Gives a second, unwanted callback the chance to run before the results are counted.
    test::process_pending_events();
    ASSERT_EQ(results.size(), 1U);
    ASSERT_TRUE(results[0].value) << utf8(results[0].error);
    EXPECT_EQ(*results[0].value, L"A short thank-you note.");

    EXPECT_EQ(server.conversations_created(), 1U);
    const auto bodies = server.response_bodies();
    ASSERT_EQ(bodies.size(), 2U);
    // Model, conversation, instructions and tools are repeated in the follow-up request that
    // carries the tool output. Read mode offers the three reading tools and no editing tool.
    for (const json& body : bodies) {
        EXPECT_EQ(body["model"], "gpt-test");
        EXPECT_EQ(body["conversation"], "conv_doc");
        EXPECT_EQ(body["instructions"], utf8(text::text_document_read_instructions));
        ASSERT_EQ(body["tools"].size(), 3U);
        EXPECT_EQ(body["tools"][0]["name"], "get_text");
        EXPECT_EQ(body["tools"][1]["name"], "get_text_range");
        EXPECT_EQ(body["tools"][2]["name"], "get_selected_text");
        EXPECT_EQ(body["parallel_tool_calls"], false);
    }
    EXPECT_EQ(bodies[0]["input"][0]["type"], "message");
    EXPECT_EQ(bodies[0]["input"][0]["content"], "What is this?");
    EXPECT_EQ(bodies[1]["input"][0]["type"], "function_call_output");
    EXPECT_EQ(bodies[1]["input"][0]["call_id"], "call_7Qx");
    // The accented letter is one wide character in the document and the two bytes c3 a9 in the
    // request.
    EXPECT_EQ(bodies[1]["input"][0]["output"], "Dear Ann,\nthanks for the caf\xc3\xa9.");

    const auto& messages = agent->chat_log().messages;
    // The tool call leaves no entry in the log: two requests, but one question and one answer.
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_EQ(dynamic_cast<const text::user_message&>(*messages[0]).text, L"What is this?");
    EXPECT_EQ(dynamic_cast<const text::agent_response&>(*messages[1]).text, L"A short thank-you note.");
    EXPECT_EQ(thinking, (std::vector<bool>{true, false}));
    EXPECT_FALSE(agent->thinking());
}

TEST_F(text_agent_over_http, chat_message_and_text_action_run_at_once)
{
    doc->set_plain_text(L"hello wrold");
    // The requests of the chat and of the action may interleave, so the handler picks each reply
    // from the request's content instead of from a fixed sequence.
    server.http.set_handler([](const test::recorded_request& request) {
        if (request.target == "/v1/conversations") {
            return test::scripted_response::json(200, R"({"id": "conv_both"})");
        }
        const json body = json::parse(request.body);
        const json& item = body["input"][0];
        auto output = [](const json& out) { return test::scripted_response::json(200, json{{"output", {out}}}.dump()); };
        auto call = [&](const std::string& id, const std::string& name) {
            return output({{"type", "function_call"}, {"call_id", id}, {"name", name}, {"arguments", "{}"}});
        };
        auto message = [&](const std::string& text) {
            return output(
                {{"type", "message"}, {"role", "assistant"}, {"content", {{{"type", "output_text"}, {"text", text}}}}});
        };
        if (item["type"] == "message") {
            // Searching backwards from index 0 can match only at the start, so this tests for the
            // prefix that an action's prompt has and the chat's "check it" has not.
            const bool action = item["content"].get<std::string>().rfind("Instruction:\n", 0) == 0;
            return action ? call("action_1", "get_text") : call("chat_1", "get_text");
        }
        // The tool output is judged here and the verdict becomes the reply text, so a wrong output
        // shows up later as a wrong chat result or document text.
        if (item["call_id"] == "chat_1") {
            return message(item["output"] == "hello wrold" ? "read it" : "chat got the wrong output");
        }
        // The same tool name gets the document's text in the chat but a refusal in the action,
        // which offers no tools.
        return message(item["output"] == "error: unknown tool 'get_text'" ? "world" : "action got the wrong output");
    });
    ASSERT_NO_FATAL_FAILURE(create_agent(doc_access_mode::write));
    auto handle = agent->send_message(L"check it", collect());
    // Columns 6 to 11 cover "wrold", with the caret at the start and the anchor at the end.
    doc->selection.set_pos_and_anchor({0, 6}, {0, 11});
    agent->start_action(L"Fix the spelling");
    // The chat ends with a result, the action with the removal of its popup; both have to be
    // waited for.
    ASSERT_TRUE(test::wait_until([&] { return !results.empty() && action_popup() == nullptr; }));
    test::process_pending_events();
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].value, L"read it");
    EXPECT_EQ(doc->plain_text(), L"hello world");
    EXPECT_EQ(agent->chat_log().messages.size(), 2U);
    EXPECT_FALSE(agent->thinking());

    for (const json& body : server.response_bodies()) {
        const json& item = body["input"][0];
        // An action's first request is known by its prompt, its follow-up by the call id. The
        // defaults cover items that lack one of the two keys.
        const bool action = item.value("call_id", "") == "action_1" ||
                            item.value("content", "").rfind("Instruction:\n", 0) == 0;
        if (action) {
            EXPECT_EQ(body["instructions"].get<std::string>().size(), 239U);
            // The key is absent for an action, not present with an empty list.
            EXPECT_FALSE(body.contains("tools"));
        } else {
            EXPECT_EQ(body["instructions"], utf8(text::text_document_edit_instructions));
            EXPECT_EQ(body["tools"].size(), 6U);
        }
    }
}

// Text actions and the assistant's edit over one selection, all through the
// stand-in: twice Improve over the user's line, then a chat message whose
// answer replaces part of it. One edit awaits an answer, and its Reject gives
// back the user's line.
TEST_F(text_agent_over_http, an_edit_over_pending_edits_is_rejected_to_the_users_text)
{
    doc->set_plain_text(L"hello wrold, friend");
    server.set_conversation_id("conv_over");
    server.reply_message("Hello world, friend.");
    server.reply_message("Hello, world, my friend!");
    // Columns 0 to 12 are "Hello, world" in the second answer, so the edit leaves "Hi, my
    // friend!", which is 14 characters long.
    server.reply_function_call(
        "call_r1", "replace_text",
        R"({"range": {"start": {"line": 0, "column": 0}, "end": {"line": 0, "column": 12}}, "text": "Hi"})");
    server.reply_message("Shortened the greeting.");
    ASSERT_NO_FATAL_FAILURE(create_agent(doc_access_mode::write));
    const auto modifications = [&] {
        std::vector<text::text_modification*> found;
        for (const auto& p : doc->popups) {
            if (auto* m = dynamic_cast<text::text_modification*>(p.get())) {
                found.push_back(m);
            }
        }
        return found;
    };
    for (const wchar_t* answer : {L"Hello world, friend.", L"Hello, world, my friend!"}) {
        // The end is read anew in each round because the first answer changes the length from 19
        // to 20 characters.
        doc->selection.set_pos_and_anchor(doc->model.end_position(), {0, 0});
        agent->start_action(L"Improve");
        ASSERT_TRUE(test::wait_until([&] { return action_popup() == nullptr; }));
        ASSERT_EQ(doc->plain_text(), answer);
    }
    auto handle = agent->send_message(L"Make the greeting shorter", collect());
    ASSERT_TRUE(test::wait_until([&] { return !results.empty(); }));
    test::process_pending_events();
    ASSERT_TRUE(results[0].value) << utf8(results[0].error);
    EXPECT_EQ(doc->plain_text(), L"Hi, my friend!");
    // Bodies 0 and 1 belong to the two actions, 2 is the chat message and 3 carries the tool's
    // answer.
    EXPECT_EQ(server.response_bodies().at(3)["input"][0]["output"], "ok");

    const auto pending = modifications();
    ASSERT_EQ(pending.size(), 1U);
    // The edit replaced only the greeting, yet the popup spans the whole line and holds the user's
    // line: it took in the pending edit of the actions.
    EXPECT_EQ(pending[0]->range, (tmvc::range{{0, 0}, {0, 14}}));
    EXPECT_EQ(pending[0]->old_text, L"hello wrold, friend");
    agent->reject_modification(pending[0]);
    EXPECT_EQ(doc->plain_text(), L"hello wrold, friend");
    EXPECT_TRUE(doc->popups.empty());
}

// Held replies released after what they would touch is gone.

enum class gone { action_popup_cancelled, agent_destroyed, document_closed, chat_reset };

struct held_case {
    const char* name;
    // True starts an action over "two"; false sends a chat message.
    bool text_action;
    std::size_t held_response; // ordinal of the Responses request held back
    gone what;
};

class held_replies : public text_agent_over_http, public testing::WithParamInterface<held_case> {};

TEST_P(held_replies, are_dropped_safely)
{
    const held_case& c = GetParam();
    doc->set_plain_text(L"one two three");
    server.reply_function_call("call_1", "get_text", "{}");
    server.reply_message("LATE");
    // Counts Responses requests: 1 holds the reply with the tool call, 2 the reply to the tool's
    // output. It is set before anything is sent.
    server.stall_response(c.held_response);
    ASSERT_NO_FATAL_FAILURE(create_agent(doc_access_mode::write));
    async::operation_handle chat;
    if (c.text_action) {
        doc->selection.set_pos_and_anchor({0, 4}, {0, 7});
        agent->start_action(L"Upper");
        ASSERT_NE(action_popup(), nullptr);
    } else {
        chat = agent->send_message(L"go", collect());
    }
    // The extra one is the creation of the conversation. Holding response 2 thus waits for three
    // requests, so the teardown starts with the held request already at the server.
    ASSERT_TRUE(server.http.wait_for_requests(1 + c.held_response));

    switch (c.what) {
    case gone::action_popup_cancelled:
        agent->cancel_action(action_popup());
        break;
    case gone::agent_destroyed:
        agent.reset();
        break;
    case gone::document_closed:
        // The agent refers to the document and has to go first.
        agent.reset();
        doc.reset();
        break;
    case gone::chat_reset: {
        auto fresh = new_backend();
        ASSERT_TRUE(fresh);
        // The new agent is built before the assignment destroys the old one, so both exist on the
        // document for a moment.
        agent = std::make_unique<text::text_agent>(std::move(fresh), queue, *doc, doc_access_mode::write);
        break;
    }
    }
    // The popup has to be gone before the reply is released, not as a result of it.
    if (doc) {
        EXPECT_EQ(action_popup(), nullptr);
    }
    server.release();
    // Once no request is pending and the events have run, a late reply has had its chance to do
    // harm. The chat handle is kept until then, so its release cannot be what drops the result.
    ASSERT_TRUE(test::wait_until([&] { return client.pending_count() == 0; }));
    test::process_pending_events();
    chat.reset();

    EXPECT_TRUE(results.empty());
    if (doc) {
        EXPECT_EQ(doc->plain_text(), L"one two three");
        EXPECT_TRUE(doc->popups.empty());
        // Neither the start nor the end of the abandoned exchange may leave an undo step.
        EXPECT_FALSE(doc->history.can_undo());
    }
    // An agent is left after a cancelled action, which does not write to the log, and after a
    // reset, where it is the fresh one.
    if (agent) {
        EXPECT_TRUE(agent->chat_log().messages.empty());
        EXPECT_FALSE(agent->thinking());
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, held_replies,
    testing::Values(held_case{"action_popup_cancelled", true, 1, gone::action_popup_cancelled},
                    held_case{"action_agent_destroyed", true, 1, gone::agent_destroyed},
                    held_case{"action_document_closed", true, 1, gone::document_closed},
                    held_case{"action_chat_reset", true, 1, gone::chat_reset},
                    held_case{"action_follow_up_agent_destroyed", true, 2, gone::agent_destroyed},
                    held_case{"chat_agent_destroyed", false, 1, gone::agent_destroyed},
                    held_case{"chat_document_closed", false, 1, gone::document_closed},
                    held_case{"chat_reset", false, 1, gone::chat_reset},
                    held_case{"chat_follow_up_document_closed", false, 2, gone::document_closed},
                    held_case{"chat_follow_up_reset", false, 2, gone::chat_reset}),
    test::case_name());

} // namespace
