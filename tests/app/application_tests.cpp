// The application session: start, text action sync with the default upload,
// the session's objects, the OpenAI settings, and sign-out after save-all.
// Runs on a manual event queue with the fake backend, and over real HTTP
// against the stand-in service for the failures the fake cannot produce.
#include "../acc/scripted_account_views.hpp"
#include "case_name.hpp"
#include "cloud_stand_in.hpp"
#include "manual_event_queue.hpp"
#include "penwise/app/application.hpp"
#include "penwise/app/text_action_list.hpp"
#include "penwise/core/memory_secret_storage.hpp"
#include "penwise/core/string_converter.hpp"
#include "penwise/documents/ai_text_document.hpp"
#include "penwise/documents/cloud_ai_text_document.hpp"
#include "penwise/documents/cloud_document_list.hpp"
#include "penwise/documents/document.hpp"
#include "penwise/documents/document_manager_ui.hpp"
#include "penwise/documents/loadable_cloud_ai_text_document.hpp"
#include "penwise/documents/multi_document_manager.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/http/qt_http_client_impl.hpp"
#include "penwise/net/fake_cloud_client.hpp"
#include "penwise/net/http_cloud_client.hpp"
#include "penwise/ui/qt_settings_storage.hpp"
#include "temp_settings.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <deque>
#include <ostream>
#include <string>
#include <vector>

namespace {

using penwise::application;
using penwise::close_action;
using penwise::text_action_info;
using penwise::async::async_result;
using penwise::async::operation_handle;
using penwise::test::manual_event_queue_impl;
using penwise::test::view_log;
using entries = std::vector<std::string>;

/// What a sign-out that goes through logs after its questions.
const entries sign_out_entries{"clear_session", "logout+", "logout.delete_later", "login+"};

std::string utf8(const std::wstring& text) { return penwise::string_to_utf8(text); }
std::wstring wide(const std::string& text) { return penwise::string_from_utf8(text); }

/// Dialogs of the document managers: only the exit question and the question
/// about pending assistant edits are answered, from queues, on a later turn;
/// everything else is recorded.
class session_ui : public penwise::document_manager_ui {
public:
    session_ui(penwise::async::event_queue& queue, view_log& log) : queue_(queue), log_(log) {}

    // Answers are used from the front, one per question. With none left, the question is logged
    // and stays open, as if the user had not reacted.
    std::deque<close_action> exit_answers;
    std::deque<penwise::pending_edits_action> pending_answers;

    void show_create_document_error(const std::wstring& e) override { log_.add("create_error " + utf8(e)); }
    void show_open_file_error(const std::wstring& e) override { log_.add("open_error " + utf8(e)); }
    void show_load_document_error(const std::wstring& e) override { log_.add("load_error " + utf8(e)); }
    void confirm_remove_document(const std::wstring&, std::function<void(bool)>) override { log_.add("confirm_remove"); }
    void show_cloud_document_new_dialog(penwise::document_manager&) override { log_.add("new_dialog"); }
    void show_cloud_document_rename_dialog(penwise::cloud_document_list&,
                                           const penwise::cloud_document_list_item*) override
    {
        log_.add("rename_dialog");
    }
    void select_upload_document(std::function<void(std::wstring, std::vector<std::byte>)>) override
    {
        log_.add("select_upload");
    }
    void save_document_content(const std::wstring&, const std::vector<std::byte>&) override { log_.add("download"); }
    void confirm_close_document(const std::wstring&, std::function<void(close_action)>) override
    {
        log_.add("confirm_close");
    }
    void pick_save_as_path(const std::wstring&, std::function<void(std::filesystem::path)> callback) override
    {
        log_.add("pick_path");
        // Calls back at once, within the same call, with an empty path.
        callback({});
    }
    void confirm_overwrite_changed_file(const std::wstring&, std::function<void(bool)>) override
    {
        log_.add("confirm_overwrite");
    }
    void show_save_error(const std::wstring& e) override { log_.add("save_error " + utf8(e)); }
    void confirm_discard_unsaved(const std::wstring&, const std::wstring& e, std::function<void(bool)>) override
    {
        log_.add("confirm_discard " + utf8(e));
    }
    void confirm_save_all_on_exit(int count, std::function<void(close_action)> callback) override
    {
        log_.add("save_all_question " + std::to_string(count));
        answer(exit_answers, std::move(callback));
    }
    void confirm_pending_edits(const std::wstring& name,
                               std::function<void(penwise::pending_edits_action)> callback) override
    {
        log_.add("pending_edits_question " + utf8(name));
        answer(pending_answers, std::move(callback));
    }

private:
    // Shared by both answered questions; T is the action type of the question.
    template <class T>
    void answer(std::deque<T>& answers, std::function<void(T)> callback)
    {
        if (answers.empty()) {
            return;
        }
        // Copied before pop_front destroys the element, and then captured by value, since the
        // callback runs after this function has returned.
        const T value = answers.front();
        answers.pop_front();
        // The handle is stored in a member so that the posted answer is not tied to the scope of
        // this call.
        answers_.push_back(queue_.post_action([callback, value] { callback(value); }));
    }

    penwise::async::event_queue& queue_;
    view_log& log_;
    std::vector<operation_handle> answers_;
};

/// A local file document whose saves succeed on a later turn.
class memo_document : public penwise::file_document {
public:
    memo_document(penwise::async::event_queue& queue, view_log& log)
        : penwise::file_document("/tmp/memo.txt", L"memo.txt"), queue_(queue), log_(log)
    {
    }

    // Starts as true so that a newly added memo counts as unsaved work and brings up the exit
    // question.
    bool modified = true;

    [[nodiscard]] bool is_modified() const override { return modified; }
    // Goes through save_file with the document's own path, so both ways of saving leave the same
    // log entry.
    operation_handle save(const save_callback& callback) override { return save_file(path, callback); }
    operation_handle save_file(const std::filesystem::path&, const save_callback& callback) override
    {
        // The entry and the flag change at once, while success is reported on a later turn. Code
        // that waits for a save therefore has to wait for the callback.
        log_.add("memo saved");
        modified = false;
        return queue_.post_action([callback] {
            // A caller may pass an empty callback, and calling an empty std::function would throw.
            if (callback) {
                callback(async_result<bool>::success(true));
            }
        });
    }

private:
    penwise::async::event_queue& queue_;
    view_log& log_;
};

// An application with scripted dialogs, a replaceable cloud client and a log. The session logic
// stays that of the base class: overrides that log a step then call the base, so the log shows the
// order in which the base takes its steps.
class test_application : public application {
public:
    // The queue is moved into the base, which owns it from then on; manual is a typed reference to
    // that same object. The cast holds because the parameter accepts no other queue type, and
    // this-> is needed because the parameter hides the method.
    test_application(std::unique_ptr<manual_event_queue_impl> backend, penwise::settings_storage& settings,
                     view_log& log, std::filesystem::path data)
        : application(std::move(backend), std::make_unique<penwise::net::qt_http_client_impl>()),
          manual(static_cast<manual_event_queue_impl&>(this->backend())), settings_(settings), log_(log),
          data_(std::move(data)), views(log), doc_ui(*this, log)
    {
    }

    // Ends the session while the members of this class still exist, since the base destructor runs
    // after they are gone. The qualified call skips the override and so adds no log entry.
    ~test_application() override { application::clear_session(); }

    manual_event_queue_impl& manual;
    penwise::application_config cfg;
    // Null after construction; a fixture has to set it before anything calls cloud_client, which
    // dereferences it.
    std::unique_ptr<penwise::net::cloud_client> cloud;
    penwise::memory_secret_storage secrets{*this};

    void complete_login(std::function<void()> done) override
    {
        // Two entries frame the base call: this one on entry, "login_done" when the base reports
        // that it has finished. Whatever happens in between shows up between them in the log.
        log_.add("complete_login");
        application::complete_login([this, done] {
            log_.add("login_done");
            done();
        });
    }
    void complete_start() override
    {
        // Records how many actions exist at this very moment, which lets tests prove that the
        // defaults were in place before work starts. The action list must exist by now.
        log_.add("complete_start with " + std::to_string(text_actions()->actions().size()) + " actions");
        application::complete_start();
    }
    void clear_session() override
    {
        log_.add("clear_session");
        application::clear_session();
    }
    penwise::net::cloud_client& cloud_client() override { return *cloud; }
    penwise::settings_storage& sett_storage() override { return settings_; }
    penwise::acc::loading_dialog* create_loading_dialog() override { return views.make_loading(); }
    penwise::acc::login_dialog* create_login_dialog() override { return views.make_login(); }
    penwise::acc::email_verification_dialog* create_email_verification_dialog() override
    {
        return views.make_verification();
    }
    penwise::acc::logout_dialog* create_logout_dialog() override { return views.make_logout(); }
    void display_error(const std::wstring& title, const std::wstring& text) override
    {
        log_.add("error:" + utf8(title) + "|" + utf8(text));
    }
    void display_info(const std::wstring& title, const std::wstring& text) override
    {
        log_.add("info:" + utf8(title) + "|" + utf8(text));
    }
    penwise::secret_storage& secret_store() override { return secrets; }
    penwise::application_config& config() override { return cfg; }
    std::vector<text_action_info> default_action_infos() override
    {
        // Two defaults, against three actions in the fake account, so the count alone tells which
        // set a session got. They also differ in shortcut and flag.
        return {text_action_info{L"Default One", L"one", std::nullopt, L"", true},
                text_action_info{L"Default Two", L"two", std::nullopt, L"Ctrl+2", false}};
    }
    [[nodiscard]] std::filesystem::path documents_storage_path() const override { return data_; }
    std::unique_ptr<penwise::document_manager> create_document_manager() override
    {
        // Dereferences documents(), so a session must have been started. The function for list
        // items returns null; tests that need a document hand one to add_document themselves.
        return std::make_unique<penwise::multi_document_manager>(
            *documents(), *this, doc_ui, settings_, [](penwise::cloud_document_list_item*) { return nullptr; });
    }

private:
    penwise::settings_storage& settings_;
    view_log& log_;
    std::filesystem::path data_;

public:
    // Declared after the references above, and destroyed before them and before the base, which
    // doc_ui uses as its event queue.
    penwise::test::scripted_account_views views;
    session_ui doc_ui;
};

// The order of members matters: the application is built last because it refers to the settings,
// the log and the data directory, and for the same reason it is destroyed first.
struct app_fixture : testing::Test {
    penwise::test::temporary_settings_location location;
    penwise::ui::qt_settings_storage settings;
    QTemporaryDir data;
    view_log log;
    std::unique_ptr<test_application> app = std::make_unique<test_application>(
        std::make_unique<manual_event_queue_impl>(), settings, log, data.path().toStdString());

    // The .invalid domain is reserved and does not resolve, so a request that got past the fake
    // could not reach a real server.
    app_fixture() { app->cfg.set_server_url(L"https://cloud.example.invalid"); }

    // Queued work moves only when somebody runs the manual queue, so it is run before every check
    // of the condition. The result says whether the condition was met.
    bool settle(const std::function<bool()>& condition)
    {
        return penwise::test::wait_until([&] {
            app->manual.run_all();
            return condition();
        });
    }
    // Looks for a whole entry at or after position from. Passing the log's earlier size keeps an
    // old entry with the same text from ending the wait too soon.
    bool settle_on(const std::string& entry, std::size_t from = 0)
    {
        return settle([&] {
            const auto later = log.since(from);
            return std::find(later.begin(), later.end(), entry) != later.end();
        });
    }
    // For cases with no condition to wait for, such as checking that nothing more happens. Several
    // rounds are run because queued work can cause Qt events and these can queue work again.
    void drain()
    {
        for (int i = 0; i < 3; ++i) {
            app->manual.run_all();
            penwise::test::process_pending_events();
        }
    }
    [[nodiscard]] std::vector<std::wstring> action_names() const
    {
        std::vector<std::wstring> names;
        for (const auto& a : app->text_actions()->actions()) {
            names.push_back(a->name());
        }
        return names;
    }
};

struct fake_app_test : app_fixture {
    // Points into the client owned by app->cloud, so it is valid as long as that client is not
    // replaced.
    penwise::net::fake_cloud_client* fake = nullptr;

    fake_app_test()
    {
        // The fake needs the application as a constructor argument, which is why the client is set
        // afterwards and not passed to the application.
        auto cloud = std::make_unique<penwise::net::fake_cloud_client>(*app);
        fake = cloud.get();
        app->cloud = std::move(cloud);
    }

    /// Starts the session and waits for its work to begin.
    void start_session()
    {
        app->start();
        // A failing ASSERT leaves just this helper, not the test that called it; callers run on.
        ASSERT_TRUE(settle_on("login_done"));
    }
    /// Signs out, waits for the sign-in dialog when the sign-out is to go
    /// through, and runs what is left; the log's size before.
    std::size_t sign_out(bool goes_through)
    {
        // Taken before logout so that since(mark) yields what the sign-out logged and nothing from
        // the start.
        const std::size_t mark = log.entries.size();
        app->logout();
        // A cancelled sign-out leaves no entry to wait for, so in that case draining has to be
        // enough.
        if (goes_through) {
            EXPECT_TRUE(settle_on("login+", mark));
        }
        drain();
        return mark;
    }
    /// Starts the session with its document manager; null when that failed.
    penwise::multi_document_manager* start_documents()
    {
        start_session();
        app->init_document_manager();
        // The cast also gives null when no manager was made, so callers check one pointer for both
        // failures.
        return dynamic_cast<penwise::multi_document_manager*>(app->doc_manager());
    }
};

TEST_F(fake_app_test, StartReachesTheSessionWithTheAccountsOwnActions)
{
    start_session();
    // Compared as a whole, so an additional dialog or a changed order fails too. The three actions
    // are the account's own: the defaults are not added to them.
    EXPECT_EQ(log.entries, (entries{"loading+", "loading.delete_later", "complete_login",
                                    "complete_start with 3 actions", "login_done"}));
    EXPECT_EQ(fake->url(), L"https://cloud.example.invalid");
    EXPECT_EQ(action_names(), (std::vector<std::wstring>{L"Check Grammar", L"Improve Text", L"Enrich Text"}));
    EXPECT_NE(app->documents(), nullptr);
    EXPECT_EQ(app->doc_manager(), nullptr) << "the UI application makes it";

    app->init_document_manager();
    EXPECT_NE(app->doc_manager(), nullptr);
}

TEST_F(fake_app_test, EmptyAccountGetsTheDefaultsBeforeWorkStarts)
{
    // An empty batch replaces the account's actions with none. The queue is run before the start
    // so that the session finds the account already empty.
    operation_handle emptied = fake->update_actions_batch({}, [](const auto&) {});
    app->manual.run_all();
    start_session();
    EXPECT_TRUE(log.contains("complete_start with 2 actions"));
    EXPECT_EQ(action_names(), (std::vector<std::wstring>{L"Default One", L"Default Two"}));
    std::vector<penwise::net::cloud_client::user_action> served;
    // Asks the service itself, since the list in the application could show the defaults without
    // their having been uploaded.
    operation_handle list = fake->list_actions([&](const auto& r) { served = *r.value; });
    app->manual.run_all();
    ASSERT_EQ(served.size(), 2U);
    EXPECT_EQ(served[1].data.value("shortcut", ""), "Ctrl+2");
}

TEST_F(fake_app_test, OpenAiSettingsOnlyWhenSwitchedOn)
{
    EXPECT_FALSE(app->openai_cfg().has_value());
    app->cfg.set_openai_enabled(true);
    app->cfg.set_openai_key(L"sk-test");
    app->cfg.set_openai_model(L"model-x");
    const auto cfg = app->openai_cfg();
    ASSERT_TRUE(cfg.has_value());
    // The application serves as its own HTTP client. The cast picks the base-class address, which
    // may differ from the address of the whole object.
    EXPECT_EQ(&cfg->http_client(), static_cast<penwise::net::http_client*>(app.get()));
    EXPECT_EQ(cfg->key(), L"sk-test");
    EXPECT_EQ(cfg->model(), L"model-x");
    // The qualified call bypasses the override, which returns the temporary directory, and checks
    // the base's answer.
    EXPECT_TRUE(app->application::documents_storage_path().empty());
}

TEST_F(fake_app_test, SignOutTearsTheSessionDownAndTheNextSignInBuildsItAgain)
{
    start_session();
    app->init_document_manager();
    std::size_t mark = log.entries.size();
    app->logout();
    ASSERT_TRUE(settle_on("login+", mark));
    EXPECT_EQ(log.since(mark), sign_out_entries)
        << "nothing modified: no question";
    EXPECT_EQ(app->doc_manager(), nullptr);
    EXPECT_EQ(app->documents(), nullptr);
    EXPECT_EQ(app->text_actions(), nullptr);

    // The log already holds "login_done" from the first sign-in; without a new mark the wait below
    // would end at once.
    mark = log.entries.size();
    app->views.login()->login_requested(L"demo@example.com", L"pw");
    ASSERT_TRUE(settle_on("login_done", mark));
    EXPECT_NE(app->documents(), nullptr);
    EXPECT_EQ(app->text_actions()->actions().size(), 3U);
}

// One answer to the exit question and what has to follow from it; the two flags decide which
// entries the test expects.
struct sign_out_row {
    const char* name;
    close_action answer;
    bool saved;
    bool signed_out;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in messages instead
// of its raw bytes.
void PrintTo(const sign_out_row& row, std::ostream* out) { *out << row.name; }

struct sign_out_with_unsaved_work : fake_app_test, testing::WithParamInterface<sign_out_row> {};

TEST_P(sign_out_with_unsaved_work, RunsSaveAllFirst)
{
    const sign_out_row& row = GetParam();
    auto* manager = start_documents();
    ASSERT_NE(manager, nullptr);
    manager->add_document([this] { return std::make_unique<memo_document>(*app, log); });
    // Queued before signing out, because the dialog takes its answer at the moment the question is
    // asked.
    app->doc_ui.exit_answers.push_back(row.answer);

    const std::size_t mark = sign_out(row.signed_out);

    // The order is part of the check: "memo saved" has to come before "clear_session", or the
    // document would be torn down unsaved. For the cancel row the question remains the sole entry.
    entries expected{"save_all_question 1"};
    if (row.saved) {
        expected.push_back("memo saved");
    }
    if (row.signed_out) {
        expected.insert(expected.end(), sign_out_entries.begin(), sign_out_entries.end());
    }
    EXPECT_EQ(log.since(mark), expected);
    // The manager exists exactly when the sign-out was called off.
    EXPECT_EQ(app->doc_manager() != nullptr, !row.signed_out);
    EXPECT_EQ(app->user_email_.empty(), row.signed_out);
}

const sign_out_row sign_out_rows[] = {
    {"save_all", close_action::save, true, true},
    {"discard", close_action::discard, false, true},
    {"cancel_keeps_the_session", close_action::cancel, false, false},
};

INSTANTIATE_TEST_SUITE_P(app, sign_out_with_unsaved_work, testing::ValuesIn(sign_out_rows),
                         penwise::test::case_name{});

// A cloud document whose assistant edits await Accept or Reject after its
// autosave stored them: sign-out asks first; Reject stores the user's text,
// Accept keeps the assistant's, Cancel keeps the session. With a modified local
// file open too, a Cancel of the unsaved-changes question that follows keeps
// the session and leaves the edits pending, the text and what is stored as
// they were, whatever the first answer was.
struct sign_out_pending_row {
    const char* name;
    penwise::pending_edits_action answer;
    // Opens a modified memo as well and cancels the second question, the one about unsaved
    // changes.
    bool later_cancel;
    // Which text the service must hold at the end: the user's if true, the assistant's if false.
    // Of the five rows just the completed reject has true.
    bool users_text_stored;
    bool signed_out;
};

void PrintTo(const sign_out_pending_row& row, std::ostream* out) { *out << row.name; }

struct sign_out_with_pending_edits : fake_app_test, testing::WithParamInterface<sign_out_pending_row> {
    /// The text the fake service holds for the document.
    std::string stored(std::int32_t id)
    {
        std::string content;
        operation_handle load = fake->load_document(id, [&](const async_result<std::vector<std::byte>>& r) {
            // The marker makes a failed load differ from an empty document.
            content = r.value ? std::string(reinterpret_cast<const char*>(r.value->data()), r.value->size())
                              : "<error>";
        });
        // The load completes on the queue; the handle and the local content are still in scope
        // while it runs.
        app->manual.run_all();
        return content;
    }
};

TEST_P(sign_out_with_pending_edits, AsksFirstAndStoresWhatTheAnswerKeeps)
{
    const sign_out_pending_row& row = GetParam();
    auto* manager = start_documents();
    ASSERT_NE(manager, nullptr);
    penwise::cloud_document_list_item* item = app->documents()->items().at(0).get();
    const std::int32_t id = std::stoi(item->id);
    const std::string name = utf8(item->name); // the item goes with the session
    manager->add_document([&] {
        return std::make_unique<penwise::loadable_cloud_ai_text_document>(*fake, *app, *app->documents(), item,
                                                                         std::nullopt);
    });
    auto* loadable = dynamic_cast<penwise::loadable_document*>(manager->selected_document());
    // The wrapper exists at once, but its inner document is null until the content has loaded.
    ASSERT_TRUE(settle([&] { return loadable->document() != nullptr; }));
    auto* doc = dynamic_cast<penwise::ai_text_document*>(loadable->document());
    ASSERT_NE(doc, nullptr);
    // Read before the assistant touches the text, as the reference for a reject.
    const std::string users = stored(id);
    // Selects the whole first line, from column 0 to its length, for the action to work on.
    doc->text_doc().selection.set_pos_and_anchor({0, 0}, {0, doc->text_doc().model.line_length(0)});
    doc->text_agent().start_action(L"Check grammar");
    ASSERT_TRUE(settle([&] { return doc->has_pending_edits(); }));
    // Autosave waits on the manual clock, so time has to be moved forward by hand. The wait that
    // follows ends when the document no longer counts as modified.
    app->manual.advance(penwise::cloud_ai_text_document::autosave_delay);
    ASSERT_TRUE(settle([&] { return !doc->is_modified(); }));
    const std::string assistants = stored(id);
    // Without this difference the comparison at the end could not tell accept from reject.
    ASSERT_NE(assistants, users);
    // Added after the assistant's edits are stored, so the memo is the sole modified document and
    // the second question counts 1.
    if (row.later_cancel) {
        manager->add_document([this] { return std::make_unique<memo_document>(*app, log); });
        app->doc_ui.exit_answers.push_back(close_action::cancel);
    }
    // Text and undo depth are noted before the questions, to show that a late cancel takes back or
    // applies nothing.
    const std::wstring text = doc->text_doc().plain_text();
    const std::size_t undo_steps = doc->text_doc().history.undo_list().size();

    app->doc_ui.pending_answers.push_back(row.answer);
    const std::size_t mark = sign_out(row.signed_out);

    entries expected{"pending_edits_question " + name};
    if (row.later_cancel) {
        expected.push_back("save_all_question 1");
    }
    if (row.signed_out) {
        expected.insert(expected.end(), sign_out_entries.begin(), sign_out_entries.end());
    }
    EXPECT_EQ(log.since(mark), expected);
    EXPECT_EQ(app->doc_manager() != nullptr, !row.signed_out);
    // Read through the fake, which is not part of the session and can still be asked after a
    // sign-out.
    EXPECT_EQ(stored(id), row.users_text_stored ? users : assistants);
    // doc belongs to the manager and is gone after a completed sign-out, so it may be touched here
    // alone.
    if (!row.signed_out) {
        EXPECT_TRUE(doc->has_pending_edits());
        EXPECT_EQ(doc->text_doc().plain_text(), text);
        EXPECT_EQ(doc->text_doc().history.undo_list().size(), undo_steps);
        EXPECT_FALSE(doc->is_modified());
    }
}

// The last two rows repeat the first two answers but cancel the second question: reject_all then
// expects the assistant's text still stored, where the plain reject_all row expects the user's.
const sign_out_pending_row sign_out_pending_rows[] = {
    {"accept_all", penwise::pending_edits_action::accept_all, false, false, true},
    {"reject_all", penwise::pending_edits_action::reject_all, false, true, true},
    {"cancel_keeps_the_session", penwise::pending_edits_action::cancel, false, false, false},
    {"accept_all_then_cancel", penwise::pending_edits_action::accept_all, true, false, false},
    {"reject_all_then_cancel", penwise::pending_edits_action::reject_all, true, false, false},
};

INSTANTIATE_TEST_SUITE_P(app, sign_out_with_pending_edits, testing::ValuesIn(sign_out_pending_rows),
                         penwise::test::case_name{});

TEST_F(fake_app_test, CancelledSignOutCanBeRepeated)
{
    auto* manager = start_documents();
    manager->add_document([this] { return std::make_unique<memo_document>(*app, log); });
    // The first sign-out takes cancel, the second discard.
    app->doc_ui.exit_answers = {close_action::cancel, close_action::discard};
    app->logout();
    drain();
    EXPECT_FALSE(log.contains("clear_session"));
    app->logout();
    ASSERT_TRUE(settle_on("login+"));
    // Counts both attempts: the second sign-out has to ask again rather than reuse the earlier
    // answer or stay blocked by it.
    EXPECT_EQ(log.count("save_all_question 1"), 2U);
}

// ---- stand-in service ----

struct rest_app_test : app_fixture {
    // A member of the derived fixture, so it is destroyed before the application in the base.
    penwise::test::cloud_stand_in service;

    rest_app_test()
    {
        app->cfg.set_server_url(wide(service.base_url()));
        app->cloud = std::make_unique<penwise::net::http_cloud_client>(*app);
        // The user name in the settings and the key in the secret storage stand for an earlier
        // sign-in; the tests reach "login_done" without using a login dialog.
        const std::string key = service.add_user("ann@example.com", "pw-1", "Ann");
        settings.write_wstring("user", L"ann@example.com");
        operation_handle stored = app->secrets.write("api_key", wide(key), {});
    }
    ~rest_app_test() override
    {
        // Held replies are let go first, then the session ends and the remaining work runs out,
        // all while the service still exists. The application's destructor clears the session once
        // more, so clearing has to bear repetition.
        service.release_stalled();
        app->clear_session();
        drain();
    }
};

TEST_F(rest_app_test, FailedSyncStartsTheSessionAndLeavesTheAccountsActionsAlone)
{
    // A fresh settings file: nothing cached, so the list is empty after the failure.
    app->cloud->set_url(wide(service.base_url()));
    // The session has not started, so the test gives the client its user and key itself in order
    // to seed the account.
    app->cloud->set_user(L"ann@example.com");
    app->cloud->set_api_key(wide(service.api_key("ann@example.com")));
    operation_handle seeded = app->cloud->update_actions_batch(
        {{0, L"Mine", L"my prompt", nlohmann::json::object()}}, [](const auto&) {});
    ASSERT_TRUE(settle([&] { return service.requests().size() == 1; }));
    // Drops the seeding upload, which is a write to the actions and would fail the check further
    // down.
    service.clear_requests();

    // A failed listing must not be taken for an empty account, or the defaults would overwrite
    // what the user has.
    service.inject("GET", "/api/actions", penwise::test::cloud_reply{500, R"({"message":"down"})"});
    app->start();
    ASSERT_TRUE(settle_on("login_done"));
    EXPECT_TRUE(log.contains("complete_start with 0 actions"));
    EXPECT_NE(app->documents(), nullptr);
    EXPECT_TRUE(app->text_actions()->actions().empty());
    // Reads are allowed; any other method on an actions path would be a write to the account.
    for (const auto& request : service.requests()) {
        EXPECT_FALSE(request.path.find("/actions") != std::string::npos && request.method != "GET")
            << request.method << " " << request.path;
    }

    std::vector<penwise::net::cloud_client::user_action> held;
    // On failure held stays empty and the wait below fails, instead of an empty optional being
    // dereferenced.
    operation_handle listed = app->cloud->list_actions([&](const auto& r) { held = r.value.value_or(held); });
    ASSERT_TRUE(settle([&] { return !held.empty(); }));
    ASSERT_EQ(held.size(), 1U);
    EXPECT_EQ(held[0].name, L"Mine");
}

TEST_F(rest_app_test, FailedUploadStillStartsTheSession)
{
    // The listing succeeds and is empty, so the defaults are uploaded, and that is the request
    // that fails. The session then starts with 0 actions, not with defaults the service did not
    // accept.
    service.inject("PUT", "/api/actions/batch", penwise::test::cloud_reply{500, R"({"message":"down"})"});
    app->start();
    ASSERT_TRUE(settle_on("login_done"));
    EXPECT_TRUE(log.contains("complete_start with 0 actions"));
    EXPECT_NE(app->documents(), nullptr);
}

TEST_F(rest_app_test, NewAccountGetsTheDefaultsOverTheService)
{
    app->start();
    ASSERT_TRUE(settle_on("login_done"));
    // The same outcome as with the fake, here through real requests: two defaults, present before
    // work starts.
    EXPECT_TRUE(log.contains("complete_start with 2 actions"));
    EXPECT_EQ(action_names(), (std::vector<std::wstring>{L"Default One", L"Default Two"}));
}

TEST_F(rest_app_test, ClearSessionDuringTheUploadCancelsTheStart)
{
    service.stall("PUT", "/api/actions/batch");
    app->start();
    // Waits until the upload has reached the service, so the session is cleared in the middle of
    // the request and not before it.
    ASSERT_TRUE(settle([&] { return service.stalled_count() == 1; }));
    app->clear_session();
    // The late reply now arrives for a session that is gone and must not carry the start any
    // further.
    service.release_stalled();
    drain();
    EXPECT_FALSE(log.contains("login_done"));
    EXPECT_EQ(app->text_actions(), nullptr);
    EXPECT_EQ(app->documents(), nullptr);
    for (const std::string& entry : log.entries) {
        // rfind with position 0 tests for a prefix; it is needed because the entry ends with a
        // varying number of actions.
        EXPECT_EQ(entry.rfind("complete_start", 0), std::string::npos) << entry;
    }
}

} // namespace
