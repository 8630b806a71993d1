// The documents over the REST client against the stand-in cloud service on 127.0.0.1.
#include "case_name.hpp"
#include "cloud_stand_in.hpp"
#include "penwise/documents/ai_text_document.hpp"
#include "penwise/documents/cloud_ai_text_document.hpp"
#include "penwise/documents/cloud_document_list.hpp"
#include "penwise/documents/cloud_document_storage.hpp"
#include "penwise/documents/file_ai_text_document.hpp"
#include "penwise/documents/filesystem_document_storage.hpp"
#include "penwise/documents/loadable_cloud_ai_text_document.hpp"
#include "penwise/documents/loadable_file_ai_text_document.hpp"
#include "penwise/documents/multi_document_manager.hpp"
#include "penwise/http/http_client.hpp"
#include "penwise/http/qt_http_client_impl.hpp"
#include "penwise/net/cloud_agent_impl.hpp"
#include "penwise/net/http_cloud_client.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/text/text_modification.hpp"
#include "scripted_ui.hpp"
#include "test_support.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using penwise::close_action;
using penwise::cloud_document_list;
using namespace penwise::test;

namespace {

using strings = std::vector<std::string>;

// The tests share one set-up: a local service, an HTTP client, the cloud client aimed at it and a
// scripted UI exist from construction, while the list and the manager come only with `start()`.
// That gap lets a test sign in, seed documents or stall a request before the list first asks for
// anything. Replies arrive through the event loop and their follow-up work through the queue, so
// results are awaited with `settle()`, then checked in the UI's call log, in the documents and on
// the service.
struct rest_fixture : storage_fixture {
    // Held in an optional so that `stop_service()` can destroy the service while the rest of the
    // fixture lives on. It must stay declared above `service`, which is bound by dereferencing it,
    // and members are initialised in the order of declaration.
    std::optional<cloud_stand_in> running{std::in_place};
    cloud_stand_in& service = *running; ///< not to be used after `stop_service`
    // Declared before `cloud`, which is built on it; members are destroyed in reverse order, so
    // the client below goes first.
    penwise::net::http_client http{std::make_unique<penwise::net::qt_http_client_impl>()};
    penwise::net::http_cloud_client cloud{http};
    scripted_ui ui{queue};
    // Declared before `manager`, whose constructor takes a reference to the list.
    std::unique_ptr<cloud_document_list> list;
    std::unique_ptr<penwise::multi_document_manager> manager;
    // Collects the text of the list's load failures as UTF-8. It is not cleared by a second
    // `start()`, so it covers all sessions of a test.
    strings failures;

    // The address is taken from the running service, so it can only be set once `running` has been
    // constructed.
    rest_fixture() { cloud.set_url(penwise::string_from_utf8(service.base_url())); }
    ~rest_fixture() override
    {
        // The manager and its documents were given references to the list, so they go before it.
        // The events left over are then run while `cloud`, `http` and `ui` still exist, since
        // members are destroyed only after this body ends.
        manager.reset();
        list.reset();
        process_pending_events();
    }

    void sign_in()
    {
        // The key the service returns for the new user is what the client then sends as its own. A
        // test that wants the list to load calls this before `start()`; leaving it out is how the
        // missing session is tested.
        const std::string key = service.add_user("ann@example.com", "secret-1", "Ann");
        cloud.set_user(L"ann@example.com");
        cloud.set_api_key(penwise::string_from_utf8(key));
    }
    void start()
    {
        // Can be called again after `manager` and `list` have been reset, to play a new session:
        // the local storage uses the same folder each time, so what the earlier session cached
        // there is found again.
        list = std::make_unique<cloud_document_list>(
            queue, *settings, std::make_unique<penwise::cloud_document_storage>(cloud),
            std::make_unique<penwise::filesystem_document_storage>(dir() / "local", *settings, queue, "local"));
        // Connected before anything runs the queue or the event loop, so a failure reported
        // through either of them is recorded.
        list->load_failed.connect([this](const std::wstring& e) { failures.push_back(penwise::string_to_utf8(e)); });
        // The factory reads `list` through `this` when a document is opened, not when the manager
        // is made, so it passes on the list of the current session.
        manager = std::make_unique<penwise::multi_document_manager>(*list, queue, ui, *settings, [this](penwise::cloud_document_list_item* item) {
            return std::make_unique<penwise::loadable_cloud_ai_text_document>(cloud, queue, *list, item, std::nullopt);
        });
    }
    /// Stops the service: later requests find no one listening.
    void stop_service() { running.reset(); }
    /// Waits for the network and runs the queue's posted work meanwhile.
    bool settle(const std::function<bool()>& condition)
    {
        // The queued work is run before the condition is looked at on each try: a reply that only
        // posted its follow-up work would otherwise leave the condition false. The result is false
        // when the wait gives up, so callers wrap it in an ASSERT or EXPECT.
        return wait_until([&] {
            queue.manual().run_all();
            return condition();
        });
    }
    penwise::cloud_document_list_item* create(const std::wstring& name, const std::string& content)
    {
        penwise::cloud_document_list_item* item = nullptr;
        // The callback writes to a local, so the function waits here for the answer with the
        // handle still in scope. A failed creation leaves `item` null: the wait then runs out, the
        // EXPECT reports it and the caller gets null.
        auto handle = list->create(name, bytes_of(content), [&](const auto& r) { item = r.value.value_or(nullptr); });
        EXPECT_TRUE(settle([&] { return item != nullptr; }));
        return item;
    }
    /// Signs in and starts, then creates a document "Notes" holding "base" and
    /// opens it: its document (null when it did not open), its entry in `item`.
    penwise::ai_text_document* open_new_notes(penwise::cloud_document_list_item*& item)
    {
        // The session must exist before the list is started, and the list before a document can be
        // created in it.
        sign_in();
        start();
        item = create(L"Notes", "base");
        return open(item);
    }

    penwise::ai_text_document* open(penwise::cloud_document_list_item* item)
    {
        // The manager selects the entry's document within this call, even though its content is
        // still to come, and that is why the selection can be read straight away.
        manager->open_cloud_document(item);
        return loaded_selection();
    }
    /// Opens a local file whose assistant works through the service.
    penwise::ai_text_document* open_file(const std::filesystem::path& path)
    {
        // The manager calls the factory and owns the result; the pointer returned below is
        // borrowed and is good only while the document stays open.
        manager->add_document([&] {
            return std::make_unique<penwise::loadable_file_ai_text_document>(path, L"", cloud, queue, *settings,
                                                                            std::nullopt);
        });
        return loaded_selection();
    }
    /// The selected document once it has loaded, or null.
    penwise::ai_text_document* loaded_selection()
    {
        // The selection must be a loadable document, as the cast is used unchecked. What is
        // returned is the document inside it, which exists only after the content has arrived; a
        // failed load makes the wait run out and gives null.
        auto* loadable = dynamic_cast<penwise::loadable_document*>(manager->selected_document());
        EXPECT_TRUE(settle([&] { return loadable->document() != nullptr; }));
        return dynamic_cast<penwise::ai_text_document*>(loadable->document());
    }
    /// What the service holds for the item.
    std::string stored(penwise::cloud_document_list_item* item)
    {
        std::string content;
        // Loads through the list, so the answer is what the service has and not what an open tab
        // shows. The wait ends when `content` is no longer empty, so this suits documents of at
        // least one byte. A failed load gives "<error>", which then shows up in the caller's
        // comparison.
        auto load = list->load(item, [&](const auto& r) { content = r.value ? text_of(*r.value) : "<error>"; });
        EXPECT_TRUE(settle([&] { return !content.empty(); }));
        return content;
    }
    std::size_t requests(const std::string& method, const std::string& path) const
    {
        std::size_t n = 0;
        for (const auto& r : service.requests()) {
            // Method and path must match exactly, so a GET of "/api/documents/7/content" does not
            // count for "/api/documents/7". Requests that were stalled or answered with an
            // injected error count too, and the count runs from the start of the service, so tests
            // compare it with an earlier figure.
            n += r.method == method && r.path == path ? 1 : 0;
        }
        return n;
    }
};

TEST_F(rest_fixture, without_a_session_the_list_fails_to_load_and_an_upload_shows_the_error)
{
    // No `sign_in()` before this: the list's first request goes out without a user or a key.
    start();
    ASSERT_TRUE(settle([&] { return !failures.empty(); }));
    EXPECT_FALSE(failures[0].empty());
    ui.uploads.push_back({L"up.txt", bytes_of("x")});
    ui.uploads_at_once = true;
    manager->upload_cloud_document();
    ASSERT_TRUE(settle([&] { return !ui.calls.empty() && ui.calls.back().starts_with("create_error"); }));
    // Being longer than the bare prefix shows that a message followed it; the wording itself is
    // left open.
    EXPECT_GT(ui.calls.back().size(), std::string("create_error ").size());
    EXPECT_EQ(manager->selected_cloud_document(), nullptr);
}

TEST_F(rest_fixture, a_document_created_while_the_list_loads_stays_in_the_list)
{
    sign_in();
    // Set before `start()` so that the list's very first request is the one held back. The
    // creation below uses another method and goes through.
    service.stall("GET", "/api/documents");
    start();
    ASSERT_TRUE(settle([&] { return service.stalled_count() == 1; }));
    auto* item = create(L"Fresh", "text");
    ASSERT_NE(item, nullptr);
    const std::wstring id = item->id;

    // The list's answer was made before the document existed.
    service.release_stalled();
    ASSERT_TRUE(settle([&] { return !list->loading(); }));
    EXPECT_TRUE(failures.empty());
    ASSERT_EQ(list->items().size(), 1u);
    EXPECT_EQ(list->items()[0]->id, id);
    // The same object must survive the merge, not just an equal entry: open documents and callers
    // hold plain pointers to list items.
    EXPECT_EQ(list->items()[0].get(), item);
}

TEST_F(rest_fixture, a_removal_and_a_rename_made_while_the_list_loads_are_not_undone_by_its_answer)
{
    sign_in();
    start();
    create(L"Gone", "a");
    create(L"Old name", "b");
    create(L"Kept", "c");
    // A new session: the cached items show at once, the service's list is late.
    manager.reset();
    // The manager was reset just before because it refers to this list; the folder on disk stays
    // and feeds the next session.
    list.reset();
    // Stalled only now, so that the first session's requests ran freely and only the new session's
    // listing is late.
    service.stall("GET", "/api/documents");
    start();
    ASSERT_TRUE(settle([&] { return service.stalled_count() == 1; }));
    // The service has not answered yet, so these three entries can only come from the local
    // folder.
    ASSERT_EQ(list->items().size(), 3u);

    bool removed = false;
    bool renamed = false;
    // Both changes are asked for without waiting in between. The deleted entry still holds index 0
    // at this point, so index 1 below is "Old name"; were it dropped at once, the rename would hit
    // "Kept".
    auto removal = list->delete_document(list->items()[0].get(), [&](const auto& r) { removed = r.value.has_value(); });
    auto rename = list->update(list->items()[1].get(), L"New name", list->items()[1]->chat_id,
                               [&](const auto& r) { renamed = r.value.has_value(); });
    ASSERT_TRUE(settle([&] { return removed && renamed; }));

    // The list's answer was made before both changes.
    service.release_stalled();
    ASSERT_TRUE(settle([&] { return !list->loading(); }));
    EXPECT_TRUE(failures.empty());
    std::vector<std::wstring> names;
    for (const auto& item : list->items()) {
        names.push_back(item->name);
    }
    // The late answer still lists "Gone" and "Old name". Taking it as it stands would bring back
    // the first and undo the rename of the second.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"New name", L"Kept"}));
}

TEST_F(rest_fixture, a_save_waits_for_the_one_in_flight_and_the_newest_text_lands_last)
{
    penwise::cloud_document_list_item* item = nullptr;
    auto* doc = open_new_notes(item);
    ASSERT_NE(doc, nullptr);
    const std::string path = "/api/documents/" + penwise::string_to_utf8(item->id);
    // Stalled after the document was opened, so only the store of this one document is held;
    // loading it uses GET on another path.
    service.stall("PUT", path);

    // The caret of a freshly opened document is at the start, so the two insertions give "1base"
    // and then "12base".
    doc->text_doc().controller.insert_chars(std::wstring(L"1"));
    strings reports;
    auto first = doc->save([&](const auto& r) { reports.push_back(r.value ? "first" : "first failed"); });
    doc->text_doc().controller.insert_chars(std::wstring(L"2"));
    auto second = doc->save([&](const auto& r) { reports.push_back(r.value ? "second" : "second failed"); });
    ASSERT_TRUE(settle([&] { return service.stalled_count() == 1; }));
    // Gives a second request, wrongly sent, the chance to reach the service before the count is
    // checked.
    process_pending_events();
    EXPECT_EQ(requests("PUT", path), 1u) << "the second save has not been sent";

    service.release_stalled();
    ASSERT_TRUE(settle([&] { return reports.size() == 2; }));
    // The order matters as much as the count: if the older text were stored last, the service
    // would end up with "1base".
    EXPECT_EQ(reports, (strings{"first", "second"}));
    EXPECT_EQ(requests("PUT", path), 2u);
    // The document counts as unmodified only because the second save carried the newest text.
    EXPECT_FALSE(doc->is_modified());

    EXPECT_EQ(stored(item), "12base");
}

TEST_F(rest_fixture, a_save_to_a_stalled_service_fails_after_the_transfer_timeout_and_keeps_the_changes)
{
    penwise::cloud_document_list_item* item = nullptr;
    auto* doc = open_new_notes(item);
    ASSERT_NE(doc, nullptr);
    // Shortened after the document was opened, so creating and loading it ran under the usual
    // limit. The same 300 ms appear in the expected message.
    http.set_transfer_timeout(penwise::net::http_timeout_kind::standard, std::chrono::milliseconds(300));
    service.stall("PUT", "/api/documents/" + penwise::string_to_utf8(item->id));
    doc->text_doc().controller.insert_chars(std::wstring(L"precious "));

    std::optional<std::string> error;
    // The optional tells three outcomes apart: no value while the save runs, an empty text for
    // success, and a message for failure.
    auto save = doc->save([&](const auto& r) { error = r.value ? "" : penwise::string_to_utf8(r.error); });
    ASSERT_TRUE(settle([&] { return error.has_value(); }));
    EXPECT_EQ(*error, "The server did not answer: nothing arrived for 300 ms.");
    // A save without an answer must leave the flag set, or a later close would drop the text
    // without a word.
    EXPECT_TRUE(doc->is_modified());
}

TEST_F(rest_fixture, a_service_error_on_close_keeps_the_document_open)
{
    penwise::cloud_document_list_item* item = nullptr;
    auto* doc = open_new_notes(item);
    ASSERT_NE(doc, nullptr);
    doc->text_doc().controller.insert_chars(std::wstring(L"precious "));
    // Only the store is made to fail. Closing a modified cloud document saves it without asking
    // first, so this error is the first thing the user sees.
    service.inject("PUT", "/api/documents/" + penwise::string_to_utf8(item->id),
                   cloud_reply{500, R"({"message":"disk full"})"});
    // The one answer, false, stands for Cancel at the question after the failed save.
    ui.discard_answers = {false};
    manager->close_document(manager->selected_document(), false);
    ASSERT_TRUE(settle([&] { return ui.calls.size() == 2; }));
    EXPECT_TRUE(ui.calls[0].starts_with("save_error ")) << ui.calls[0];
    EXPECT_EQ(ui.calls[1], "confirm_discard Notes");
    // The two calls may be logged before the flow has ended, so the remaining work is run to let a
    // wrong close show itself.
    process_pending_events();
    queue.manual().run_all();
    EXPECT_EQ(manager->open_documents().size(), 1u);
    EXPECT_TRUE(doc->is_modified());
}

// Opening a cloud document again, as a double click in the list does: a failed
// load is tried again in place of the failed document; a document that loads or
// has loaded is only selected.
TEST_F(rest_fixture, opening_a_document_whose_load_failed_loads_it_again)
{
    sign_in();
    start();
    auto* item = create(L"Notes", "base");
    auto* other = create(L"Other", "other");
    const std::string content = "/api/documents/" + penwise::string_to_utf8(item->id) + "/content";
    // The injected reply serves a single request: the first GET of the content gets the 500, and
    // the second opening below gets the real text.
    service.inject("GET", content, cloud_reply{500, R"({"message":"disk full"})"});

    manager->open_cloud_document(item);
    auto* failed = dynamic_cast<penwise::loadable_document*>(manager->selected_document());
    ASSERT_NE(failed, nullptr);
    std::optional<std::wstring> message;
    // Connecting after the opening is early enough, since the failure arrives only once `settle()`
    // runs the events.
    failed->load_failed.connect([&](const std::wstring& m) { message = m; });
    ASSERT_TRUE(settle([&] { return message.has_value(); }));
    EXPECT_EQ(requests("GET", content), 1u);
    // Selects another tab first, so the second opening of `item` has to bring the selection back
    // as well as load the content.
    open(other);
    ASSERT_EQ(manager->open_documents().size(), 2u);

    // The failed document is replaced and not joined by a new one, so the tab count stays at two
    // and `failed` must not be used from here on.
    auto* doc = open(item);
    ASSERT_NE(doc, nullptr) << "the second opening loads the document";
    EXPECT_EQ(requests("GET", content), 2u);
    EXPECT_EQ(doc->text_doc().plain_text(), L"base");
    EXPECT_EQ(manager->open_documents().size(), 2u) << "the failed document gave way to the new one";
    penwise::document* opened = manager->selected_document();

    // Neither the selected document nor the number of GETs may change: a reload here would throw
    // away what was typed in the tab.
    manager->open_cloud_document(item);
    process_pending_events();
    queue.manual().run_all();
    EXPECT_EQ(manager->selected_document(), opened) << "a loaded document is only selected";
    EXPECT_EQ(requests("GET", content), 2u);

    // A load still on its way is not started twice.
    const std::string other_content = "/api/documents/" + penwise::string_to_utf8(other->id) + "/content";
    // The front element is read afresh on each pass because a close removes it from the container.
    // Starting from no open documents makes the next opening a real load.
    while (!manager->open_documents().empty()) {
        manager->close_document(manager->open_documents().front().get(), true);
    }
    service.stall("GET", other_content);
    manager->open_cloud_document(other);
    ASSERT_TRUE(settle([&] { return service.stalled_count() == 1; }));
    penwise::document* loading = manager->selected_document();
    // Moves the selection away while `other` is still loading, so that the check below proves that
    // opening it again selects the very same document.
    manager->open_cloud_document(item);
    manager->open_cloud_document(other);
    EXPECT_EQ(manager->selected_document(), loading);
    service.release_stalled();
    ASSERT_TRUE(settle([&] { return dynamic_cast<penwise::loadable_document*>(loading)->document() != nullptr; }));
    // One GET from the first opening and one after all tabs were closed make two; a load started
    // twice would give three.
    EXPECT_EQ(requests("GET", other_content), 2u) << "one request for each time it was opened from closed";
}

// The service gone while a modified cloud document is open: the close and the
// exit flow show the error and ask; Cancel keeps the document and its text,
// Discard lets the flow go on.
enum class ending { close, exit };

// The parameter comes in through `WithParamInterface` and not `TestWithParam`, because the fixture
// already brings in the test base class.
class service_gone : public rest_fixture, public testing::WithParamInterface<ending> {};

TEST_P(service_gone, a_failed_save_asks_and_only_discard_lets_the_flow_go_on)
{
    penwise::cloud_document_list_item* item = nullptr;
    auto* doc = open_new_notes(item);
    ASSERT_NE(doc, nullptr);
    doc->text_doc().controller.insert_chars(std::wstring(L"precious "));
    // The document was loaded while the service ran; from here on `service` refers to a destroyed
    // object, so the checks below use only the UI log, the manager and the document.
    stop_service();

    std::vector<bool> outcomes;
    // Closing a tab reports nothing back, whereas the exit flow says through its callback whether
    // the program may end. `outcomes` is therefore filled only in the exit case.
    const auto run_flow = [&] {
        if (GetParam() == ending::close) {
            manager->close_document(manager->selected_document(), false);
        } else {
            manager->save_all([&](bool may_end) { outcomes.push_back(may_end); });
        }
    };

    ui.discard_answers = {false};
    run_flow();
    ASSERT_TRUE(settle([&] { return ui.calls.size() == 2 && ui.discard_answers.empty(); }));
    EXPECT_EQ(ui.calls[0], "save_error Connection refused");
    EXPECT_EQ(ui.calls[1], "confirm_discard Notes");
    // For a tab this holds at once. For the exit it waits until the flow has reported, so the
    // checks below do not run in the middle of it.
    ASSERT_TRUE(settle([&] { return GetParam() == ending::close || outcomes.size() == 1; }));
    ASSERT_EQ(manager->open_documents().size(), 1u) << "Cancel keeps the document";
    EXPECT_TRUE(doc->is_modified());
    EXPECT_EQ(doc->text_doc().plain_text(), L"precious base");

    // The same flow again with Discard. The log is cleared first, so the last comparison shows
    // that the save was tried anew and failed again before the question.
    ui.discard_answers = {true};
    ui.calls.clear();
    run_flow();
    ASSERT_TRUE(settle([&] { return ui.discard_answers.empty(); }));
    if (GetParam() == ending::close) {
        ASSERT_TRUE(settle([&] { return manager->open_documents().empty(); })) << "Discard closes it";
    } else {
        ASSERT_TRUE(settle([&] { return outcomes.size() == 2; }));
        // False comes from the cancelled run and true from this one, in that order.
        EXPECT_EQ(outcomes, (std::vector<bool>{false, true})) << "Discard lets the program end";
    }
    EXPECT_EQ(ui.calls, (strings{"save_error Connection refused", "confirm_discard Notes"}));
}

INSTANTIATE_TEST_SUITE_P(rest, service_gone, testing::Values(ending::close, ending::exit),
                         [](const testing::TestParamInfo<ending>& row) {
                             return std::string(row.param == ending::close ? "close" : "exit");
                         });

// The assistant's edits still await Accept or Reject when the document is
// closed: every close flow asks first. When the flow goes on, Accept keeps the
// assistant's text and Reject stores the user's; a Cancel at that question or
// at any later one (the unsaved-changes question, the path dialog, the question
// after a failed save) leaves the edits pending, the text, its history and its
// flag as they were, and nothing stored: no autosave stores while the flow holds
// the answer. A store that timed out may have been taken by the service all the
// same: the document then counts as not stored. Edits the assistant makes after
// the answer are asked about again; that answer settles them alone, and the
// first answer still settles the edits it was given about.
enum class closing { tab, close_all, exit };
// Where the document lives decides which questions can follow: a cloud document is stored without
// an unsaved-changes question, a file is asked about first, and an untitled document also needs a
// path.
enum class kept { in_the_cloud, in_a_file, untitled };
/// What follows the answer.
enum class then {
    goes_on,        ///< stored before (autosave or Ctrl+S); every later question says Save
    cancel_unsaved, ///< the unsaved-changes question is cancelled
    cancel_path,    ///< Save, and the path dialog is cancelled
    save_fails,     ///< Save, the save fails, and Cancel after it where asked
    autosave_due,   ///< as `save_fails`; the autosave falls due while the question after the failure is open
    save_times_out, ///< unchanged by the user since its autosave; the service takes the store but its answer
                    ///< times out; Cancel after it; then the same close again, answered with Accept All
    edit_arrives    ///< the assistant edits again while the unsaved-changes question is open (a file) or
                    ///< while the save runs (a cloud document); Save; asked again, `again`, and Save where asked
};

// One row of the table below. The flow, the place, the answer and what follows decide together
// which questions the test expects, so a new row normally needs no change in the test body.
// `again` is read only for `edit_arrives`, and its default lets the other rows leave it out.
struct pending_case {
    std::string name;
    closing flow;
    kept where;
    penwise::pending_edits_action answer;
    then later;
    penwise::pending_edits_action again = penwise::pending_edits_action::accept_all; ///< the answer when asked again
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing row would be printed as raw bytes.
void PrintTo(const pending_case& c, std::ostream* out) { *out << c.name; }

class pending_edits_on_close : public rest_fixture, public testing::WithParamInterface<pending_case> {
protected:
    /// Adds an untitled local document holding `text`, its assistant working through the service.
    penwise::ai_text_document* add_untitled(const std::string& text)
    {
        // The factory's result goes to the manager, so its address is noted on the way out. An
        // untitled document is not a loadable one and has its text at once, hence no wait through
        // `loaded_selection()`.
        penwise::ai_text_document* added = nullptr;
        manager->add_document([&] {
            auto model = std::make_unique<penwise::text::text_document>();
            // The agent keeps working on `*model` after the model is moved into the document
            // below: moving the unique_ptr hands over ownership but leaves the object where it is.
            // It has to be built before that move, as `model` is null afterwards.
            auto agent = std::make_unique<penwise::text::text_agent>(
                std::make_unique<penwise::cloud_agent_impl>(cloud, L"chat", queue), queue, *model,
                penwise::text::doc_access_mode::read);
            model->set_plain_text(penwise::string_from_utf8(text));
            auto doc = std::make_unique<penwise::file_ai_text_document>(std::filesystem::path(), L"Untitled-1", queue,
                                                                        std::move(model), std::move(agent),
                                                                        penwise::ai_text_document::history_type{});
            added = doc.get();
            return doc;
        });
        return added;
    }
};

/// What a document shows and keeps besides its text store.
struct document_state {
    std::wstring text;
    std::size_t pending = 0; ///< edits awaiting Accept or Reject
    std::size_t undo_steps = 0;
    bool modified = false;

    // Takes a copy of the state, so a later snapshot can be compared with it after the document
    // has changed. The undo history is compared by its length, not by its contents.
    explicit document_state(penwise::ai_text_document& doc)
        : text(doc.text_doc().plain_text()), undo_steps(doc.text_doc().history.undo_list().size()),
          modified(doc.is_modified())
    {
        // The popups can hold other kinds too, so only those that are text modifications are
        // counted as pending edits.
        for (const auto& popup : doc.text_doc().popups) {
            pending += dynamic_cast<const penwise::text::text_modification*>(popup.get()) != nullptr ? 1 : 0;
        }
    }
    // Compares the four fields; a field added to the struct joins the comparison without further
    // work.
    bool operator==(const document_state&) const = default;
};

// Lets a failed comparison of two snapshots show the text and the counts in place of raw bytes.
void PrintTo(const document_state& s, std::ostream* out)
{
    *out << '"' << penwise::string_to_utf8(s.text) << "\", " << s.pending << " pending, " << s.undo_steps
         << " undo steps, " << (s.modified ? "modified" : "unmodified");
}

// The document is brought to a known state with one pending edit and a snapshot is taken. Then the
// UI's answers and the faults are scripted, the flow is run, and the list of expected questions is
// worked out from the row. The log, the document and the store are compared with what the row
// calls for. Rows cancelled at a later question go on to a second part, which shows that the
// earlier answer left nothing behind.
TEST_P(pending_edits_on_close, take_effect_only_when_the_flow_goes_on)
{
    using penwise::pending_edits_action;
    const pending_case& c = GetParam();
    const std::string users = "teh first line\nsecond line";
    // The service answers an action with the selected text behind the action's name in brackets.
    // The selection below covers columns 0 to 14 of the first line, which is "teh first line", so
    // the prefix lands at its start and the second line stays as it was.
    const std::string assistants = "[Check grammar] teh first line\nsecond line";
    const bool in_cloud = c.where == kept::in_the_cloud;
    const std::filesystem::path path = dir() / "notes.txt";
    penwise::cloud_document_list_item* item = nullptr;
    // Captures `item` by reference because it is set only later. The marker for a missing file
    // keeps "never stored" apart from "stored empty".
    const auto on_store = [&]() -> std::string {
        if (in_cloud) {
            return stored(item);
        }
        return std::filesystem::exists(path) ? read_file(path) : "<no file>";
    };

    sign_in();
    start();
    penwise::ai_text_document* doc = nullptr;
    switch (c.where) {
    case kept::in_the_cloud:
        item = create(L"Notes", users);
        doc = open(item);
        break;
    case kept::in_a_file:
        write_file(path, users);
        doc = open_file(path);
        break;
    case kept::untitled:
        doc = add_untitled(users);
        break;
    }
    ASSERT_NE(doc, nullptr);
    const std::string name = penwise::string_to_utf8(doc->name());
    doc->text_doc().selection.set_pos_and_anchor({0, 0}, {0, 14});
    doc->text_agent().start_action(L"Check grammar");
    ASSERT_TRUE(settle([&] { return doc->has_pending_edits(); }));
    if (in_cloud) {
        // Moving the queue's time on by the delay makes the autosave due. It stores the
        // assistant's text while the edit is still pending, so afterwards the document is
        // unmodified and yet has a question to answer.
        queue.manual().advance(penwise::cloud_ai_text_document::autosave_delay);
        ASSERT_TRUE(settle([&] { return !doc->is_modified(); }));
    } else if (c.where == kept::in_a_file) {
        // A file gets an explicit save here, which brings it to the same state: stored with the
        // edit in it, unmodified, and the edit still pending.
        manager->save(manager->selected_document(), {});
        ASSERT_TRUE(settle([&] { return !doc->is_modified(); }));
    }
    const std::string stored_before = on_store();
    ASSERT_EQ(stored_before, c.where == kept::untitled ? "<no file>" : assistants);
    const bool goes_on = c.later == then::goes_on || c.later == then::edit_arrives;
    // `goes_on` and `save_times_out` are left out because they need a document without unsaved
    // changes of the user's own. An untitled document gets the "!" as well.
    if (c.later != then::goes_on && c.later != then::save_times_out) {
        // A change of the user's own after the assistant's: every close asks or saves.
        const tmvc::position end = doc->text_doc().model.end_position();
        doc->text_doc().selection.set_pos_and_anchor(end, end);
        doc->text_doc().controller.insert_chars(std::wstring(L"!"));
    }
    // Taken after the last set-up change; a cancelled flow has to bring the document back to
    // exactly this.
    const document_state before(*doc);
    std::size_t autosaves = 0;
    // Connected after the set-up, so the autosave that ran there is not counted. The scoped
    // connection ends with the test body, since the slot writes to a local that the document could
    // outlive.
    const boost::signals2::scoped_connection counting = doc->autosave_started.connect([&] { ++autosaves; });

    ui.calls.clear();
    // The answers are laid out even for questions that should not come up. Whether one was asked
    // is decided by comparing the log with `asked`, not by what is left over here.
    ui.pending_answers = {c.answer};
    const close_action unsaved_answer = c.later == then::cancel_unsaved ? close_action::cancel : close_action::save;
    ui.close_answers = {unsaved_answer};
    ui.exit_answers = {unsaved_answer};
    ui.discard_answers = {false};
    // Closing one tab names the document in its question, while the other two flows ask once with
    // the number of documents, which is one here.
    const std::string unsaved = c.flow == closing::tab ? "confirm_close " + name : "confirm_exit 1";
    // `item` is null unless the document is in the cloud, so the path may be built only in that
    // case.
    const std::string store_path = in_cloud ? "/api/documents/" + penwise::string_to_utf8(item->id) : "";
    const auto standard_timeout = http.transfer_timeout(penwise::net::http_timeout_kind::standard);
    // The set-up's autosave already sent a PUT, so later counts are measured from this figure.
    const std::size_t stores_before = in_cloud ? requests("PUT", store_path) : 0;
    std::optional<file_size_limit> limit;
    switch (c.later) {
    case then::save_fails:
    case then::autosave_due:
        if (in_cloud) {
            service.inject("PUT", store_path, cloud_reply{500, R"({"message":"disk full"})"});
        } else {
            // While `limit` is set, the save to the file fails. It is lifted once the flow has
            // ended, so the plain save at the end of the test can succeed.
            limit.emplace(8);
        }
        break;
    case then::save_times_out:
        // Shortened only now so that the set-up ran under the usual limit, which is kept in
        // `standard_timeout` and put back before the service is let go again.
        http.set_transfer_timeout(penwise::net::http_timeout_kind::standard, std::chrono::milliseconds(1000));
        service.stall("PUT", store_path);
        break;
    case then::edit_arrives:
        // A second round of answers goes behind the first, for the question that comes back after
        // the late edit and for an unsaved-changes question that may follow it.
        ui.pending_answers.push_back(c.again);
        ui.close_answers.push_back(close_action::save);
        ui.exit_answers.push_back(close_action::save);
        if (in_cloud) {
            // A cloud document has no unsaved-changes question to hold open, so the stalled store
            // provides the time in which the assistant edits again.
            service.stall("PUT", store_path);
        }
        break;
    default:
        break;
    }
    if (c.later == then::autosave_due) {
        // Keeps the question after the failed save open until `release_held()`, so the autosave
        // can fall due in the middle of the flow.
        ui.hold_answer_to = "confirm_discard " + name;
    } else if (c.later == then::edit_arrives && !in_cloud) {
        ui.hold_answer_to = unsaved;
    }
    std::optional<bool> outcome;
    const auto run_flow = [&] {
        // Cleared on each run because the timeout rows run the flow twice; an outcome left from
        // the first run would end the second wait too early.
        outcome.reset();
        switch (c.flow) {
        case closing::tab:
            manager->close_document(manager->selected_document(), false);
            break;
        case closing::close_all:
            manager->close_all([&](bool ok) { outcome = ok; });
            break;
        case closing::exit:
            manager->save_all([&](bool ok) { outcome = ok; });
            break;
        }
    };
    run_flow();

    strings asked{"confirm_pending " + name};
    // A Cancel at the first question ends the flow there, so nothing is added to the list.
    if (c.answer != pending_edits_action::cancel) {
        switch (c.later) {
        case then::goes_on:
            // The file already holds the assistant's text. Accept leaves nothing to store and no
            // further question; Reject brings back the user's text, which differs from the file,
            // so the unsaved-changes question follows.
            if (!in_cloud && c.answer == pending_edits_action::reject_all) {
                asked.push_back(unsaved);
            }
            break;
        case then::cancel_unsaved:
            asked.push_back(unsaved);
            break;
        case then::cancel_path:
            asked.push_back(unsaved);
            // No entry is put in `save_paths` for this case, so the dialog comes back without a
            // path and the flow ends there.
            asked.push_back("pick_path " + name);
            break;
        case then::save_fails:
        case then::autosave_due:
        case then::save_times_out:
            if (!in_cloud) {
                asked.push_back(unsaved);
            }
            asked.push_back("save_error");
            // After a failed save only the cloud document is asked about discarding; for the file
            // the flow stops at the error itself.
            if (in_cloud) {
                asked.push_back("confirm_discard " + name);
            }
            break;
        case then::edit_arrives:
            if (!in_cloud) {
                asked.push_back(unsaved);
            }
            asked.push_back("confirm_pending " + name);
            if (!in_cloud && c.again != c.answer) {
                asked.push_back(unsaved); // the second answer changes what is to be stored
            }
            break;
        }
    }
    if (c.later == then::autosave_due || c.later == then::edit_arrives) {
        // What happens while the question is open, or the store of a cloud document runs.
        const bool store_runs = in_cloud && c.later == then::edit_arrives;
        // The edit or the autosave must fall inside the flow, so the test first waits until the
        // flow is really stopped, by the stalled store or by the held answer.
        ASSERT_TRUE(settle([&] { return store_runs ? service.stalled_count() == 1 : ui.holding(); }));
        if (c.later == then::autosave_due) {
            queue.manual().advance(penwise::cloud_ai_text_document::autosave_delay);
            // The flow holds an answer that has not taken effect. An autosave now would store the
            // text shown, against a Reject already given.
            EXPECT_EQ(autosaves, 0u) << "no autosave while the answer is held";
        } else {
            // Columns 0 to 6 of the second line are "second", so the new edit gives "[Fix] second
            // line!". It touches no part of the first edit, and the two can be settled with
            // different answers.
            doc->text_doc().selection.set_pos_and_anchor({1, 0}, {1, 6});
            doc->text_agent().start_action(L"Fix");
            ASSERT_TRUE(settle([&] { return document_state(*doc).pending == 2; }));
            ASSERT_EQ(doc->text_doc().plain_text(), L"[Check grammar] teh first line\n[Fix] second line!");
        }
        if (store_runs) {
            service.release_stalled();
        } else {
            ui.release_held();
        }
    }
    const bool cancelled = c.answer == pending_edits_action::cancel || !goes_on;
    // The exit flow saves but does not close, so its document stays open even when the flow went
    // on. Example: Accept in a tab leaves no document, Accept at the exit leaves one.
    const bool stays_open = cancelled || c.flow == closing::exit;
    // The inequality reads as "the manager is empty exactly when nothing should stay open". The
    // number of calls is only a lower bound, so a question too many does not block the wait.
    ASSERT_TRUE(settle([&] {
        return ui.calls.size() >= asked.size() && manager->open_documents().empty() != stays_open &&
               (c.flow == closing::tab || outcome.has_value());
    }));
    // Runs what is left after the flow, so that a surplus question or store appears before the
    // comparisons.
    process_pending_events();
    queue.manual().run_all();
    limit.reset();

    // The wording after "save_error" depends on which failure was set up, so it is cut off and
    // only the order of the calls is compared.
    for (std::string& call : ui.calls) {
        if (call.starts_with("save_error ")) {
            call = "save_error";
        }
    }
    EXPECT_EQ(ui.calls, asked);
    if (c.flow != closing::tab) {
        EXPECT_EQ(outcome, !cancelled);
    }
    ASSERT_EQ(manager->open_documents().size(), stays_open ? 1u : 0u);
    // Only Reject rows get here, so the service took the user's text while the tab still shows the
    // assistant's. The document was unmodified before, and now has to count as modified though its
    // text, edits and history are unchanged.
    if (c.later == then::save_times_out && c.answer != pending_edits_action::cancel) {
        EXPECT_EQ(requests("PUT", store_path), stores_before + 1);
        EXPECT_EQ(on_store(), users) << "the service took the store whose answer never came";
        document_state not_stored = before;
        not_stored.modified = true;
        EXPECT_EQ(document_state(*doc), not_stored) << "what it shows counts as not stored";
    } else if (cancelled) {
        EXPECT_EQ(document_state(*doc), before) << "a Cancel changes nothing";
        EXPECT_EQ(on_store(), stored_before);
    } else {
        // Without a late edit no "!" was typed, so the store holds one of the two texts unchanged.
        std::string kept_text = c.answer == pending_edits_action::reject_all ? users : assistants;
        if (c.later == then::edit_arrives) {
            // Each answer settles the edit it was given about: the first the first line's, the second the second's.
            kept_text = c.answer == pending_edits_action::reject_all ? "teh first line\n"
                                                                     : "[Check grammar] teh first line\n";
            // Reject followed by Accept gives "teh first line" and then "[Fix] second line!";
            // Accept followed by Reject gives "[Check grammar] teh first line" and then "second
            // line!".
            kept_text += c.again == pending_edits_action::reject_all ? "second line!" : "[Fix] second line!";
        }
        EXPECT_EQ(on_store(), kept_text);
        if (stays_open) {
            EXPECT_FALSE(doc->has_pending_edits()) << "settled as answered";
            // Only the exit flow leaves an open document to look at after going on; what it shows
            // and what is stored must be the same text.
            EXPECT_EQ(penwise::string_to_utf8(doc->text_doc().plain_text()), on_store());
            EXPECT_FALSE(doc->is_modified()) << "what it shows is stored";
        }
    }
    // What remains are the flows that got an Accept or a Reject and were then cancelled. They must
    // show that this answer is forgotten.
    if (!cancelled || c.answer == pending_edits_action::cancel) {
        return;
    }

    switch (c.later) {
    case then::autosave_due:
        // The autosave that waited for the flow stores the text shown, a delay after it.
        queue.manual().advance(penwise::cloud_ai_text_document::autosave_delay);
        // The flow is over, so the autosave runs again and stores the text shown, with both the
        // pending edit and the user's "!" in it.
        ASSERT_TRUE(settle([&] { return !doc->is_modified(); }));
        EXPECT_EQ(on_store(), penwise::string_to_utf8(before.text));
        EXPECT_TRUE(doc->has_pending_edits());
        return;
    case then::save_times_out: {
        // The service answers again: the same close, with Accept All, stores what the tab shows.
        service.release_stalled();
        http.set_transfer_timeout(penwise::net::http_timeout_kind::standard, standard_timeout);
        ui.calls.clear();
        ui.pending_answers = {pending_edits_action::accept_all};
        run_flow();
        ASSERT_TRUE(settle([&] {
            return manager->open_documents().empty() != (c.flow == closing::exit) &&
                   (c.flow == closing::tab || outcome.has_value());
        }));
        EXPECT_EQ(ui.calls, strings{"confirm_pending " + name});
        // The service still held the user's text from the timed-out store. Had the document
        // counted as stored, Accept would have found nothing to save and the accepted edit would
        // be lost with the tab.
        EXPECT_EQ(on_store(), assistants) << "the accepted edit is stored";
        return;
    }
    default:
        break;
    }
    // The answer ended with its flow: a save now stores the text shown.
    if (c.where == kept::untitled) {
        // The dialog now gets a path, because an untitled document cannot be saved without one;
        // `on_store()` reads the same file.
        ui.save_paths = {path};
    }
    std::optional<bool> saved;
    manager->save(manager->selected_document(), [&](bool ok) { saved = ok; });
    ASSERT_TRUE(settle([&] { return saved.has_value(); }));
    EXPECT_EQ(saved, true);
    // After an earlier Reject the assistant's text must still be what is stored here, since a
    // plain save writes what is shown and settles no edits.
    EXPECT_EQ(on_store(), penwise::string_to_utf8(before.text));
    EXPECT_TRUE(doc->has_pending_edits());
}

using answer = penwise::pending_edits_action;

const char* answer_name(answer a)
{
    // A value other than the first two is named "cancel".
    return a == answer::accept_all ? "accept" : a == answer::reject_all ? "reject" : "cancel";
}

/// The rows of `later` for a kind of document in every flow, one per answer,
/// named "<flow>_<kind>_<answer>_<later>", with "_<again>" when an answer is
/// asked for again.
std::vector<pending_case> in_every_flow(kept where, const std::vector<answer>& answers, then later,
                                        const std::string& later_name, std::optional<answer> again = {})
{
    // The name of each flow is kept beside its value because it becomes part of the row's name.
    const std::pair<closing, const char*> flows[] = {
        {closing::tab, "tab"}, {closing::close_all, "close_all"}, {closing::exit, "exit"}};
    const char* kind = where == kept::in_the_cloud ? "cloud" : where == kept::in_a_file ? "file" : "untitled";
    std::vector<pending_case> rows;
    for (const auto& [flow, flow_name] : flows) {
        for (answer a : answers) {
            // For example "tab_file_accept_edit_arrives". The rows of a suite need distinct names,
            // and two sets of rows differ only in the second answer, so `again` is added:
            // "tab_file_accept_edit_arrives_accept" beside "tab_file_accept_edit_arrives_reject".
            std::string name = std::string(flow_name) + "_" + kind + "_" + answer_name(a) + "_" + later_name;
            if (again) {
                name += std::string("_") + answer_name(*again);
            }
            // Without a second answer the row gets Accept All, the same value as the default in
            // `pending_case`.
            rows.push_back({name, flow, where, a, later, again.value_or(answer::accept_all)});
        }
    }
    return rows;
}

std::vector<pending_case> pending_cases()
{
    // These rows are written out because not every combination is wanted; sets that apply to all
    // three flows are added below.
    std::vector<pending_case> rows{
        pending_case{"tab_cloud_accept", closing::tab, kept::in_the_cloud, answer::accept_all, then::goes_on},
        pending_case{"tab_cloud_reject", closing::tab, kept::in_the_cloud, answer::reject_all, then::goes_on},
        pending_case{"tab_cloud_cancel", closing::tab, kept::in_the_cloud, answer::cancel, then::goes_on},
        pending_case{"tab_file_accept", closing::tab, kept::in_a_file, answer::accept_all, then::goes_on},
        pending_case{"tab_file_reject", closing::tab, kept::in_a_file, answer::reject_all, then::goes_on},
        pending_case{"tab_file_cancel", closing::tab, kept::in_a_file, answer::cancel, then::goes_on},
        pending_case{"close_all_cloud_accept", closing::close_all, kept::in_the_cloud, answer::accept_all,
                     then::goes_on},
        pending_case{"close_all_cloud_reject", closing::close_all, kept::in_the_cloud, answer::reject_all,
                     then::goes_on},
        pending_case{"close_all_file_reject", closing::close_all, kept::in_a_file, answer::reject_all, then::goes_on},
        pending_case{"close_all_file_cancel", closing::close_all, kept::in_a_file, answer::cancel, then::goes_on},
        pending_case{"exit_cloud_accept", closing::exit, kept::in_the_cloud, answer::accept_all, then::goes_on},
        pending_case{"exit_cloud_reject", closing::exit, kept::in_the_cloud, answer::reject_all, then::goes_on},
        pending_case{"exit_cloud_cancel", closing::exit, kept::in_the_cloud, answer::cancel, then::goes_on},
        pending_case{"exit_file_accept", closing::exit, kept::in_a_file, answer::accept_all, then::goes_on},
        pending_case{"exit_file_reject", closing::exit, kept::in_a_file, answer::reject_all, then::goes_on},
        // A Cancel at a later question.
        pending_case{"tab_file_accept_unsaved_cancelled", closing::tab, kept::in_a_file, answer::accept_all,
                     then::cancel_unsaved},
        pending_case{"tab_file_reject_unsaved_cancelled", closing::tab, kept::in_a_file, answer::reject_all,
                     then::cancel_unsaved},
        pending_case{"close_all_file_accept_unsaved_cancelled", closing::close_all, kept::in_a_file,
                     answer::accept_all, then::cancel_unsaved},
        pending_case{"close_all_file_reject_unsaved_cancelled", closing::close_all, kept::in_a_file,
                     answer::reject_all, then::cancel_unsaved},
        pending_case{"exit_file_accept_unsaved_cancelled", closing::exit, kept::in_a_file, answer::accept_all,
                     then::cancel_unsaved},
        pending_case{"exit_file_reject_unsaved_cancelled", closing::exit, kept::in_a_file, answer::reject_all,
                     then::cancel_unsaved},
        pending_case{"tab_untitled_accept_path_cancelled", closing::tab, kept::untitled, answer::accept_all,
                     then::cancel_path},
        pending_case{"tab_untitled_reject_path_cancelled", closing::tab, kept::untitled, answer::reject_all,
                     then::cancel_path},
        pending_case{"close_all_untitled_accept_path_cancelled", closing::close_all, kept::untitled,
                     answer::accept_all, then::cancel_path},
        pending_case{"close_all_untitled_reject_path_cancelled", closing::close_all, kept::untitled,
                     answer::reject_all, then::cancel_path},
        pending_case{"exit_untitled_accept_path_cancelled", closing::exit, kept::untitled, answer::accept_all,
                     then::cancel_path},
        pending_case{"exit_untitled_reject_path_cancelled", closing::exit, kept::untitled, answer::reject_all,
                     then::cancel_path},
        pending_case{"tab_cloud_accept_save_fails", closing::tab, kept::in_the_cloud, answer::accept_all,
                     then::save_fails},
        pending_case{"tab_cloud_reject_save_fails", closing::tab, kept::in_the_cloud, answer::reject_all,
                     then::save_fails},
        pending_case{"close_all_cloud_accept_save_fails", closing::close_all, kept::in_the_cloud, answer::accept_all,
                     then::save_fails},
        pending_case{"close_all_cloud_reject_save_fails", closing::close_all, kept::in_the_cloud, answer::reject_all,
                     then::save_fails},
        pending_case{"exit_cloud_accept_save_fails", closing::exit, kept::in_the_cloud, answer::accept_all,
                     then::save_fails},
        pending_case{"exit_cloud_reject_save_fails", closing::exit, kept::in_the_cloud, answer::reject_all,
                     then::save_fails},
        pending_case{"tab_file_accept_save_fails", closing::tab, kept::in_a_file, answer::accept_all,
                     then::save_fails},
        pending_case{"tab_file_reject_save_fails", closing::tab, kept::in_a_file, answer::reject_all,
                     then::save_fails},
        pending_case{"close_all_file_accept_save_fails", closing::close_all, kept::in_a_file, answer::accept_all,
                     then::save_fails},
        pending_case{"close_all_file_reject_save_fails", closing::close_all, kept::in_a_file, answer::reject_all,
                     then::save_fails},
        pending_case{"exit_file_accept_save_fails", closing::exit, kept::in_a_file, answer::accept_all,
                     then::save_fails},
        pending_case{"exit_file_reject_save_fails", closing::exit, kept::in_a_file, answer::reject_all,
                     then::save_fails}};
    // Each set has one row per flow and answer: six for the autosave, three for the timeout, and
    // six, three, three and three for the late edits, 24 in all. The timeout set has only Reject,
    // because after Accept the cloud text would already match and no store would be sent.
    for (auto more : {
             // The autosave falls due while a later question is open.
             in_every_flow(kept::in_the_cloud, {answer::accept_all, answer::reject_all}, then::autosave_due,
                           "autosave_due"),
             // The store of the user's text times out, taken by the service all the same.
             in_every_flow(kept::in_the_cloud, {answer::reject_all}, then::save_times_out, "save_times_out"),
             // The assistant edits again while the unsaved-changes question is
             // open, or while the store of a cloud document runs; asked again,
             // the same answer or the other one.
             in_every_flow(kept::in_a_file, {answer::accept_all, answer::reject_all}, then::edit_arrives,
                           "edit_arrives", answer::accept_all),
             in_every_flow(kept::in_a_file, {answer::accept_all}, then::edit_arrives, "edit_arrives",
                           answer::reject_all),
             in_every_flow(kept::in_the_cloud, {answer::reject_all}, then::edit_arrives, "edit_arrives",
                           answer::accept_all),
             in_every_flow(kept::in_the_cloud, {answer::accept_all}, then::edit_arrives, "edit_arrives",
                           answer::reject_all),
         }) {
        rows.insert(rows.end(), more.begin(), more.end());
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(rest, pending_edits_on_close, testing::ValuesIn(pending_cases()), case_name{});


// Several documents with pending edits: one question each, in tab order, each
// with its document selected; a Cancel on a later one leaves the earlier
// answers unapplied; a document the assistant edits again after its answer is
// asked about again.
TEST_F(rest_fixture, the_exit_flow_asks_about_each_document_and_a_cancel_touches_none)
{
    sign_in();
    start();
    std::vector<penwise::ai_text_document*> docs;
    for (const wchar_t* name : {L"First", L"Second"}) {
        // Opened one after the other, so First is the first tab and entry 0 of the list, and
        // Second is the selected tab when the flow starts.
        docs.push_back(open(create(name, "text of " + penwise::string_to_utf8(name))));
        ASSERT_NE(docs.back(), nullptr);
        docs.back()->text_doc().selection.set_pos_and_anchor({0, 0}, {0, 4});
        docs.back()->text_agent().start_action(L"Fix");
    }
    ASSERT_TRUE(settle([&] { return docs[0]->has_pending_edits() && docs[1]->has_pending_edits(); }));
    // Connected after both documents were opened, so only selections made by the flow are logged.
    // Sharing one log with the questions shows that a document is selected before it is asked
    // about.
    manager->after_document_selected.connect([&] {
        ui.calls.push_back("selected " + penwise::string_to_utf8(manager->selected_document()->name()));
    });
    const strings asked{"selected First", "confirm_pending First", "selected Second", "confirm_pending Second"};

    // Reject for First and Cancel for Second: the Cancel must also undo the effect of the answer
    // given before it.
    ui.pending_answers = {penwise::pending_edits_action::reject_all, penwise::pending_edits_action::cancel};
    std::optional<bool> outcome;
    manager->save_all([&](bool ok) { outcome = ok; });
    ASSERT_TRUE(settle([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome, false);
    EXPECT_EQ(ui.calls, asked);
    EXPECT_EQ(docs[0]->text_doc().plain_text(), L"[Fix] text of First");
    EXPECT_TRUE(docs[0]->has_pending_edits()) << "Reject waits for the flow to go on";

    ui.calls.clear();
    ui.pending_answers = {penwise::pending_edits_action::reject_all, penwise::pending_edits_action::accept_all};
    outcome.reset();
    manager->save_all([&](bool ok) { outcome = ok; });
    ASSERT_TRUE(settle([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome, true);
    EXPECT_EQ(ui.calls, asked);
    // The outcome is reported after the stores are done, so both can be read at once: First with
    // its edit taken back, Second with it kept.
    EXPECT_EQ(stored(list->items()[0].get()), "text of First");
    EXPECT_EQ(stored(list->items()[1].get()), "[Fix] text of Second");

    // First answered with Reject All; its assistant edits again while the
    // question about Second is open.
    for (auto* doc : docs) {
        // The exit left both documents open. Second now reads "[Fix] text of Second", so columns 0
        // to 4 select "[Fix" and the action gives "[Fix] [Fix] text of Second".
        doc->text_doc().selection.set_pos_and_anchor({0, 0}, {0, 4});
        doc->text_agent().start_action(L"Fix");
    }
    ASSERT_TRUE(settle([&] { return docs[0]->has_pending_edits() && docs[1]->has_pending_edits(); }));
    ui.calls.clear();
    ui.pending_answers = {penwise::pending_edits_action::reject_all, penwise::pending_edits_action::accept_all,
                          penwise::pending_edits_action::accept_all};
    // First has been answered by then and Second has not, which is the moment when a new edit in
    // First must not fall under the old answer.
    ui.hold_answer_to = "confirm_pending Second";
    outcome.reset();
    manager->save_all([&](bool ok) { outcome = ok; });
    ASSERT_TRUE(settle([&] { return ui.holding(); }));
    // In "[Fix] text of First" the columns 14 to 19 hold "First", so the new edit lies apart from
    // the one already answered with Reject.
    docs[0]->text_doc().selection.set_pos_and_anchor({0, 14}, {0, 19});
    docs[0]->text_agent().start_action(L"Fix");
    ASSERT_TRUE(settle([&] { return docs[0]->text_doc().plain_text() == L"[Fix] text of [Fix] First"; }));
    ui.release_held();
    ASSERT_TRUE(settle([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome, true);
    EXPECT_EQ(ui.calls, (strings{"selected First", "confirm_pending First", "selected Second", "confirm_pending Second",
                                 "selected First", "confirm_pending First"}));
    EXPECT_FALSE(docs[0]->has_pending_edits());
    EXPECT_EQ(docs[0]->text_doc().plain_text(), L"text of [Fix] First");
    EXPECT_EQ(stored(list->items()[0].get()), "text of [Fix] First")
        << "the late edit accepted when asked again, the one rejected before still rejected";
    EXPECT_EQ(stored(list->items()[1].get()), "[Fix] [Fix] text of Second");
}

// A document whose bytes are not UTF-8, stored by another client: its load fails
// naming it, nothing is ever stored for it, and Download gives its bytes as stored.
TEST_F(rest_fixture, a_document_that_is_not_utf8_is_never_rewritten_and_downloads_unchanged)
{
    // The byte E9 opens a three-byte sequence in UTF-8, but a space follows it, so the text cannot
    // be decoded.
    const std::string latin = "caf\xe9 latin\n";
    sign_in();
    // Put straight into the service, past the client's own checks, and before `start()` so that
    // the first listing includes it.
    ASSERT_TRUE(service.add_document("ann@example.com", "Latin", latin));
    start();
    ASSERT_TRUE(settle([&] { return !list->loading() && list->items().size() == 1; }));
    penwise::cloud_document_list_item* item = list->items()[0].get();
    const std::string path = "/api/documents/" + penwise::string_to_utf8(item->id);

    // `open()` is not used because it waits for a load that succeeds, and this one has to fail.
    manager->open_cloud_document(item);
    auto* loadable = dynamic_cast<penwise::loadable_document*>(manager->selected_document());
    ASSERT_NE(loadable, nullptr);
    std::optional<std::wstring> message;
    loadable->load_failed.connect([&](const std::wstring& m) { message = m; });
    ASSERT_TRUE(settle([&] { return message.has_value(); }));
    EXPECT_EQ(*message, L"Failed to load document content: Can't open document \"Latin\": it is not UTF-8 text");

    // Neither the autosave delay nor a save of the tab stores anything.
    queue.manual().advance(penwise::cloud_ai_text_document::autosave_delay * 2);
    std::optional<bool> saved;
    manager->save(loadable, [&](bool ok) { saved = ok; });
    ASSERT_TRUE(settle([&] { return saved.has_value(); }));
    // The save has to report failure: there is no text to store, and a success would suggest that
    // the tab had been written.
    EXPECT_EQ(saved, false);
    EXPECT_FALSE(loadable->is_modified());

    manager->download_cloud_document(item);
    ASSERT_TRUE(settle([&] { return !ui.calls.empty() && ui.calls.back().starts_with("save_content Latin:"); }));
    EXPECT_EQ(ui.saved_content, latin);
    EXPECT_EQ(stored(item), latin);
    EXPECT_EQ(requests("PUT", path), 0u);
    EXPECT_EQ(requests("PATCH", path), 0u) << "no chat is linked to it";
    EXPECT_EQ(requests("POST", "/api/chat"), 0u) << "no chat is made for it";
}

// A file that is not UTF-8 text is refused before anything is sent; a UTF-8 one
// goes up byte for byte.
TEST_F(rest_fixture, an_upload_of_a_file_that_is_not_utf8_sends_nothing)
{
    // The text has a byte order mark, a two-byte character, a CRLF and a four-byte character,
    // which a decoding and encoding again could change. The literal is split after the mark
    // because the "caf" that follows would be read as more hexadecimal digits of the last escape.
    const std::string utf8 = "\xEF\xBB\xBF" "caf\xc3\xa9\r\n\xF0\x9F\x98\x80";
    sign_in();
    start();
    ASSERT_TRUE(settle([&] { return !list->loading(); }));
    ui.uploads.push_back({L"latin.txt", bytes_of("caf\xe9\n")});
    ui.uploads.push_back({L"plain.txt", bytes_of(utf8)});
    ui.uploads_at_once = true;

    manager->upload_cloud_document();
    // Checked without a wait: the refusal comes within the call itself, before a request could
    // have been made.
    EXPECT_EQ(ui.calls, (strings{"select_upload", "create_error \"latin.txt\" is not UTF-8 text"}));
    manager->upload_cloud_document();
    ASSERT_TRUE(settle([&] { return list->items().size() == 1; }));
    EXPECT_EQ(requests("POST", "/api/documents"), 1u) << "only the UTF-8 file was sent";
    EXPECT_EQ(list->items()[0]->name, L"plain.txt");
    EXPECT_EQ(stored(list->items()[0].get()), utf8);
}

// A text action still running when its document closes: its answer lands nowhere.
TEST_F(rest_fixture, a_text_action_answered_after_the_close_changes_nothing)
{
    penwise::cloud_document_list_item* item = nullptr;
    auto* doc = open_new_notes(item);
    ASSERT_NE(doc, nullptr);
    // Holds the assistant's answer back, so the action is still under way when the tab closes.
    service.stall("POST", "/api/ai/ask");
    doc->text_doc().selection.set_pos_and_anchor({0, 0}, {0, 4});
    doc->text_agent().start_action(L"Fix");
    ASSERT_TRUE(settle([&] { return service.stalled_count() == 1; }));
    // No edit is pending and nothing was typed, so the close is complete when the call returns.
    // `doc` must not be used after it.
    manager->close_document(manager->selected_document(), false);
    EXPECT_TRUE(manager->open_documents().empty()) << "nothing pending yet: no question";

    service.release_stalled();
    // Lets the late answer arrive and its queued work run; only then do the checks below mean
    // anything.
    process_pending_events();
    queue.manual().run_all();
    EXPECT_TRUE(ui.calls.empty());
    EXPECT_EQ(stored(item), "base");
    EXPECT_EQ(requests("PUT", "/api/documents/" + penwise::string_to_utf8(item->id)), 0u);
}

// A cloud document: the user's line, a text action over all of it through the
// service, words typed before and after its answer, the action again over all
// of it, the autosave storing the assistant's text: the tab's close asks once
// about the one edit left, Reject All stores the user's line with the typed
// words, and the document opened again holds it without a pending edit.
TEST_F(rest_fixture, reject_all_at_the_close_after_a_second_action_over_a_pending_one_stores_the_users_text)
{
    sign_in();
    start();
    penwise::cloud_document_list_item* item = create(L"Notes", "teh cat sat");
    ASSERT_NE(item, nullptr);
    penwise::ai_text_document* doc = open(item);
    ASSERT_NE(doc, nullptr);
    // Refers into the open document, so it ends with the tab; after the reopening the text is
    // reached through `doc` again.
    penwise::text::text_document& text = doc->text_doc();
    const auto improve_all = [&] {
        const std::wstring before = text.plain_text();
        text.controller.select_text_impl({0, 0}, text.model.end_position());
        doc->text_agent().start_action(L"Improve");
        // Waits for a changed text as well as a pending edit, because on the second run an edit is
        // pending from the start and that test alone would pass before the answer came.
        ASSERT_TRUE(settle([&] { return text.plain_text() != before && doc->has_pending_edits(); }));
    };
    // An ASSERT inside the lambda leaves only the lambda, so the wrapper is needed to stop the
    // whole test.
    ASSERT_NO_FATAL_FAILURE(improve_all());
    EXPECT_EQ(text.plain_text(), L"[Improve] teh cat sat");
    // The words go in at the two ends, outside the pending edit: " today" after it, then "Oh, "
    // before it. They are the user's own and must outlive a Reject.
    text.controller.select_text_impl(text.model.end_position(), text.model.end_position());
    text.controller.insert_chars(std::wstring(L" today"));
    text.controller.select_text_impl({0, 0}, {0, 0});
    text.controller.insert_chars(std::wstring(L"Oh, "));
    ASSERT_NO_FATAL_FAILURE(improve_all());
    EXPECT_EQ(text.plain_text(), L"[Improve] Oh, [Improve] teh cat sat today");
    queue.manual().advance(penwise::cloud_ai_text_document::autosave_delay);
    ASSERT_TRUE(settle([&] { return !doc->is_modified(); }));
    // The autosave stored the text with both prefixes, so the Reject below has to store again and
    // cannot rely on the document being unmodified.
    ASSERT_EQ(stored(item), "[Improve] Oh, [Improve] teh cat sat today");

    ui.calls.clear();
    // A single answer is enough: the second action covered the whole text, so its edit took in the
    // first one.
    ui.pending_answers = {penwise::pending_edits_action::reject_all};
    manager->close_document(manager->selected_document(), false);
    ASSERT_TRUE(settle([&] { return manager->open_documents().empty(); }));
    EXPECT_EQ(ui.calls, (strings{"confirm_pending Notes"}));
    // Both prefixes are gone and both typed pieces are kept. Going back to the text before the
    // first action would give "teh cat sat", and undoing only the second would leave one
    // "[Improve]" inside.
    EXPECT_EQ(stored(item), "Oh, teh cat sat today");

    doc = open(item);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->text_doc().plain_text(), L"Oh, teh cat sat today");
    EXPECT_FALSE(doc->has_pending_edits());
}

} // namespace
