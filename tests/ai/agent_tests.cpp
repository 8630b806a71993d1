/*
 * Drives the agent's exchange loop against a back end whose answers arrive through a hand-run
 * event queue, so a test can stop between two steps. A message request goes out, a function call
 * in the answer runs a tool, and the tool's output returns as a follow-up request, until a plain
 * message or a failure ends the exchange. The back end records a request when it is sent but picks
 * the answer only when the queue delivers it. Record and answers live in a log shared with the
 * test, which can still be read after the agent is destroyed. Answers must be set before the queue
 * runs, and the handle must be held, as dropping it cancels the exchange.
 */
#include "case_name.hpp"
#include "completion_recorder.hpp"
#include "manual_event_queue.hpp"
#include "test_tools.hpp"

#include "penwise/ai/agent.hpp"
#include "penwise/ai/tool_group.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace penwise;
using ai::agent_response;
using response_result = async::async_result<std::unique_ptr<agent_response>>;
namespace tools = ai::tools;

// What the agent handed to its back end in one request.
struct sent_request {
    std::wstring message;     // of a message request
    std::string call_id;      // of a function call result
    std::wstring output;      // of a function call result
    // Names of the tools offered with the request, in the order the back end received them.
    std::vector<std::string> tools;
    std::wstring instructions;
};

using answer_fn = std::function<response_result(const sent_request&)>;

// A scripted answer that ends the exchange with this text.
response_result message(const std::wstring& text)
{
    return response_result::success(std::make_unique<ai::message_response>(text));
}

// A scripted answer that asks for a tool. The arguments are raw text, so a test can also pass
// something that is not JSON.
response_result call(const std::string& id, const std::wstring& name, const std::wstring& arguments)
{
    return response_result::success(std::make_unique<ai::function_call_response>(id, name, arguments));
}

// Shared between a test and the back end that the agent owns.
struct backend_log {
    std::vector<sent_request> sent;
    // Called on delivery, not on sending. It must be set by then, since calling an empty
    // std::function throws.
    answer_fn answer;
};

// Back end answering through the event queue on a later turn; dropping the
// handle before that turn cancels the answer.
class queued_backend : public ai::agent_impl {
public:
    // Keeps only a reference to the queue, which therefore has to outlive the back end.
    queued_backend(async::event_queue& q, std::shared_ptr<backend_log> l) : queue(q), log(std::move(l)) {}

    // Flattens the request into plain values, so the posted action needs neither the request
    // object nor the tool list once this returns.
    async::operation_handle send_request(std::unique_ptr<ai::agent_request>&& request,
                                         const ai::tool_def_list& tool_defs, const std::wstring& instructions,
                                         const ai::response_callback& callback) override
    {
        sent_request sent;
        // Only the fields of the matching kind are filled. The others stay empty, and some tests
        // use that to tell a first message from a follow-up.
        if (const auto* m = dynamic_cast<const ai::message_request*>(request.get())) {
            sent.message = m->text;
        } else if (const auto* r = dynamic_cast<const ai::function_call_result_request*>(request.get())) {
            sent.call_id = r->call_id;
            sent.output = r->output;
        }
        for (const auto* def : tool_defs) {
            sent.tools.push_back(def->get_name());
        }
        sent.instructions = instructions;
        // Recorded before the answer is posted, so a request counts as sent even if its answer is
        // later cancelled.
        log->sent.push_back(sent);
        // Captures the shared log and a copy of the callback but not this, so the action itself
        // does not depend on the back end still existing.
        return queue.post_action([l = log, sent, callback] { callback(l->answer(sent)); });
    }

private:
    async::event_queue& queue;
    std::shared_ptr<backend_log> log;
};

// The queue is declared first and so destroyed last: the agent's back end and the tools hold
// references to it. The default answer takes results from the script in order, one for each
// delivered request.
struct agent_fixture : testing::Test {
    test::manual_event_queue queue;
    std::shared_ptr<backend_log> log = std::make_shared<backend_log>();
    std::deque<response_result> script;
    std::unique_ptr<ai::agent> agent = std::make_unique<ai::agent>(std::make_unique<queued_backend>(queue, log));
    ai::tool_group group;
    int get_text_calls = 0;
    std::vector<std::wstring> inserted;

    agent_fixture()
    {
        // An exhausted script yields a failure, so an unexpected extra request ends the exchange
        // with a readable error instead of reading from an empty deque.
        log->answer = [this](const sent_request&) {
            if (script.empty()) {
                return response_result::failure(L"script exhausted");
            }
            response_result next = std::move(script.front());
            script.pop_front();
            return next;
        };
        group.add(tools::make_tool(queue, test::make_get_text_def(), [this] {
            ++get_text_calls;
            return std::wstring(L"the text");
        }));
        // Records the text and ignores the position; tests using this tool can check what was
        // inserted but not where.
        group.add(tools::make_tool(queue, test::make_insert_text_def(),
                                   [this](const tools::value<test::position_type>&, const std::wstring& text) {
                                       inserted.push_back(text);
                                       return std::wstring(L"ok");
                                   }));
    }

    using outcome = test::completion_recorder<std::wstring>;

    // Sends with fixed instructions and, by default, no tool group. The caller has to keep the
    // returned handle for as long as the exchange should run.
    async::operation_handle send(const std::wstring& text, outcome& out, const ai::tool_group* tools = nullptr)
    {
        return agent->send_message(text, L"be brief", tools, out.callback());
    }
};

// The shortest path: one request and one answer. The tools are offered but none runs, and the
// exchange is no longer counted once its callback has been called.
TEST_F(agent_fixture, message_on_first_request_ends_the_exchange)
{
    script.push_back(message(L"hello"));
    outcome out;
    auto handle = send(L"hi", out, &group);
    queue.manual().run_all();
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.last().value, L"hello");
    EXPECT_EQ(get_text_calls, 0);
    EXPECT_EQ(agent->running_exchanges(), 0U);
    ASSERT_EQ(log->sent.size(), 1U);
    EXPECT_EQ(log->sent[0].message, L"hi");
    EXPECT_EQ(log->sent[0].instructions, L"be brief");
    EXPECT_EQ(log->sent[0].tools, (std::vector<std::string>{"get_text", "insert_text"}));
}

// Uses the overload that takes only a text and a callback.
TEST_F(agent_fixture, plain_send_passes_no_instructions_and_no_tools)
{
    script.push_back(message(L"hello"));
    outcome out;
    auto handle = agent->send_message(L"hi", out.callback());
    queue.manual().run_all();
    ASSERT_EQ(log->sent.size(), 1U);
    EXPECT_TRUE(log->sent[0].instructions.empty());
    EXPECT_TRUE(log->sent[0].tools.empty());
    EXPECT_EQ(out.last().value, L"hello");
}

// Two tool calls in a row make three requests: the message, the result for call_1 and the result
// for call_2. Tools and instructions must be repeated on each of them, not just on the first.
TEST_F(agent_fixture, each_result_goes_back_under_its_own_call_id_with_the_same_tools_and_instructions)
{
    script.push_back(call("call_1", L"get_text", L"{}"));
    script.push_back(call("call_2", L"insert_text", LR"({"position": {"line": 0, "column": 0}, "text": "x"})"));
    script.push_back(message(L"done"));
    outcome out;
    auto handle = send(L"edit", out, &group);
    queue.manual().run_all();

    ASSERT_EQ(log->sent.size(), 3U);
    EXPECT_EQ(log->sent[1].call_id, "call_1");
    EXPECT_EQ(log->sent[1].output, L"the text");
    EXPECT_EQ(log->sent[2].call_id, "call_2");
    EXPECT_EQ(log->sent[2].output, L"ok");
    for (const auto& sent : log->sent) {
        EXPECT_EQ(sent.instructions, L"be brief");
        EXPECT_EQ(sent.tools.size(), 2U);
    }
    EXPECT_EQ(inserted, std::vector<std::wstring>{L"x"});
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.last().value, L"done");
    EXPECT_EQ(agent->running_exchanges(), 0U);
}

// A call that cannot reach a tool, with the start of the error text the model should get back.
// Only a prefix is compared, because the JSON library's message goes on with details of its own.
struct unanswerable_case {
    const char* name;
    bool with_group;
    std::wstring tool;
    std::wstring arguments;
    std::wstring output_prefix;
};

class agent_unanswerable_call : public agent_fixture, public testing::WithParamInterface<unanswerable_case> {};

// The error needs no tool and so no turn of its own: the follow-up request is sent from inside the
// delivery of the first answer. The model can then recover, here by answering with a message.
TEST_P(agent_unanswerable_call, is_answered_within_the_same_turn_and_the_loop_goes_on)
{
    const auto& c = GetParam();
    script.push_back(call("c9", c.tool, c.arguments));
    script.push_back(message(L"sorry"));
    outcome out;
    auto handle = send(L"go", out, c.with_group ? &group : nullptr);
    // The return value is the number of actions run in this turn; one means that only the first
    // answer was delivered.
    ASSERT_EQ(queue.manual().run_once(), 1U); // the first answer
    ASSERT_EQ(log->sent.size(), 2U);          // answered at once, no further turn needed
    EXPECT_EQ(log->sent[1].call_id, "c9");
    EXPECT_EQ(log->sent[1].output.substr(0, c.output_prefix.size()), c.output_prefix);
    queue.manual().run_all();
    EXPECT_EQ(out.last().value, L"sorry");
    // Rows that name get_text correctly must not run it either, as bad arguments or a missing
    // group stop the call first.
    EXPECT_EQ(get_text_calls, 0);
}

// Tool names are matched with their case, so Get_Text is unknown although get_text exists. In the
// last row the text begins with a valid object, but the parser must consume all of it, so the
// trailing x makes it an error.
INSTANTIATE_TEST_SUITE_P(
    table, agent_unanswerable_call,
    testing::Values(unanswerable_case{"unknown_tool", true, L"delete_text", L"{}", L"error: unknown tool 'delete_text'"},
                    unanswerable_case{"tool_name_differs_in_case", true, L"Get_Text", L"{}",
                                      L"error: unknown tool 'Get_Text'"},
                    unanswerable_case{"no_group", false, L"get_text", L"{}", L"error: unknown tool 'get_text'"},
                    unanswerable_case{"arguments_not_json", true, L"get_text", L"plain words", L"error: [json.exception.parse_error"},
                    unanswerable_case{"trailing_garbage", true, L"get_text", L"{} x", L"error: [json.exception.parse_error"}),
    penwise::test::case_name());

// Counterpart of the unanswerable calls: the tool's body runs during the first turn, but its
// result is posted, so the second request goes out only on the next turn.
TEST_F(agent_fixture, known_tool_answers_on_a_later_turn)
{
    script.push_back(call("c1", L"get_text", L"{}"));
    script.push_back(message(L"fine"));
    outcome out;
    auto handle = send(L"go", out, &group);
    queue.manual().run_once();
    EXPECT_EQ(get_text_calls, 1);
    EXPECT_EQ(log->sent.size(), 1U);
    queue.manual().run_once();
    EXPECT_EQ(log->sent.size(), 2U);
    queue.manual().run_all();
    EXPECT_EQ(out.last().value, L"fine");
}

// A missing parameter is reported by the tool itself as its output, so the agent adds no error
// prefix. The arguments are valid JSON here; text that does not parse is answered by the agent and
// does get the prefix.
TEST_F(agent_fixture, tool_argument_failures_reach_the_model_unchanged)
{
    script.push_back(call("c1", L"insert_text", LR"({"text": "x"})"));
    script.push_back(message(L"fine"));
    outcome out;
    auto handle = send(L"go", out, &group);
    queue.manual().run_all();
    ASSERT_EQ(log->sent.size(), 2U);
    EXPECT_EQ(log->sent[1].output, L"missing parameter 'position'");
}

// A tool that reports a failed result, which the framework's tools never do.
class failing_tool : public ai::abstract_tool {
public:
    explicit failing_tool(async::event_queue& q) : queue(q) {}
    const tools::abstract_tool_def& definition() const override { return def; }
    std::wstring name() const override { return L"get_text"; }
    // Ignores its arguments and posts the failure, so like the other tools it reports on a later
    // turn and can be cancelled by dropping the handle.
    async::operation_handle execute(const ai::json&, const ai::tool_callback& callback) override
    {
        return queue.post_action([callback] { callback(async::async_result<std::wstring>::failure(L"disk on fire")); });
    }

private:
    async::event_queue& queue;
    // Held as a member because definition() returns a reference to it.
    test::get_text_def def = test::make_get_text_def();
};

// Failure of a tool does not end the exchange: the error text becomes the call's output, marked
// with a prefix, and the model is asked again.
TEST_F(agent_fixture, failed_tool_result_is_sent_with_error_prefix)
{
    ai::tool_group failing;
    failing.add(std::make_unique<failing_tool>(queue));
    script.push_back(call("c1", L"get_text", L"{}"));
    script.push_back(message(L"fine"));
    outcome out;
    auto handle = send(L"go", out, &failing);
    queue.manual().run_all();
    ASSERT_EQ(log->sent.size(), 2U);
    EXPECT_EQ(log->sent[1].output, L"error: disk on fire");
}

// Unlike a failed tool, a failed request ends the exchange, and its error text reaches the caller
// as it is. Work done by earlier tools is not undone: the inserted text and the get_text call
// still count.
TEST_F(agent_fixture, backend_error_on_third_request_ends_the_exchange_and_tool_effects_stay)
{
    script.push_back(call("c1", L"insert_text", LR"({"position": {"line": 0, "column": 0}, "text": "a"})"));
    script.push_back(call("c2", L"get_text", L"{}"));
    script.push_back(response_result::failure(L"Server responded with HTTP error 500"));
    outcome out;
    auto handle = send(L"go", out, &group);
    queue.manual().run_all();
    EXPECT_EQ(out.calls, 1);
    EXPECT_FALSE(out.last().value);
    EXPECT_EQ(out.last().error, L"Server responded with HTTP error 500");
    EXPECT_EQ(inserted.size(), 1U);
    EXPECT_EQ(get_text_calls, 1);
    EXPECT_EQ(agent->running_exchanges(), 0U);
}

// Success with a null pointer has nothing to inspect, so the agent must report it as an error
// instead of dereferencing it.
TEST_F(agent_fixture, successful_result_without_response_is_an_error)
{
    script.push_back(response_result::success(nullptr));
    outcome out;
    auto handle = send(L"go", out, &group);
    queue.manual().run_all();
    EXPECT_EQ(out.calls, 1);
    EXPECT_FALSE(out.last().value);
}

TEST_F(agent_fixture, dropping_the_first_handle_cancels_the_exchange)
{
    script.push_back(message(L"never"));
    outcome out;
    // The temporary handle is reset before any turn has run, so the posted answer is withdrawn and
    // the queue ends up empty.
    send(L"go", out, &group).reset();
    queue.manual().run_all();
    EXPECT_EQ(out.calls, 0);
    EXPECT_EQ(queue.pending_count(), 0U);
}

TEST_F(agent_fixture, destroying_the_agent_with_a_follow_up_in_flight_calls_nothing)
{
    script.push_back(call("c1", L"get_text", L"{}"));
    script.push_back(message(L"never"));
    outcome out;
    auto handle = send(L"go", out, &group);
    queue.manual().run_once(); // first answer: tool runs, delivery posted
    queue.manual().run_once(); // tool result delivered: follow-up request posted
    ASSERT_EQ(log->sent.size(), 2U);
    // The handle is still held here, so it is the agent's destruction alone that must stop the
    // pending answer from reaching the callback.
    agent.reset();
    queue.manual().run_all();
    EXPECT_EQ(out.calls, 0);
    // Releasing the handle after its agent is gone must do no harm and leave nothing queued.
    handle.reset();
    EXPECT_EQ(queue.pending_count(), 0U);
}

// Here the tool has already run, but its result is still in the queue. Delivering it must not
// touch the destroyed agent, and the request count staying at 1 shows that no follow-up was sent.
TEST_F(agent_fixture, destroying_the_agent_before_the_tool_result_is_delivered_calls_nothing)
{
    script.push_back(call("c1", L"get_text", L"{}"));
    outcome out;
    auto handle = send(L"go", out, &group);
    queue.manual().run_once();
    EXPECT_EQ(get_text_calls, 1);
    agent.reset();
    queue.manual().run_all();
    EXPECT_EQ(out.calls, 0);
    EXPECT_EQ(log->sent.size(), 1U);
}

// The same order of destruction with the very first answer still pending and no tool involved.
TEST_F(agent_fixture, handle_outliving_the_agent_is_inert)
{
    script.push_back(message(L"late"));
    outcome out;
    auto handle = send(L"go", out, &group); // the caller keeps the handle too long
    agent.reset();
    queue.manual().run_all();
    EXPECT_EQ(out.calls, 0);
    handle.reset();
    EXPECT_EQ(queue.pending_count(), 0U);
}

struct cancel_case {
    const char* name;
    std::size_t turns_before_drop; // turns of the event loop before the handle is dropped
};

class agent_cancel : public agent_fixture, public testing::WithParamInterface<cancel_case> {};

// The turns alternate between an answer and a tool result. With no turn the first answer is
// pending; after one, the first tool's result; after two, the second answer; after three, the
// second tool's result. The handle is dropped at each of these points.
TEST_P(agent_cancel, dropping_the_handle_at_any_step_cancels_the_exchange)
{
    script.push_back(call("c1", L"get_text", L"{}"));
    script.push_back(call("c2", L"get_text", L"{}"));
    script.push_back(message(L"never"));
    outcome out;
    auto handle = send(L"go", out, &group);
    for (std::size_t i = 0; i < GetParam().turns_before_drop; ++i) {
        queue.manual().run_once();
    }
    handle.reset();
    // The exchange must be gone as soon as the handle is dropped, before the queue runs again.
    EXPECT_EQ(agent->running_exchanges(), 0U);
    // Taken after the drop and compared after the queue has drained: an equal count proves that
    // the cancelled exchange sent nothing more.
    const std::size_t sent = log->sent.size();
    queue.manual().run_all();
    EXPECT_EQ(out.calls, 0);
    EXPECT_EQ(log->sent.size(), sent);
    EXPECT_EQ(queue.pending_count(), 0U);
}

INSTANTIATE_TEST_SUITE_P(table, agent_cancel,
                         testing::Values(cancel_case{"first_request_in_flight", 0},
                                         cancel_case{"tool_result_posted", 1},
                                         cancel_case{"follow_up_in_flight", 2},
                                         cancel_case{"second_tool_result_posted", 3}),
                         penwise::test::case_name());

TEST_F(agent_fixture, callback_may_drop_its_own_handle)
{
    script.push_back(call("c1", L"get_text", L"{}"));
    script.push_back(message(L"done"));
    int calls = 0;
    // Declared ahead of the call so that the callback can capture it by reference; it receives its
    // value only when send_message returns, which is before any turn runs.
    async::operation_handle handle;
    handle = agent->send_message(L"go", L"", &group, [&](const async::async_result<std::wstring>&) {
        ++calls;
        // Cancels the exchange from inside its own completion, while the agent is still on the
        // call stack. It must neither crash nor lead to a second call.
        handle.reset();
    });
    queue.manual().run_all();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(queue.pending_count(), 0U);
}

// The callback deletes the agent that is calling it, so the agent may not touch its own members
// once the callback returns. The result is checked before the agent goes.
TEST_F(agent_fixture, callback_may_destroy_the_agent)
{
    script.push_back(call("c1", L"get_text", L"{}"));
    script.push_back(message(L"bye"));
    int calls = 0;
    auto handle = agent->send_message(L"go", L"", &group, [&](const async::async_result<std::wstring>& r) {
        ++calls;
        EXPECT_EQ(r.value, L"bye");
        agent.reset();
    });
    queue.manual().run_all();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(agent, nullptr);
}

// Both exchanges ask for get_text, but only chat has a group. Chat needs two tool calls and action
// one, so their steps mix, and ids, instructions or outputs leaking from one to the other would
// show.
TEST_F(agent_fixture, two_exchanges_at_once_keep_their_own_call_ids_and_answers)
{
    // Answers chosen by what was sent, so the two exchanges interleave.
    log->answer = [](const sent_request& sent) -> response_result {
        if (sent.message == L"chat") {
            return call("chat_1", L"get_text", L"{}");
        }
        if (sent.message == L"action") {
            return call("action_1", L"get_text", L"{}");
        }
        if (sent.call_id == "chat_1") {
            return call("chat_2", L"get_text", L"{}");
        }
        if (sent.call_id == "chat_2") {
            return message(L"chat answer");
        }
        if (sent.call_id == "action_1") {
            return message(L"action answer");
        }
        return response_result::failure(L"unexpected");
    };
    outcome chat;
    outcome action;
    auto chat_handle = send(L"chat", chat, &group);
    // This overload takes instructions but no tools, so the call to get_text cannot be resolved.
    auto action_handle = agent->send_message(L"action", L"rewrite", action.callback());
    queue.manual().run_all();

    EXPECT_EQ(chat.calls, 1);
    EXPECT_EQ(chat.last().value, L"chat answer");
    EXPECT_EQ(action.calls, 1);
    EXPECT_EQ(action.last().value, L"action answer");
    std::vector<std::string> result_ids;
    for (const auto& sent : log->sent) {
        if (!sent.call_id.empty()) {
            result_ids.push_back(sent.call_id);
            // The action has no tools: its call is answered as unknown.
            EXPECT_EQ(sent.output, sent.call_id == "action_1" ? L"error: unknown tool 'get_text'" : L"the text");
            EXPECT_EQ(sent.instructions, sent.call_id == "action_1" ? L"rewrite" : L"be brief");
        }
    }
    // Sorted because the order in which the two exchanges interleave is not what is being tested.
    std::sort(result_ids.begin(), result_ids.end());
    EXPECT_EQ(result_ids, (std::vector<std::string>{"action_1", "chat_1", "chat_2"}));
    EXPECT_EQ(agent->running_exchanges(), 0U);
}

TEST_F(agent_fixture, cancelling_one_of_two_exchanges_leaves_the_other_running)
{
    log->answer = [](const sent_request& sent) -> response_result {
        // Only a first request carries a message; a follow-up has it empty and is told apart by
        // its call id.
        if (!sent.message.empty()) {
            return call(sent.message == L"chat" ? "chat_1" : "action_1", L"get_text", L"{}");
        }
        return message(sent.call_id == "chat_1" ? L"chat answer" : L"action answer");
    };
    outcome chat;
    outcome action;
    auto chat_handle = send(L"chat", chat, &group);
    auto action_handle = send(L"action", action, &group);
    queue.manual().run_once(); // both function calls arrive; both tools run
    EXPECT_EQ(get_text_calls, 2);
    EXPECT_EQ(agent->running_exchanges(), 2U);
    // Both tools have run by now and their results are queued. Dropping this handle discards only
    // the action's result.
    action_handle.reset();
    queue.manual().run_all();
    EXPECT_EQ(chat.calls, 1);
    EXPECT_EQ(chat.last().value, L"chat answer");
    EXPECT_EQ(action.calls, 0);
    // Two first messages and one follow-up. A fourth entry would mean that the cancelled exchange
    // had gone on.
    ASSERT_EQ(log->sent.size(), 3U);
    EXPECT_EQ(log->sent[2].call_id, "chat_1");
}

} // namespace
