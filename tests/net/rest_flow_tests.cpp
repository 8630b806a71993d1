// The REST client against the stand-in service's own behaviour: whole account,
// chat, text action and document flows, cancellation and the "cloud" log.
#include "case_name.hpp"
#include "net_test_support.hpp"
#include "penwise/core/log.hpp"

#include <spdlog/sinks/ostream_sink.h>

namespace {

using penwise::async::async_result;
using penwise::async::operation_handle;
using penwise::net::cloud_client;
using penwise::net::http_cloud_client;
using penwise::net::wire::from_utf8;
using penwise::net::wire::to_utf8;
using penwise::test::rest_fixture;

using status = cloud_client::try_get_me_result::status_type;

/// Collects the lines of one named logger while it lives.
class log_capture {
public:
    // The text stream is handed to the sink by reference, so the logger's lines land in this
    // object's own memory. The logger itself is borrowed as a plain pointer; only the sink and the
    // stream belong to the capture.
    explicit log_capture(const char* name)
        : logger(penwise::log::get_logger(name)), sink(std::make_shared<spdlog::sinks::ostream_sink_st>(text))
    {
        // The old level has to be read before the next line lowers it to trace, otherwise the
        // destructor would restore trace and leave the logger noisy for later tests.
        previous = logger->level();
        logger->set_level(spdlog::level::trace);
        // The sink is added beside those already there, so normal output goes on. spdlog does not
        // lock this vector, so create and destroy a capture only while no other thread is using
        // the logger.
        logger->sinks().push_back(sink);
    }
    // Detaches the sink before the stream dies. Without this the logger's own shared pointer would
    // keep the sink alive, and the next log line would be written to a destroyed stream.
    ~log_capture()
    {
        auto& sinks = logger->sinks();
        // Shared pointers compare by address, so this takes out just the sink added here and
        // leaves the others in their order.
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
        logger->set_level(previous);
    }
    // Returns a copy of everything captured so far. Tests compare it with an empty string to prove
    // silence, or keep one copy and compare it with a later one.
    [[nodiscard]] std::string str() const { return text.str(); }

private:
    // Must stay declared before the sink: members are built in this order and destroyed in
    // reverse, so the stream exists for as long as the sink member refers to it.
    std::ostringstream text;
    spdlog::logger* logger;
    std::shared_ptr<spdlog::sinks::ostream_sink_st> sink;
    spdlog::level::level_enum previous;
};

// Walks one account from invite to a second login, each step relying on the state the previous one
// left in the service. The run helper gives the operation a completion and returns its result,
// which holds either a value or an error text.
TEST_F(rest_fixture, registration_verification_and_sign_in)
{
    // The invite has to be known to the service first; an unknown code is refused with "Invalid
    // invite code", as the refusal cases below show.
    service.add_invite("inv-7");
    auto key = run<std::wstring>(
        [&](auto done) { return cloud.register_user(L"bea@example.com", L"Bea", L"pw-1", L"inv-7", done); });
    ASSERT_TRUE(key.value) << to_utf8(key.error);
    EXPECT_EQ(to_utf8(*key.value), service.api_key("bea@example.com"));
    // The test installs the login and the returned key itself, so that the following account calls
    // are made as this user.
    cloud.set_user(L"bea@example.com");
    cloud.set_api_key(*key.value);

    auto me = run<cloud_client::try_get_me_result>([&](auto done) { return cloud.try_get_me(done); });
    // An account awaiting verification is a normal answer with its own status, so there is a value
    // to look into and no error.
    EXPECT_EQ(me.value->status, status::email_not_verified);

    auto wrong = run<bool>([&](auto done) { return cloud.verify_email(L"000000", done); });
    EXPECT_EQ(wrong.error, L"Invalid verification code");
    // The value is empty when an operation fails, so value_or(false) turns a failure into a failed
    // expectation instead of reading an empty optional.
    EXPECT_TRUE(run<bool>([&](auto done) { return cloud.resend_verification_email(done); }).value.value_or(false));
    // Read after the resend, so that the code is the current one even if the resend issued a new
    // one.
    const std::wstring code = from_utf8(service.verification_code("bea@example.com"));
    EXPECT_TRUE(run<bool>([&](auto done) { return cloud.verify_email(code, done); }).value.value_or(false));

    me = run<cloud_client::try_get_me_result>([&](auto done) { return cloud.try_get_me(done); });
    // Stops here on any other status, because the user's fields are filled in only for a signed-in
    // answer.
    ASSERT_EQ(me.value->status, status::signed_in);
    EXPECT_EQ(me.value->user.email, L"bea@example.com");
    EXPECT_EQ(me.value->user.name, L"Bea");
    EXPECT_TRUE(me.value->user.email_verified);

    auto renamed = run<cloud_client::user_info>([&](auto done) { return cloud.update_user_info({L"Beatrix"}, done); });
    EXPECT_EQ(renamed.value->name, L"Beatrix");
    EXPECT_TRUE(run<bool>([&](auto done) { return cloud.change_password(L"pw-2222", done); }).value.value_or(false));
    // The refused password must leave "pw-2222" in force; the last login of this test relies on
    // that.
    auto too_short = run<bool>([&](auto done) { return cloud.change_password(L"x", done); });
    EXPECT_EQ(too_short.error, L"is too short");

    EXPECT_TRUE(run<bool>([&](auto done) { return cloud.logout(done); }).value.value_or(false));
    // The last request is the logout itself. It goes out without the login and key headers,
    // although both were set on the client earlier.
    EXPECT_FALSE(last_request().header("X-User-Login"));
    EXPECT_FALSE(last_request().header("X-User-Key"));

    // Login has three outcomes: a key, a refusal and an error. A refusal is an outer optional with
    // a value whose inner optional is empty, and its error text stays empty. The old password
    // "pw-1" must now give exactly that.
    auto refused = run<std::optional<std::wstring>>([&](auto done) { return cloud.login(L"bea@example.com", L"pw-1", done); });
    ASSERT_TRUE(refused.value);
    EXPECT_FALSE(*refused.value);
    EXPECT_TRUE(refused.error.empty());
    auto accepted =
        run<std::optional<std::wstring>>([&](auto done) { return cloud.login(L"bea@example.com", L"pw-2222", done); });
    // The expected side needs both optional layers to match the result type. Getting the
    // registration key back shows that neither the password change nor the logout replaced it.
    EXPECT_EQ(accepted.value, std::optional<std::optional<std::wstring>>(*key.value));
}

// Asking for a new key does not install it in the client. The test uses the gap between
// reset_api_key and set_api_key to show that the old key has stopped working.
TEST_F(rest_fixture, reset_key_retires_the_old_key)
{
    sign_in();
    auto fresh = run<std::wstring>([&](auto done) { return cloud.reset_api_key(done); });
    ASSERT_TRUE(fresh.value);
    EXPECT_EQ(to_utf8(*fresh.value), service.api_key("ann@example.com"));
    // No key was set since the reset, so this request still carries the old one.
    auto old = run<cloud_client::try_get_me_result>([&](auto done) { return cloud.try_get_me(done); });
    EXPECT_EQ(old.value->status, status::not_signed_in);
    // The same rejection seen through the other call: try_get_me reports it as a status, get_me as
    // an error text.
    auto failed = run<cloud_client::user_info>([&](auto done) { return cloud.get_me(done); });
    EXPECT_EQ(failed.error, L"Unauthorized");
    cloud.set_api_key(*fresh.value);
    EXPECT_EQ(run<cloud_client::try_get_me_result>([&](auto done) { return cloud.try_get_me(done); }).value->status,
              status::signed_in);
}

// Runs without signing in, since someone who forgot the password has no credentials to send. Bad
// codes come back as statuses in the value, so a caller can tell them apart without comparing
// error texts.
TEST_F(rest_fixture, password_recovery_codes)
{
    service.add_user("cy@example.com", "old", "Cy");
    EXPECT_TRUE(run<bool>([&](auto done) { return cloud.request_password_recovery(L"cy@example.com", done); })
                    .value.value_or(false));
    auto wrong =
        run<cloud_client::password_reset_result>([&](auto done) { return cloud.reset_password(L"nope", L"n", done); });
    EXPECT_EQ(wrong.value->status, cloud_client::password_reset_result::invalid_code);

    // The code is fetched before all codes are expired, so the next reset sends a genuine code and
    // must get code_expired, not invalid_code.
    const std::wstring code = from_utf8(service.recovery_code("cy@example.com"));
    service.expire_recovery_codes();
    auto expired =
        run<cloud_client::password_reset_result>([&](auto done) { return cloud.reset_password(code, L"n", done); });
    EXPECT_EQ(expired.value->status, cloud_client::password_reset_result::code_expired);

    // A second request is needed because the first code has expired. Its result is ignored, as the
    // reset below succeeds only with a fresh code.
    run<bool>([&](auto done) { return cloud.request_password_recovery(L"cy@example.com", done); });
    const std::wstring fresh = from_utf8(service.recovery_code("cy@example.com"));
    auto done_reset =
        run<cloud_client::password_reset_result>([&](auto done) { return cloud.reset_password(fresh, L"new", done); });
    ASSERT_EQ(done_reset.value->status, cloud_client::password_reset_result::done);
    EXPECT_EQ(done_reset.value->user_login, L"cy@example.com");
    // Compared with the key the service holds after the reset, so the check stands whether or not
    // the reset changed the key.
    EXPECT_EQ(to_utf8(done_reset.value->user_key), service.api_key("cy@example.com"));
}

// One refused registration: the arguments to send and the exact error text expected back. The name
// is for the label of the generated test.
struct registration_error {
    const char* name;
    const wchar_t* email;
    const wchar_t* password;
    const wchar_t* invite;
    const wchar_t* error;
};

class registration_refused : public rest_fixture, public testing::WithParamInterface<registration_error> {};

TEST_P(registration_refused, with_the_service_message)
{
    // Added for each row, since googletest builds a new fixture for every case. Only the
    // "existing_account" row uses this address; the others must fail for their own reason.
    service.add_user("taken@example.com", "pw", "T");
    const auto& c = GetParam();
    auto key = run<std::wstring>([&](auto done) { return cloud.register_user(c.email, L"N", c.password, c.invite, done); });
    EXPECT_FALSE(key.value);
    // The left side is a std::wstring, so the characters are compared, not the pointers.
    EXPECT_EQ(key.error, c.error);
}

// Each row breaks one rule: a used address, an unknown invite, a malformed address or an empty
// password. An empty invite is no cause of refusal here, as the rows that pass one are refused
// with other messages.
INSTANTIATE_TEST_SUITE_P(
    errors, registration_refused,
    testing::Values(
        registration_error{"existing_account", L"taken@example.com", L"pw", L"",
                           L"An account with this email address already exists. Please log in with your password, or "
                           L"use password recovery if you forgot it."},
        registration_error{"unknown_invite", L"new@example.com", L"pw", L"bogus", L"Invalid invite code"},
        registration_error{"bad_email", L"nobody", L"pw", L"", L"is invalid"},
        registration_error{"empty_password", L"new@example.com", L"", L"", L"is required"}),
    penwise::test::case_name());

// Follows one chat through both kinds of reply. With read access the service first asks for a tool
// call, the client sends the tool's result, and then the text answer arrives. The log at the end
// ties the steps together, so adding a message here changes its size.
TEST_F(rest_fixture, chat_with_a_tools_exchange)
{
    sign_in();
    auto chat = run<std::wstring>([&](auto done) { return cloud.create_chat(done); });
    ASSERT_TRUE(chat.value) << to_utf8(chat.error);

    auto call = run<cloud_client::tools_message_response>([&](auto done) {
        return cloud.send_tools_message(*chat.value, L"Fix my text", cloud_client::access_mode::read, done);
    });
    ASSERT_TRUE(call.value) << to_utf8(call.error);
    // The next step sends this call's id back, so going on with a text message would make no
    // sense.
    ASSERT_EQ(call.value->kind, cloud_client::tools_message_response::tool_call);
    EXPECT_EQ(call.value->tool_name, L"get_text");
    EXPECT_EQ(call.value->arguments, L"{}");

    // The call id links the result to the request made by the assistant. The non-ASCII letter
    // checks that the text survives the way to the service and back.
    auto answer = run<cloud_client::tools_message_response>([&](auto done) {
        return cloud.send_tools_result(*chat.value, call.value->call_id, L"get_text", L"Hello w\u00f6rld",
                                       cloud_client::access_mode::read, done);
    });
    ASSERT_EQ(answer.value->kind, cloud_client::tools_message_response::message);
    EXPECT_EQ(answer.value->text, L"Tool get_text returned: Hello w\u00f6rld");

    // Sets the reply for the next tools message, here one whose arguments are a JSON object with
    // content.
    service.script_tools_reply({{"type", "tool_call"},
                                {"toolName", "replace_text"},
                                {"callId", "scripted-1"},
                                {"arguments", {{"text", "new"}}}});
    auto scripted = run<cloud_client::tools_message_response>([&](auto done) {
        return cloud.send_tools_message(*chat.value, L"Again", cloud_client::access_mode::write, done);
    });
    EXPECT_EQ(scripted.value->call_id, "scripted-1");
    // The client hands arguments over as compact JSON text, so the object arrives as a string
    // without spaces.
    EXPECT_EQ(scripted.value->arguments, L"{\"text\":\"new\"}");

    // With no access the service answers in text at once instead of asking for a tool. This also
    // shows that the scripted reply was used up by one message.
    auto blind = run<cloud_client::tools_message_response>([&](auto done) {
        return cloud.send_tools_message(*chat.value, L"No access", cloud_client::access_mode::none, done);
    });
    EXPECT_EQ(blind.value->text, L"I cannot see the document.");

    auto plain = run<std::wstring>([&](auto done) { return cloud.send_chat_message(*chat.value, L"Hi", done); });
    EXPECT_EQ(plain.value, std::optional<std::wstring>(L"You said: Hi"));

    auto log = run<std::vector<cloud_client::chat_message>>([&](auto done) { return cloud.get_chat_log(*chat.value, done); });
    ASSERT_TRUE(log.value) << to_utf8(log.error);
    // Four user messages and three text answers make seven. The two tool calls and the tool result
    // leave no entry, so the answer to the first message sits at index 1 and the last answer at
    // index 6.
    ASSERT_EQ(log.value->size(), 7u);
    EXPECT_EQ((*log.value)[0].role, L"user");
    EXPECT_EQ((*log.value)[0].text, L"Fix my text");
    EXPECT_EQ((*log.value)[1].role, L"assistant");
    EXPECT_EQ((*log.value)[6].text, L"You said: Hi");

    auto missing = run<std::vector<cloud_client::chat_message>>([&](auto done) { return cloud.get_chat_log(L"chat-0", done); });
    EXPECT_EQ(missing.error, L"Not found");

    auto ask = run<std::wstring>([&](auto done) { return cloud.text_action(L"Shout", L"hi", done); });
    EXPECT_EQ(ask.value, std::optional<std::wstring>(L"[Shout] hi"));
}

// The completion runs before delete_chat returns, unlike the operations that go through the
// service. Callers must therefore be ready for a callback before they hold the handle.
TEST_F(rest_fixture, delete_chat_fails_inside_the_call_without_a_request)
{
    std::optional<async_result<bool>> out;
    auto handle = cloud.delete_chat(L"c-1", [&](const auto& result) { out = result; });
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->value);
    EXPECT_EQ(out->error, L"delete_chat is not implemented yet");
    // The handle is empty because nothing is left to cancel.
    EXPECT_FALSE(handle);
    // Pending events get a chance to run first, so a request that was merely queued would still
    // show up in the check below.
    penwise::test::process_pending_events();
    EXPECT_TRUE(service.requests().empty());
}

// Takes two actions through create, reorder, edit, execute and delete, and lists them again to see
// what the service really stored.
TEST_F(rest_fixture, text_actions_are_kept_per_account)
{
    sign_in();
    EXPECT_TRUE(run<std::vector<cloud_client::user_action>>([&](auto done) { return cloud.list_actions(done); })
                    .value->empty());
    cloud_client::user_action first;
    first.name = L"One";
    first.prompt = L"p1";
    first.data = {{"toolbar", true}};
    auto a = run<cloud_client::user_action>([&](auto done) { return cloud.create_action(first, done); });
    cloud_client::user_action second = first;
    second.name = L"Two";
    // A null pointer becomes JSON null here, so the second action checks that missing data comes
    // back as null and not as an empty object.
    second.data = nullptr;
    auto b = run<cloud_client::user_action>([&](auto done) { return cloud.create_action(second, done); });
    ASSERT_TRUE(a.value && b.value);
    EXPECT_NE(a.value->id, b.value->id);
    EXPECT_EQ(a.value->data, first.data);
    EXPECT_TRUE(b.value->data.is_null());

    // Reordered by the batch: the service serves by id, the client sorts by order index.
    auto batch = run<std::vector<cloud_client::user_action>>(
        [&](auto done) { return cloud.update_actions_batch({*b.value, *a.value}, done); });
    ASSERT_TRUE(batch.value) << to_utf8(batch.error);
    ASSERT_EQ(batch.value->size(), 2u);
    // The client leaves a batch reply in the order it received, while list_actions below sorts.
    // Both must put "Two" first, since it was sent first.
    EXPECT_EQ((*batch.value)[0].name, L"Two");
    auto listed = run<std::vector<cloud_client::user_action>>([&](auto done) { return cloud.list_actions(done); });
    ASSERT_EQ(listed.value->size(), 2u);
    EXPECT_EQ((*listed.value)[0].name, L"Two");
    EXPECT_EQ((*listed.value)[1].name, L"One");

    // Index 1 is "One" after the reordering. Editing a listed copy keeps its id, which the update,
    // execute and delete below all depend on.
    cloud_client::user_action edit = (*listed.value)[1];
    edit.prompt = L"changed";
    auto updated = run<cloud_client::user_action>([&](auto done) { return cloud.update_action(edit, done); });
    EXPECT_EQ(updated.value->prompt, L"changed");
    auto executed = run<std::wstring>([&](auto done) { return cloud.execute_action(edit.id, L"text", done); });
    // The service runs its stored prompt on the text, so "changed" in the answer proves that the
    // update reached it.
    EXPECT_EQ(executed.value, std::optional<std::wstring>(L"changed: text"));
    EXPECT_TRUE(run<bool>([&](auto done) { return cloud.delete_action(edit.id, done); }).value.value_or(false));
    // Deleting twice is an error, not a second success.
    auto again = run<bool>([&](auto done) { return cloud.delete_action(edit.id, done); });
    EXPECT_EQ(again.error, L"Not found");
    EXPECT_EQ(run<std::vector<cloud_client::user_action>>([&](auto done) { return cloud.list_actions(done); })
                  .value->size(),
              1u);
}

TEST_F(rest_fixture, documents_round_trip_their_bytes)
{
    sign_in();
    // Bytes that a text-minded path would spoil: a zero, a byte that is never valid in UTF-8, and
    // a line break followed by two dashes, which is how a multipart delimiter begins. The size
    // check expects all seven.
    const cloud_client::bytes content{std::byte{'a'}, std::byte{0}, std::byte{0xff}, std::byte{'\r'},
                                      std::byte{'\n'}, std::byte{'-'}, std::byte{'-'}};
    auto created = run<cloud_client::document>(
        [&](auto done) { return cloud.create_document(L"Caf\u00e9 notes", content, "text/plain", done); });
    ASSERT_TRUE(created.value) << to_utf8(created.error);
    EXPECT_EQ(created.value->name, L"Caf\u00e9 notes");
    EXPECT_EQ(created.value->size_bytes, content.size());
    EXPECT_FALSE(created.value->associated_chat_id);
    const auto id = created.value->id;

    auto loaded = run<cloud_client::bytes>([&](auto done) { return cloud.load_document(id, done); });
    EXPECT_EQ(loaded.value, std::optional<cloud_client::bytes>(content));

    // Changes the name and the chat link without sending any content.
    auto linked = run<cloud_client::document>([&](auto done) { return cloud.update_document(id, L"Renamed", L"chat-9", done); });
    EXPECT_EQ(linked.value->name, L"Renamed");
    EXPECT_EQ(linked.value->associated_chat_id, std::optional<std::wstring>(L"chat-9"));

    // Saving empty content is valid and must leave a document of size 0. This call has no chat
    // argument, and the link to "chat-9" has to survive it.
    auto saved = run<cloud_client::document>(
        [&](auto done) { return cloud.save_document(id, L"Final", {}, "text/markdown", done); });
    EXPECT_EQ(saved.value->name, L"Final");
    EXPECT_EQ(saved.value->size_bytes, 0u);
    EXPECT_EQ(saved.value->content_type, "text/markdown");
    EXPECT_EQ(saved.value->associated_chat_id, std::optional<std::wstring>(L"chat-9"));

    auto listed = run<std::vector<cloud_client::document>>([&](auto done) { return cloud.get_documents(done); });
    ASSERT_EQ(listed.value->size(), 1u);
    EXPECT_EQ((*listed.value)[0].id, id);
    // An empty document loads as a value with no bytes, which is different from the missing value
    // of a failed load.
    EXPECT_TRUE(run<cloud_client::bytes>([&](auto done) { return cloud.load_document(id, done); }).value->empty());

    EXPECT_TRUE(run<bool>([&](auto done) { return cloud.delete_document(id, done); }).value.value_or(false));
    EXPECT_EQ(run<cloud_client::bytes>([&](auto done) { return cloud.load_document(id, done); }).error, L"Not found");
}

// A quote or a line break in a name must not end the file name's header or add a part.
TEST_F(rest_fixture, document_name_cannot_break_the_multipart_layout)
{
    sign_in();
    // The name holds a quote, line breaks, something shaped like a header, a blank line and two
    // dashes, each a piece of multipart syntax.
    const std::wstring name = L"a\"b\r\nContent-Type: evil\r\n\r\n--x";
    auto created = run<cloud_client::document>(
        [&](auto done) { return cloud.create_document(name, {std::byte{'z'}}, "text/plain", done); });
    ASSERT_TRUE(created.value) << to_utf8(created.error);
    EXPECT_EQ(created.value->name, name) << "the name part carries the name unchanged";
    EXPECT_EQ(created.value->content_type, "text/plain");
    const std::string& body = last_request().body;
    // In the file name the quote becomes %22, a carriage return %0D and a line feed %0A, while
    // colon, space and dashes stay. Searching for the closing quote and line break as well shows
    // that the header ends right after the name.
    EXPECT_NE(body.find("filename=\"a%22b%0D%0AContent-Type: evil%0D%0A%0D%0A--x\"\r\n"), std::string::npos) << body;
}

// A dropped handle never calls back, whatever the operation.
struct cancel_case {
    const char* name;
    // Method and path must be those the call really uses. The service stalls by this pair, so a
    // wrong one would let the request through and the wait for a stalled request would fail.
    const char* method;
    const char* path;
    // Starts the operation and returns its handle. The completion takes no arguments, which lets
    // operations with different result types share one table.
    std::function<operation_handle(http_cloud_client&, std::function<void()>)> call;
};

// Wraps a plain callback as a completion for any result type and ignores the result. Its return
// type is deduced, so it has to be defined before the table that uses it.
auto flag(std::function<void()> called)
{
    return [called](const auto&) { called(); };
}

const cancel_case cancel_cases[] = {
    {"get_me", "GET", "/api/me", [](auto& c, auto f) { return c.get_me(flag(f)); }},
    {"login", "POST", "/api/auth/login", [](auto& c, auto f) { return c.login(L"a", L"b", flag(f)); }},
    {"send_tools_message", "POST", "/api/chat/c/message/tools",
     [](auto& c, auto f) { return c.send_tools_message(L"c", L"m", cloud_client::access_mode::read, flag(f)); }},
    {"send_tools_result", "POST", "/api/chat/c/message/tools",
     [](auto& c, auto f) {
         return c.send_tools_result(L"c", "id", L"t", L"x", cloud_client::access_mode::read, flag(f));
     }},
    {"list_actions", "GET", "/api/actions", [](auto& c, auto f) { return c.list_actions(flag(f)); }},
    {"delete_action", "DELETE", "/api/actions/1", [](auto& c, auto f) { return c.delete_action(1, flag(f)); }},
    {"create_document", "POST", "/api/documents",
     [](auto& c, auto f) { return c.create_document(L"n", {}, "text/plain", flag(f)); }},
    {"load_document", "GET", "/api/documents/1/content", [](auto& c, auto f) { return c.load_document(1, flag(f)); }},
};

class rest_cancel : public rest_fixture, public testing::WithParamInterface<cancel_case> {};

// Drops the handle while the request is held at the service, then lets the reply go. The order of
// stall, call, wait, drop and release is what makes the drop happen in mid-flight on every run.
TEST_P(rest_cancel, dropped_handle_never_calls_back)
{
    sign_in();
    const auto& c = GetParam();
    service.stall(c.method, c.path);
    // Two of the operations log transport failures, so the capture checks that a cancelled request
    // is not reported as one.
    log_capture cloud_log("cloud");
    bool called = false;
    auto handle = c.call(cloud, [&] { called = true; });
    // Waiting for the service to hold the request rules out a drop before anything was sent.
    ASSERT_TRUE(penwise::test::wait_until([&] { return service.stalled_count() == 1; }));
    handle.reset();
    service.release_stalled();
    // A later request on the same client completes; the dropped one stays silent.
    auto later = run<cloud_client::user_info>([&](auto done) { return cloud.get_me(done); });
    EXPECT_TRUE(later.value);
    // The dropped request must also leave the HTTP client's pending count, which may happen a
    // little later than the reply to get_me.
    EXPECT_TRUE(penwise::test::wait_until([&] { return http.pending_count() == 0; }));
    EXPECT_FALSE(called);
    EXPECT_EQ(cloud_log.str(), "");
}

INSTANTIATE_TEST_SUITE_P(operations, rest_cancel, testing::ValuesIn(cancel_cases), penwise::test::case_name());

TEST_F(rest_fixture, tools_transport_failures_are_logged_on_cloud)
{
    // The probe service lives only until the lambda returns, which leaves a port number that was
    // just in use and now has no listener behind it.
    const std::uint16_t closed_port = [] {
        penwise::test::cloud_stand_in probe;
        return probe.port();
    }();
    cloud.set_url(L"http://127.0.0.1:" + std::to_wstring(closed_port));
    log_capture cloud_log("cloud");
    auto result = run<cloud_client::tools_message_response>([&](auto done) {
        return cloud.send_tools_result(L"c", "id", L"t", L"x", cloud_client::access_mode::read, done);
    });
    ASSERT_FALSE(result.value);
    ASSERT_FALSE(result.error.empty());
    // spdlog puts the time first, so the line is searched for and not compared whole. The prefix
    // stops after the file name because a source line number follows.
    const std::string line = "[cloud] [error] [http_cloud_client.cpp";
    EXPECT_NE(cloud_log.str().find(line), std::string::npos) << cloud_log.str();
    // The transport's error text is not fixed, so the expected line is built from the result. The
    // final line break shows that nothing follows it.
    EXPECT_NE(cloud_log.str().find("send_tools_result failed: " + to_utf8(result.error) + "\n"), std::string::npos)
        << cloud_log.str();

    auto message = run<cloud_client::tools_message_response>([&](auto done) {
        return cloud.send_tools_message(L"c", L"m", cloud_client::access_mode::read, done);
    });
    EXPECT_NE(cloud_log.str().find("send_tools_message failed: " + to_utf8(message.error) + "\n"), std::string::npos);

    // Kept so that a failing get_me on the same closed port can be shown to add nothing.
    const auto lines_before = cloud_log.str();
    auto other = run<cloud_client::user_info>([&](auto done) { return cloud.get_me(done); });
    EXPECT_FALSE(other.value);
    EXPECT_EQ(cloud_log.str(), lines_before) << "only the tools operations log";
}

TEST_F(rest_fixture, http_error_status_of_tools_is_not_logged)
{
    log_capture cloud_log("cloud");
    // An error status means the transport worked. The caller gets a message made from the code,
    // and the log stays empty.
    service.inject("POST", "/api/chat/c/message/tools", {500, R"({"code":"AI_UPSTREAM_ERROR"})"});
    auto result = run<cloud_client::tools_message_response>([&](auto done) {
        return cloud.send_tools_message(L"c", L"m", cloud_client::access_mode::read, done);
    });
    EXPECT_EQ(result.error, L"AI service error");
    EXPECT_EQ(cloud_log.str(), "");
}

TEST_F(rest_fixture, reply_handlers_outlive_the_client)
{
    sign_in();
    std::optional<async_result<cloud_client::user_info>> out;
    // Declared outside the block so that it outlives the client; a dropped handle would silence
    // the callback and the wait would fail.
    operation_handle handle;
    {
        // The second client shares the fixture's HTTP object, which stays alive. Only the client
        // itself is gone by the time the test waits for the reply.
        http_cloud_client other(http);
        other.set_url(cloud.url());
        other.set_user(L"ann@example.com");
        other.set_api_key(from_utf8(service.api_key("ann@example.com")));
        handle = other.get_me([&](const auto& result) { out = result; });
    }
    ASSERT_TRUE(penwise::test::wait_until([&] { return out.has_value(); }));
    EXPECT_EQ(out->value->name, L"Ann");
}

TEST_F(rest_fixture, handle_dropped_inside_its_completion)
{
    sign_in();
    operation_handle handle;
    int calls = 0;
    // The handle is assigned when get_me returns, and the completion runs later, inside the wait.
    // Resetting it there drops the operation while its own callback is still running.
    handle = cloud.get_me([&](const auto&) {
        ++calls;
        handle.reset();
    });
    ASSERT_TRUE(penwise::test::wait_until([&] { return calls > 0; }));
    EXPECT_EQ(calls, 1);
    // Checked without waiting: the request must already be off the pending count once its
    // completion has run.
    EXPECT_EQ(http.pending_count(), 0u);
}

} // namespace
