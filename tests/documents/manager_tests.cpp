/*
 * Exercises the document manager through a fixture whose dialogs, cloud server and queue are test
 * doubles. A test scripts the user's answers in ui, starts a command on the manager, and calls
 * run() to let the posted work happen; checks placed before run() therefore show what the command
 * does within the call itself. The results come back in three places: events holds the manager's
 * signals in order, ui.calls the dialogs shown, and outcome the value a flow gave its callback.
 * Tests clear events or ui.calls after their set-up, so that the exact lists they compare start at
 * the command under test.
 */
#include "case_name.hpp"
#include "manager_support.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <exception>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>

using penwise::close_action;
using penwise::document;
using namespace penwise::test;

namespace {

using strings = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Open documents, selection and recent files.

TEST_F(manager_fixture, untitled_numbers_are_never_reused)
{
    // The number comes from a running counter. After Untitled-1 is closed one document is left, so
    // counting the open ones would give 2 again and looking for the lowest free number would give
    // 1; the test wants 3.
    auto* first = open_untitled();
    EXPECT_EQ(first->name(), L"Untitled-1");
    EXPECT_EQ(open_untitled()->name(), L"Untitled-2");
    manager->close_document(first, false);
    EXPECT_EQ(open_untitled()->name(), L"Untitled-3");
}

TEST_F(manager_fixture, adding_a_file_records_it_then_announces_and_selects_it)
{
    events.clear();
    auto* doc = open_file("a.txt");
    // The order matters to listeners: the path is in the recent list before the document is
    // announced, and the announcement comes before the selection changes, which "before" and
    // "after" enclose.
    EXPECT_EQ(events, (strings{"recent", "added a.txt", "before", "loaded a.txt", "after"}));
    EXPECT_EQ(manager->recent_files().front(), dir() / "a.txt");
    EXPECT_EQ(manager->selected_document(), doc);
    EXPECT_EQ(manager->open_documents().size(), 1u);
}

// The indices count the documents in the order they were opened and keep their meaning after the
// removal. In selected_middle f1 of f0, f1, f2 goes, and expected 2 still means f2, although it
// then stands second in the list.
struct removal_case {
    const char* name;
    int remove;   // index of the document to remove
    int selected; // index selected before
    int expected; // index selected after, -1 for none
    int documents;
    // False when the removed document is not the selected one: the selection then stays where it
    // is, so "before" is left out, while "loaded" and "after" are still reported.
    bool expect_before;
};

class removal_selection : public manager_fixture, public testing::WithParamInterface<removal_case> {};

TEST_P(removal_selection, moves_to_the_next_else_the_previous)
{
    const removal_case& c = GetParam();
    std::vector<document*> docs;
    for (int i = 0; i < c.documents; ++i) {
        docs.push_back(open_file("f" + std::to_string(i) + ".txt"));
    }
    // Opening a document selects it, so without this line the last one opened would be selected in
    // every case.
    manager->set_selected_document(docs[static_cast<std::size_t>(c.selected)]);
    events.clear();
    // The documents are unmodified, so the close completes within the call and the checks need no
    // run().
    manager->close_document(docs[static_cast<std::size_t>(c.remove)], false);
    const std::string removed = "removed f" + std::to_string(c.remove) + ".txt";
    const std::string selected_name = c.expected < 0 ? "null" : "f" + std::to_string(c.expected) + ".txt";
    strings expected;
    if (c.expect_before) {
        expected.push_back("before");
    }
    // The removal is announced between "before" and the report of the new selection, so a listener
    // to "before" runs while the document is still there, and one to "loaded" runs after it has
    // left.
    expected.insert(expected.end(), {removed, "loaded " + selected_name, "after"});
    EXPECT_EQ(events, expected);
    // The vector still holds the pointer of the removed document. It is not dereferenced, and no
    // row expects it as the new selection.
    EXPECT_EQ(manager->selected_document(), c.expected < 0 ? nullptr : docs[static_cast<std::size_t>(c.expected)]);
}

// With f0, f1, f2 open, removing the selected f1 goes on to f2. Removing the selected f2, which
// has no next, falls back to f1.
INSTANTIATE_TEST_SUITE_P(manager, removal_selection,
                         testing::Values(removal_case{"selected_middle", 1, 1, 2, 3, true},
                                         removal_case{"selected_last", 2, 2, 1, 3, true},
                                         removal_case{"selected_only", 0, 0, -1, 1, true},
                                         removal_case{"not_selected", 0, 2, 2, 3, false}),
                         case_name{});

TEST_F(manager_fixture, a_removed_document_is_destroyed_at_once)
{
    penwise::document* doc = open_file("a.txt");
    // The flag is copied out of the document first, because it is read after the document is gone
    // and doc may not be dereferenced any more.
    auto destroyed = dynamic_cast<plain_file_document*>(doc)->destroyed;
    manager->do_remove_document(doc);
    EXPECT_TRUE(manager->open_documents().empty());
    EXPECT_TRUE(*destroyed);
    // The pointer is stale here, so the manager has to look the address up among its open
    // documents before it touches what it points to.
    manager->do_remove_document(doc); // not open any more: nothing happens
}

TEST_F(manager_fixture, a_document_closed_when_its_autosave_ends_dies_on_the_next_turn)
{
    auto* doc = open_cloud(0);
    auto destroyed = doc->destroyed;
    doc->edit(L"auto");
    doc->autosave();
    // The autosave is still running, so the close cannot finish here. It is parked and taken up
    // again when the autosave ends.
    manager->close_document(doc, false);
    queue.manual().run_once(); // the save reports; the autosave ends; the waiting close removes the document
    EXPECT_TRUE(manager->open_documents().empty());
    // The list is already empty, but the document is still in the middle of reporting the end of
    // its autosave. Destroying it there would pull the object away from under its own running
    // code, so its destruction waits for a later turn.
    EXPECT_FALSE(*destroyed) << "not inside its own notification";
    run();
    EXPECT_TRUE(*destroyed);
}

TEST_F(manager_fixture, modified_follows_only_the_selected_document)
{
    EXPECT_FALSE(manager->modified());
    auto* a = open_file("a.txt");
    auto* b = open_file("b.txt");
    events.clear();
    a->edit(L"x");
    EXPECT_TRUE(events.empty()) << "a is not selected";
    b->edit(L"y");
    EXPECT_EQ(events, strings{"modified"});
    // The edit of a went unreported while b was selected. The manager still has to answer for it
    // once a is selected, so modified() follows the current selection and not the last event.
    manager->set_selected_document(a);
    EXPECT_TRUE(manager->modified());
    events.clear();
    // The mirror of the first check: b has gone behind a, so its becoming clean is not reported.
    b->set_modified(false);
    EXPECT_TRUE(events.empty());
    manager->set_selected_document(a);
    EXPECT_TRUE(events.empty()) << "selecting the selected document does nothing";
}

TEST_F(manager_fixture, recent_files_keep_ten_most_recent_first)
{
    for (int i = 0; i < 3; ++i) {
        manager->record_recent_file("/p" + std::to_string(i));
    }
    // The loop leaves p2, p1, p0. Recording p0 again moves the existing entry, so the list still
    // has three entries and not four.
    manager->record_recent_file("/p0"); // third in the list moves to the front
    EXPECT_EQ(manager->recent_files(), (std::deque<std::filesystem::path>{"/p0", "/p2", "/p1"}));
    // Eight more paths would make eleven entries. The one at the back, p1, drops out, and the ten
    // left are p10 down to p3, then p0, then p2. The second recording of p0 is what puts it ahead
    // of p2.
    for (int i = 3; i < 11; ++i) {
        manager->record_recent_file("/p" + std::to_string(i));
    }
    EXPECT_EQ(manager->recent_files().size(), 10u);
    EXPECT_EQ(manager->recent_files().back(), "/p2") << "the oldest was dropped";

    std::vector<std::filesystem::path> twelve;
    for (int i = 0; i < 12; ++i) {
        // Entries 1 and 2 are equal on purpose. The list handed to set_recent_files is cut to its
        // first ten and otherwise taken as it is, duplicates included, whereas record_recent_file
        // keeps a path once.
        twelve.push_back(i == 1 ? "/dup" : i == 2 ? "/dup" : "/s" + std::to_string(i));
    }
    events.clear();
    manager->set_recent_files(twelve);
    EXPECT_EQ(manager->recent_files(), std::deque<std::filesystem::path>(twelve.begin(), twelve.begin() + 10));
    // Replacing the whole list is reported once and not once per path.
    EXPECT_EQ(events, strings{"recent"});
}

TEST_F(manager_fixture, a_file_is_found_once_its_placeholder_has_loaded)
{
    const auto path = dir() / "f.txt";
    // The placeholder joins the open documents at once and gets its real document only through
    // finish(), so the test decides when the loading ends. Until then the manager knows no path to
    // look up or to record as recent.
    manager->add_document([&] { return std::make_unique<manual_loadable>(L"f.txt", queue); });
    auto* loadable = dynamic_cast<manual_loadable*>(manager->selected_document());
    EXPECT_EQ(manager->find_open_file_document(path), nullptr) << "still loading";
    EXPECT_TRUE(manager->recent_files().empty());
    events.clear();
    loadable->finish(std::make_unique<plain_file_document>(path, L"", queue));
    // The lookup returns the placeholder, which is the object in the list, and not the file
    // document handed to finish(). A pointer taken while it was loading therefore stays the right
    // one.
    EXPECT_EQ(manager->find_open_file_document(path), loadable);
    EXPECT_EQ(manager->recent_files().front(), path);
    EXPECT_EQ(events, (strings{"recent", "loaded f.txt"})) << "the selected placeholder reports its document";
    EXPECT_EQ(manager->find_open_file_document(dir() / "other.txt"), nullptr);
    EXPECT_FALSE(manager->is_cloud_document(loadable));
}

TEST_F(manager_fixture, a_late_load_of_an_unselected_placeholder_reports_nothing)
{
    manager->add_document([&] { return std::make_unique<manual_loadable>(L"slow", queue); });
    auto* loadable = dynamic_cast<manual_loadable*>(manager->selected_document());
    // While the selected placeholder loads, selected_document() returns it and
    // selected_loaded_document() returns null, so code that needs content has to allow for null
    // even when something is selected.
    EXPECT_EQ(manager->selected_loaded_document(), nullptr);
    open_file("other.txt");
    events.clear();
    // The load ends behind other.txt, so no event may suggest that the selected document changed.
    // The placeholder still takes on the kind of what it loaded, as the cloud check shows.
    loadable->finish(std::make_unique<plain_cloud_document>(list, list.items()[0].get()));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(manager->is_cloud_document(loadable));
}

TEST_F(manager_fixture, a_cloud_item_opens_once)
{
    auto* doc = open_cloud(0);
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(manager->is_cloud_document(doc));
    open_file("a.txt");
    // The item already has a document, so opening it again only brings that one forward. The two
    // open documents are this one and a.txt; a third would mean the item was opened twice.
    manager->open_cloud_document(list.items()[0].get());
    EXPECT_EQ(manager->selected_document(), doc);
    EXPECT_EQ(manager->open_documents().size(), 2u);
}

TEST_F(manager_fixture, a_deleted_cloud_item_closes_its_document_without_a_question)
{
    auto* doc = open_cloud(1);
    doc->edit(L"unsaved");
    // The deletion goes through the list the manager watches and takes effect in run(). Its item
    // is gone, so the unsaved text has nowhere to be saved and the document closes without any
    // dialog.
    auto handle = list.delete_document(list.items()[1].get(), [](const auto&) {});
    run();
    EXPECT_TRUE(manager->open_documents().empty());
    EXPECT_TRUE(ui.calls.empty());
}

TEST_F(manager_fixture, a_deleted_cloud_item_that_autosaves_closes_when_the_autosave_ends)
{
    auto* doc = open_cloud(1);
    doc->edit(L"text");
    // The autosave has to be under way before the deletion is requested, so that the deletion
    // reaches a document that is busy and cannot close yet.
    doc->autosave();
    auto handle = list.delete_document(list.items()[1].get(), [](const auto&) {});
    queue.manual().run_once(); // the autosave's save fails on the deleted document, the deletion is delivered
    run();
    EXPECT_TRUE(manager->open_documents().empty());
}

// ---------------------------------------------------------------------------
// The cloud selection and commands.

TEST_F(manager_fixture, the_first_cloud_item_is_selected_from_the_start)
{
    EXPECT_EQ(manager->selected_cloud_document(), list.items()[0].get());
    events.clear();
    // The item is selected already, so setting it again must stay silent, as it does for open
    // documents.
    manager->set_selected_cloud_document(list.items()[0].get());
    EXPECT_TRUE(events.empty());
}

TEST_F(manager_fixture, an_empty_list_selects_the_first_item_added)
{
    // The manager goes first, so that it does not follow the deletions below and a new one can
    // start on an empty list.
    manager.reset();
    while (!list.items().empty()) {
        // The front item is looked up afresh in each round, and run() has to follow each request:
        // the list shrinks only when the deletion is delivered, and without that the loop would
        // not end.
        auto h = list.delete_document(list.items()[0].get(), [](const auto&) {});
        run();
    }
    manager = std::make_unique<penwise::multi_document_manager>(list, queue, ui, *settings, nullptr);
    // The fixture's listeners hung on the manager that was destroyed. Without connecting them to
    // the new one, events would record nothing of it.
    watch_manager();
    EXPECT_EQ(manager->selected_cloud_document(), nullptr);
    std::optional<penwise::async::async_result<penwise::cloud_document_list_item*>> created;
    auto h1 = manager->create_new_cloud_document(L"First", [&](const auto& r) {
        created = r;
        events.push_back("callback");
    });
    run();
    ASSERT_TRUE(created && created->value);
    // The item is selected before the creator's callback runs, so the callback can already count
    // on the new selection.
    EXPECT_EQ(events, (strings{"cloud selected First", "callback"}));
    // This item is added through the list when something is selected already. The selection does
    // not move to it.
    auto h2 = list.create(L"Second", {}, [](const auto&) {});
    run();
    EXPECT_EQ(manager->selected_cloud_document()->name, L"First");
    manager->open_cloud_document(list.items()[0].get()); // no factory: nothing happens
    EXPECT_TRUE(manager->open_documents().empty());
}

struct cloud_removal_case {
    const char* name;
    int selected;
    int removed;
    // Holds one event, compared with the first one recorded; an empty string means that no event
    // is expected.
    std::string expected_events;
};

class cloud_selection_after_removal : public manager_fixture,
                                      public testing::WithParamInterface<cloud_removal_case> {};

TEST_P(cloud_selection_after_removal, goes_to_the_first_remaining_item)
{
    const auto& c = GetParam();
    manager->set_selected_cloud_document(list.items()[static_cast<std::size_t>(c.selected)].get());
    events.clear();
    auto h = list.delete_document(list.items()[static_cast<std::size_t>(c.removed)].get(), [](const auto&) {});
    run();
    EXPECT_EQ(events.empty() ? std::string() : events[0], c.expected_events);
}

// The list starts as Welcome Document, Sample Notes, Project Ideas. Removing the selected Sample
// Notes goes to the first item, not to the neighbour Project Ideas, which differs from the rule
// for open documents. Removing the selected first item goes to Sample Notes, which is then first.
// Removing an item that is not selected reports nothing.
INSTANTIATE_TEST_SUITE_P(
    manager, cloud_selection_after_removal,
    testing::Values(cloud_removal_case{"middle_selected", 1, 1, "cloud selected Welcome Document"},
                    cloud_removal_case{"first_selected", 0, 0, "cloud selected Sample Notes"},
                    cloud_removal_case{"other_selected", 2, 0, ""}),
    case_name{});

TEST_F(manager_fixture, removing_the_only_item_selects_nothing)
{
    // Both rounds delete index 1, because the items behind a deleted one move up: first Sample
    // Notes goes, then Project Ideas. The selected Welcome Document stays for the last step.
    for (int i = 0; i < 2; ++i) {
        auto h = list.delete_document(list.items()[1].get(), [](const auto&) {});
        run();
    }
    events.clear();
    auto h = list.delete_document(list.items()[0].get(), [](const auto&) {});
    run();
    EXPECT_EQ(events, strings{"cloud selected null"});
}

TEST_F(manager_fixture, upload_creates_and_selects_and_a_second_upload_cancels_the_first)
{
    ui.uploads.push_back({L"one.txt", bytes_of("1")});
    ui.uploads.push_back({L"two.txt", bytes_of("2")});
    ui.uploads_at_once = true;
    manager->upload_cloud_document();
    manager->upload_cloud_document(); // before the first creation has completed
    run();
    EXPECT_EQ(manager->selected_cloud_document()->name, L"two.txt");
    EXPECT_EQ(count("cloud selected"), 1u);
    // Three items at the start and two.txt make four. The server did create both documents, as the
    // contents under 10 and 11 show: cancelling drops the report of the first creation, not the
    // request already sent.
    EXPECT_EQ(list.items().size(), 4u) << "the list never hears of the cancelled creation";
    EXPECT_EQ(server_content(10), "1");
    EXPECT_EQ(server_content(11), "2");
}

TEST_F(manager_fixture, download_hands_the_content_to_the_dialog_or_shows_the_error)
{
    manager->download_cloud_document(list.items()[1].get());
    // A null item is ignored: the one dialog call below belongs to the download before it.
    manager->download_cloud_document(nullptr);
    run();
    // The 39 dots match the 39 characters of the content checked below: 21 and two line ends, then
    // twice 7 and one line end.
    EXPECT_EQ(ui.calls, strings{"save_content Sample Notes:" + std::string(39, '.')});
    EXPECT_EQ(ui.saved_content, "Sample notes content.\n\nLine 2.\nLine 3.\n");

    // This deletes on the server and not through the list, so the item stays in the list and can
    // still be asked for. Index 1 of the list is document 2 on the server. The download then
    // fails, and its reason reaches the error dialog.
    auto gone = fake.delete_document(2, [](const auto&) {});
    run();
    manager->download_cloud_document(list.items()[1].get());
    run();
    EXPECT_EQ(ui.calls.back(), "load_error Document not found");
}

TEST_F(manager_fixture, remove_asks_first)
{
    // The first answer declines and must leave all three items; the second lets the same command
    // go through.
    ui.remove_answers = {false, true};
    manager->remove_cloud_document(list.items()[2].get());
    run();
    EXPECT_EQ(list.items().size(), 3u);
    manager->remove_cloud_document(list.items()[2].get());
    run();
    EXPECT_EQ(ui.calls, (strings{"confirm_remove Project Ideas", "confirm_remove Project Ideas"}));
    EXPECT_EQ(list.items().size(), 2u);
}

TEST_F(manager_fixture, a_removal_answered_after_the_item_left_deletes_nothing)
{
    ui.remove_answers = {true};
    // The pointer is taken before the item leaves the list. When the answer arrives the manager
    // must find out that the item is gone before it uses the pointer it was given.
    auto* item = list.items()[2].get();
    manager->remove_cloud_document(item);
    auto h = list.delete_document(item, [](const auto&) {}); // delivered before the answer
    run();
    EXPECT_EQ(list.items().size(), 2u);
    // Two items left and the first one intact show that the late "yes" did not fall on some other
    // document.
    EXPECT_EQ(server_content(1), "Welcome to Penwise!\n\nThis is a fake document for testing.\n");
}

TEST_F(manager_fixture, new_and_rename_open_their_dialogs)
{
    manager->create_cloud_document();
    // No item is passed: the command works on the selected cloud document, which is the first one
    // here.
    manager->rename_cloud_document();
    EXPECT_EQ(ui.calls, (strings{"new_dialog", "rename_dialog Welcome Document"}));
}

// ---------------------------------------------------------------------------
// Saving.

TEST_F(manager_fixture, saving_an_untitled_document_asks_for_a_path)
{
    auto* doc = open_untitled();
    doc->edit(L"a\nb");
    ui.save_paths.push_back(dir() / "chosen.txt");
    events.clear();
    manager->save(doc, result_callback());
    run();
    EXPECT_EQ(ui.calls, strings{"pick_path Untitled-1"});
    EXPECT_EQ(read_file(dir() / "chosen.txt"), "a\nb");
    EXPECT_EQ(outcome, true);
    EXPECT_EQ(doc->name(), L"chosen.txt");
    // The status text starts with the old name and ends with the new one, because the document
    // takes its name from the path once it is saved. The path joins the recent files last, after
    // the save has succeeded.
    EXPECT_EQ(events,
              (strings{"started Saving Untitled-1...", "clean", "finished Document chosen.txt saved.", "recent"}));
    EXPECT_EQ(manager->recent_files().front(), dir() / "chosen.txt");
}

TEST_F(manager_fixture, a_cancelled_save_as_reports_false_silently)
{
    auto* doc = open_file("a.txt");
    events.clear();
    // An empty path is how the dialog says that it was cancelled. The callback is answered within
    // the call, so no run() is needed.
    ui.save_paths.push_back({});
    manager->save_as(doc, result_callback());
    EXPECT_EQ(outcome, false);
    EXPECT_TRUE(events.empty());
    // Opening the cloud document adds events of its own, which is why they were checked before
    // this line. The callback is called here too, so a caller waiting for it is not left hanging.
    manager->save_as(open_cloud(0), result_callback());
    EXPECT_EQ(outcome_calls, 2) << "a cloud document has no Save As";
}

TEST_F(manager_fixture, a_failed_save_shows_the_error)
{
    auto* doc = open_file("a.txt");
    // The folder does not exist, so the save fails when it opens the file for writing.
    doc->path = dir() / "missing" / "a.txt";
    doc->edit(L"x");
    events.clear();
    manager->save(doc, result_callback());
    run();
    EXPECT_EQ(ui.calls, strings{"save_error Can't open file " + (dir() / "missing" / "a.txt").string() +
                                " for writing: no such file or directory"});
    // The status bar does not go on saying that the save runs.
    EXPECT_EQ(events, (strings{"started Saving a.txt...", "finished Document a.txt has unsaved changes."}));
    EXPECT_EQ(outcome, false);
    EXPECT_TRUE(doc->is_modified());
}

struct changed_on_disk_case {
    const char* name;
    std::deque<bool> answers; // to the overwrite question; none: it stays open
    std::optional<bool> outcome;
    std::string on_disk;
    strings events;
    // The other program replaces the file between the question's check and the
    // save's rename rather than before the save: the question comes then, and no error.
    bool while_saving = false;
};

class changed_on_disk_save : public manager_fixture, public testing::WithParamInterface<changed_on_disk_case> {};

TEST_P(changed_on_disk_save, asks_before_replacing_the_other_programs_change)
{
    const auto& c = GetParam();
    auto* doc = open_file("a.txt");
    doc->edit(L"mine");
    if (c.while_saving) {
        doc->replaced_while_saving = "theirs";
    } else {
        // The test document does not compare itself with the disk: the flag is what raises the
        // question, and the file's content is what the save would replace. Both have to be set to
        // play the other program's change.
        write_file(dir() / "a.txt", "theirs");
        doc->changed_elsewhere = true;
    }
    events.clear();
    ui.overwrite_answers = c.answers;
    manager->save(doc, result_callback());
    run();
    EXPECT_EQ(ui.calls, strings{"confirm_overwrite " + (dir() / "a.txt").string()});
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(read_file(dir() / "a.txt"), c.on_disk);
    // The document stays modified until its own text is what the file holds, so this follows from
    // on_disk and needs no field in the table.
    EXPECT_EQ(doc->is_modified(), c.on_disk != "mine");
    EXPECT_EQ(events, c.events);
}

// In overwrite_while_saving the first attempt starts, finds the file replaced and ends as unsaved.
// The question comes after that, and "yes" starts a second save, hence two pairs of started and
// finished. Without an answer the callback is not called, so the outcome stays empty.
INSTANTIATE_TEST_SUITE_P(
    manager, changed_on_disk_save,
    testing::Values(changed_on_disk_case{"overwrite", {true}, true, "mine",
                                         {"started Saving a.txt...", "clean", "finished Document a.txt saved."}},
                    changed_on_disk_case{"cancel", {false}, false, "theirs", {}},
                    changed_on_disk_case{"no_answer_yet", {}, std::nullopt, "theirs", {}},
                    changed_on_disk_case{"overwrite_while_saving",
                                         {true},
                                         true,
                                         "mine",
                                         {"started Saving a.txt...", "finished Document a.txt has unsaved changes.",
                                          "started Saving a.txt...", "clean", "finished Document a.txt saved."},
                                         true},
                    changed_on_disk_case{"cancel_while_saving",
                                         {false},
                                         false,
                                         "theirs",
                                         {"started Saving a.txt...", "finished Document a.txt has unsaved changes."},
                                         true}),
    case_name{});

TEST_F(manager_fixture, an_exit_save_cancelled_at_the_overwrite_question_keeps_the_window)
{
    auto* doc = open_file("a.txt");
    doc->edit(L"mine");
    doc->changed_elsewhere = true;
    events.clear();
    // Two questions follow each other here: the exit question is answered with save, and the
    // overwrite question for the one file is then declined.
    ui.exit_answers.push_back(close_action::save);
    ui.overwrite_answers.push_back(false);
    manager->save_all(result_callback());
    run();
    EXPECT_EQ(outcome, false);
    // The overwrite question comes before the save begins, so there is no "started", but the
    // blocked operation must still be ended.
    EXPECT_EQ(events, (strings{"blocked Saving all documents...", "unblocked"}));
    EXPECT_TRUE(doc->is_modified());
    EXPECT_EQ(read_file(dir() / "a.txt"), "old");
}

// The exit flow against mixes of modified file, untitled and cloud documents.
struct exit_case {
    const char* name;
    int files;                          // modified documents bound to files
    bool untitled;                      // a modified untitled document, after the files
    bool cloud;                         // a modified cloud document, last
    std::optional<close_action> answer; // to the one question, when asked
    bool second_file_fails;             // the second file's folder is gone
    bool cancel_untitled_path;
    bool expected;
    std::vector<bool> files_saved; // per file, then the untitled one
    bool cloud_saved;
};

class exit_flow : public manager_fixture, public testing::WithParamInterface<exit_case> {};

TEST_P(exit_flow, asks_once_and_saves_in_order)
{
    const exit_case& c = GetParam();
    // This document is left out of locals. The number in the confirm_exit call is compared with
    // the size of locals, so counting the clean document would fail the check.
    open_file("clean.txt"); // never saved, never counted
    std::vector<plain_file_document*> locals;
    for (int i = 0; i < c.files; ++i) {
        locals.push_back(open_file("f" + std::to_string(i) + ".txt"));
        locals.back()->edit(L"new");
    }
    if (c.second_file_fails) {
        // Needs a row with at least two files.
        locals[1]->path = dir() / "gone" / "f1.txt";
    }
    if (c.untitled) {
        locals.push_back(open_untitled());
        locals.back()->edit(L"new");
        // An empty path plays the cancelled dialog.
        ui.save_paths.push_back(c.cancel_untitled_path ? std::filesystem::path() : dir() / "untitled.txt");
    }
    plain_cloud_document* cloud = c.cloud ? open_cloud(1) : nullptr;
    if (cloud) {
        cloud->edit(L"new cloud");
    }
    if (c.answer) {
        ui.exit_answers.push_back(*c.answer);
    }
    events.clear();

    manager->save_all(result_callback());
    run();

    EXPECT_EQ(outcome, c.expected);
    EXPECT_EQ(outcome_calls, 1);
    // Cloud documents are saved without a question, so they do not count here: in only_cloud
    // nothing is asked and the document is saved all the same.
    const bool asks = !locals.empty();
    EXPECT_EQ(std::count(ui.calls.begin(), ui.calls.end(), "confirm_exit " + std::to_string(locals.size())), asks ? 1 : 0);
    // The untitled document was added after the files, so files_saved has the same order as
    // locals. The loop after this one reads an entry for each file, so a row needs at least as
    // many entries as files.
    for (std::size_t i = 0; i < c.files_saved.size(); ++i) {
        EXPECT_EQ(locals[i]->is_modified(), !c.files_saved[i]) << "document " << i;
    }
    for (int i = 0; i < c.files; ++i) {
        if (!(c.second_file_fails && i == 1)) {
            EXPECT_EQ(read_file(dir() / ("f" + std::to_string(i) + ".txt")), c.files_saved[static_cast<std::size_t>(i)] ? "new" : "old");
        }
    }
    if (cloud) {
        EXPECT_EQ(server_content(2), c.cloud_saved ? "new cloud" : "Sample notes content.\n\nLine 2.\nLine 3.\n");
    }
    // The space at the end keeps "unblocked" from being counted as "blocked".
    EXPECT_EQ(count("blocked "), count("unblocked")) << "every blocked operation ends";
    EXPECT_LE(count("blocked "), 1u);
    if (c.second_file_fails) {
        EXPECT_EQ(count("started Saving f2.txt"), 0u) << "the third file is not tried";
        EXPECT_EQ(std::count_if(ui.calls.begin(), ui.calls.end(), [](const std::string& s) { return s.starts_with("save_error"); }), 1);
    }
}

// The flow stops at the first failure or cancelled dialog and keeps what is already written. In
// second_file_fails f0 is saved, f1 fails, and f2 and the cloud document are not tried. In
// untitled_path_cancelled f0 stays saved although the outcome is false.
INSTANTIATE_TEST_SUITE_P(
    manager, exit_flow,
    testing::Values(
        exit_case{"nothing_modified", 0, false, false, std::nullopt, false, false, true, {}, false},
        exit_case{"only_cloud", 0, false, true, std::nullopt, false, false, true, {}, true},
        exit_case{"files_saved", 2, false, false, close_action::save, false, false, true, {true, true}, false},
        exit_case{"files_and_cloud_saved", 2, false, true, close_action::save, false, false, true, {true, true}, true},
        exit_case{"files_discarded_cloud_saved", 2, false, true, close_action::discard, false, false, true, {false, false}, true},
        exit_case{"cancel_saves_nothing", 2, false, true, close_action::cancel, false, false, false, {false, false}, false},
        exit_case{"second_file_fails", 3, false, true, close_action::save, true, false, false, {true, false, false}, false},
        exit_case{"untitled_gets_a_path", 1, true, true, close_action::save, false, false, true, {true, true}, true},
        exit_case{"untitled_path_cancelled", 1, true, true, close_action::save, false, true, false, {true, false}, false},
        exit_case{"untitled_discarded", 0, true, false, close_action::discard, false, false, true, {false}, false},
        exit_case{"untitled_cancelled", 0, true, true, close_action::cancel, false, false, false, {false}, false}),
    case_name{});

// The question about the files brings the first of them forward.
TEST_F(manager_fixture, saving_all_reports_status_texts_in_order)
{
    open_file("a.txt")->edit(L"A");
    open_file("b.txt")->edit(L"B");
    open_cloud(0)->edit(L"C");
    ui.exit_answers.push_back(close_action::save);
    events.clear();
    manager->save_all(result_callback());
    run();
    // "clean" appears once, for a.txt, which the question brought forward. The other two are saved
    // behind it, and modified changes are reported for the selected document only.
    EXPECT_EQ(events, (strings{"before", "loaded a.txt", "after", "blocked Saving all documents...",
                               "started Saving a.txt...", "clean", "finished Document a.txt saved.",
                               "started Saving b.txt...", "finished Document b.txt saved.", "unblocked"}));
    EXPECT_EQ(outcome, true);
}

// A cloud document whose save fails in the exit flow: its error, then the
// question whether to go on without its changes. Discard goes on as if it had
// saved (the next cloud document is saved, the flow ends with true); Cancel ends
// the flow at once; without an answer nothing is dropped and the flow waits.
struct failed_cloud_exit_case {
    const char* name;
    std::deque<bool> answers;
    std::optional<bool> outcome;
    bool next_saved;
};

class failed_cloud_exit : public manager_fixture, public testing::WithParamInterface<failed_cloud_exit_case> {};

TEST_P(failed_cloud_exit, asks_whether_to_go_on_without_the_changes)
{
    const auto& c = GetParam();
    // The failing document is opened first so that the flow reaches it before the other one.
    // Whether the other is saved then shows if the flow went on.
    auto* failing = open_cloud(1);
    failing->edit(L"precious");
    auto* next = open_cloud(0);
    next->edit(L"next");
    // Deleting behind the list's back leaves the document open while its next save is refused.
    // Going through the list would close it.
    auto gone = fake.delete_document(2, [](const auto&) {});
    run();
    ui.discard_answers = c.answers;
    events.clear();
    manager->save_all(result_callback());
    run();
    EXPECT_EQ(ui.calls, (strings{"save_error Document not found", "confirm_discard Sample Notes"}));
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_LE(outcome_calls, 1);
    // Discard here only lets the flow pass this document. It stays open and modified, and dropping
    // it is left to whoever closes the documents afterwards.
    EXPECT_TRUE(failing->is_modified()) << "the flow itself drops nothing";
    EXPECT_EQ(manager->open_documents().size(), 2u);
    EXPECT_EQ(server_content(1), c.next_saved ? "next" : "Welcome to Penwise!\n\nThis is a fake document for testing.\n");
    EXPECT_EQ(next->is_modified(), !c.next_saved);
    EXPECT_EQ(count("blocked "), 1u);
    EXPECT_EQ(count("unblocked"), c.outcome ? 1u : 0u) << "the progress stays while the question is open";
}

INSTANTIATE_TEST_SUITE_P(manager, failed_cloud_exit,
                         testing::Values(failed_cloud_exit_case{"discard", {true}, true, true},
                                         failed_cloud_exit_case{"cancel", {false}, false, false},
                                         failed_cloud_exit_case{"no_answer_yet", {}, std::nullopt, false}),
                         case_name{});

TEST_F(manager_fixture, close_all_closes_a_cloud_document_whose_save_failed_only_after_discard)
{
    auto* doc = open_cloud(1);
    doc->edit(L"precious");
    auto gone = fake.delete_document(2, [](const auto&) {});
    run();
    // One answer for each close_all below. The first keeps the document and ends the flow with
    // false; the second attempt has to ask anew, which the count of two at the end confirms.
    ui.discard_answers = {false, true};
    manager->close_all(result_callback());
    run();
    EXPECT_EQ(outcome, false);
    ASSERT_EQ(manager->open_documents().size(), 1u);
    EXPECT_TRUE(doc->is_modified());

    manager->close_all(result_callback());
    run();
    EXPECT_EQ(outcome, true);
    EXPECT_TRUE(manager->open_documents().empty());
    EXPECT_EQ(std::count(ui.calls.begin(), ui.calls.end(), "confirm_discard Sample Notes"), 2);
}

TEST_F(manager_fixture, save_all_waits_for_a_running_autosave_and_does_not_save_twice)
{
    auto* doc = open_cloud(0);
    doc->edit(L"auto");
    doc->autosave();
    int server_saves = 0;
    // Each save that reaches the list changes the item, so this counts the saves. A second one
    // from save_all would make it two.
    list.item_changed.connect([&](auto*) { ++server_saves; });
    events.clear();
    manager->save_all(result_callback());
    // Tests that the optional is empty, meaning that the callback has not been called yet, not
    // that it got false.
    EXPECT_FALSE(outcome);
    run();
    EXPECT_EQ(outcome, true);
    EXPECT_EQ(server_saves, 1);
    // There is no "started" text, since the save began with the autosave before events was
    // cleared. The flow wraps its progress around the save already running.
    EXPECT_EQ(events, (strings{"blocked Saving all documents...", "clean", "finished Document Welcome Document saved.",
                               "unblocked"}));
}

// ---------------------------------------------------------------------------
// Closing.

TEST_F(manager_fixture, closing_a_modified_file_asks_and_follows_the_answer)
{
    auto* doc = open_file("a.txt");
    doc->edit(L"new");
    ui.close_answers = {close_action::cancel, close_action::discard};
    manager->close_document(doc, false);
    run();
    EXPECT_EQ(manager->open_documents().size(), 1u) << "cancel keeps it";
    manager->close_document(doc, false);
    run();
    EXPECT_TRUE(manager->open_documents().empty());
    EXPECT_EQ(read_file(dir() / "a.txt"), "old") << "discarded";
    EXPECT_EQ(ui.calls, (strings{"confirm_close a.txt", "confirm_close a.txt"}));
}

TEST_F(manager_fixture, closing_with_save_frames_the_save_as_a_blocked_operation)
{
    auto* doc = open_file("a.txt");
    doc->edit(L"new");
    ui.close_answers = {close_action::save};
    events.clear();
    manager->close_document(doc, false);
    run();
    // The document is removed only after the save has succeeded and the progress has ended. With
    // no other document left, the new selection is null.
    EXPECT_EQ(events, (strings{"blocked Saving a.txt...", "started Saving a.txt...", "clean",
                               "finished Document a.txt saved.", "unblocked", "before", "removed a.txt", "loaded null",
                               "after"}));
    EXPECT_EQ(read_file(dir() / "a.txt"), "new");
}

TEST_F(manager_fixture, a_file_whose_save_fails_stays_open)
{
    auto* doc = open_file("a.txt");
    // The user chose to save, so a save that fails must not let the close go on, and the progress
    // must end in this case too.
    doc->path = dir() / "gone" / "a.txt";
    doc->edit(L"new");
    ui.close_answers = {close_action::save};
    manager->close_document(doc, false);
    run();
    EXPECT_EQ(manager->open_documents().size(), 1u);
    EXPECT_EQ(count("blocked "), 1u);
    EXPECT_EQ(count("unblocked"), 1u);
}

TEST_F(manager_fixture, closing_with_force_asks_and_saves_nothing)
{
    auto* doc = open_file("a.txt");
    doc->edit(L"new");
    // The checks follow without run(): a forced close removes the document within the call, and
    // the file keeps its old text.
    manager->close_document(doc, true);
    EXPECT_TRUE(manager->open_documents().empty());
    EXPECT_TRUE(ui.calls.empty());
    EXPECT_EQ(read_file(dir() / "a.txt"), "old");
}

TEST_F(manager_fixture, a_modified_cloud_document_is_saved_before_it_closes)
{
    auto* doc = open_cloud(1);
    doc->edit(L"cloud text");
    events.clear();
    manager->close_document(doc, false);
    run();
    EXPECT_TRUE(manager->open_documents().empty());
    EXPECT_TRUE(ui.calls.empty()) << "no question";
    EXPECT_EQ(server_content(2), "cloud text");
    EXPECT_EQ(events.front(), "blocked Saving Sample Notes...");
}

// Closing a cloud document whose save fails: its error, then the question;
// only Discard closes it.
struct failed_cloud_close_case {
    const char* name;
    std::deque<bool> answers;
    bool closed;
};

class failed_cloud_close : public manager_fixture, public testing::WithParamInterface<failed_cloud_close_case> {};

TEST_P(failed_cloud_close, closes_only_when_the_user_discards)
{
    const auto& c = GetParam();
    auto* doc = open_cloud(1);
    doc->edit(L"precious");
    auto gone = fake.delete_document(2, [](const auto&) {});
    run();
    ui.discard_answers = c.answers;
    events.clear();
    manager->close_document(doc, false);
    run();
    EXPECT_EQ(ui.calls, (strings{"save_error Document not found", "confirm_discard Sample Notes"}));
    EXPECT_EQ(manager->open_documents().empty(), c.closed);
    EXPECT_EQ(count("removed Sample Notes"), c.closed ? 1u : 0u);
    if (!c.closed) {
        EXPECT_TRUE(doc->is_modified());
    }
    EXPECT_EQ(count("blocked "), 1u);
    // Holds for no_answer_yet as well. The exit flow differs: there the progress stays up as long
    // as the question is open.
    EXPECT_EQ(count("unblocked"), 1u) << "the progress ends before the question";
}

INSTANTIATE_TEST_SUITE_P(manager, failed_cloud_close,
                         testing::Values(failed_cloud_close_case{"discard", {true}, true},
                                         failed_cloud_close_case{"cancel", {false}, false},
                                         failed_cloud_close_case{"no_answer_yet", {}, false}),
                         case_name{});

TEST_F(manager_fixture, closing_during_an_autosave_waits_for_it)
{
    auto* doc = open_cloud(0);
    doc->edit(L"auto");
    doc->autosave();
    events.clear();
    manager->close_document(doc, false);
    // The close starts no save of its own. It shows its progress and waits, and the document stays
    // open until the autosave has ended.
    EXPECT_EQ(events, strings{"blocked Saving Welcome Document..."});
    EXPECT_EQ(manager->open_documents().size(), 1u);
    run();
    EXPECT_TRUE(manager->open_documents().empty());
    // When the autosave ends, the waiting close is run again and finds nothing left to save.
    // "before" is the first event of a removal, so it has to come straight after "unblocked". The
    // assertion keeps the iterator from being used when it was not found.
    const auto unblocked = std::find(events.begin(), events.end(), "unblocked");
    ASSERT_NE(unblocked, events.end());
    EXPECT_EQ(*(unblocked + 1), "before") << "the wait ends just before the second close";
    EXPECT_EQ(server_content(1), "auto");
}

TEST_F(manager_fixture, two_flows_waiting_for_one_autosave_both_go_on)
{
    auto* doc = open_cloud(0);
    doc->edit(L"auto");
    doc->autosave();
    // Both flows wait for the same autosave. If the manager kept a single waiting flow per
    // document, the close would replace save_all and its callback would never come.
    manager->save_all(result_callback());
    manager->close_document(doc, false);
    run();
    EXPECT_EQ(outcome, true) << "save-all was not displaced by the close";
    EXPECT_TRUE(manager->open_documents().empty());
    EXPECT_EQ(count("blocked "), count("unblocked"));
}

TEST_F(manager_fixture, removing_a_document_releases_every_flow_waiting_for_it)
{
    auto* doc = open_cloud(0);
    doc->edit(L"auto");
    doc->autosave();
    manager->save_all(result_callback());
    manager->close_document(doc, false);
    manager->do_remove_document(doc);
    // Checked before run(): the removal itself answers the waiting flows. For save_all the outcome
    // is true, because the document it waited for is no longer there to be saved.
    EXPECT_EQ(outcome, true);
    EXPECT_EQ(count("blocked "), count("unblocked"));
    // The autosave still ends on the queue after its document and the waiting flows are gone, and
    // that has to pass without effect.
    run();
}

TEST_F(manager_fixture, a_save_in_flight_of_a_removed_document_ends_its_flow)
{
    auto* doc = open_cloud(1);
    doc->edit(L"x");
    manager->save(doc, result_callback());
    manager->do_remove_document(doc);
    // The removal ends the flow at once with false, since the save can no longer be confirmed. The
    // answer of the server arrives in run(), and the count of one shows that it does not call the
    // callback again.
    EXPECT_EQ(outcome, false);
    run();
    EXPECT_EQ(outcome_calls, 1);
}

TEST_F(manager_fixture, close_all_stops_when_save_all_is_cancelled)
{
    open_file("a.txt")->edit(L"x");
    open_file("b.txt");
    // Cancel keeps everything open, even b.txt, which has no changes to lose: closing starts only
    // after save_all has ended with true.
    ui.exit_answers = {close_action::cancel};
    manager->close_all(result_callback());
    run();
    EXPECT_EQ(outcome, false);
    EXPECT_EQ(manager->open_documents().size(), 2u);

    ui.exit_answers = {close_action::discard};
    manager->close_all(result_callback());
    run();
    EXPECT_EQ(outcome, true);
    EXPECT_TRUE(manager->open_documents().empty());
}

TEST_F(manager_fixture, a_manager_destroyed_with_flows_pending_calls_nothing)
{
    auto* doc = open_file("a.txt");
    doc->edit(L"x");
    auto* cloud = open_cloud(0);
    cloud->edit(L"y");
    ui.close_answers = {close_action::save};
    ui.exit_answers = {close_action::save};
    manager->close_document(doc, false);
    manager->save_all(result_callback());
    // One flow is closing a file and another is saving everything when the manager goes. Whatever
    // the queue still delivers in run() must not reach the destroyed manager or the callback, so
    // outcome stays empty.
    manager.reset();
    run();
    EXPECT_FALSE(outcome);
}

// A flow whose step throws ends as a failure: the message shown as a save
// error, the document open and modified, every blocked operation ended, and
// the flow's callback called once with false.
enum class kind { untitled, file, cloud };
// The step that throws: choosing a path, writing the document, or asking the user.
enum class fault { path_dialog, save, question };
enum class flow { save, close, exit };

struct throwing_case {
    const char* name;
    kind document;
    fault where;
    flow run;
};

class throwing_step : public manager_fixture, public testing::WithParamInterface<throwing_case> {};

TEST_P(throwing_step, ends_the_flow_as_a_failure)
{
    const throwing_case& c = GetParam();
    penwise::document* doc = nullptr;
    // is_modified() is asked through the concrete type, so it is captured here for the checks that
    // both kinds share.
    std::function<bool()> modified;
    if (c.document == kind::cloud) {
        auto* cloud = open_cloud(1);
        cloud->edit(L"precious");
        cloud->save_throws = "disk on fire";
        doc = cloud;
        modified = [cloud] { return cloud->is_modified(); };
    } else {
        auto* file = c.document == kind::untitled ? open_untitled() : open_file("a.txt");
        file->edit(L"precious");
        if (c.where == fault::save) {
            file->save_throws = "disk on fire";
            // Lets an untitled document get past the path dialog, so that the exception comes from
            // the save itself. A file has its path already and does not ask.
            ui.save_paths.push_back(dir() / "chosen.txt");
        }
        doc = file;
        modified = [file] { return file->is_modified(); };
    }
    if (c.where == fault::path_dialog) {
        ui.path_dialog_throws = "disk on fire";
    }
    if (c.where == fault::question) {
        ui.questions_throw = "disk on fire";
    }
    ui.close_answers = {close_action::save};
    ui.exit_answers = {close_action::save};
    ui.discard_answers = {false}; // a cloud document keeps its changes
    ui.calls.clear();
    events.clear();

    switch (c.run) {
    case flow::save:
        manager->save(doc, result_callback());
        break;
    case flow::close:
        manager->close_document(doc, false);
        break;
    case flow::exit:
        manager->save_all(result_callback());
        break;
    }
    run();

    // close_document takes no callback, so a close flow leaves outcome empty.
    if (c.run != flow::close) {
        EXPECT_EQ(outcome, false);
        EXPECT_EQ(outcome_calls, 1);
    }
    EXPECT_EQ(std::count(ui.calls.begin(), ui.calls.end(), "save_error disk on fire"), 1);
    EXPECT_EQ(std::count(ui.calls.begin(), ui.calls.end(), "confirm_discard Sample Notes"),
              c.document == kind::cloud && c.run != flow::save ? 1 : 0)
        << "a failed cloud save asks before a close or exit flow drops anything";
    EXPECT_EQ(count("blocked "), count("unblocked")) << "no progress dialog outlives the flow";
    // A failed save leaves the name as it was, so the finished text can be built from it even for
    // the untitled document. When the dialog or the question throws first, nothing has started and
    // both counts are zero.
    EXPECT_EQ(count("started "), count("finished Document " + penwise::string_to_utf8(doc->name()) + " has unsaved changes."))
        << "every status text of a save that began is ended, none says it saved";
    EXPECT_EQ(count("started "), count("finished "));
    ASSERT_EQ(manager->open_documents().size(), 1u);
    EXPECT_EQ(manager->open_documents().front().get(), doc);
    EXPECT_TRUE(modified());
    EXPECT_FALSE(std::filesystem::exists(dir() / "chosen.txt"));

    // The manager goes on working: the same document saves once the fault is gone.
    ui.path_dialog_throws.clear();
    ui.questions_throw.clear();
    if (auto* file = dynamic_cast<plain_file_document*>(doc)) {
        file->save_throws.clear();
        // Assigned and not appended, so that a path left unused by the first part is not offered
        // as well.
        ui.save_paths = {dir() / "chosen.txt"};
    } else {
        dynamic_cast<plain_cloud_document*>(doc)->save_throws.clear();
    }
    // Drops the false of the first flow, so that the value checked below can only come from this
    // save.
    outcome.reset();
    manager->save(doc, result_callback());
    run();
    EXPECT_EQ(outcome, true);
    EXPECT_FALSE(modified());
}

INSTANTIATE_TEST_SUITE_P(
    manager, throwing_step,
    testing::Values(throwing_case{"untitled_path_dialog_on_save", kind::untitled, fault::path_dialog, flow::save},
                    throwing_case{"untitled_path_dialog_on_close", kind::untitled, fault::path_dialog, flow::close},
                    throwing_case{"untitled_path_dialog_on_exit", kind::untitled, fault::path_dialog, flow::exit},
                    throwing_case{"untitled_save_after_the_path", kind::untitled, fault::save, flow::save},
                    throwing_case{"file_save_on_save", kind::file, fault::save, flow::save},
                    throwing_case{"file_save_on_close", kind::file, fault::save, flow::close},
                    throwing_case{"file_save_on_exit", kind::file, fault::save, flow::exit},
                    throwing_case{"file_question_on_close", kind::file, fault::question, flow::close},
                    throwing_case{"file_question_on_exit", kind::file, fault::question, flow::exit},
                    throwing_case{"cloud_save_on_save", kind::cloud, fault::save, flow::save},
                    throwing_case{"cloud_save_on_close", kind::cloud, fault::save, flow::close},
                    throwing_case{"cloud_save_on_exit", kind::cloud, fault::save, flow::exit}),
    case_name{});

// An exception that stops a save reads as every failure's reason does.
struct fault_case {
    const char* name;
    // Holds the exception as a pointer so that a row can carry any thrown value, even an int,
    // which has no message of its own.
    std::exception_ptr fault;
    const char* shown;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name. Without it the
// struct would be printed as raw bytes.
void PrintTo(const fault_case& c, std::ostream* out) { *out << c.name; }

class save_fault : public manager_fixture, public testing::WithParamInterface<fault_case> {};

TEST_P(save_fault, shows_the_reason_of_the_exception)
{
    auto* file = open_file("a.txt");
    file->edit(L"changed");
    // Unlike save_throws, which takes a message, this hands the save the very exception to raise.
    // What is shown depends on its type: a message is passed on, while bad_alloc and a value that
    // is no standard exception get fixed texts.
    file->save_fault = GetParam().fault;
    ui.calls.clear();
    manager->save(file, result_callback());
    run();
    EXPECT_EQ(outcome, false);
    EXPECT_EQ(ui.calls, strings{std::string("save_error ") + GetParam().shown});
    EXPECT_TRUE(file->is_modified());
}

INSTANTIATE_TEST_SUITE_P(
    manager, save_fault,
    testing::Values(fault_case{"a_message", std::make_exception_ptr(std::runtime_error("disk on fire")), "disk on fire"},
                    fault_case{"out_of_memory", std::make_exception_ptr(std::bad_alloc()), "not enough memory"},
                    fault_case{"not_a_std_exception", std::make_exception_ptr(42), "unexpected error"}),
    case_name{});

// A question about one document, or an error about its save, comes with that
// document selected, so that its tab is in front.
struct selected_while_asked : manager_fixture {
    // Selections are written into the same list as the dialogs, so their order relative to each
    // other can be checked. The base class has made the manager by the time this runs; the
    // connection belongs to that manager.
    selected_while_asked()
    {
        manager->after_document_selected.connect([this] {
            ui.calls.push_back("selected " + name_of(manager->selected_document()));
        });
    }
};

TEST_F(selected_while_asked, close_of_a_document_behind_another)
{
    auto* first = open_file("a.txt");
    first->edit(L"changed");
    // Takes the selection from a.txt, so the close below has to bring it back before asking.
    open_file("b.txt");
    ui.calls.clear();
    ui.close_answers = {close_action::cancel};
    manager->close_document(first, false);
    run();
    EXPECT_EQ(ui.calls, (strings{"selected a.txt", "confirm_close a.txt"}));
    EXPECT_EQ(manager->open_documents().size(), 2u);
}

TEST_F(selected_while_asked, exit_with_files_behind_another_and_a_failed_save)
{
    auto* first = open_file("a.txt");
    first->edit(L"changed");
    auto* second = open_file("b.txt");
    second->edit(L"changed too");
    second->save_throws = "disk on fire";
    // Unmodified and in front: it is not among the documents asked about, so the first modified
    // one is selected before the question.
    open_file("c.txt");
    ui.calls.clear();
    ui.exit_answers = {close_action::save};
    manager->save_all(result_callback());
    run();
    EXPECT_EQ(outcome, false);
    // a.txt is in front for the question and is saved without a further change of selection. Only
    // the failure of b.txt brings that one forward, before its error is shown.
    EXPECT_EQ(ui.calls, (strings{"selected a.txt", "confirm_exit 2", "selected b.txt", "save_error disk on fire"}));

    // A selected document among those asked about stays selected.
    ui.calls.clear();
    ui.exit_answers = {close_action::cancel};
    // a.txt was saved above, so it needs a new edit to make two again. b.txt is still modified and
    // still selected from its error, so the question comes without any selection.
    first->edit(L"changed again");
    manager->save_all(result_callback());
    run();
    EXPECT_EQ(ui.calls, (strings{"confirm_exit 2"}));
}

TEST_F(selected_while_asked, a_failed_cloud_save_on_close_all)
{
    auto* cloud = open_cloud(0);
    cloud->edit(L"precious");
    cloud->save_throws = "disk on fire";
    open_file("b.txt");
    ui.calls.clear();
    ui.discard_answers = {false};
    manager->close_all(result_callback());
    run();
    EXPECT_EQ(outcome, false);
    const std::string name = name_of(cloud);
    // The document is selected once, before the error. It is still in front when the question
    // follows, so no second selection appears.
    EXPECT_EQ(ui.calls, (strings{"selected " + name, "save_error disk on fire", "confirm_discard " + name}));
}

} // namespace
