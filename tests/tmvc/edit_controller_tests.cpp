/*
 * Drives an edit controller as keys would: a typical test loads a text, sets the caret or a
 * selection, gives a command and checks the text, the selection and the undo history. Loading
 * leaves nothing to undo, so the history shows what the command recorded. Commands that depend on
 * their surroundings, such as deletion, closing braces and tabs, are laid out in tables.
 */
#include "case_name.hpp"
#include "editor_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tmvc::position;
using tmvc::range;

// Overwriting inside a line is one replacement in the model, not an erasure and an insertion, and
// leaves no undo record. All six signals are watched to show that the other four stay silent.
TEST(overwrite, replaces_in_place_without_recording)
{
    tmvc::test::editor ed;
    ed.load(L"abc");
    ed.controller.overwrite = true;
    ed.caret({0, 1});
    tmvc::test::signal_log log;
    log.watch(ed.model.before_insert, "before_insert");
    log.watch(ed.model.after_insert, "after_insert");
    log.watch(ed.model.before_erase, "before_erase");
    log.watch(ed.model.after_erase, "after_erase");
    log.watch(ed.model.before_replace, "before_replace");
    log.watch(ed.model.after_replace, "after_replace");
    ed.controller.do_char(L'x');
    EXPECT_EQ(ed.text(), L"axc");
    EXPECT_EQ(ed.selection.pos(), (position{0, 2}));
    EXPECT_EQ(log.entries, (std::vector<std::string>{"before_replace", "after_replace"}));
    EXPECT_FALSE(ed.history.can_undo());
}

// At the end of a line there is no character to overwrite, so typing falls back to a recorded
// insertion.
TEST(overwrite, at_line_end_inserts_and_records)
{
    tmvc::test::editor ed;
    ed.load(L"abc");
    ed.controller.overwrite = true;
    ed.caret({0, 3});
    ed.controller.do_char(L'd');
    EXPECT_EQ(ed.text(), L"abcd");
    EXPECT_EQ(ed.history.undo_list().size(), 1u);
}

// Erasing the selection and inserting X are separate records, undone in reverse order.
TEST(typing, over_a_selection_takes_two_undo_steps)
{
    tmvc::test::editor ed;
    ed.load(L"hello world");
    ed.select({0, 0}, {0, 5});
    ed.controller.do_char(L'X');
    EXPECT_EQ(ed.text(), L"X world");
    EXPECT_EQ(ed.selection.pos(), (position{0, 1}));
    ed.controller.undo();
    EXPECT_EQ(ed.text(), L" world");
    ed.controller.undo();
    EXPECT_EQ(ed.text(), L"hello world");
}

// The CR of the pair is dropped, so the insertion makes one break and the caret ends after y.
// Erasing bc and inserting are two records, for undo and redo alike.
TEST(insert_chars, replaces_the_selection_and_breaks_lines)
{
    tmvc::test::editor ed;
    ed.load(L"abcd");
    ed.select({0, 1}, {0, 3});
    ed.controller.insert_chars(std::wstring(L"x\r\ny"));
    EXPECT_EQ(ed.text(), L"ax\nyd");
    EXPECT_EQ(ed.selection.pos(), (position{1, 1}));
    ed.controller.undo();
    EXPECT_EQ(ed.text(), L"ad");
    ed.controller.undo();
    EXPECT_EQ(ed.text(), L"abcd");
    ed.controller.redo();
    ed.controller.redo();
    EXPECT_EQ(ed.text(), L"ax\nyd");
}

// A lone CR adds nothing to the text here, yet the insertion is recorded. Its undo must therefore
// erase neither a nor b.
TEST(insert_chars, lone_cr_record_undoes_without_touching_the_text)
{
    tmvc::test::editor ed;
    ed.load(L"ab");
    ed.caret({0, 1});
    ed.controller.insert_chars(std::wstring(L"\r"));
    EXPECT_EQ(ed.history.undo_list().size(), 1u);
    ed.controller.undo();
    EXPECT_EQ(ed.text(), L"ab");
    ed.controller.redo();
    EXPECT_EQ(ed.text(), L"ab");
}

struct delete_case {
    const char* name;
    std::wstring text;
    position anchor;
    position pos;
    std::wstring want;
    bool recorded;
};

class forward_delete : public testing::TestWithParam<delete_case> {};

TEST_P(forward_delete, removes_selection_character_or_line_break)
{
    const delete_case& c = GetParam();
    tmvc::test::editor ed;
    ed.load(c.text);
    ed.select(c.anchor, c.pos);
    ed.controller.do_delete(false, false, false);
    EXPECT_EQ(ed.text(), c.want);
    EXPECT_EQ(ed.history.can_undo(), c.recorded);
}

// At the end of a line the break goes and the next line joins on; at the end of the text nothing
// changes and nothing is recorded. The last row has its anchor behind the caret, as the direction
// of a selection must not matter.
INSTANTIATE_TEST_SUITE_P(cases, forward_delete,
                         testing::Values(delete_case{"character", L"abc", {0, 1}, {0, 1}, L"ac", true},
                                         delete_case{"line_break", L"ab\ncd", {0, 2}, {0, 2}, L"abcd", true},
                                         delete_case{"end_of_text", L"ab\ncd", {1, 2}, {1, 2}, L"ab\ncd", false},
                                         delete_case{"selection", L"ab\ncd", {1, 1}, {0, 1}, L"ad", true}),
                         penwise::test::case_name{});

struct brace_case {
    const char* name;
    std::wstring text;
    position caret;
    std::wstring want;
};

class closing_brace : public testing::TestWithParam<brace_case> {};

TEST_P(closing_brace, steps_back_one_unit_on_a_blank_line)
{
    const brace_case& c = GetParam();
    tmvc::test::editor ed;
    ed.load(c.text);
    ed.caret(c.caret);
    ed.controller.do_char(L'}');
    EXPECT_EQ(ed.text(), c.want);
}

// With the caret at the end of a blank line, the brace first takes a tab or four spaces off the
// indent: eight spaces become four. The indent stays when there is no line above, when it is
// already smaller than the one above (4 against 8), or when it is shorter than a unit.
INSTANTIATE_TEST_SUITE_P(
    cases, closing_brace,
    testing::Values(brace_case{"four_spaces", L"    if (x) {\n        ", {1, 8}, L"    if (x) {\n    }"},
                    brace_case{"tab_after_unindented", L"if (x) {\n\t", {1, 1}, L"if (x) {\n}"},
                    brace_case{"not_at_line_end", L"a\n    ", {1, 2}, L"a\n  }  "},
                    brace_case{"line_not_blank", L"a\n    b", {1, 5}, L"a\n    b}"},
                    brace_case{"shorter_than_reference", L"        a\n    ", {1, 4}, L"        a\n    }"},
                    brace_case{"first_line", L"    ", {0, 4}, L"    }"},
                    brace_case{"fewer_spaces_than_unit", L"a\n  ", {1, 2}, L"a\n  }"}),
    penwise::test::case_name{});

struct tab_case {
    const char* name;
    std::wstring text;
    position anchor;
    position pos;
    bool backwards;
    bool spaces;
    std::wstring want;
    position want_anchor;
    position want_pos;
};

class tab_key : public testing::TestWithParam<tab_case> {};

TEST_P(tab_key, indents_and_unindents_in_one_undo_step)
{
    const tab_case& c = GetParam();
    tmvc::test::editor ed;
    ed.load(c.text);
    ed.controller.indent_with_spaces = c.spaces;
    ed.select(c.anchor, c.pos);
    ed.controller.do_tab(c.backwards, false, false);
    EXPECT_EQ(ed.text(), c.want);
    EXPECT_EQ(ed.selection.anchor(), c.want_anchor);
    EXPECT_EQ(ed.selection.pos(), c.want_pos);
    // Rows where the key changes nothing have no record; undo then does nothing and the text still
    // equals the original.
    EXPECT_LE(ed.history.undo_list().size(), 1u);
    ed.controller.undo();
    EXPECT_EQ(ed.text(), c.text);
}

// Stops lie at multiples of four. From column 5, Tab adds three spaces to reach 8; from 8 it adds
// four. Shift+Tab removes blanks back to the previous stop, from 5 to 4 or from 8 to 4, and a
// letter before the caret stops it. A selected part of a line is replaced by Tab and deleted by
// Shift+Tab.
INSTANTIATE_TEST_SUITE_P(
    single_line, tab_key,
    testing::Values(
        tab_case{"spaces_to_next_stop", L"abcde", {0, 5}, {0, 5}, false, true, L"abcde   ", {0, 8}, {0, 8}},
        tab_case{"spaces_full_unit_at_stop", L"abcdefgh", {0, 8}, {0, 8}, false, true, L"abcdefgh    ", {0, 12}, {0, 12}},
        tab_case{"tab_character", L"ab", {0, 1}, {0, 1}, false, false, L"a\tb", {0, 2}, {0, 2}},
        tab_case{"tab_over_part_of_line", L"abcd", {0, 1}, {0, 3}, false, false, L"a\td", {0, 2}, {0, 2}},
        tab_case{"shift_tab_spaces_to_stop", L"ab    ", {0, 6}, {0, 6}, true, false, L"ab  ", {0, 4}, {0, 4}},
        tab_case{"shift_tab_removes_run_to_stop", L"ab   x", {0, 5}, {0, 5}, true, false, L"ab  x", {0, 4}, {0, 4}},
        tab_case{"shift_tab_tab_before_caret", L"a\tb", {0, 2}, {0, 2}, true, false, L"ab", {0, 1}, {0, 1}},
        tab_case{"shift_tab_letter_before_caret", L"ab", {0, 2}, {0, 2}, true, false, L"ab", {0, 2}, {0, 2}},
        tab_case{"shift_tab_at_column_zero", L"  ab", {0, 0}, {0, 0}, true, false, L"  ab", {0, 0}, {0, 0}},
        tab_case{"shift_tab_at_stop_takes_a_unit", L"        x", {0, 8}, {0, 8}, true, false, L"    x", {0, 4}, {0, 4}},
        tab_case{"shift_tab_deletes_selected_part", L"abcd", {0, 1}, {0, 3}, true, false, L"ad", {0, 1}, {0, 1}}),
    penwise::test::case_name{});

// A selection over several lines, or over one whole line, shifts the lines instead of being
// replaced. Line d is indented although the selection ends at its column 0. For one whole line the
// end at column 0 stays put, so the new indent is selected too. Unindenting takes a tab or up to
// four spaces: six leave two, and a caret at column 1 inside a removed indent goes to 0.
INSTANTIATE_TEST_SUITE_P(
    block, tab_key,
    testing::Values(
        tab_case{"lines_touching_last_at_zero", L"a\nb\nc\nd", {1, 0}, {3, 0}, false, false, L"a\n\tb\n\tc\n\td",
                 {1, 1}, {3, 1}},
        tab_case{"spaces_over_two_lines", L"ab\ncd", {0, 1}, {1, 2}, false, true, L"    ab\n    cd", {0, 5}, {1, 6}},
        tab_case{"whole_single_line", L"x\nabc\ny", {1, 0}, {1, 3}, false, false, L"x\n\tabc\ny", {1, 0}, {1, 4}},
        tab_case{"whole_single_line_caret_first", L"abc", {0, 3}, {0, 0}, false, false, L"\tabc", {0, 4}, {0, 0}},
        tab_case{"unindent_whole_line", L"\tabc", {0, 0}, {0, 4}, true, false, L"abc", {0, 0}, {0, 3}},
        tab_case{"unindent_mixed", L"\tab\n      cd\nef\n", {0, 2}, {3, 0}, true, false, L"ab\n  cd\nef\n",
                 {0, 1}, {3, 0}},
        tab_case{"unindent_caret_in_indent", L"  ab\n  cd", {0, 1}, {1, 1}, true, false, L"ab\ncd", {0, 0}, {1, 0}}),
    penwise::test::case_name{});

TEST(tab_key_signals, nothing_changed_records_nothing)
{
    tmvc::test::editor ed;
    ed.load(L"ab");
    ed.caret({0, 2});
    ed.controller.do_tab(true, false, false);
    EXPECT_FALSE(ed.history.can_undo());
}

TEST(indentation, find_indent_chars_looks_back_over_blank_lines)
{
    tmvc::test::editor ed;
    ed.load(L"  \n\tif {\n   \n\t\n");
    const auto found = ed.controller.find_indent_chars(3);
    EXPECT_EQ(found.first, 1u);
    EXPECT_EQ(found.second, (std::vector<wchar_t>{L'\t'}));
    const auto none = ed.controller.find_indent_chars(0);
    EXPECT_EQ(none.first, static_cast<std::size_t>(-1));
    EXPECT_TRUE(none.second.empty());
}

// The index is an exclusive bound: 0 finds nothing although a stands there, 4 looks back over
// blanks to b at 1, and 100, past the line's end, finds c at 5.
TEST(indentation, find_last_not_space_tab)
{
    tmvc::test::editor ed;
    ed.load(L"ab \t c  ");
    const tmvc::text_data_line_characters_view<tmvc::test::model_type> line(ed.model, 0);
    EXPECT_EQ(tmvc::find_last_not_space_tab(line, 0), static_cast<std::size_t>(-1));
    EXPECT_EQ(tmvc::find_last_not_space_tab(line, 4), 1u);
    EXPECT_EQ(tmvc::find_last_not_space_tab(line, 100), 5u);
    // Made before the new text is loaded: the view reads the model when it is used, so it sees the
    // blank line.
    const tmvc::text_data_line_characters_view<tmvc::test::model_type> blank(ed.model, 0);
    ed.load(L" \t");
    EXPECT_EQ(tmvc::find_last_not_space_tab(blank, 2), static_cast<std::size_t>(-1));
}

// A line that holds other characters is left alone, so the space before b stays.
TEST(indentation, remove_all_spaces_current_line_empties_a_blank_line)
{
    tmvc::test::editor ed;
    ed.load(L"a\n \t ");
    ed.caret({1, 3});
    ed.controller.remove_all_spaces_current_line();
    EXPECT_EQ(ed.text(), L"a\n");
    ed.load(L"a\n b");
    ed.caret({1, 2});
    ed.controller.remove_all_spaces_current_line();
    EXPECT_EQ(ed.text(), L"a\n b");
}

} // namespace

namespace {

// A break cannot take the place of a character within a line, so overwrite mode inserts it: b is
// kept and moves to the new line.
TEST(overwrite, a_line_break_is_inserted_never_stored_in_a_line)
{
    tmvc::test::editor ed;
    ed.load(L"abc");
    ed.controller.overwrite = true;
    ed.caret({0, 1});
    ed.controller.do_char(L'\n');
    EXPECT_EQ(ed.text(), L"a\nbc");
    EXPECT_EQ(ed.model.line_count(), 2u);
    EXPECT_EQ(ed.selection.pos(), (position{1, 0}));
    EXPECT_EQ(ed.controller.model, &ed.model);
}

} // namespace
