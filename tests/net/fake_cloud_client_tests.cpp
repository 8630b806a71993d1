/*
 * Pins down the in-memory cloud client: its seeded records, its fixed answers and the way
 * completions are delivered. An operation changes the stored state during the call, while its
 * answer waits in the event queue until the queue runs, and only if its handle is still alive.
 * Most tests start an operation through run, which drives a manual queue and hands back the one
 * result, then list the records again to see what was stored. One test repeats the delivery rules
 * on the Qt event loop.
 */
#include "case_name.hpp"
#include "manual_event_queue.hpp"
#include "penwise/net/action_icons.hpp"
#include "penwise/net/fake_cloud_client.hpp"
#include "penwise/ui/qt_event_queue_impl.hpp"
#include "penwise/ui/ui_application.hpp"
#include "wait.hpp"

#include <QByteArray>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using penwise::async::async_result;
using penwise::net::cloud_client;
using penwise::net::fake_cloud_client;
using penwise::net::to_bytes;

using time_point = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// Gives each test a new backend with the seeded records. The queue is declared before the fake
// because the fake is built from it, and members are destroyed in reverse order, so the queue also
// outlives the fake.
struct fake_fixture : testing::Test {
    penwise::test::manual_event_queue queue;
    fake_cloud_client fake{queue};

    // Runs whatever a test left queued while both members still exist, since members are destroyed
    // only after this body.
    ~fake_fixture() override { queue.manual().run_all(); }

    /// Starts one operation, checks that nothing arrives inside the call, then
    /// runs the queue and returns the one answer.
    template <class T, class Start>
    async_result<T> run(Start start)
    {
        std::optional<async_result<T>> out;
        int calls = 0;
        // The handle must live until the queue has run: dropping it cancels the answer. Capturing
        // locals by reference is fine for the same reason, as the queue is drained before they go
        // out of scope.
        auto handle = start([&](const async_result<T>& result) {
            out = result;
            ++calls;
        });
        EXPECT_FALSE(out.has_value()) << "answered inside the call";
        queue.manual().run_all();
        EXPECT_EQ(calls, 1);
        // With no answer the test has already failed at the count above; the failure value just
        // avoids reading an empty optional.
        return out.value_or(async_result<T>::failure(L"<no answer>"));
    }

    std::vector<cloud_client::document> documents()
    {
        // The outer value() throws if the listing failed, so a test stops here instead of working
        // on a made-up empty list.
        return run<std::vector<cloud_client::document>>([&](auto done) { return fake.get_documents(done); }).value.value();
    }

    std::vector<cloud_client::user_action> actions()
    {
        return run<std::vector<cloud_client::user_action>>([&](auto done) { return fake.list_actions(done); })
            .value.value();
    }
};

// Takes the length from the vector, so the result may contain zero bytes and an empty vector gives
// an empty string.
std::string text_of(const cloud_client::bytes& content)
{
    return std::string(reinterpret_cast<const char*>(content.data()), content.size());
}

TEST_F(fake_fixture, seeds_three_documents)
{
    const auto docs = documents();
    ASSERT_EQ(docs.size(), 3u);
    // Sizes are byte counts of the content beside them: for the second row 21 + 2 + 8 + 8 = 39.
    // The times are nanoseconds since the epoch and lie one day, 86400 seconds, apart.
    const struct {
        const wchar_t* name;
        std::uint64_t size;
        std::int64_t nanoseconds;
        const wchar_t* chat;
        const char* content;
    } expected[] = {
        {L"Welcome Document", 58, 1735689600000000000, L"fake-chat-1",
         "Welcome to Penwise!\n\nThis is a fake document for testing.\n"},
        {L"Sample Notes", 39, 1735776000000000000, L"fake-chat-2", "Sample notes content.\n\nLine 2.\nLine 3.\n"},
        {L"Project Ideas", 69, 1735862400000000000, L"fake-chat-3",
         "Project ideas:\n- Idea 1: improve the editor\n- Idea 2: add cloud sync\n"},
    };
    for (std::size_t i = 0; i < docs.size(); ++i) {
        SCOPED_TRACE(i);
        // Seeded ids follow the list order and start at 1, which other tests rely on when they
        // name a document by number.
        EXPECT_EQ(docs[i].id, static_cast<std::int32_t>(i + 1));
        EXPECT_EQ(docs[i].name, expected[i].name);
        EXPECT_EQ(docs[i].content_type, "text/plain");
        EXPECT_EQ(docs[i].size_bytes, expected[i].size);
        EXPECT_EQ(docs[i].updated_at.time_since_epoch().count(), expected[i].nanoseconds);
        EXPECT_EQ(docs[i].associated_chat_id, std::optional<std::wstring>(expected[i].chat));
        // The listing carries no content, so it is loaded separately by id.
        auto content = run<cloud_client::bytes>([&](auto done) { return fake.load_document(docs[i].id, done); });
        EXPECT_EQ(text_of(content.value.value()), expected[i].content);
    }
}

TEST_F(fake_fixture, seeds_three_actions_with_the_built_in_icons)
{
    const auto list = actions();
    ASSERT_EQ(list.size(), 3u);
    const struct {
        const wchar_t* name;
        const wchar_t* prompt;
        const char* icon;
        std::size_t icon_size;
        // Base64 turns each started group of 3 bytes into 4 characters: 266 bytes make 89 groups
        // and so 356 characters.
        std::size_t base64_size;
    } expected[] = {
        {L"Check Grammar", L"Check grammar in text", "spell-check-blue-16.svg", 266, 356},
        {L"Improve Text", L"Improve text", "edit-arrow-up-blue-16.svg", 353, 472},
        {L"Enrich Text", L"Enrich text", "auto-awesome-blue-16.svg", 420, 560},
    };
    const auto& icons = penwise::net::seeded_action_icons();
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i].id, static_cast<std::int32_t>(i + 1));
        EXPECT_EQ(list[i].name, expected[i].name);
        EXPECT_EQ(list[i].prompt, expected[i].prompt);
        // The icon table and the action list are matched by index, so both must keep the same
        // order.
        EXPECT_EQ(icons[i].file_name, expected[i].icon);
        EXPECT_EQ(icons[i].svg.size(), expected[i].icon_size);
        EXPECT_EQ(icons[i].svg.find("viewBox=\"0 -960 960 960\""), icons[i].svg.find("viewBox"));
        EXPECT_NE(icons[i].svg.find("fill=\"#007ACC\""), std::string_view::npos);

        const auto& data = list[i].data;
        ASSERT_TRUE(data.is_object());
        // Exactly one key, so nothing besides the icon slips into the data; on a mismatch the
        // whole object is printed.
        EXPECT_EQ(data.size(), 1u) << data.dump();
        const auto& icon = data.at("icon");
        EXPECT_EQ(icon.size(), 2u);
        EXPECT_EQ(icon.at("format"), "svg");
        const std::string base64 = icon.at("base64").get<std::string>();
        EXPECT_EQ(base64.size(), expected[i].base64_size);
        // By default Qt skips characters that are not base64. With this option decoding does not
        // skip them, so a damaged string cannot pass as a good one.
        const QByteArray decoded = QByteArray::fromBase64(QByteArray::fromStdString(base64),
                                                          QByteArray::AbortOnBase64DecodingErrors);
        EXPECT_EQ(decoded.toStdString(), std::string(icons[i].svg));
    }
}

// The counter starts at 10, clear of the seeded ids 1 to 3. The chat takes 10, the document 11 and
// the action 12.
TEST_F(fake_fixture, new_chats_documents_and_actions_share_one_counter)
{
    auto chat = run<std::wstring>([&](auto done) { return fake.create_chat(done); });
    EXPECT_EQ(chat.value, std::optional<std::wstring>(L"fake-chat-10"));
    auto doc = run<cloud_client::document>(
        [&](auto done) { return fake.create_document(L"New", to_bytes("abc"), "text/markdown", done); });
    ASSERT_TRUE(doc.value);
    EXPECT_EQ(doc.value->id, 11);
    EXPECT_EQ(doc.value->size_bytes, 3u);
    EXPECT_EQ(doc.value->content_type, "text/markdown");
    EXPECT_FALSE(doc.value->associated_chat_id);
    cloud_client::user_action action;
    // The caller's id is ignored on creation: the stored action gets 12, not 99.
    action.id = 99;
    action.name = L"A";
    auto created = run<cloud_client::user_action>([&](auto done) { return fake.create_action(action, done); });
    EXPECT_EQ(created.value->id, 12);
    EXPECT_EQ(actions().back().id, 12);
}

// All three calls are made before the queue runs. The listing already counts the new document, 3 +
// 1 = 4, although the answer to the creation has not been delivered yet.
TEST_F(fake_fixture, answers_arrive_in_call_order_and_reflect_the_state_at_the_call)
{
    std::vector<std::string> order;
    std::size_t listed = 0;
    // The handles are kept in named variables on purpose; as discarded temporaries they would
    // cancel their answers at once.
    auto create = fake.create_document(L"N", {}, "text/plain", [&](const auto&) { order.push_back("create"); });
    auto list = fake.get_documents([&](const auto& result) {
        order.push_back("list");
        listed = result.value->size();
    });
    auto rename = fake.update_document(1, L"Renamed", std::nullopt, [&](const auto&) { order.push_back("rename"); });
    EXPECT_TRUE(order.empty());
    queue.manual().run_all();
    EXPECT_EQ(order, (std::vector<std::string>{"create", "list", "rename"}));
    EXPECT_EQ(listed, 4u);
}

// The list is requested before the deletion but delivered after it. It still holds 3 actions,
// while a listing requested later holds 2.
TEST_F(fake_fixture, an_answer_is_a_copy_that_later_changes_do_not_touch)
{
    std::optional<std::vector<cloud_client::user_action>> listed;
    auto list = fake.list_actions([&](const auto& result) { listed = result.value; });
    auto removed = fake.delete_action(1, [](const auto&) {});
    queue.manual().run_all();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 3u);
    EXPECT_EQ(actions().size(), 2u);
}

// Cancelling only silences the completion. The deletion itself was done inside the call, so the
// action is gone even though nobody was told.
TEST_F(fake_fixture, dropped_handle_cancels_the_answer_not_the_change)
{
    bool called = false;
    {
        // The inner block destroys the handle before the queue runs.
        auto handle = fake.delete_action(2, [&](const auto&) { called = true; });
    }
    queue.manual().run_all();
    EXPECT_FALSE(called);
    const auto list = actions();
    ASSERT_EQ(list.size(), 2u);
    // Deleting does not renumber the others: 1 and 3 stay as they were.
    EXPECT_EQ(list[0].id, 1);
    EXPECT_EQ(list[1].id, 3);
}

// The queued answer must own what it delivers, because the client that made it is destroyed before
// the queue runs. Anything pointing back into the client would dangle here.
TEST_F(fake_fixture, pending_answers_outlive_the_backend)
{
    std::optional<async_result<cloud_client::bytes>> content;
    // Declared outside the block so that the end of the client does not also cancel the answer.
    penwise::async::operation_handle handle;
    {
        fake_cloud_client other(queue);
        handle = other.load_document(2, [&](const auto& result) { content = result; });
    }
    queue.manual().run_all();
    ASSERT_TRUE(content && content->value);
    EXPECT_EQ(text_of(*content->value), "Sample notes content.\n\nLine 2.\nLine 3.\n");
}

// Lookups that find nothing.
struct not_found_case {
    const char* name;
    // Takes the client and a receiver for the error text. Reducing each result to text lets
    // operations with different result types share one table.
    std::function<penwise::async::operation_handle(fake_cloud_client&, std::function<void(std::wstring)>)> call;
    const wchar_t* error;
};

// Adapts a receiver of text to a completion for T. An unexpected success is passed on as
// "<value>", so it shows up as a mismatch with the expected error.
template <class T>
std::function<void(const async_result<T>&)> error_of(std::function<void(std::wstring)> out)
{
    // The receiver is captured by copy because the completion runs after the call that built it
    // has returned.
    return [out](const async_result<T>& result) { out(result.value ? L"<value>" : result.error); };
}

// The id 77 matches no seeded record, and these tests create none, so the lookups must fail.
const not_found_case not_found_cases[] = {
    {"load_document", [](auto& f, auto out) { return f.load_document(77, error_of<cloud_client::bytes>(out)); },
     L"Document not found"},
    {"update_document",
     [](auto& f, auto out) { return f.update_document(77, L"x", std::nullopt, error_of<cloud_client::document>(out)); },
     L"Document not found"},
    {"save_document",
     [](auto& f, auto out) { return f.save_document(77, L"x", {}, "text/plain", error_of<cloud_client::document>(out)); },
     L"Document not found"},
    {"update_action",
     [](auto& f, auto out) {
         cloud_client::user_action action;
         // This operation takes its id from the action and not from a separate argument.
         action.id = 77;
         return f.update_action(action, error_of<cloud_client::user_action>(out));
     },
     L"Action not found"},
};

// The parameter comes in through WithParamInterface because the fixture already derives from
// testing::Test; TestWithParam would add a second Test base.
class fake_not_found : public fake_fixture, public testing::WithParamInterface<not_found_case> {};

TEST_P(fake_not_found, fails_and_changes_nothing)
{
    const auto docs_before = documents().size();
    const auto actions_before = actions();
    std::optional<std::wstring> error;
    // Started by hand and not through run, since the table entry supplies its own typed
    // completion. The handle has to stay alive until the queue has run.
    auto handle = GetParam().call(fake, [&](std::wstring text) { error = std::move(text); });
    EXPECT_FALSE(error);
    queue.manual().run_all();
    EXPECT_EQ(error, std::optional<std::wstring>(GetParam().error));
    EXPECT_EQ(documents().size(), docs_before);
    const auto actions_after = actions();
    // The loop below indexes both lists, so differing sizes must end the test here.
    ASSERT_EQ(actions_after.size(), actions_before.size());
    for (std::size_t i = 0; i < actions_after.size(); ++i) {
        EXPECT_EQ(actions_after[i].name, actions_before[i].name);
    }
}

INSTANTIATE_TEST_SUITE_P(lookups, fake_not_found, testing::ValuesIn(not_found_cases), penwise::test::case_name());

// Deleting is idempotent: an id that never existed answers true just like a real one, and the
// lists show that nothing else was removed. Loading a deleted document does fail.
TEST_F(fake_fixture, deleted_document_is_gone_and_unknown_deletes_succeed)
{
    auto gone = run<bool>([&](auto done) { return fake.delete_document(2, done); });
    EXPECT_EQ(gone.value, std::optional<bool>(true));
    auto never = run<bool>([&](auto done) { return fake.delete_document(555, done); });
    EXPECT_EQ(never.value, std::optional<bool>(true));
    EXPECT_EQ(documents().size(), 2u);
    auto load = run<cloud_client::bytes>([&](auto done) { return fake.load_document(2, done); });
    EXPECT_FALSE(load.value);
    EXPECT_EQ(load.error, L"Document not found");
    auto unknown_action = run<bool>([&](auto done) { return fake.delete_action(555, done); });
    EXPECT_EQ(unknown_action.value, std::optional<bool>(true));
    EXPECT_EQ(actions().size(), 3u);
}

// Saving replaces name, content and type and works out the size anew, 2 for "xy". The time and the
// linked chat keep their old values.
TEST_F(fake_fixture, save_keeps_time_and_chat_and_answers_the_new_size)
{
    // A copy from before the save, to compare the untouched fields with.
    const auto before = documents()[0];
    auto saved = run<cloud_client::document>(
        [&](auto done) { return fake.save_document(1, L"Renamed", to_bytes("xy"), "text/markdown", done); });
    ASSERT_TRUE(saved.value);
    EXPECT_EQ(saved.value->name, L"Renamed");
    EXPECT_EQ(saved.value->size_bytes, 2u);
    EXPECT_EQ(saved.value->content_type, "text/markdown");
    EXPECT_EQ(saved.value->updated_at, before.updated_at);
    EXPECT_EQ(saved.value->associated_chat_id, before.associated_chat_id);
    auto content = run<cloud_client::bytes>([&](auto done) { return fake.load_document(1, done); });
    EXPECT_EQ(text_of(*content.value), "xy");
}

// An absent argument means leave the field alone, in both directions: linking a chat keeps the
// name, and renaming keeps the chat.
TEST_F(fake_fixture, update_links_a_chat_and_keeps_an_absent_name)
{
    auto created = run<cloud_client::document>(
        [&](auto done) { return fake.create_document(L"Doc", to_bytes("a"), "text/plain", done); });
    const auto id = created.value->id;
    auto linked = run<cloud_client::document>(
        [&](auto done) { return fake.update_document(id, std::nullopt, L"fake-chat-5", done); });
    EXPECT_EQ(linked.value->name, L"Doc");
    EXPECT_EQ(linked.value->associated_chat_id, std::optional<std::wstring>(L"fake-chat-5"));
    auto renamed =
        run<cloud_client::document>([&](auto done) { return fake.update_document(id, L"Doc 2", std::nullopt, done); });
    EXPECT_EQ(renamed.value->name, L"Doc 2");
    EXPECT_EQ(renamed.value->associated_chat_id, std::optional<std::wstring>(L"fake-chat-5"));
}

// The change lands at the action's old position, so the order of the list is kept and the
// neighbour is not touched.
TEST_F(fake_fixture, update_action_changes_fields_in_place)
{
    cloud_client::user_action change;
    change.id = 2;
    change.name = L"Polish";
    change.prompt = L"Polish it";
    // A null value is stored as it is and does not mean keep the old data.
    change.data = nullptr;
    auto updated = run<cloud_client::user_action>([&](auto done) { return fake.update_action(change, done); });
    EXPECT_EQ(updated.value->id, 2);
    EXPECT_EQ(updated.value->name, L"Polish");
    const auto list = actions();
    EXPECT_EQ(list[1].name, L"Polish");
    EXPECT_TRUE(list[1].data.is_null());
    EXPECT_EQ(list[0].name, L"Check Grammar");
}

// Only an id that is already stored is kept. Zero and the unknown 500 are replaced from the shared
// counter in batch order, giving 3, 10, 11 and 12, so two new records never share the id 0.
TEST_F(fake_fixture, batch_gives_new_records_fresh_ids_so_edits_reach_the_right_one)
{
    std::vector<cloud_client::user_action> batch(4);
    batch[0].id = 3; // kept: a stored action
    batch[0].name = L"Enrich";
    batch[1].id = 0; // new
    batch[1].name = L"First new";
    batch[2].id = 0; // new
    batch[2].name = L"Second new";
    batch[3].id = 500; // unknown
    batch[3].name = L"Unknown";
    auto stored = run<std::vector<cloud_client::user_action>>(
        [&](auto done) { return fake.update_actions_batch(batch, done); });
    ASSERT_TRUE(stored.value);
    ASSERT_EQ(stored.value->size(), 4u);
    EXPECT_EQ((*stored.value)[0].id, 3);
    EXPECT_EQ((*stored.value)[1].id, 10);
    EXPECT_EQ((*stored.value)[2].id, 11);
    EXPECT_EQ((*stored.value)[3].id, 12);

    cloud_client::user_action edit;
    // 11 is the second new record. If both new ones had kept 0, an edit by id could not tell them
    // apart.
    edit.id = 11;
    edit.name = L"Edited";
    run<cloud_client::user_action>([&](auto done) { return fake.update_action(edit, done); });
    run<bool>([&](auto done) { return fake.delete_action(10, done); });
    const auto list = actions();
    // The batch replaces the whole list: the seeded actions 1 and 2 were not in it and are gone.
    // Four stored less the deleted 10 leaves 3.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, L"Enrich");
    EXPECT_EQ(list[1].name, L"Edited");
    EXPECT_EQ(list[2].name, L"Unknown");
}

// The first entry claims the stored id 1; the second asks for it again and gets 10, so ids stay
// unique within the list.
TEST_F(fake_fixture, batch_repeating_an_id_keeps_it_once)
{
    std::vector<cloud_client::user_action> batch(2);
    batch[0].id = 1;
    batch[1].id = 1;
    auto stored = run<std::vector<cloud_client::user_action>>(
        [&](auto done) { return fake.update_actions_batch(batch, done); });
    EXPECT_EQ((*stored.value)[0].id, 1);
    EXPECT_EQ((*stored.value)[1].id, 10);
}

// The answers to text quote at most 40 characters of it: 45 in, 40 quoted. The dots follow even
// when nothing was cut, as with "short".
TEST_F(fake_fixture, chat_and_ai_answers_are_fixed)
{
    const std::wstring long_text(45, L'x');
    EXPECT_EQ(run<std::wstring>([&](auto done) { return fake.text_action(L"p", long_text, done); }).value,
              std::optional<std::wstring>(L"[Fake AI response to: " + std::wstring(40, L'x') + L"...]"));
    EXPECT_EQ(run<std::wstring>([&](auto done) { return fake.text_action(L"p", L"", done); }).value,
              std::optional<std::wstring>(L"[Fake AI response to: ...]"));
    // No action has the id 9, yet an answer comes back: running an action does not look it up.
    EXPECT_EQ(run<std::wstring>([&](auto done) { return fake.execute_action(9, L"short", done); }).value,
              std::optional<std::wstring>(L"[Fake action result for: short...]"));
    EXPECT_EQ(run<std::wstring>([&](auto done) { return fake.send_chat_message(L"c", L"m", done); }).value,
              std::optional<std::wstring>(L"This is a fake AI response. In a real session I would analyze your text "
                                          L"and provide helpful suggestions."));
    auto tools = run<cloud_client::tools_message_response>([&](auto done) {
        return fake.send_tools_message(L"c", L"m", cloud_client::access_mode::write, done);
    });
    EXPECT_EQ(tools.value->kind, cloud_client::tools_message_response::message);
    EXPECT_EQ(tools.value->text, L"This is a fake tools response.");
    EXPECT_TRUE(tools.value->tool_name.empty() && tools.value->call_id.empty() && tools.value->arguments.empty());
    auto result = run<cloud_client::tools_message_response>([&](auto done) {
        return fake.send_tools_result(L"c", "id", L"t", L"x", cloud_client::access_mode::read, done);
    });
    EXPECT_EQ(result.value->text, L"Tool result acknowledged by fake client.");
    EXPECT_EQ(run<bool>([&](auto done) { return fake.delete_chat(L"c", done); }).value, std::optional<bool>(true));
}

// The history does not depend on the chat: a chat just created and an id seeded as a document link
// give the same two messages.
TEST_F(fake_fixture, every_chat_has_the_same_history)
{
    const auto chat = run<std::wstring>([&](auto done) { return fake.create_chat(done); }).value.value();
    for (const std::wstring& id : {chat, std::wstring(L"fake-chat-1")}) {
        auto log = run<std::vector<cloud_client::chat_message>>([&](auto done) { return fake.get_chat_log(id, done); });
        ASSERT_EQ(log.value->size(), 2u);
        EXPECT_EQ((*log.value)[0].role, L"user");
        EXPECT_EQ((*log.value)[0].text, L"Hello, can you help me edit this document?");
        EXPECT_EQ((*log.value)[1].role, L"assistant");
        EXPECT_EQ((*log.value)[1].text, L"Of course! I am your fake AI assistant. What would you like to do?");
    }
}

TEST_F(fake_fixture, account_flows_always_succeed_with_fixed_keys)
{
    // The user and key set here have no effect on the answers below, which describe the fixed demo
    // account.
    fake.set_user(L"someone@else.org");
    fake.set_api_key(L"whatever");
    auto key = run<std::optional<std::wstring>>([&](auto done) { return fake.login(L"x@y.z", L"bad", done); });
    // The outer optional tells whether the operation succeeded, the inner one belongs to the login
    // result; both must be filled.
    EXPECT_EQ(key.value, std::optional<std::optional<std::wstring>>(L"stub-tok-val-entry5858585858585"));
    auto me = run<cloud_client::try_get_me_result>([&](auto done) { return fake.try_get_me(done); });
    EXPECT_EQ(me.value->status, cloud_client::try_get_me_result::signed_in);
    EXPECT_EQ(me.value->user.id, 1);
    EXPECT_EQ(me.value->user.email, L"demo@example.com");
    EXPECT_EQ(me.value->user.name, L"Demo User");
    EXPECT_EQ(me.value->user.provider, L"email");
    EXPECT_EQ(me.value->user.role, L"user");
    EXPECT_TRUE(me.value->user.email_verified);
    EXPECT_EQ(run<std::wstring>([&](auto done) { return fake.register_user(L"a", L"b", L"c", L"", done); }).value,
              std::optional<std::wstring>(L"stub-tok-val-5151515151515151"));
    EXPECT_EQ(run<std::wstring>([&](auto done) { return fake.reset_api_key(done); }).value,
              std::optional<std::wstring>(L"stub-tok-val-6262626262626262"));
    // Wrapping the calls in one function type lets operations with different arguments run through
    // the same check.
    for (auto call : std::vector<std::function<penwise::async::operation_handle(cloud_client::completion<bool>)>>{
             [&](auto done) { return fake.verify_email(L"0", done); },
             [&](auto done) { return fake.resend_verification_email(done); },
             [&](auto done) { return fake.logout(done); },
             [&](auto done) { return fake.change_password(L"p", done); }}) {
        EXPECT_EQ(run<bool>(call).value, std::optional<bool>(true));
    }
}

// The new name is stored and not merely echoed, so a separate get_me returns it too.
TEST_F(fake_fixture, profile_change_shows_in_later_answers)
{
    auto changed = run<cloud_client::user_info>([&](auto done) { return fake.update_user_info({L"Ada"}, done); });
    EXPECT_EQ(changed.value->name, L"Ada");
    EXPECT_EQ(run<cloud_client::user_info>([&](auto done) { return fake.get_me(done); }).value->name, L"Ada");
}

// The login in the answer comes from the last recovery request and not from the arguments of
// reset_password, so the same reset answers differently before and after the request.
TEST_F(fake_fixture, password_reset_answers_the_last_recovery_address)
{
    auto before = run<cloud_client::password_reset_result>([&](auto done) { return fake.reset_password(L"c", L"p", done); });
    EXPECT_EQ(before.value->status, cloud_client::password_reset_result::done);
    EXPECT_EQ(before.value->user_login, L"");
    EXPECT_EQ(before.value->user_key, L"stub-tok-val-renew7373737373737");
    run<bool>([&](auto done) { return fake.request_password_recovery(L"me@x.org", done); });
    auto after = run<cloud_client::password_reset_result>([&](auto done) { return fake.reset_password(L"c", L"p", done); });
    EXPECT_EQ(after.value->user_login, L"me@x.org");
}

TEST_F(fake_fixture, url_starts_as_a_fake_placeholder_and_can_be_set)
{
    EXPECT_EQ(fake.url().rfind(L"fake://", 0), 0u);
    fake.set_url(L"https://example.org/api");
    EXPECT_EQ(fake.url(), L"https://example.org/api");
}

// The same contract on the Qt event loop: a later turn, never inside the call.
TEST(fake_on_qt_loop, answers_on_a_later_turn)
{
    // The cast is unchecked: the test program must have created a ui_application as its
    // application object before the tests run.
    auto& app = *static_cast<penwise::ui::ui_application*>(qApp);
    penwise::async::event_queue queue(std::make_unique<penwise::ui::qt_event_queue_impl>(app));
    fake_cloud_client fake(queue);
    std::optional<async_result<std::wstring>> chat;
    bool dropped_called = false;
    auto handle = fake.create_chat([&](const auto& result) { chat = result; });
    auto dropped = fake.create_chat([&](const auto&) { dropped_called = true; });
    // Reset before the loop gets a turn, so this answer is already cancelled when its time comes.
    dropped.reset();
    EXPECT_FALSE(chat);
    ASSERT_TRUE(penwise::test::wait_until([&] { return chat.has_value(); }));
    EXPECT_EQ(chat->value, std::optional<std::wstring>(L"fake-chat-10"));
    // Gives the loop another chance to deliver the dropped answer. Without it the next check could
    // pass merely because that answer had not come up yet.
    penwise::test::process_pending_events();
    EXPECT_FALSE(dropped_called);
    handle.reset();
    // Neither the delivered answer nor the cancelled one may leave an entry behind in the queue.
    EXPECT_EQ(queue.pending_count(), 0u);
}

TEST(fake_bytes, to_bytes_keeps_every_byte)
{
    // The length 3 is given because a view made from the bare literal would stop at the zero and
    // hold only "a".
    const auto bytes = to_bytes(std::string_view("a\0\xff", 3));
    ASSERT_EQ(bytes.size(), 3u);
    EXPECT_EQ(bytes[0], std::byte{'a'});
    EXPECT_EQ(bytes[1], std::byte{0});
    EXPECT_EQ(bytes[2], std::byte{0xff});
}

} // namespace
