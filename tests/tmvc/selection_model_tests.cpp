/*
 * Checks how the selection stores its two ends and how it adjusts them when the text changes. The
 * edits go straight to the model, so the selection reacts to the model alone and the controller
 * plays no part. Two tables list a selection, an edit and the ends expected afterwards, first
 * within one line and then across line breaks.
 */
#include "case_name.hpp"
#include "editor_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using tmvc::position;
using tmvc::range;

TEST(selection_model, set_pos_and_anchor_notifies_only_on_change)
{
    tmvc::test::editor ed;
    int changes = 0;
    boost::signals2::scoped_connection c = ed.selection.changed.connect([&] { ++changes; });
    ed.selection.set_pos_and_anchor({0, 0}, {0, 0});
    EXPECT_EQ(changes, 0);
    // No text is loaded, so these positions lie outside the model. The setter keeps them as given
    // and does not clamp them.
    ed.selection.set_pos_and_anchor({0, 0}, {1, 0});
    EXPECT_EQ(changes, 1);
    ed.selection.set_pos_and_anchor({1, 0}, {0, 3});
    EXPECT_EQ(ed.selection.anchor(), (position{1, 0}));
    EXPECT_EQ(ed.selection.pos(), (position{0, 3}));
    ASSERT_EQ(ed.selection.ranges().size(), 1u);
    // The range is sorted even though the caret comes before the anchor. Only anchor() and pos()
    // tell the direction.
    EXPECT_EQ(ed.selection.ranges()[0], (range{{0, 3}, {1, 0}}));
    ed.selection.set_pos_and_anchor({2, 2}, {2, 2});
    EXPECT_TRUE(ed.selection.ranges().empty());
    EXPECT_EQ(changes, 3);
}

struct follow_case {
    const char* name;
    position anchor;
    position pos;
    bool insert;     // else erase
    range edit;      // for an insert only the start matters; the text is edit_text
    std::wstring edit_text;
    position want_anchor;
    position want_pos;
};

class selection_follows : public testing::TestWithParam<follow_case> {};

TEST_P(selection_follows, edits_before_inside_and_after)
{
    const follow_case& c = GetParam();
    tmvc::test::editor ed;
    ed.load(L"0123456789\nabcdefghij\nABCDEFGHIJ");
    // The selection has to be set before the edit, since following the edit is what is tested.
    ed.select(c.anchor, c.pos);
    if (c.insert) {
        ed.model.insert(c.edit.start, c.edit_text);
    } else {
        ed.model.erase(c.edit);
    }
    EXPECT_EQ(ed.selection.anchor(), c.want_anchor);
    EXPECT_EQ(ed.selection.pos(), c.want_pos);
}

// An edit before the selection shifts both ends, and one inside it collapses the selection onto
// the shifted caret: with {0, 2} to {0, 6}, two characters inserted at column 4 put both ends at
// column 8. At the far end it depends on the direction. An insert at column 6 collapses the
// selection if the caret is there, but changes nothing if the anchor is there.
INSTANTIATE_TEST_SUITE_P(
    one_line, selection_follows,
    testing::Values(
        follow_case{"insert_before", {0, 2}, {0, 6}, true, {{0, 0}, {}}, L"xy", {0, 4}, {0, 8}},
        follow_case{"insert_at_anchor", {0, 2}, {0, 6}, true, {{0, 2}, {}}, L"xy", {0, 4}, {0, 8}},
        follow_case{"insert_inside", {0, 2}, {0, 6}, true, {{0, 4}, {}}, L"xy", {0, 8}, {0, 8}},
        follow_case{"insert_at_caret", {0, 2}, {0, 6}, true, {{0, 6}, {}}, L"xy", {0, 8}, {0, 8}},
        follow_case{"erase_before", {0, 2}, {0, 6}, false, {{0, 0}, {0, 1}}, L"", {0, 1}, {0, 5}},
        follow_case{"erase_inside", {0, 2}, {0, 6}, false, {{0, 3}, {0, 4}}, L"", {0, 5}, {0, 5}},
        follow_case{"erase_over_caret", {0, 2}, {0, 6}, false, {{0, 5}, {0, 8}}, L"", {0, 5}, {0, 5}},
        follow_case{"erase_after", {0, 2}, {0, 6}, false, {{0, 6}, {0, 8}}, L"", {0, 2}, {0, 6}},
        follow_case{"caret_first_insert_at_caret", {0, 6}, {0, 2}, true, {{0, 2}, {}}, L"xy", {0, 8}, {0, 4}},
        follow_case{"caret_first_insert_at_anchor", {0, 6}, {0, 2}, true, {{0, 6}, {}}, L"xy", {0, 6}, {0, 2}},
        follow_case{"empty_insert_at_caret", {0, 3}, {0, 3}, true, {{0, 3}, {}}, L"xy", {0, 5}, {0, 5}},
        follow_case{"empty_erase_containing", {0, 3}, {0, 3}, false, {{0, 1}, {0, 4}}, L"", {0, 1}, {0, 1}},
        follow_case{"empty_erase_ending_at", {0, 3}, {0, 3}, false, {{0, 1}, {0, 3}}, L"", {0, 1}, {0, 1}}),
    penwise::test::case_name{});

// Columns change only for an end on the line where the edit stops. Erasing {0, 3} to {1, 1} moves
// the anchor from {1, 2} to {0, 4}, one column behind the joined spot, while the caret at {2, 6}
// only loses a line. If the erased part contains the anchor, the selection collapses onto the
// caret; if it contains the caret, both ends go to its start.
INSTANTIATE_TEST_SUITE_P(
    several_lines, selection_follows,
    testing::Values(
        follow_case{"insert_lines_before", {1, 2}, {2, 6}, true, {{0, 5}, {}}, L"x\ny\n", {3, 2}, {4, 6}},
        follow_case{"insert_break_on_anchor_line", {1, 2}, {2, 6}, true, {{1, 1}, {}}, L"\nz", {2, 2}, {3, 6}},
        follow_case{"insert_break_inside", {1, 2}, {2, 6}, true, {{2, 0}, {}}, L"q\n", {3, 6}, {3, 6}},
        follow_case{"erase_line_break_before_caret", {1, 2}, {1, 2}, false, {{0, 5}, {1, 0}}, L"", {0, 7}, {0, 7}},
        follow_case{"erase_lines_before", {1, 2}, {2, 6}, false, {{0, 3}, {1, 1}}, L"", {0, 4}, {1, 6}},
        follow_case{"erase_reaching_into", {1, 2}, {2, 6}, false, {{0, 3}, {1, 5}}, L"", {1, 6}, {1, 6}},
        follow_case{"erase_across_caret", {2, 6}, {1, 2}, false, {{0, 3}, {1, 5}}, L"", {0, 3}, {0, 3}}),
    penwise::test::case_name{});

TEST(selection_model, typing_at_the_end_moves_the_caret_behind_each_character)
{
    tmvc::test::editor ed;
    ed.load(L"ab");
    ed.caret({0, 2});
    ed.model.insert({0, 2}, std::wstring(L"c"));
    // Inserts where the caret should stand after the first character. A caret exactly at the
    // insertion point moves behind the new text, so it goes from column 2 to 3 and then 4.
    ed.model.insert({0, 3}, std::wstring(L"d"));
    EXPECT_EQ(ed.selection.pos(), (position{0, 4}));
    EXPECT_TRUE(ed.selection.ranges().empty());
}

} // namespace
