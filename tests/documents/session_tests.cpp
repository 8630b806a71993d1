// The managers over the real documents, stores and in-memory cloud backend.
#include "ai_support.hpp"
#include "case_name.hpp"
#include "penwise/documents/ai_text_document.hpp"
#include "penwise/documents/loadable_cloud_ai_text_document.hpp"
#include "penwise/documents/loadable_file_ai_text_document.hpp"
#include "penwise/documents/multi_document_manager.hpp"
#include "scripted_ui.hpp"

#include <gtest/gtest.h>

#include <ostream>

using penwise::close_action;
using namespace penwise::test;
using namespace std::chrono_literals;

namespace {

using strings = std::vector<std::string>;

// A document manager wired to a scripted user interface, the shared queue and the fake cloud
// backend. Work is queued: the open helpers return a tab whose load has not finished, and the
// tests let it finish with run() or by advancing the manual clock.
struct session_fixture : ai_fixture {
    scripted_ui ui{queue};
    // Members are built in the order they are declared, so ui has to stand above manager, which
    // takes it. The lambda is the manager's factory for cloud tabs and runs when open_cloud() asks
    // for one.
    penwise::multi_document_manager manager{list, queue, ui, *settings, [this](penwise::cloud_document_list_item* item) {
                                                return std::make_unique<penwise::loadable_cloud_ai_text_document>(
                                                    fake, queue, list, item, std::nullopt);
                                            }};
    strings events;

    session_fixture()
    {
        // These four handlers put the manager's status signals into one list, so a test can check
        // their texts and their order together. The end of a blocked operation carries no text and
        // is recorded as "unblocked".
        manager.operation_started.connect([this](const std::wstring& t) { events.push_back("started " + penwise::string_to_utf8(t)); });
        manager.operation_finished.connect([this](const std::wstring& t) { events.push_back("finished " + penwise::string_to_utf8(t)); });
        manager.blocked_operation_started.connect([this](const std::wstring& t) { events.push_back("blocked " + penwise::string_to_utf8(t)); });
        manager.blocked_operation_finished.connect([this] { events.push_back("unblocked"); });
    }

    penwise::document* open_file(const std::filesystem::path& path)
    {
        manager.add_document([&] {
            return std::make_unique<penwise::loadable_file_ai_text_document>(path, L"", fake, queue, *settings, std::nullopt);
        });
        return manager.selected_document();
    }
    // The path is empty and the manager supplies the name, such as Untitled-1, so a save has to
    // ask for a path first.
    penwise::document* open_untitled()
    {
        manager.new_document([this](const std::wstring& name) {
            return std::make_unique<penwise::loadable_file_ai_text_document>("", name, fake, queue, *settings, std::nullopt);
        });
        return manager.selected_document();
    }
    // The index is a position in the list, while the backend counts its ids from 1: index 1 here
    // is server_content(2) in the exit test. at() throws when the index is out of range.
    penwise::document* open_cloud(std::size_t index)
    {
        manager.open_cloud_document(list.items().at(index).get());
        return manager.selected_document();
    }
    // Call this after the load has finished: until then document() is null, and the result is
    // dereferenced here without a check.
    static penwise::ai_text_document& loaded(penwise::document* doc)
    {
        return dynamic_cast<penwise::ai_text_document&>(*dynamic_cast<penwise::loadable_document&>(*doc).document());
    }
    // The text goes in at the start of a freshly loaded document: typing "1 " into "alpha" gives
    // "1 alpha".
    static void type(penwise::document* doc, const std::wstring& text) { loaded(doc).text_doc().controller.insert_chars(text); }
};

TEST_F(session_fixture, the_exit_flow_saves_files_untitled_and_cloud_documents)
{
    write_file(dir() / "a.txt", "alpha");
    auto* file = open_file(dir() / "a.txt");
    auto* untitled = open_untitled();
    auto* cloud = open_cloud(1);
    // Both loads have to end before type() can reach the documents' text.
    run();
    EXPECT_EQ(manager.find_open_file_document(dir() / "a.txt"), file);
    EXPECT_TRUE(manager.is_cloud_document(cloud));
    type(file, L"1 ");
    type(untitled, L"fresh");
    type(cloud, L"2 ");

    // Answers are queued before save_all() because the scripted interface hands them out when the
    // questions come.
    ui.exit_answers.push_back(close_action::save);
    ui.save_paths.push_back(dir() / "fresh.txt");
    std::optional<bool> result;
    manager.save_all([&](bool ok) { result = ok; });
    run();
    EXPECT_EQ(result, true);
    // Three documents are modified but the question counts 2, and a path is asked for the untitled
    // one alone.
    EXPECT_EQ(ui.calls, (strings{"confirm_exit 2", "pick_path Untitled-1"}));
    EXPECT_EQ(read_file(dir() / "a.txt"), "1 alpha");
    EXPECT_EQ(read_file(dir() / "fresh.txt"), "fresh");
    EXPECT_EQ(server_content(2), "2 Sample notes content.\n\nLine 2.\nLine 3.\n");
    EXPECT_FALSE(file->is_modified());
    EXPECT_FALSE(untitled->is_modified());
    EXPECT_FALSE(cloud->is_modified());
    EXPECT_EQ(untitled->name(), L"fresh.txt");
    // The newest entry comes first: the path just given to the untitled document stands ahead of
    // a.txt, which was opened earlier.
    EXPECT_EQ(manager.recent_files().front(), dir() / "fresh.txt");
    EXPECT_EQ(events.front(), "blocked Saving all documents...");
    EXPECT_EQ(events.back(), "unblocked");
}

TEST_F(session_fixture, autosaves_show_their_status)
{
    auto* cloud = open_cloud(0);
    run();
    type(cloud, L"x");
    // Advancing the clock by ten seconds both starts the autosave and carries it to its end, so no
    // run() is needed before the checks.
    queue.manual().advance(10000ms);
    EXPECT_EQ(events, (strings{"started Autosaving Welcome Document...", "finished Document Welcome Document saved."}));
    EXPECT_FALSE(cloud->is_modified());
}

TEST_F(session_fixture, a_failed_autosave_says_the_changes_are_not_saved)
{
    auto* cloud = open_cloud(0);
    run();
    // The deletion goes straight to the backend and not through list, so the tab stays open and
    // its autosave finds document 1 gone.
    auto gone = fake.delete_document(1, [](const auto&) {});
    run();
    type(cloud, L"x");
    queue.manual().advance(10000ms);
    EXPECT_EQ(events, (strings{"started Autosaving Welcome Document...",
                               "finished Document Welcome Document has unsaved changes."}));
    EXPECT_TRUE(cloud->is_modified());
}

TEST_F(session_fixture, closing_a_modified_cloud_document_saves_it_first)
{
    auto* cloud = open_cloud(2);
    run();
    type(cloud, L"closing ");
    manager.close_document(cloud, false);
    run();
    EXPECT_TRUE(manager.open_documents().empty());
    EXPECT_EQ(server_content(3).substr(0, 8), "closing ");
    queue.manual().advance(20000ms); // no autosave of the closed document
    // Comparing the whole list also covers the time just advanced: a late autosave would have
    // added a "started" entry.
    EXPECT_EQ(events, (strings{"blocked Saving Project Ideas...", "unblocked"}));
}

TEST_F(session_fixture, deleting_an_open_cloud_document_closes_it)
{
    auto* cloud = open_cloud(2);
    run();
    type(cloud, L"doomed");
    ui.remove_answers.push_back(true);
    manager.remove_cloud_document(list.items()[2].get());
    run();
    EXPECT_TRUE(manager.open_documents().empty());
    EXPECT_EQ(list.items().size(), 2u);
    // No check follows: this gives a timer left over from the deleted document the chance to fire,
    // which must do no harm.
    queue.manual().advance(20000ms);
}

TEST_F(session_fixture, a_document_deleted_during_its_autosave_closes_when_the_autosave_ends)
{
    auto* cloud = open_cloud(2);
    run();
    type(cloud, L"x");
    // Declared outside the handler so that the deletion's handle outlives the signal call that
    // starts it.
    penwise::async::operation_handle deletion;
    // Starting the deletion from this signal places it between the autosave's start and its end,
    // whatever the timing.
    manager.operation_started.connect([&](const std::wstring&) {
        deletion = list.delete_document(list.items()[2].get(), [](const auto&) {});
    });
    queue.manual().advance(10000ms);
    EXPECT_TRUE(manager.open_documents().empty());
    EXPECT_EQ(list.items().size(), 2u);
    EXPECT_EQ(events, (strings{"started Autosaving Project Ideas...", "finished Document Project Ideas has unsaved changes."}));
}

TEST_F(session_fixture, a_file_opened_twice_is_found_once_loaded)
{
    write_file(dir() / "a.txt", "alpha");
    auto* first = open_file(dir() / "a.txt");
    // The tab exists already, but the lookup by path does not match it until run() has finished
    // the load.
    EXPECT_EQ(manager.find_open_file_document(dir() / "a.txt"), nullptr) << "still loading";
    run();
    EXPECT_EQ(manager.find_open_file_document(dir() / "a.txt"), first);
    EXPECT_EQ(manager.recent_files().front(), dir() / "a.txt");
}

// A tab that holds no document (still loading, or its load failed) has
// nothing to save: Save reports false with no status text and writes nothing,
// and the exit flow passes it by without a question or a claim.
struct unloaded_case {
    const char* name;
    bool load_failed;
};

// GoogleTest finds this overload by argument lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const unloaded_case& c, std::ostream* out) { *out << c.name; }

class unloaded_tab : public session_fixture, public testing::WithParamInterface<unloaded_case> {};

TEST_P(unloaded_tab, has_nothing_to_save_and_says_no_save_happened)
{
    const auto path = dir() / "latin1.txt";
    // In UTF-8 the byte E9 opens a three-byte character, and the line feed after it cannot
    // continue one, so the load fails on the encoding.
    write_file(path, "caf\xe9\n");
    auto* doc = open_file(path);
    std::vector<std::wstring> failures;
    // Connected before run(), while the load is still queued, so the failure cannot be missed.
    dynamic_cast<penwise::loadable_document&>(*doc).load_failed.connect(
        [&](const std::wstring& message) { failures.push_back(message); });
    // In the still_loading case the queue is left alone for the whole test, which keeps the tab in
    // that state.
    if (GetParam().load_failed) {
        run();
        ASSERT_EQ(failures.size(), 1u);
    }
    ASSERT_EQ(dynamic_cast<penwise::loadable_document&>(*doc).document(), nullptr);

    std::vector<bool> outcomes;
    manager.save(doc, [&](bool saved) { outcomes.push_back(saved); });
    manager.save_all([&](bool may_end) { outcomes.push_back(may_end); });
    // Without a run() here, the still_loading case also requires both callbacks to answer inside
    // their calls.
    if (GetParam().load_failed) {
        run();
    }
    // save() reports false because nothing was saved, save_all() reports true because nothing
    // stands in the way of the exit. The length of the list shows that each callback ran once.
    EXPECT_EQ(outcomes, (std::vector<bool>{false, true}));
    EXPECT_EQ(events, strings{});
    EXPECT_EQ(ui.calls, strings{});
    EXPECT_EQ(read_file(path), "caf\xe9\n");
}

// Both cases use the same unreadable file and differ in whether its load is run to the failure.
INSTANTIATE_TEST_SUITE_P(session, unloaded_tab,
                         testing::Values(unloaded_case{"still_loading", false}, unloaded_case{"load_failed", true}),
                         case_name{});

} // namespace
