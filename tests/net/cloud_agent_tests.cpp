// The cloud agent back end against the loopback stand-in service (real HTTP)
// and against the in-memory fake backend.

#include "case_name.hpp"
#include "manual_event_queue.hpp"
#include "net_test_support.hpp"

#include "penwise/http/http_client.hpp"
#include "penwise/net/cloud_agent_impl.hpp"
#include "penwise/net/fake_cloud_client.hpp"
#include "penwise/text/text_action.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_agent_tools.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/ui/qt_event_queue_impl.hpp"
#include "penwise/ui/ui_application.hpp"

#include <QCoreApplication>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace penwise;
using text::doc_access_mode;
using json = nlohmann::json;
using agent_result = async::async_result<std::unique_ptr<ai::agent_response>>;

/// What one back-end request delivered.
struct delivery {
    // A count rather than a flag, so that a second delivery for the same request is noticed.
    int calls = 0;
    std::wstring error;
    std::unique_ptr<ai::agent_response> response;

    // The returned callback holds a pointer to this object, so the delivery must stay where it is
    // until the request has answered or its handle is dropped.
    ai::response_callback callback()
    {
        return [this](agent_result&& r) {
            ++calls;
            error = r.error;
            // The response is moved out of the result, which is why the callback takes an rvalue.
            // A result without a value leaves null here, with the reason in error.
            response = r.value ? std::move(*r.value) : nullptr;
        };
    }
    // Null when the request failed as well as when the answer is of another kind, because
    // dynamic_cast of a null pointer gives null. Tests therefore assert on the pointer before they
    // read through it.
    [[nodiscard]] const ai::message_response* message() const
    {
        return dynamic_cast<const ai::message_response*>(response.get());
    }
    [[nodiscard]] const ai::function_call_response* function_call() const
    {
        return dynamic_cast<const ai::function_call_response*>(response.get());
    }
};

std::unique_ptr<ai::agent_request> user_message(const std::wstring& text)
{
    return std::make_unique<ai::message_request>(text);
}

std::unique_ptr<ai::agent_request> tool_result(const std::string& id, const std::wstring& output)
{
    return std::make_unique<ai::function_call_result_request>(id, output);
}

// Returns an owning raw pointer that the caller must wrap at once, as the queue member of the
// fixture does. The cast is unchecked: the running application object has to be a ui_application
// and must exist before a fixture is built.
async::event_queue_impl* qt_queue_impl()
{
    return new ui::qt_event_queue_impl(*static_cast<ui::ui_application*>(QCoreApplication::instance()));
}

struct cloud_agent_rest : test::rest_fixture {
    async::event_queue queue{std::unique_ptr<async::event_queue_impl>(qt_queue_impl())};
    std::wstring chat_id;
    std::unique_ptr<cloud_agent_impl> backend;

    cloud_agent_rest()
    {
        sign_in();
        const auto created = run<std::wstring>([&](auto done) { return cloud.create_chat(done); });
        chat_id = created.value.value_or(L"");
        backend = std::make_unique<cloud_agent_impl>(cloud, chat_id, queue);
        // Forgets the sign-in and chat creation traffic, so that a test can count its own requests
        // from zero.
        service.clear_requests();
    }

    /// Sends one request and waits for its answer.
    delivery send(std::unique_ptr<ai::agent_request> request, const ai::tool_def_list& defs = {},
                  const std::wstring& instructions = {})
    {
        delivery out;
        // The handle has to live until the wait is over, since dropping it cancels the request and
        // the callback would never run.
        auto handle = backend->send_request(std::move(request), defs, instructions, out.callback());
        // EXPECT is used because the fatal ASSERT macros only compile in functions returning void.
        EXPECT_TRUE(test::wait_until([&] { return out.calls > 0; }));
        EXPECT_EQ(out.calls, 1);
        return out;
    }

    [[nodiscard]] json last_body() const { return json::parse(last_request().body); }
    [[nodiscard]] std::string tools_path() const { return "/api/chat/" + net::wire::to_utf8(chat_id) + "/message/tools"; }
};

struct mode_case {
    const char* name;
    doc_access_mode mode;
    const char* wire;
};

// Adds only the parameter interface, because the fixture already is a test class; TestWithParam
// would bring in a second testing::Test base.
class cloud_agent_modes : public cloud_agent_rest, public testing::WithParamInterface<mode_case> {};

TEST_P(cloud_agent_modes, send_the_mapped_access_mode)
{
    const mode_case& c = GetParam();
    backend->set_access_mode(c.mode);
    send(user_message(L"hi"));
    EXPECT_EQ(last_request().method, "POST");
    EXPECT_EQ(last_request().path, tools_path());
    // Compares the whole body, so a field added to the message on the wire fails here too.
    EXPECT_EQ(last_body(), (json{{"access_mode", c.wire},
                                 {"items", {{{"content", "hi"}, {"role", "user"}, {"type", "message"}}}}}));
}

// The last row casts 5 to the enum to get a value outside the three modes listed above it; it must
// be sent as "none", the mode with the least access.
INSTANTIATE_TEST_SUITE_P(cases, cloud_agent_modes,
                         testing::Values(mode_case{"none", doc_access_mode::none, "none"},
                                         mode_case{"read", doc_access_mode::read, "read"},
                                         mode_case{"write", doc_access_mode::write, "write"},
                                         mode_case{"other_value", static_cast<doc_access_mode>(5), "none"}),
                         test::case_name());

// Sets no mode first, so the "none" on the wire is the back end's initial value. The answer then
// comes as a plain message, not as a tool call.
TEST_F(cloud_agent_rest, starts_with_access_mode_none)
{
    const delivery out = send(user_message(L"hi"));
    EXPECT_EQ(last_body()["access_mode"], "none");
    ASSERT_NE(out.message(), nullptr);
    EXPECT_EQ(out.message()->text, L"I cannot see the document.");
}

TEST_F(cloud_agent_rest, instructions_and_tool_definitions_change_nothing_on_the_wire)
{
    backend->set_access_mode(doc_access_mode::write);
    send(user_message(L"same"));
    // Copied, because the next send replaces the last request.
    const std::string plain = last_request().body;
    const ai::tool_def_list defs = {&text::text_document_tools.get<0>(), &text::text_document_edit_tools.get<1>()};
    send(user_message(L"same"), defs, text::text_document_edit_instructions);
    EXPECT_EQ(last_request().body, plain);
    // Equality alone would miss a tool name present in both bodies, so the name is also searched
    // for directly.
    EXPECT_EQ(last_request().body.find("get_text"), std::string::npos);
}

// A result request holds just the call id and the output, while the service also wants the tool
// name. The back end bridges this by recording id and name when a call arrives, then looking the
// name up and removing the entry when the result is sent.
TEST_F(cloud_agent_rest, tool_call_then_its_result_carries_the_tool_name)
{
    backend->set_access_mode(doc_access_mode::read);
    const delivery call = send(user_message(L"read it"));
    ASSERT_NE(call.function_call(), nullptr);
    const std::string id = call.function_call()->call_id;
    EXPECT_EQ(call.function_call()->name, L"get_text");
    EXPECT_EQ(call.function_call()->arguments, L"{}");
    EXPECT_EQ(backend->pending_calls(), (std::map<std::string, std::wstring>{{id, L"get_text"}}));

    // The accented letter goes out as the two UTF-8 bytes c3 a9 and must come back as one wide
    // character in the answer.
    const delivery answer = send(tool_result(id, L"Caf\u00e9 text"));
    EXPECT_EQ(last_body(), (json{{"access_mode", "read"},
                                 {"items",
                                  {{{"callId", id},
                                    {"content", "Caf\xc3\xa9 text"},
                                    {"toolName", "get_text"},
                                    {"type", "tool_result"}}}}}));
    ASSERT_NE(answer.message(), nullptr);
    EXPECT_EQ(answer.message()->text, L"Tool get_text returned: Caf\u00e9 text");
    EXPECT_TRUE(backend->pending_calls().empty());
}

// Both scripted calls use the id "x". The map first holds x = get_text, then x =
// get_selected_text, so a single result is sent under the later name and leaves the map empty.
TEST_F(cloud_agent_rest, a_repeated_call_id_takes_the_later_tool_name)
{
    service.script_tools_reply({{"type", "tool_call"}, {"toolName", "get_text"}, {"callId", "x"}, {"arguments", {}}});
    service.script_tools_reply(
        {{"type", "tool_call"}, {"toolName", "get_selected_text"}, {"callId", "x"}, {"arguments", nullptr}});
    send(user_message(L"one"));
    const delivery second = send(user_message(L"two"));
    ASSERT_NE(second.function_call(), nullptr);
    // Null arguments reach the agent as the JSON text "null", not as an empty string.
    EXPECT_EQ(second.function_call()->arguments, L"null");
    EXPECT_EQ(backend->pending_calls().at("x"), L"get_selected_text");
    send(tool_result("x", L"sel"));
    EXPECT_EQ(last_body()["items"][0]["toolName"], "get_selected_text");
    EXPECT_TRUE(backend->pending_calls().empty());
}

// Answers the second call before the first. The pending count goes from 2 to 1 to 0, and each
// result finds its name by id, not by order of arrival.
TEST_F(cloud_agent_rest, pending_calls_are_answered_in_any_order)
{
    service.script_tools_reply({{"type", "tool_call"}, {"toolName", "get_text"}, {"callId", "a"}, {"arguments", {}}});
    service.script_tools_reply(
        {{"type", "tool_call"}, {"toolName", "get_text_range"}, {"callId", "b"}, {"arguments", {{"range", 1}}}});
    send(user_message(L"one"));
    const delivery second = send(user_message(L"two"));
    ASSERT_NE(second.function_call(), nullptr);
    EXPECT_EQ(second.function_call()->arguments, L"{\"range\":1}");
    EXPECT_EQ(backend->pending_calls().size(), 2U);
    send(tool_result("b", L"B"));
    EXPECT_EQ(last_body()["items"][0]["toolName"], "get_text_range");
    EXPECT_EQ(backend->pending_calls().size(), 1U);
    send(tool_result("a", L"A"));
    EXPECT_EQ(last_body()["items"][0]["toolName"], "get_text");
    EXPECT_TRUE(backend->pending_calls().empty());
}

// The same failure is injected twice: once for a direct call to the client, which gives the
// reference text, and once for a request through the back end. Comparing the two keeps the test
// independent of the client's wording.
TEST_F(cloud_agent_rest, an_error_reply_passes_the_client_text_unchanged)
{
    backend->set_access_mode(doc_access_mode::read);
    const delivery call = send(user_message(L"read"));
    ASSERT_NE(call.function_call(), nullptr);
    // The call above is left unanswered so that this copy is not empty; the last check can then
    // show that a failed request neither adds nor removes a pending call.
    const auto pending = backend->pending_calls();

    const test::cloud_reply failure{503, R"({"error": {"code": "BUSY", "message": "Try later"}})"};
    service.inject("POST", tools_path(), failure);
    const auto direct = run<net::cloud_client::tools_message_response>([&](auto done) {
        return cloud.send_tools_message(chat_id, L"x", net::cloud_client::access_mode::read, done);
    });
    ASSERT_FALSE(direct.value);
    service.inject("POST", tools_path(), failure);
    const delivery out = send(user_message(L"again"));
    EXPECT_EQ(out.response, nullptr);
    EXPECT_EQ(out.error, direct.error);
    // Without this, two empty errors would count as a match.
    EXPECT_FALSE(out.error.empty());
    EXPECT_EQ(backend->pending_calls(), pending);
}

// A text action takes another route than chat messages: its body has just the prompt and the text,
// with no access mode even though one was set, and it leaves no pending call.
TEST_F(cloud_agent_rest, text_action_asks_the_ai_endpoint)
{
    backend->set_access_mode(doc_access_mode::write);
    std::optional<async::async_result<std::wstring>> out;
    auto handle = backend->text_action(L"Shorten", L"A long text", [&](const auto& r) { out = r; });
    ASSERT_TRUE(test::wait_until([&] { return out.has_value(); }));
    EXPECT_EQ(*out->value, L"[Shorten] A long text");
    EXPECT_EQ(last_request().path, "/api/ai/ask");
    EXPECT_EQ(last_body(), (json{{"prompt", "Shorten"}, {"text", "A long text"}}));
    EXPECT_TRUE(backend->pending_calls().empty());
}

struct held_case {
    const char* name;
    bool destroy_back_end; // else the handle is dropped
};

class held_replies : public cloud_agent_rest, public testing::WithParamInterface<held_case> {};

// Cancels a request while its reply is held at the service, in one of two ways, then lets the
// reply go and checks that the callback stays silent.
TEST_P(held_replies, never_call_back_after_cancellation)
{
    service.stall("POST", tools_path());
    backend->set_access_mode(doc_access_mode::read);
    delivery out;
    auto handle = backend->send_request(user_message(L"q"), {}, {}, out.callback());
    // Waits until the service has the request; cancelling earlier could stop it before it was sent
    // and would not test a late reply.
    ASSERT_TRUE(test::wait_until([&] { return service.stalled_count() == 1; }));
    if (GetParam().destroy_back_end) {
        backend.reset(); // the handle stays held: the reply arrives and is dropped
    } else {
        handle.reset();
    }
    service.release_stalled();
    if (handle) {
        // With the back end gone, the handle is the only way to see the reply arrive. Waiting for
        // completion makes the zero count below meaningful, as the callback had its chance to run.
        const auto* request = dynamic_cast<const net::http_request*>(handle.get());
        ASSERT_NE(request, nullptr);
        ASSERT_TRUE(test::wait_until([&] { return request->is_completed(); }));
    }
    test::process_pending_events();
    handle.reset();
    test::process_pending_events();
    EXPECT_EQ(out.calls, 0);
    EXPECT_EQ(http.pending_count(), 0U);
    if (backend) {
        // Only the dropped-handle case still has a back end to ask. The cancelled request must not
        // have recorded a tool call in it.
        EXPECT_TRUE(backend->pending_calls().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(cases, held_replies,
                         testing::Values(held_case{"handle_dropped", false}, held_case{"back_end_destroyed", true}),
                         test::case_name());

TEST_F(cloud_agent_rest, back_end_destroyed_while_its_agent_reply_is_held)
{
    // The agent owns the back end; a held reply arriving after both are gone is dropped.
    text::text_document doc;
    doc.set_plain_text(L"Hello");
    // The agent refers to the document and the queue, so both are declared outside it and outlive
    // it. The fixture's back end is moved away here.
    auto agent = std::make_unique<text::text_agent>(std::move(backend), queue, doc, doc_access_mode::read);
    service.stall("POST", tools_path());
    int calls = 0;
    auto handle = agent->send_message(L"q", [&](const auto&) { ++calls; });
    ASSERT_TRUE(test::wait_until([&] { return service.stalled_count() == 1; }));
    // The handle is kept on purpose, so the agent and its back end disappear under a request that
    // is still open.
    agent.reset();
    service.release_stalled();
    test::process_pending_events();
    handle.reset();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(http.pending_count(), 0U);
}

// What disappears while the reply to a text action is held: just the popup, the agent, or the
// agent and then its document.
enum class gone { popup_cancelled, agent_destroyed, document_closed };

struct held_action_case {
    const char* name;
    gone what;
};

class held_text_actions : public cloud_agent_rest, public testing::WithParamInterface<held_action_case> {};

// Starts an action on the selected word "alpha", removes one party while the reply is held, and
// checks that the late reply changes nothing in a document that still exists.
TEST_P(held_text_actions, never_apply_after_cancellation)
{
    auto doc = std::make_unique<text::text_document>();
    doc->set_plain_text(L"alpha beta");
    auto agent = std::make_unique<text::text_agent>(std::move(backend), queue, *doc, doc_access_mode::write);
    service.stall("POST", "/api/ai/ask");
    doc->selection.set_pos_and_anchor({0, 0}, {0, 5});
    agent->start_action(L"Upper");
    ASSERT_EQ(doc->popups.size(), 1U);
    ASSERT_TRUE(test::wait_until([&] { return service.stalled_count() == 1; }));
    switch (GetParam().what) {
    case gone::popup_cancelled:
        agent->cancel_action(dynamic_cast<text::text_action*>(doc->popups.front().get()));
        break;
    case gone::agent_destroyed:
        agent.reset();
        break;
    case gone::document_closed:
        // The agent goes first because it holds a reference to the document.
        agent.reset();
        doc.reset();
        break;
    }
    // Checked before the reply is released: the popup has to vanish with the cancellation itself,
    // not when the answer comes in.
    if (doc) {
        EXPECT_TRUE(doc->popups.empty());
    }
    service.release_stalled();
    // Waits for the client to have no open request instead of for a fixed time; the events
    // processed next give a wrongly queued edit the chance to show.
    ASSERT_TRUE(test::wait_until([&] { return http.pending_count() == 0; }));
    test::process_pending_events();
    if (doc) {
        EXPECT_EQ(doc->plain_text(), L"alpha beta");
        EXPECT_TRUE(doc->popups.empty());
        // An edit that was applied and then taken back could leave the text right, so the undo
        // history must be empty as well.
        EXPECT_FALSE(doc->history.can_undo());
    }
}

INSTANTIATE_TEST_SUITE_P(cases, held_text_actions,
                         testing::Values(held_action_case{"popup_cancelled", gone::popup_cancelled},
                                         held_action_case{"agent_destroyed", gone::agent_destroyed},
                                         held_action_case{"document_closed", gone::document_closed}),
                         test::case_name());

// One send_message takes two round trips: the question brings back a get_text call, the agent
// reads the document and sends the text as the result, and the second reply is the answer passed
// to the callback.
TEST_F(cloud_agent_rest, text_agent_runs_a_tools_chat_through_the_service)
{
    text::text_document doc;
    doc.set_plain_text(L"Dear Ann,\nthanks.");
    auto agent = std::make_unique<text::text_agent>(std::move(backend), queue, doc, doc_access_mode::read);
    std::optional<async::async_result<std::wstring>> out;
    auto handle = agent->send_message(L"What does it say?", [&](const auto& r) { out = r; });
    ASSERT_TRUE(test::wait_until([&] { return out.has_value(); }));
    ASSERT_TRUE(out->value) << net::wire::to_utf8(out->error);
    EXPECT_EQ(*out->value, L"Tool get_text returned: Dear Ann,\nthanks.");
    ASSERT_EQ(service.requests().size(), 2U);
    const json first = json::parse(service.requests()[0].body);
    const json second = json::parse(service.requests()[1].body);
    EXPECT_EQ(first["access_mode"], "read");
    EXPECT_EQ(first["items"][0]["content"], "What does it say?");
    EXPECT_EQ(second["items"][0]["toolName"], "get_text");
    EXPECT_EQ(second["items"][0]["content"], "Dear Ann,\nthanks.");
    // Two messages are logged, although two requests and two replies crossed the wire.
    EXPECT_EQ(agent->chat_log().messages.size(), 2U);
    EXPECT_FALSE(agent->thinking());
    handle.reset();
    agent.reset();
}

// Against the in-memory fake, on a manual event queue.

struct cloud_agent_fake : testing::Test {
    // Nothing is delivered until a test runs this queue by hand, which makes "not yet called" a
    // firm check. It is declared first because the fake client and the back end are built on it.
    test::manual_event_queue queue;
    net::fake_cloud_client fake{queue};
    cloud_agent_impl backend{fake, L"fake-chat-1", queue};
};

// Neither a message nor a tool result, so the back end has no way to send it.
class other_request : public ai::agent_request {};

struct unsendable_case {
    const char* name;
    int kind; // 0: null, 1: another kind of request, 2: a result for a call that is not pending
    const wchar_t* error;
};

class unsendable_requests : public cloud_agent_fake, public testing::WithParamInterface<unsendable_case> {};

// A request that cannot be sent fails like any other: the caller gets a handle, the callback stays
// quiet during send_request, and the error comes when the queue runs. A caller therefore never has
// to cope with a callback before it holds the handle.
TEST_P(unsendable_requests, fail_on_a_later_turn)
{
    const unsendable_case& c = GetParam();
    // Stays null for kind 0.
    std::unique_ptr<ai::agent_request> request;
    if (c.kind == 1) {
        request = std::make_unique<other_request>();
    } else if (c.kind == 2) {
        request = tool_result("never-seen", L"out");
    }
    delivery out;
    auto handle = backend.send_request(std::move(request), {}, {}, out.callback());
    EXPECT_TRUE(handle);
    EXPECT_EQ(out.calls, 0);
    queue.manual().run_all();
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.response, nullptr);
    EXPECT_EQ(out.error, c.error);
    EXPECT_TRUE(backend.pending_calls().empty());

    delivery dropped;
    auto second = backend.send_request(tool_result("never-seen", L"out"), {}, {}, dropped.callback());
    // Dropping the handle before the queue runs must cancel the queued error as well.
    second.reset();
    queue.manual().run_all();
    EXPECT_EQ(dropped.calls, 0);
}

INSTANTIATE_TEST_SUITE_P(
    cases, unsendable_requests,
    testing::Values(unsendable_case{"no_request", 0, L"unsupported agent request"},
                    unsendable_case{"other_kind", 1, L"unsupported agent request"},
                    unsendable_case{"call_not_pending", 2, L"no pending tool call with id 'never-seen'"}),
    test::case_name());

// Runs one request to its answer, then drops a request and a text action before the queue turns;
// neither of the two may call back.
TEST_F(cloud_agent_fake, answers_on_a_later_turn_and_never_after_a_drop)
{
    delivery out;
    auto handle = backend.send_request(user_message(L"hi"), {}, {}, out.callback());
    EXPECT_EQ(out.calls, 0);
    queue.manual().run_all();
    ASSERT_EQ(out.calls, 1);
    ASSERT_NE(out.message(), nullptr);
    EXPECT_EQ(out.message()->text, L"This is a fake tools response.");

    delivery dropped;
    auto second = backend.send_request(user_message(L"hi"), {}, {}, dropped.callback());
    second.reset();
    std::optional<async::async_result<std::wstring>> action;
    auto third = backend.text_action(L"p", L"t", [&](const auto& r) { action = r; });
    third.reset();
    queue.manual().run_all();
    EXPECT_EQ(dropped.calls, 0);
    EXPECT_FALSE(action.has_value());
}

TEST_F(cloud_agent_fake, a_text_action_of_the_agent_runs_through_the_fake)
{
    text::text_document doc;
    doc.set_plain_text(L"make this better");
    // The agent takes ownership of its back end, so it gets one of its own instead of the
    // fixture's member. Read mode does not stop a text action from changing the document, as the
    // checks below show.
    text::text_agent agent(std::make_unique<cloud_agent_impl>(fake, L"fake-chat-1", queue), queue, doc,
                           doc_access_mode::read);
    // Columns 5 to 9 of "make this better" are the word "this".
    doc.selection.set_pos_and_anchor({0, 5}, {0, 9});
    agent.start_action(L"Improve");
    ASSERT_EQ(doc.popups.size(), 1U);
    queue.manual().run_all();
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // It shows that "make " was kept and the selection replaced, and leaves the rest of the fake's
    // wording open.
    EXPECT_EQ(doc.plain_text().rfind(L"make [Fake AI response to: this", 0), 0U) << net::wire::to_utf8(doc.plain_text());
    ASSERT_EQ(doc.popups.size(), 1U);
    // One undo must bring back the full text, so the replacement has to be a single step in the
    // history.
    doc.controller.undo();
    EXPECT_EQ(doc.plain_text(), L"make this better");
}

} // namespace
