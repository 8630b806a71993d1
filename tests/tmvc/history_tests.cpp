/*
 * Checks the edit history in three ways: fed directly with blank records, driven through the
 * controller on real text, and upset by model changes that bypass it. The tests compare signal
 * order, list sizes, replayed text and the change counter. That counter measures the distance from
 * the clean state: 0 is clean, a new record adds one, an undo subtracts one, and INT_MAX means the
 * clean state can no longer be reached. Setting it to 0 in the middle of a test plays the part of
 * a save.
 */
#include "editor_fixture.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace {

using tmvc::position;
using tmvc::range;

// The record has an empty range and no characters. That is enough where the replay callbacks
// ignore the record or only count calls, since no text is involved.
std::unique_ptr<tmvc::modification<wchar_t>> record()
{
    return std::make_unique<tmvc::insert_modification<wchar_t>>(range{}, std::vector<wchar_t>{});
}

struct history_signals : testing::Test {
    tmvc::test::history_type history;
    tmvc::test::signal_log log;

    void SetUp() override
    {
        log.watch(history.can_undo_changed, "can_undo");
        log.watch(history.can_redo_changed, "can_redo");
        log.watch(history.modified_changed, "modified");
    }
};

// The first add takes the list from empty to filled and the counter from 0 to 1, so both answers
// flip. The second add flips neither, hence the silence.
TEST_F(history_signals, first_add_announces_undo_and_modified_then_silence)
{
    history.add(record());
    EXPECT_EQ(log.entries, (std::vector<std::string>{"can_undo", "modified"}));
    log.entries.clear();
    history.add(record());
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(history.change_counter(), 2);
    // Moves one of the two records to the redo list, so the next add has something to discard. One
    // undo record remains and the counter only goes 2, 1, 2, so can_undo and modified do not flip.
    history.step_back([](const tmvc::modification<wchar_t>&) {});
    log.entries.clear();
    history.add(record());
    EXPECT_EQ(log.entries, (std::vector<std::string>{"can_redo"})) << "the redo list was emptied";
    EXPECT_FALSE(history.can_redo());
}

// The bound drops the oldest record, but the counter keeps counting. After 1001 adds, the 1000
// undos that remain bring it down to 1, so undoing everything still does not report a clean text.
TEST_F(history_signals, the_list_is_bounded_to_a_thousand_entries)
{
    for (int i = 0; i < 1001; ++i) {
        history.add(record());
    }
    EXPECT_EQ(history.undo_list().size(), 1000u);
    EXPECT_EQ(history.change_counter(), 1001);
    for (int i = 0; i < 1000; ++i) {
        history.step_back([](const tmvc::modification<wchar_t>&) {});
    }
    EXPECT_FALSE(history.can_undo());
    EXPECT_EQ(history.redo_list().size(), 1000u);
    EXPECT_EQ(history.change_counter(), 1) << "the clean state fell off the list";
}

TEST_F(history_signals, empty_lists_do_nothing)
{
    int replayed = 0;
    // The callback counts replayed records, so a step on an empty list has to return without
    // calling it.
    history.step_back([&](const tmvc::modification<wchar_t>&) { ++replayed; });
    history.step_forward([&](const tmvc::modification<wchar_t>&) { ++replayed; });
    EXPECT_EQ(replayed, 0);
    EXPECT_TRUE(log.entries.empty());
}

// Editing through the controller with the history of a document.
struct history_fixture : testing::Test {
    tmvc::test::editor ed;
    tmvc::test::signal_log log;

    void SetUp() override
    {
        // Loading comes before watching, which keeps the signals of the load itself out of the
        // log.
        ed.load(L"abc");
        log.watch(ed.history.can_undo_changed, "can_undo");
        log.watch(ed.history.can_redo_changed, "can_redo");
        log.watch(ed.history.modified_changed, "modified");
    }

    // Sends the characters one by one, and each becomes a record of its own: typing "de" takes two
    // undos to remove.
    void type(position at, const std::wstring& s)
    {
        ed.caret(at);
        for (wchar_t ch : s) {
            ed.controller.do_char(ch);
        }
    }
};

TEST_F(history_fixture, undo_after_save_goes_negative_and_redo_returns_to_clean)
{
    type({0, 3}, L"d");
    // Makes "abcd" the clean text while one record is still on the undo list. Undoing it steps to
    // -1, which is as modified as +1, and redoing it returns to 0.
    ed.history.set_change_counter(0);
    log.entries.clear();
    ed.controller.undo();
    EXPECT_EQ(ed.history.change_counter(), -1);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"can_undo", "can_redo", "modified"}));
    log.entries.clear();
    ed.controller.redo();
    EXPECT_EQ(ed.history.change_counter(), 0);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"can_undo", "can_redo", "modified"}));
    EXPECT_EQ(ed.text(), L"abcd");
}

TEST_F(history_fixture, new_edit_after_undoing_past_the_save_makes_clean_unreachable)
{
    type({0, 3}, L"de");
    ed.history.set_change_counter(0);
    ed.controller.undo();
    ed.controller.undo();
    // Two undos have taken the counter from 0 to -2, and this edit discards the redo records that
    // led back to "abcde". Plain counting would give -1 here and 0 after one more edit, calling a
    // different text clean. INT_MAX prevents that, and undo and redo must leave it as it is.
    type({0, 0}, L"x");
    EXPECT_EQ(ed.history.change_counter(), INT_MAX);
    EXPECT_FALSE(ed.history.can_redo());
    ed.controller.undo();
    EXPECT_EQ(ed.history.change_counter(), INT_MAX);
    ed.controller.redo();
    EXPECT_EQ(ed.history.change_counter(), INT_MAX);
}

TEST_F(history_fixture, transaction_group_is_undone_in_one_step_later_edit_first)
{
    {
        // Positions refer to the text as the earlier calls left it: "abc" becomes "xabc", then
        // "xabcy\nz", then "xbcy\nz". Undo therefore has to run backwards, because removing the x
        // first would shift the positions the other two edits rely on. The group reaches the
        // history when the scope ends.
        tmvc::transaction<tmvc::test::model_type> tx(ed.model, ed.history);
        tx.insert_characters({0, 0}, {L'x'});
        tx.insert_characters({0, 4}, {L'y', L'\n', L'z'});
        tx.erase_characters({{0, 1}, {0, 2}});
    }
    EXPECT_EQ(ed.text(), L"xbcy\nz");
    EXPECT_EQ(ed.history.undo_list().size(), 1u);
    ed.controller.undo();
    EXPECT_EQ(ed.text(), L"abc");
    ed.controller.redo();
    EXPECT_EQ(ed.text(), L"xbcy\nz");
}

TEST_F(history_fixture, empty_transaction_commits_nothing)
{
    {
        tmvc::transaction<tmvc::test::model_type> tx(ed.model, ed.history);
        // Inserting no characters and erasing an empty range leave the group without content, so
        // neither an entry nor a signal may result.
        tx.insert_characters({0, 0}, {});
        tx.erase_characters({{0, 1}, {0, 1}});
    }
    EXPECT_FALSE(ed.history.can_undo());
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(history_fixture, transactions_record_even_with_recording_off)
{
    // The flag belongs to the controller. The transaction is built from the model and the history
    // alone, so it does not see the flag.
    ed.controller.record_modifications = false;
    {
        tmvc::transaction<tmvc::test::model_type> tx(ed.model, ed.history);
        tx.insert_characters({0, 0}, {L'x'});
    }
    ed.controller.record_modifications = true;
    EXPECT_TRUE(ed.history.can_undo());
    ed.controller.undo();
    EXPECT_EQ(ed.text(), L"abc");
}

// Undo and redo change the model too. If those changes were recorded, the undo list would not
// shrink to 0 and the redo list would be emptied by the new records.
TEST_F(history_fixture, replaying_never_records)
{
    type({0, 3}, L"de");
    ed.controller.undo();
    ed.controller.undo();
    EXPECT_EQ(ed.history.undo_list().size(), 0u);
    EXPECT_EQ(ed.history.redo_list().size(), 2u);
    EXPECT_TRUE(ed.controller.record_modifications);
}

// An edit made outside the history leaves records that no longer fit; undo must
// not replay them.
TEST(history_outside_edits, undo_after_an_unrecorded_erase_stays_consistent)
{
    tmvc::test::editor ed;
    for (wchar_t ch : std::wstring(L"hello")) {
        ed.controller.do_char(ch);
    }
    std::wstring reference = L"hello";
    // Goes straight to the model, so the five insert records still describe "hello" while the text
    // is empty. Undoing the last one would erase {0, 4} to {0, 5}, which no longer exists; both
    // lists have to be empty instead.
    ed.model.erase({{0, 0}, {0, 5}});
    reference.erase(0, 5);
    ed.controller.undo();
    EXPECT_EQ(ed.text(), reference);
    ed.controller.redo();
    EXPECT_EQ(ed.text(), reference);
    EXPECT_FALSE(ed.history.can_undo());
    EXPECT_FALSE(ed.history.can_redo());
}

TEST(history_outside_edits, drop_both_lists_with_signals_and_leave_the_text_modified)
{
    tmvc::test::editor ed;
    ed.load(L"abc");
    ed.caret({0, 3});
    ed.controller.do_char(L'd');
    ed.controller.do_char(L'e');
    ed.controller.undo();
    // At this point d is on the undo list and e on the redo list, so both have something to lose.
    // Starting from a clean counter lets the modified signal fire as well.
    ed.history.set_change_counter(0);
    tmvc::test::signal_log log;
    log.watch(ed.history.can_undo_changed, "can_undo");
    log.watch(ed.history.can_redo_changed, "can_redo");
    log.watch(ed.history.modified_changed, "modified");
    ed.model.insert({0, 0}, std::wstring(L"zz"));
    EXPECT_EQ(log.entries, (std::vector<std::string>{"can_undo", "can_redo", "modified"}));
    EXPECT_EQ(ed.history.change_counter(), INT_MAX);
    // Finds an empty list and changes nothing, so the d typed earlier stays in the text.
    ed.controller.undo();
    EXPECT_EQ(ed.text(), L"zzabcd");
}

TEST(history_outside_edits, overwrite_typing_counts_as_an_outside_change)
{
    tmvc::test::editor ed;
    ed.load(L"abc");
    ed.caret({0, 3});
    ed.controller.do_char(L'd');
    ed.history.set_change_counter(0);
    ed.controller.overwrite = true;
    ed.caret({0, 0});
    // Replaces the a instead of inserting. The change is not recorded, so the older record for d
    // is dropped with it and the counter leaves 0.
    ed.controller.do_char(L'x');
    EXPECT_EQ(ed.text(), L"xbcd");
    EXPECT_NE(ed.history.change_counter(), 0);
    EXPECT_FALSE(ed.history.can_undo());
}

} // namespace

namespace {

TEST(replay, replace_records_swap_old_and_new_characters)
{
    tmvc::test::editor ed;
    ed.load(L"a new day");
    // Adds the record by hand, with the loaded text already standing for the result of the
    // replacement. The range covers the new characters, the first list, and the second list holds
    // the old ones. Undo puts five characters where three were, so redo has to replace {0, 2} to
    // {0, 7}, not the recorded range.
    ed.history.add(std::make_unique<tmvc::replace_modification<wchar_t>>(
        range{{0, 2}, {0, 5}}, std::vector<wchar_t>{L'n', L'e', L'w'}, std::vector<wchar_t>{L'o', L'l', L'd', L'e', L'r'}));
    ed.controller.undo();
    EXPECT_EQ(ed.text(), L"a older day");
    ed.controller.redo();
    EXPECT_EQ(ed.text(), L"a new day");
    EXPECT_TRUE(ed.controller.record_modifications);
}

// The model turns \r\n into one line break, so four characters passed in cover only x, a break and
// y, from {0, 1} to {1, 1}. The record keeps all four, which means undo has to go by the range and
// not by the number of characters.
TEST(replay, insert_records_keep_the_characters_as_passed_in)
{
    tmvc::test::editor ed;
    ed.load(L"ab");
    const range r = ed.controller.insert_chars({0, 1}, {L'x', L'\r', L'\n', L'y'});
    EXPECT_EQ(r, (range{{0, 1}, {1, 1}}));
    ASSERT_EQ(ed.history.undo_list().size(), 1u);
    // The pointer is borrowed from the list entry, so it is read before undo changes the list.
    const auto* record = dynamic_cast<const tmvc::insert_modification<wchar_t>*>(ed.history.undo_list().back().get());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->range, r);
    EXPECT_EQ(record->characters, (std::vector<wchar_t>{L'x', L'\r', L'\n', L'y'}));
    ed.controller.undo();
    EXPECT_EQ(ed.text(), L"ab");
    ed.controller.redo();
    EXPECT_EQ(ed.text(), L"ax\nyb");
}

TEST(replay, erase_records_hold_the_erased_characters)
{
    tmvc::test::editor ed;
    ed.load(L"ab\ncd");
    // Joins the two lines into "ad". The line break is stored as a plain \n between b and c, which
    // lets undo split the line again.
    ed.controller.delete_chars({{0, 1}, {1, 1}});
    const auto* record = dynamic_cast<const tmvc::erase_modification<wchar_t>*>(ed.history.undo_list().back().get());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->range, (range{{0, 1}, {1, 1}}));
    EXPECT_EQ(record->characters, (std::vector<wchar_t>{L'b', L'\n', L'c'}));
    ed.controller.undo();
    EXPECT_EQ(ed.text(), L"ab\ncd");
    EXPECT_EQ(ed.selection.pos(), (position{1, 1})) << "the caret ends behind the restored text";
}

} // namespace
