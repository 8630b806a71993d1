// The text widget against its model: model changes mirrored into the widget,
// columns mapped for characters outside the Basic Multilingual Plane, combining
// marks and block separators, mouse selection, input method, drops and pastes.

#include "view_fixture.hpp"

#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

namespace {

using namespace tmvc_qt_test;
using tmvc::position;
using tmvc::range;

struct binding : testing::Test, view_fixture {
    // An empty string stands for agreement; otherwise the failure prints what was found out of
    // step.
    void expect_in_sync() { EXPECT_EQ(invariant_violation(parts, *view), ""); }
};

TEST_F(binding, init_shows_the_model_text_one_block_per_line_with_separators_replaced)
{
    open(L"a\U0001F600b\ne\u0301\n\uFDD0x\uFDD1\n\n last");
    ASSERT_EQ(view->document()->blockCount(), 5);
    // U+FDD0 and U+FDD1 would start new blocks in a Qt text document, so each is shown as one
    // U+FFFD; one for one, the columns stay the same.
    EXPECT_EQ(view->document()->findBlockByNumber(2).text(), QString::fromUtf16(u"\uFFFDx\uFFFD"));
    EXPECT_FALSE(view->isUndoRedoEnabled());
    // The cursor stays at the start until the selection changes.
    EXPECT_EQ(view->textCursor().position(), 0);
    select({0, 2}, {4, 1});
    expect_in_sync();
}

struct model_edit_case {
    const char* name;
    std::wstring text;
    position anchor;
    position caret;
    // Gets the parts and not the widget: an edit is made on the controller or the model, and the
    // widget has to learn of it by itself.
    std::function<void(editor_parts&)> edit;
};

struct model_edits : binding, testing::WithParamInterface<model_edit_case> {};

TEST_P(model_edits, the_widget_follows_text_and_selection)
{
    const auto& row = GetParam();
    open(row.text);
    select(row.anchor, row.caret);
    row.edit(parts);
    expect_in_sync();
}

const std::wstring mixed = L"\U0001F1E9\U0001F1EA flag\nx\U0001F600y\U0001F600z\ncafe\u0301 \uFDD0 end\n\nlast line";

// The erasure from {0, 1} to {1, 4} cuts the flag between its two code points and leaves its first
// half joined to "z". Rows that call the model directly bypass the controller, so they can edit at
// places away from the caret.
INSTANTIATE_TEST_SUITE_P(
    rows, model_edits,
    testing::Values(
        model_edit_case{"insert_after_emoji", mixed, {1, 2}, {1, 2},
                        [](editor_parts& p) { p.controller.insert_chars(std::wstring(L"\U0001F680!")); }},
        model_edit_case{"insert_lines_in_the_middle_of_a_line", mixed, {1, 4}, {1, 4},
                        [](editor_parts& p) { p.controller.insert_chars(std::wstring(L"A\nB\U0001F600\nC")); }},
        model_edit_case{"erase_across_lines_with_emoji_at_both_ends", mixed, {0, 1}, {1, 4},
                        [](editor_parts& p) { p.controller.delete_chars(p.controller.selected_range()); }},
        model_edit_case{"erase_a_surrogate_character", mixed, {1, 1}, {1, 1},
                        [](editor_parts& p) { p.controller.do_delete(false, false, false); }},
        model_edit_case{"erase_the_whole_text", mixed, {0, 0}, {4, 9},
                        [](editor_parts& p) { p.controller.delete_chars(p.controller.selected_range()); }},
        model_edit_case{"insert_a_block_separator_keeps_one_block_per_line", mixed, {2, 0}, {2, 0},
                        [](editor_parts& p) { p.controller.insert_chars(std::wstring(L"\uFDD1\uFDD0")); }},
        model_edit_case{"replace_a_plain_character_by_an_emoji_before_the_caret", mixed, {1, 4}, {1, 5},
                        [](editor_parts& p) { p.model.replace_char({1, 0}, L'\U0001F600'); }},
        model_edit_case{"replace_an_emoji_by_a_plain_character_before_the_caret", mixed, {1, 5}, {1, 5},
                        [](editor_parts& p) { p.model.replace_char({1, 1}, L'-'); }},
        // The selection model leaves an anchor at the insertion point where it is;
        // the widget's cursor would move: no `changed` arrives, yet they agree.
        model_edit_case{"insert_at_an_anchor_after_the_caret", L"abcdef", {0, 4}, {0, 1},
                        [](editor_parts& p) { p.model.insert({0, 4}, std::wstring_view(L"XY")); }},
        model_edit_case{"remote_edit_far_after_the_caret", std::wstring(200, L'\n') + L"tail", {0, 0}, {0, 0},
                        [](editor_parts& p) { p.model.insert({190, 0}, std::wstring_view(L"far \U0001F600")); }},
        model_edit_case{"remote_erase_before_the_caret", L"one\ntwo\nthree", {2, 2}, {2, 3},
                        [](editor_parts& p) { p.model.erase({{0, 1}, {1, 1}}); }},
        model_edit_case{"undo_and_redo_of_a_multi_line_replace", mixed, {0, 2}, {2, 3}, [](editor_parts& p) {
                            // Replaces {0, 2} to {2, 3}, so the new second line starts with a
                            // combining accent that has no letter before it.
                            p.controller.insert_chars(std::wstring(L"\U0001F600\n\u0301"));
                            p.controller.undo();
                            p.controller.redo();
                            p.controller.undo();
                        }}),
    row_name());

struct mapping_case {
    const char* name;
    std::wstring line;
};

struct column_mapping : binding, testing::WithParamInterface<mapping_case> {};

// Every column and every UTF-16 offset of the line, visited in a shuffled order
// (so each walk starts from wherever the previous one ended), then again after
// edits near the line's middle and end, which the widget copies in through its
// per-line counts.
TEST_P(column_mapping, every_column_and_offset_maps_both_ways_in_any_order)
{
    // The line under test is in the middle, so its block does not start at 0 and a walk past
    // either end would run into a neighbour.
    open(L"first\n" + GetParam().line + L"\nlast", 300, 200);
    std::mt19937 rng(7);
    const auto check_line = [&](const char* when) {
        const auto& chars = parts.model.line(1);
        const int start = view->document()->findBlockByNumber(1).position();
        std::vector<int> unit_of; // UTF-16 offset of each column, and of the line's end
        int units = 0;
        for (wchar_t ch : chars) {
            unit_of.push_back(units);
            // Beyond 0xFFFF UTF-16 needs a surrogate pair. An emoji followed by one plain letter
            // gives unit_of 0, 2, 3, the last entry being the line's end.
            units += static_cast<std::uint32_t>(ch) > 0xFFFF ? 2 : 1;
        }
        unit_of.push_back(units);
        std::vector<std::size_t> columns(chars.size() + 1);
        std::iota(columns.begin(), columns.end(), std::size_t{0});
        std::shuffle(columns.begin(), columns.end(), rng);
        for (std::size_t c : columns) {
            ASSERT_EQ(view->qt_position({1, c}), start + unit_of[c]) << when << ", column " << c;
        }
        std::vector<int> offsets(static_cast<std::size_t>(units) + 1);
        std::iota(offsets.begin(), offsets.end(), 0);
        std::shuffle(offsets.begin(), offsets.end(), rng);
        for (int u : offsets) {
            // An offset inside a pair belongs to the pair's column.
            const auto column =
                static_cast<std::size_t>(std::upper_bound(unit_of.begin(), unit_of.end(), u) - unit_of.begin() - 1);
            // With unit_of 0, 2, 3 and offset 1, upper_bound stops at the 2, index 1, and one less
            // is column 0, the pair that offset 1 cuts.
            ASSERT_EQ(view->model_position(start + u), (position{1, column})) << when << ", offset " << u;
        }
        // A column past the end is clamped to the line's end instead of running on into the next
        // block.
        ASSERT_EQ(view->qt_position({1, chars.size() + 5}), start + units) << when << ", past the end";
    };
    check_line("loaded");
    const std::size_t length = parts.model.line_length(1);
    parts.model.insert({1, length / 2}, std::wstring_view(L"\U0001F600x\U0001F1E9"));
    check_line("after an insertion in the middle");
    // length is still the one before the insertion, so the range ends just behind the inserted
    // emoji; the x and the lone regional indicator stay. For the empty row it is {1, 0} to {1, 1}.
    parts.model.erase({{1, length / 3}, {1, length / 2 + 1}});
    check_line("after an erasure");
    select({1, parts.model.line_length(1)}, {1, parts.model.line_length(1)});
    parts.controller.insert_chars(std::wstring(L"\U0001F600\nnew \U0001F600"));
    const std::size_t end = parts.model.line_length(1);
    // Takes off that closing emoji, which the undo then brings back, so the line's end shrinks and
    // grows by a surrogate pair.
    parts.controller.delete_chars({{1, end - 1}, {1, end}});
    parts.controller.undo();
    check_line("after typing, erasing and undoing at the end");
    expect_in_sync();
}

// The rows differ in where pairs stand, from none to nothing else, since pairs are what sets
// columns and offsets apart. A combining accent is one unit and shifts nothing.
INSTANTIATE_TEST_SUITE_P(
    rows, column_mapping,
    testing::Values(mapping_case{"empty", L""}, mapping_case{"plain", repeated(L"plain words ", 40)},
                    mapping_case{"pairs_at_both_ends", L"\U0001F600" + repeated(L"abc ", 50) + L"\U0001F600"},
                    mapping_case{"a_run_of_pairs_in_the_middle",
                                 repeated(L"ab ", 60) + repeated(L"\U00010348", 30) + repeated(L" cd", 60)},
                    mapping_case{"only_pairs", repeated(L"\U0001F1E9\U0001F1EA", 80)},
                    mapping_case{"pairs_and_combining_marks", repeated(L"e\u0301\U0001F600 ", 50)}),
    row_name());

struct caret_view_case {
    const char* name;
    std::size_t column;  // of the caret in the long wrapped line
    int scroll;          // scroll bar value set afterwards; -1 keeps where the widget scrolled to
    bool scrolls;        // whether bringing the caret into view must scroll
};

struct caret_visibility : binding, testing::WithParamInterface<caret_view_case> {};

// The caret's visual line is found from the lines' starts alone; the result
// must be what measuring the caret gives: in view afterwards, and no scrolling
// when it was in view already (also when its block starts above the viewport).
TEST_P(caret_visibility, brings_the_caret_line_into_view_only_when_it_is_out_of_it)
{
    const auto& row = GetParam();
    std::wstring line;
    // A repeat is 23 characters, so the loop stops at 4002 and the largest column in the rows,
    // 4000, is still inside the line.
    while (line.size() < 4000) {
        line += L"some words \U0001F600 wrap here ";
    }
    // Narrow and low, so the line wraps to more visual lines than the window can show.
    open(L"top\n" + line + L"\nbottom", 300, 120);
    select({1, row.column}, {1, row.column});
    QApplication::processEvents();
    QScrollBar* bar = view->verticalScrollBar();
    if (row.scroll >= 0) {
        bar->setValue(row.scroll);
    }
    const int before = bar->value();
    const QRect viewport = view->viewport()->rect();
    // Guards the row itself: whether the caret is in view depends on the font, and a row whose
    // premise fails would prove nothing.
    ASSERT_EQ(viewport.contains(view->cursorRect()), !row.scrolls) << "the row does not show what it says";
    view->ensure_caret_visible();
    EXPECT_TRUE(viewport.contains(view->cursorRect()));
    // Scrolling must happen exactly when it was needed; a caret already in view must not make the
    // text jump.
    EXPECT_EQ(bar->value() != before, row.scrolls);
    expect_in_sync();
}

// Rows with -1 keep the place select scrolled to. Setting 0 for column 3000 leaves the caret far
// below; setting 80 for column 5 moves its visual line off the top.
INSTANTIATE_TEST_SUITE_P(rows, caret_visibility,
                         testing::Values(caret_view_case{"in_the_middle_of_a_block_starting_above", 2000, -1, false},
                                         caret_view_case{"at_the_end_of_the_line_in_view", 4000, -1, false},
                                         caret_view_case{"below_the_viewport", 3000, 0, true},
                                         caret_view_case{"above_the_viewport", 5, 80, true}),
                         row_name());

struct caret_block_case {
    const char* name;
    std::wstring text;
    position caret;
    std::function<void(editor_parts&)> step;
};

struct caret_block_layout : binding, testing::WithParamInterface<caret_block_case> {
    /// The numbers of the blocks whose layouts keep their data between paints.
    [[nodiscard]] std::vector<int> caching_blocks() const
    {
        std::vector<int> numbers;
        for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
            if (b.layout() != nullptr && b.layout()->cacheEnabled()) {
                numbers.push_back(b.blockNumber());
            }
        }
        return numbers;
    }

    void expect_only_the_caret_block_caches()
    {
        // repaint draws at once rather than waiting for the event loop. The second draw starts
        // from the state the first one left behind.
        view->viewport()->repaint();
        view->viewport()->repaint();
        // Comparing the whole list catches both a caret block that does not cache and an earlier
        // one that still does.
        EXPECT_EQ(caching_blocks(), std::vector<int>{view->textCursor().blockNumber()});
        expect_in_sync();
    }
};

// Qt drops a block's layout data after each draw unless the layout caches, and
// the caret's x is then measured from the whole block's character attributes
// computed afresh, at every blink: the caret's block alone keeps them, through
// moves and edits that split, join or remove it.
TEST_P(caret_block_layout, only_the_caret_block_keeps_its_layout_data)
{
    const auto& row = GetParam();
    open(row.text);
    expect_only_the_caret_block_caches();
    select(row.caret, row.caret);
    expect_only_the_caret_block_caches();
    row.step(parts);
    expect_only_the_caret_block_caches();
    // Back to the first line, so the block that cached after the step has to stop doing so, unless
    // the step already ended there.
    select({0, 0}, {0, 0});
    expect_only_the_caret_block_caches();
}

const std::wstring four_lines = L"one\ntwo \U0001F600 two\nthree\nfour";

INSTANTIATE_TEST_SUITE_P(
    rows, caret_block_layout,
    testing::Values(
        caret_block_case{"move_to_another_line", four_lines, {1, 2}, [](editor_parts& p) {
                             p.controller.select_text_impl({3, 1}, {3, 1});
                         }},
        caret_block_case{"split_the_caret_line", four_lines, {1, 2},
                         [](editor_parts& p) { p.controller.insert_chars(std::wstring(L"\n")); }},
        caret_block_case{"join_the_caret_line_to_the_one_before", four_lines, {1, 0},
                         [](editor_parts& p) { p.controller.delete_chars({{0, 3}, {1, 0}}); }},
        caret_block_case{"join_the_next_line_to_the_caret_line", four_lines, {1, 9},
                         [](editor_parts& p) { p.controller.do_delete(false, false, false); }},
        caret_block_case{"erase_the_lines_around_the_caret", four_lines, {1, 2},
                         [](editor_parts& p) { p.model.erase({{0, 1}, {2, 2}}); }},
        caret_block_case{"undo_of_lines_typed_at_the_caret", four_lines, {2, 1},
                         [](editor_parts& p) {
                             p.controller.insert_chars(std::wstring(L"a\nb\nc"));
                             p.controller.undo();
                         }},
        caret_block_case{"erase_the_whole_text", four_lines, {2, 1},
                         [](editor_parts& p) { p.model.erase({{}, p.model.end_position()}); }}),
    row_name());

TEST_F(binding, overwrite_keeps_the_cursor_until_the_selection_moves_it)
{
    open(L"abc\U0001F600def");
    parts.controller.overwrite = true;
    select({0, 1}, {0, 1});
    parts.controller.do_char(L'\U0001F680'); // replaces 'b', then the caret moves on
    EXPECT_EQ(text(), L"a\U0001F680c\U0001F600def");
    // Column 2 is UTF-16 offset 3 by now, as the replacement before the caret turned one unit into
    // two.
    EXPECT_EQ(parts.selection.pos(), (position{0, 2}));
    expect_in_sync();
    parts.controller.do_char(L'x'); // replaces 'c'
    parts.controller.do_char(L'y'); // replaces the emoji
    EXPECT_EQ(text(), L"a\U0001F680xydef");
    expect_in_sync();
}

TEST_F(binding, destroying_the_widget_disconnects_it_from_the_model)
{
    open(L"some text");
    // The model, controller and selection live on; a connection left behind would call into the
    // destroyed widget.
    view.reset();
    parts.controller.insert_chars(std::wstring(L"more"));
    parts.controller.do_char(L'x');
    select({0, 0}, {0, 3});
    EXPECT_EQ(text(), L"morexsome text");
}

struct click_case {
    const char* name;
    std::wstring line;
    std::size_t column; // the character cell clicked near its left edge
    std::size_t expected;
};

struct clicks : binding, testing::WithParamInterface<click_case> {};

TEST_P(clicks, land_on_the_model_column)
{
    const auto& row = GetParam();
    open(row.line);
    click(point_at({0, row.column}));
    EXPECT_EQ(parts.selection.pos(), (position{0, row.expected}));
    EXPECT_EQ(parts.selection.anchor(), parts.selection.pos());
    expect_in_sync();
}

// The two emoji take four units, so a click in front of "abc" is offset 4 in the widget and has to
// become column 2; the accent and the replaced separator take one unit each.
INSTANTIATE_TEST_SUITE_P(rows, clicks,
                         testing::Values(click_case{"after_an_emoji", L"\U0001F600\U0001F600abc", 2, 2},
                                         click_case{"after_e_with_a_combining_accent", L"e\u0301xyz", 2, 2},
                                         click_case{"after_a_flag_pair", L"\U0001F1E9\U0001F1EAxyz", 2, 2},
                                         click_case{"after_a_block_separator", L"a\uFDD0bc", 2, 2},
                                         click_case{"on_plain_text", L"hello world", 6, 6}),
                         row_name());

TEST_F(binding, clicks_inside_a_flag_and_past_the_end_stay_on_the_line)
{
    open(L"\U0001F1E9\U0001F1EA\nab");
    const QPoint start = point_at({0, 0}, 0);
    const QPoint after = point_at({0, 2}, 0);
    click({(start.x() + after.x()) / 2 + 1, start.y()});
    const std::size_t column = parts.selection.pos().column;
    // Which side the click falls to depends on the font, so both edges are accepted.
    EXPECT_TRUE(column == 0 || column == 2) << column; // never between the two halves
    // Two pixels in from the right edge, well past "ab": the click goes to the line's end and not
    // to another line.
    click({view->viewport()->width() - 2, point_at({1, 0}).y()});
    EXPECT_EQ(parts.selection.pos(), (position{1, 2}));
    expect_in_sync();
}

struct double_click_case {
    const char* name;
    std::wstring line;
    std::size_t column;
    position anchor;
    position caret;
};

struct double_clicks : binding, testing::WithParamInterface<double_click_case> {};

TEST_P(double_clicks, select_the_run_of_like_characters)
{
    const auto& row = GetParam();
    // The second line is there so that a run reaching the end of the first could spill over if it
    // were not stopped.
    open(row.line + L"\nnext");
    double_click(point_at({0, row.column}));
    EXPECT_EQ(parts.selection.anchor(), row.anchor);
    EXPECT_EQ(parts.selection.pos(), row.caret);
    expect_in_sync();
}

// In "x cafés9 y" the run goes from column 2 to 8: accented letters and digits count as word
// characters, spaces do not. At a line's end there is no character to take, so the click just
// places the caret.
INSTANTIATE_TEST_SUITE_P(
    rows, double_clicks,
    testing::Values(double_click_case{"second_of_two_spaces", L"ab  cd", 3, {0, 2}, {0, 4}},
                    double_click_case{"letter_after_spaces", L"ab  cd", 4, {0, 4}, {0, 6}},
                    double_click_case{"hyphen_run", L"a--b", 1, {0, 1}, {0, 3}},
                    double_click_case{"word_with_accents_and_digits", L"x caf\u00e9s9 y", 3, {0, 2}, {0, 8}},
                    double_click_case{"at_the_end_of_a_line_only_places_the_caret", L"abc", 3, {0, 3}, {0, 3}},
                    double_click_case{"empty_line_only_places_the_caret", L"", 0, {0, 0}, {0, 0}}),
    row_name());

TEST_F(binding, a_drag_after_a_double_click_extends_from_the_start_of_the_run)
{
    open(L"one two three");
    double_click(point_at({0, 5}));
    EXPECT_EQ(parts.selection.anchor(), (position{0, 4}));
    mouse(QEvent::MouseMove, point_at({0, 10}), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(parts.selection.anchor(), (position{0, 4}));
    EXPECT_EQ(parts.selection.pos(), (position{0, 10}));
    // Dragging back before the run leaves the anchor at its start, so the word itself drops out of
    // the selection.
    mouse(QEvent::MouseMove, point_at({0, 1}), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(parts.selection.anchor(), (position{0, 4}));
    EXPECT_EQ(parts.selection.pos(), (position{0, 1}));
    mouse(QEvent::MouseButtonRelease, point_at({0, 1}), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(parts.controller.mouse_selecting);
    expect_in_sync();
}

TEST_F(binding, a_drag_selects_across_lines_and_a_move_without_a_press_changes_nothing)
{
    open(L"first line\nsecond line");
    select({0, 3}, {0, 3});
    mouse(QEvent::MouseMove, point_at({1, 4}), Qt::NoButton, Qt::LeftButton); // no press in the widget
    // The event reports the left button as held, so that state alone must not start a selection; a
    // press in the widget has to come first.
    EXPECT_EQ(parts.selection.pos(), (position{0, 3}));
    mouse(QEvent::MouseButtonPress, point_at({0, 2}), Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, point_at({1, 4}), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(parts.selection.anchor(), (position{0, 2}));
    EXPECT_EQ(parts.selection.pos(), (position{1, 4}));
    expect_in_sync();
}

// Input method.

struct input_method : binding {
    // from and length count UTF-16 units, with from taken relative to the cursor; negative means
    // before it.
    void input(const QString& preedit, const QString& commit, int from = 0, int length = 0)
    {
        QInputMethodEvent e(preedit, {});
        // Null and empty differ here: a null commit sends the pre-edit alone, while an empty one
        // still carries its replacement range.
        if (!commit.isNull()) {
            e.setCommitString(commit, from, length);
        }
        QApplication::sendEvent(view.get(), &e);
    }
};

TEST_F(input_method, a_pre_edit_alone_leaves_the_model_untouched)
{
    open(L"abc");
    select({0, 1}, {0, 1});
    input(QStringLiteral("ni"), QString());
    EXPECT_EQ(text(), L"abc");
    EXPECT_EQ(parts.history.undo_list().size(), 0U);
    // The pre-edit is drawn by the layout and does not become part of the block's text, so this
    // still equals the model's line.
    EXPECT_EQ(view->document()->firstBlock().text(), QStringLiteral("abc"));
    input(QString(), QString()); // the pre-edit is withdrawn
    expect_in_sync();
}

TEST_F(input_method, a_pre_edit_over_a_selection_deletes_it_through_the_controller)
{
    open(L"abcdef");
    select({0, 1}, {0, 4});
    input(QStringLiteral("ni"), QString());
    EXPECT_EQ(text(), L"aef");
    expect_in_sync();
    // The deletion is in the history, so one undo restores "bcd" and the widget follows.
    parts.controller.undo();
    EXPECT_EQ(text(), L"abcdef");
    expect_in_sync();
}

TEST_F(input_method, a_commit_replaces_the_selection_and_its_replacement_range)
{
    open(L"x\U0001F600yz");
    select({0, 3}, {0, 3});
    input(QString(), QString::fromUtf16(u"\u4F60\U0001F680"));
    EXPECT_EQ(text(), L"x\U0001F600y\u4F60\U0001F680z");
    expect_in_sync();
    // From the end (8 units): the emoji and "y" (units 1 to 4) become "E".
    select({0, 6}, {0, 6});
    input(QString(), QStringLiteral("E"), -7, 3);
    EXPECT_EQ(text(), L"xE\u4F60\U0001F680z");
    EXPECT_EQ(parts.selection.pos(), (position{0, 2}));
    expect_in_sync();
    // An empty commit with a replacement range deletes that range.
    input(QString(), QStringLiteral(""), 0, 3);
    // The caret is at offset 2; three units from there are one for U+4F60 and two for the rocket.
    EXPECT_EQ(text(), L"xEz");
    expect_in_sync();
}

// Pastes and drops go through the controller as plain text.

TEST_F(binding, a_drop_inserts_plain_text_at_the_drop_point_as_one_undo_step)
{
    open(L"hello world");
    // Selected away from the drop point: the drop must insert at column 6 and leave "hello" in the
    // text.
    select({0, 0}, {0, 5});
    QMimeData data;
    data.setText(QStringLiteral("big \U0001F600"));
    data.setHtml(QStringLiteral("<b>bold</b>"));
    QDropEvent drop(point_at({0, 6}), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    drop_at(drop);
    EXPECT_TRUE(drop.isAccepted());
    // A move is offered but copy is reported, as a move would let the drag's source delete its own
    // text.
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    EXPECT_EQ(text(), L"hello big \U0001F600world");
    expect_in_sync();
    parts.controller.undo();
    EXPECT_EQ(text(), L"hello world");
    expect_in_sync();
}

TEST_F(binding, a_drop_without_text_is_refused)
{
    open(L"hello");
    QMimeData data;
    // Data with no text form, so there is nothing to insert and the event stays unaccepted.
    data.setData(QStringLiteral("application/octet-stream"), QByteArray("\x01\x02"));
    QDropEvent drop(point_at({0, 2}), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    drop_at(drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_EQ(text(), L"hello");
    expect_in_sync();
}

TEST_F(binding, the_widgets_paste_slot_replaces_the_models_selection)
{
    open(L"one two");
    select({0, 4}, {0, 7});
    QApplication::clipboard()->setText(QStringLiteral("2\n\U0001F600"));
    // The pasted break has to split the model's line, not just the widget's block.
    view->paste();
    EXPECT_EQ(text(), L"one 2\n\U0001F600");
    expect_in_sync();
}

TEST_F(binding, a_middle_click_pastes_the_selection_clipboard_only_where_there_is_one)
{
    open(L"abc");
    // Support for a selection clipboard varies by platform (X11 has it), so the expected text
    // depends on it.
    if (QApplication::clipboard()->supportsSelection()) {
        QApplication::clipboard()->setText(QStringLiteral("X"), QClipboard::Selection);
    }
    mouse(QEvent::MouseButtonPress, point_at({0, 1}), Qt::MiddleButton, Qt::MiddleButton);
    mouse(QEvent::MouseButtonRelease, point_at({0, 1}), Qt::MiddleButton, Qt::NoButton);
    // Without a selection clipboard the click must not fall back on the ordinary one.
    EXPECT_EQ(text(), QApplication::clipboard()->supportsSelection() ? L"aXbc" : L"abc");
    expect_in_sync();
}

} // namespace
