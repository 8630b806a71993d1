/*
 * Moves the caret through the controller and checks where the caret and the anchor land. Word
 * moves run from a table of texts and expected stops, while vertical moves share a text with a
 * short line between two long ones. Those tests center on the remembered column, which lasts
 * through a run of up and down moves and is reset by an edit or another kind of move. Copying a
 * selection is checked at the end.
 */
#include "case_name.hpp"
#include "editor_fixture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using tmvc::position;
using tmvc::range;

struct word_case {
    const char* name;
    std::wstring text;
    position start;
    bool forward;
    // The stops follow one another, each reached from the one before. A repeated last stop shows
    // that the move does nothing at the edge of the text.
    std::vector<position> stops;
};

class word_moves : public testing::TestWithParam<word_case> {};

TEST_P(word_moves, stop_at_word_and_punctuation_starts_and_line_breaks)
{
    const word_case& c = GetParam();
    tmvc::test::editor ed;
    ed.load(c.text);
    ed.caret(c.start);
    for (const position& stop : c.stops) {
        if (c.forward) {
            ed.controller.move_next_word(false);
        } else {
            ed.controller.move_prev_word(false);
        }
        EXPECT_EQ(ed.selection.pos(), stop);
        // Without extending, the anchor has to follow the caret, so no selection is left behind.
        EXPECT_EQ(ed.selection.anchor(), stop);
    }
}

// A line end and the start of the next line are separate stops: from {0, 4} in "foo bar\nx" the
// caret goes to {0, 7}, then {1, 0}. Punctuation is a stop too, and the spaces behind it are
// skipped along with it, so "a, b" gives {0, 1}, then {0, 3}.
INSTANTIATE_TEST_SUITE_P(
    cases, word_moves,
    testing::Values(
        word_case{"left_over_words", L"foo bar", {0, 7}, false, {{0, 4}, {0, 0}, {0, 0}}},
        word_case{"right_over_words", L"foo bar\nx", {0, 0}, true, {{0, 4}, {0, 7}, {1, 0}, {1, 1}, {1, 1}}},
        word_case{"right_over_punctuation", L"a, b", {0, 0}, true, {{0, 1}, {0, 3}, {0, 4}}},
        word_case{"left_over_punctuation", L"a, b", {0, 4}, false, {{0, 3}, {0, 1}, {0, 0}}},
        word_case{"left_over_leading_spaces", L"    foo", {0, 4}, false, {{0, 0}}},
        word_case{"left_to_previous_line_end", L"ab\ncd", {1, 0}, false, {{0, 2}, {0, 0}}},
        word_case{"right_from_spaces", L"a   b", {0, 1}, true, {{0, 4}}},
        word_case{"non_ascii_letters", L"\u00e9t\u00e9 caf\u00e9", {0, 0}, true, {{0, 4}, {0, 8}}}),
    penwise::test::case_name{});

TEST(word_moves_extend, extending_keeps_the_anchor)
{
    tmvc::test::editor ed;
    ed.load(L"foo bar");
    ed.controller.move_next_word(true);
    EXPECT_EQ(ed.selection.anchor(), (position{0, 0}));
    EXPECT_EQ(ed.selection.pos(), (position{0, 4}));
    ASSERT_EQ(ed.selection.ranges().size(), 1u);
    EXPECT_EQ(ed.selection.ranges()[0], (range{{0, 0}, {0, 4}}));
}

struct vertical_moves : testing::Test {
    tmvc::test::editor ed;
    // The lines hold 22, 3 and 21 characters, so column 10 fits on the outer lines but not on the
    // middle one.
    void SetUp() override { ed.load(L"0123456789012345678901\nabc\n01234567890123456789x"); }
};

// The middle line cuts the caret to column 3 while 10 stays remembered, so the next move up lands
// on {0, 10} and not on {0, 3}.
TEST_F(vertical_moves, remember_the_column_over_short_lines)
{
    ed.caret({2, 10});
    ed.controller.do_up(false, false, false);
    EXPECT_EQ(ed.selection.pos(), (position{1, 3}));
    ed.controller.do_up(false, false, false);
    EXPECT_EQ(ed.selection.pos(), (position{0, 10}));
    ed.controller.do_down(false, false, false);
    ed.controller.do_down(false, false, false);
    EXPECT_EQ(ed.selection.pos(), (position{2, 10}));
}

TEST_F(vertical_moves, an_edit_ends_the_run)
{
    ed.caret({2, 10});
    ed.controller.do_up(false, false, false);
    // The insert is below the caret and does not move it. Only the remembered column is lost, so
    // the next move up starts from column 3.
    ed.model.insert({2, 0}, std::wstring(L"x"));
    EXPECT_EQ(ed.controller.remembered_column, 0u);
    ed.controller.do_up(false, false, false);
    EXPECT_EQ(ed.selection.pos(), (position{0, 3}));
}

TEST_F(vertical_moves, another_move_ends_the_run)
{
    ed.caret({2, 10});
    ed.controller.do_up(false, false, false);
    // The caret already stands at the line end and stays there, yet the call still has to end the
    // run.
    ed.controller.move_line_end(false, false, false);
    EXPECT_EQ(ed.selection.pos(), (position{1, 3}));
    EXPECT_EQ(ed.controller.remembered_column, 0u);
    ed.controller.move_line_start(true, false, false);
    EXPECT_EQ(ed.selection.pos(), (position{1, 0}));
    EXPECT_EQ(ed.selection.anchor(), (position{1, 3}));
}

TEST_F(vertical_moves, up_on_first_and_down_on_last_line_do_nothing)
{
    int changes = 0;
    boost::signals2::scoped_connection c = ed.selection.changed.connect([&] { ++changes; });
    ed.caret({0, 5});
    changes = 0;
    ed.controller.do_up(false, false, false);
    ed.caret({2, 5});
    changes = 0;
    ed.controller.do_down(true, false, false);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(ed.selection.pos(), (position{2, 5}));
}

TEST_F(vertical_moves, suggested_position_wins_and_is_clamped)
{
    ed.caret({0, 5});
    ed.controller.do_down(false, false, false, position{7, 50});
    EXPECT_EQ(ed.selection.pos(), (position{2, 21}));
    ed.controller.do_up(false, false, false, position{1, 50});
    EXPECT_EQ(ed.selection.pos(), (position{1, 3}));
    ed.controller.move_line_end(false, false, false, position{0, 7});
    EXPECT_EQ(ed.selection.pos(), (position{0, 7}));
}

TEST(copy, returns_selected_characters_with_lf_line_breaks)
{
    tmvc::test::editor ed;
    ed.load(L"abc\ndef");
    EXPECT_TRUE(ed.controller.copy().empty());
    // Selects backwards, with the caret before the anchor. The characters must still come out in
    // text order.
    ed.select({1, 1}, {0, 2});
    EXPECT_EQ(ed.controller.copy(), (std::vector<wchar_t>{L'c', L'\n', L'd'}));
}

} // namespace
