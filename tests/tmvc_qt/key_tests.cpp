// Key presses as edits and moves of the model. Standard combinations are built
// from the platform's own bindings (offscreen and X11 bind some differently).

#include "view_fixture.hpp"

#include <QClipboard>
#include <QKeySequence>
#include <QLoggingCategory>
#include <QTextLayout>

#include <memory>
#include <optional>

namespace {

using namespace tmvc_qt_test;
using tmvc::position;

// Joins the gtest fixture with the shared widget fixture, so that a test can load text, place the
// selection, press keys and read both sides. An empty string from invariant_violation means that
// the widget still shows what the model holds, so a key that changed only one of the two fails
// here.
struct keys : testing::Test, view_fixture {
    void expect_in_sync() { EXPECT_EQ(invariant_violation(parts, *view), ""); }
};

// One row of the table below, filled by position, so the order of the fields must match the rows.
// The selection is given as anchor and caret, not as start and end: {0, 3} with {0, 1} is a
// backward selection.
struct key_case {
    const char* name;
    std::wstring text;
    position anchor;
    position caret;
    key_press key;
    std::wstring expected;
    position expected_anchor;
    position expected_caret;
    // What press must return: false marks a key that the widget passes on, true one that it
    // consumes, even if nothing changes, such as Backspace at the start of the text.
    bool handled = true;
    /// The clipboard before the press and after it; not looked at when null.
    QString clipboard_before = {};
    // Null and empty differ here: a row that leaves the field out gets a null string and no check,
    // while an empty literal would be compared.
    QString clipboard_after = {};
};

// Adds the row parameter to the fixture; the two Insert, wrapping, paging and trace tests need
// several presses or other setup and so stand outside the table.
struct key_table : keys, testing::WithParamInterface<key_case> {};

TEST_P(key_table, edits_and_moves_through_the_model)
{
    const auto& row = GetParam();
    // A combination without a binding on this platform cannot be pressed, so the row is skipped
    // rather than failed. Rows built from a plain key hold no standard combination and go on.
    if (row.key.standard && QKeySequence::keyBindings(*row.key.standard).isEmpty()) {
        GTEST_SKIP() << "the platform binds nothing to this combination";
    }
    open(row.text);
    // The selection comes after the text because its positions are lines and columns of that text.
    select(row.anchor, row.caret);
    // The clipboard is shared by the whole application, so a row that depends on its content sets
    // it before the press; the other rows run with whatever is there.
    if (!row.clipboard_before.isNull()) {
        QApplication::clipboard()->setText(row.clipboard_before);
    }
    // These are expectations rather than assertions, so a failing row reports the result, text,
    // selection and clipboard together.
    EXPECT_EQ(press(row.key), row.handled);
    EXPECT_EQ(text(), row.expected);
    EXPECT_EQ(parts.selection.anchor(), row.expected_anchor);
    EXPECT_EQ(parts.selection.pos(), row.expected_caret);
    if (!row.clipboard_after.isNull()) {
        EXPECT_EQ(QApplication::clipboard()->text(), row.clipboard_after);
    }
    expect_in_sync();
}

const auto shift = Qt::ShiftModifier;
const auto control = Qt::ControlModifier;
const auto alt = Qt::AltModifier;

INSTANTIATE_TEST_SUITE_P(
    rows, key_table,
    testing::Values(
        key_case{"cut_takes_the_selection", L"abc def", {0, 0}, {0, 3}, standard(QKeySequence::Cut), L" def", {0, 0},
                 {0, 0}, true, QStringLiteral("old"), QStringLiteral("abc")},
        key_case{"cut_without_selection_changes_nothing", L"abc", {0, 1}, {0, 1}, standard(QKeySequence::Cut), L"abc",
                 {0, 1}, {0, 1}, true, QStringLiteral("old"), QStringLiteral("old")},
        key_case{"copy_keeps_the_text", L"a\U0001F600\nb", {0, 1}, {1, 1}, standard(QKeySequence::Copy),
                 L"a\U0001F600\nb", {0, 1}, {1, 1}, true, QStringLiteral("old"),
                 QString::fromUtf16(u"\U0001F600\nb")},
        key_case{"copy_without_selection_changes_nothing", L"abc", {0, 1}, {0, 1}, standard(QKeySequence::Copy), L"abc",
                 {0, 1}, {0, 1}, true, QStringLiteral("old"), QStringLiteral("old")},
        key_case{"paste_replaces_the_selection", L"abc", {0, 1}, {0, 2}, standard(QKeySequence::Paste),
                 L"aX\nY\U0001F600c", {1, 2}, {1, 2}, true, QString::fromUtf16(u"X\nY\U0001F600")},
        key_case{"paste_with_an_empty_clipboard_changes_nothing", L"abc", {0, 1}, {0, 2}, standard(QKeySequence::Paste),
                 L"abc", {0, 1}, {0, 2}, true, QStringLiteral("")},
        key_case{"tab_indents", L"ab", {0, 0}, {0, 0}, plain(Qt::Key_Tab, {}, QStringLiteral("\t")), L"\tab", {0, 1},
                 {0, 1}},
        key_case{"shift_tab_unindents", L"\tab", {0, 1}, {0, 1}, plain(Qt::Key_Tab, shift), L"ab", {0, 0}, {0, 0}},
        key_case{"backtab_unindents", L"\tab", {0, 1}, {0, 1}, plain(Qt::Key_Backtab, shift), L"ab", {0, 0}, {0, 0}},
        key_case{"backspace_at_the_start_is_consumed", L"ab", {0, 0}, {0, 0}, plain(Qt::Key_Backspace), L"ab", {0, 0},
                 {0, 0}},
        key_case{"backspace_joins_lines", L"ab\ncd", {1, 0}, {1, 0}, plain(Qt::Key_Backspace), L"abcd", {0, 2}, {0, 2}},
        key_case{"backspace_removes_a_whole_emoji", L"a\U0001F600b", {0, 2}, {0, 2}, plain(Qt::Key_Backspace), L"ab",
                 {0, 1}, {0, 1}},
        key_case{"backspace_deletes_the_selection", L"abcd", {0, 3}, {0, 1}, plain(Qt::Key_Backspace), L"ad", {0, 1},
                 {0, 1}},
        key_case{"delete_at_the_end_of_the_text_is_consumed", L"ab", {0, 2}, {0, 2}, plain(Qt::Key_Delete), L"ab",
                 {0, 2}, {0, 2}},
        key_case{"delete_joins_lines", L"ab\ncd", {0, 2}, {0, 2}, plain(Qt::Key_Delete), L"abcd", {0, 2}, {0, 2}},
        key_case{"return_empties_a_blank_line_and_takes_the_indentation_above", L"\tfoo\n  \t", {1, 3}, {1, 3},
                 plain(Qt::Key_Return), L"\tfoo\n\n\t", {2, 1}, {2, 1}},
        key_case{"return_after_a_brace_indents_one_tab_deeper", L"\tif {  ", {0, 7}, {0, 7}, plain(Qt::Key_Enter),
                 L"\tif {  \n\t\t", {1, 2}, {1, 2}},
        key_case{"return_inside_leading_blanks_takes_the_line_above", L"  a\n\t\tb", {1, 1}, {1, 1},
                 plain(Qt::Key_Return), L"  a\n\t\n  \tb", {2, 2}, {2, 2}},
        key_case{"return_replaces_the_selection", L"abcd", {0, 1}, {0, 3}, plain(Qt::Key_Return), L"a\nd", {1, 0},
                 {1, 0}},
        key_case{"a_character_with_alt_is_inserted", L"ab", {0, 1}, {0, 1}, plain(Qt::Key_X, alt, QStringLiteral("x")),
                 L"axb", {0, 2}, {0, 2}},
        key_case{"an_emoji_is_one_character", L"ab", {0, 1}, {0, 1},
                 plain(Qt::Key_unknown, {}, QString::fromUtf16(u"\U0001F600")), L"a\U0001F600b", {0, 2}, {0, 2}},
        key_case{"a_character_with_control_is_passed_on", L"ab", {0, 1}, {0, 1},
                 plain(Qt::Key_Q, control, QStringLiteral("q")), L"ab", {0, 1}, {0, 1}, false},
        key_case{"text_of_two_characters_is_passed_on", L"ab", {0, 1}, {0, 1},
                 plain(Qt::Key_unknown, {}, QStringLiteral("xy")), L"ab", {0, 1}, {0, 1}, false},
        key_case{"escape_is_passed_on", L"ab", {0, 1}, {0, 1}, plain(Qt::Key_Escape), L"ab", {0, 1}, {0, 1}, false},
        key_case{"control_insert_is_consumed_without_effect", L"ab", {0, 0}, {0, 2}, plain(Qt::Key_Insert, control),
                 L"ab", {0, 0}, {0, 2}, true, QStringLiteral("old"), QStringLiteral("old")},
        key_case{"left_at_the_start_is_consumed", L"ab", {0, 0}, {0, 0}, plain(Qt::Key_Left), L"ab", {0, 0}, {0, 0}},
        key_case{"left_steps_one_code_point", L"e\u0301\U0001F600", {0, 3}, {0, 3}, plain(Qt::Key_Left),
                 L"e\u0301\U0001F600", {0, 2}, {0, 2}},
        key_case{"left_at_a_line_start_goes_to_the_end_of_the_line_above", L"ab\ncd", {1, 0}, {1, 0},
                 plain(Qt::Key_Left), L"ab\ncd", {0, 2}, {0, 2}},
        key_case{"shift_right_extends", L"ab\ncd", {0, 1}, {0, 1}, plain(Qt::Key_Right, shift), L"ab\ncd", {0, 1},
                 {0, 2}},
        key_case{"right_at_the_end_is_consumed", L"ab", {0, 2}, {0, 2}, plain(Qt::Key_Right), L"ab", {0, 2}, {0, 2}},
        key_case{"control_home_goes_to_the_start_of_the_model_line", L"ab\ncd\nef", {1, 1}, {1, 1},
                 plain(Qt::Key_Home, control), L"ab\ncd\nef", {1, 0}, {1, 0}},
        key_case{"control_end_goes_to_the_end_of_the_model_line", L"ab\ncd\nef", {1, 1}, {1, 1},
                 plain(Qt::Key_End, control), L"ab\ncd\nef", {1, 2}, {1, 2}},
        key_case{"select_all", L"ab\ncd", {1, 1}, {1, 1}, standard(QKeySequence::SelectAll), L"ab\ncd", {0, 0}, {1, 2}},
        key_case{"control_right_moves_by_word", L"one two", {0, 0}, {0, 0}, plain(Qt::Key_Right, control), L"one two",
                 {0, 4}, {0, 4}},
        key_case{"up_on_the_first_line_stays", L"abc\ndef", {0, 1}, {0, 1}, plain(Qt::Key_Up), L"abc\ndef", {0, 1},
                 {0, 1}},
        key_case{"down_on_the_last_line_stays", L"abc\ndef", {1, 1}, {1, 1}, plain(Qt::Key_Down), L"abc\ndef", {1, 1},
                 {1, 1}}),
    row_name());

// Typing, undo and redo all arrive as key presses, and the text is read back from the model after
// each, so a history kept by the widget alone would not pass.
TEST_F(keys, undo_and_redo_act_on_the_model_history)
{
    open(L"ab");
    select({0, 2}, {0, 2});
    press(plain(Qt::Key_C, {}, QStringLiteral("c")));
    EXPECT_EQ(text(), L"abc");
    EXPECT_TRUE(press(standard(QKeySequence::Undo)));
    EXPECT_EQ(text(), L"ab");
    EXPECT_TRUE(press(standard(QKeySequence::Redo)));
    EXPECT_EQ(text(), L"abc");
    expect_in_sync();
}

// Overwrite is a state of the controller, not of the widget. On "abc", x replaces a and the emoji
// replaces b, one code point for one, which leaves c in place.
TEST_F(keys, insert_toggles_overwrite_and_typing_then_replaces)
{
    open(L"abc");
    select({0, 0}, {0, 0});
    EXPECT_TRUE(press(plain(Qt::Key_Insert)));
    EXPECT_TRUE(parts.controller.overwrite);
    press(plain(Qt::Key_X, {}, QStringLiteral("x")));
    press(plain(Qt::Key_unknown, {}, QString::fromUtf16(u"\U0001F600")));
    EXPECT_EQ(text(), L"x\U0001F600c");
    expect_in_sync();
    // Insert with Shift is consumed but must not toggle: only the bare key switches the mode, as
    // the next press shows.
    EXPECT_TRUE(press(plain(Qt::Key_Insert, shift)));
    EXPECT_TRUE(parts.controller.overwrite);
    EXPECT_TRUE(press(plain(Qt::Key_Insert)));
    EXPECT_FALSE(parts.controller.overwrite);
}

// Visual lines: one model line wrapped over several lines of a narrow widget.
struct wrapped_keys : keys {
    // The middle line holds 40 words, 270 characters in all, far too many for a widget 220 pixels
    // wide. The lines before and after it give vertical moves somewhere to go when they leave the
    // wrapped line.
    void SetUp() override
    {
        std::wstring words;
        for (int i = 0; i < 40; ++i) {
            words += L"word" + std::to_wstring(i) + L" ";
        }
        open(L"first\n" + words + L"\nlast", 220, 400);
        select({1, 0}, {1, 0});
    }
    /// The top of the visual line holding the caret, in viewport pixels.
    int caret_top() const { return view->cursorRect().top(); }
    // Also in viewport pixels, so values taken before and after a move are comparable only while
    // the view does not scroll sideways.
    int caret_x() const { return view->cursorRect().left(); }
    // The distance expected between the tops of two neighbouring visual lines, taken from the
    // widget's font.
    int line_height() const { return QFontMetrics(view->font()).lineSpacing(); }
};

TEST_F(wrapped_keys, up_and_down_move_by_visual_line_inside_the_model_line)
{
    select({1, 7}, {1, 7});
    const int top = caret_top();
    const int x = caret_x();
    EXPECT_TRUE(press(standard(QKeySequence::MoveToNextLine)));
    EXPECT_EQ(parts.selection.pos().line, 1U);
    EXPECT_EQ(caret_top(), top + line_height());
    // The caret can stand only between characters, so the x below matches to within about a
    // character, not exactly.
    EXPECT_NEAR(caret_x(), x, 12);
    EXPECT_TRUE(press(standard(QKeySequence::MoveToPreviousLine)));
    EXPECT_EQ(parts.selection.pos(), (position{1, 7}));
    EXPECT_TRUE(press(standard(QKeySequence::MoveToPreviousLine)));
    EXPECT_EQ(parts.selection.pos().line, 0U);
    expect_in_sync();
}

TEST_F(wrapped_keys, home_and_end_go_to_the_visual_line_alt_up_and_down_to_the_model_line)
{
    press(standard(QKeySequence::MoveToNextLine));
    const int top = caret_top();
    const position inside = parts.selection.pos();
    press(standard(QKeySequence::MoveToEndOfLine));
    // The column at the wrap itself belongs to the next visual line, so an unchanged top shows
    // that End stopped before it.
    EXPECT_EQ(caret_top(), top);
    EXPECT_GT(parts.selection.pos().column, inside.column);
    EXPECT_LT(parts.selection.pos().column, parts.model.line_length(1));
    press(standard(QKeySequence::MoveToStartOfLine));
    EXPECT_EQ(caret_top(), top);
    EXPECT_GT(parts.selection.pos().column, 0U);
    press(plain(Qt::Key_Down, alt));
    EXPECT_EQ(parts.selection.pos(), (position{1, parts.model.line_length(1)}));
    press(plain(Qt::Key_Up, alt));
    EXPECT_EQ(parts.selection.pos(), (position{1, 0}));
    expect_in_sync();
}

TEST_F(wrapped_keys, a_run_of_vertical_moves_keeps_the_first_x_across_end_but_not_across_other_keys)
{
    // Down, Down, End, Down: the third vertical move aims at the first x.
    select({1, 2}, {1, 2});
    // Taken before the first move; this is the x that the whole run aims at, although End moves
    // the caret far to the right in between.
    const int x = caret_x();
    press(standard(QKeySequence::MoveToNextLine));
    press(standard(QKeySequence::MoveToNextLine));
    press(standard(QKeySequence::MoveToEndOfLine));
    press(standard(QKeySequence::MoveToNextLine));
    EXPECT_NEAR(caret_x(), x, 12);
    // Any other key in between starts a new run from the caret's own x.
    press(standard(QKeySequence::MoveToEndOfLine));
    const int end_x = caret_x();
    // Left ends the run, so the next vertical move must start from the x measured right after it.
    press(plain(Qt::Key_Left));
    const int left_x = caret_x();
    press(standard(QKeySequence::MoveToNextLine));
    // Twice the tolerance lies between the two candidates, so a caret that went back to the old x
    // could not pass for one near left_x.
    EXPECT_GT(end_x, x + 24);
    EXPECT_NEAR(caret_x(), left_x, 12);
    expect_in_sync();
}

// A line without spaces wraps anywhere: the moves follow its visual lines all the same.
TEST_F(wrapped_keys, a_line_without_spaces_moves_by_its_visual_lines)
{
    std::wstring run;
    for (int i = 0; i < 3000; ++i) {
        run += static_cast<wchar_t>(L'a' + i % 26);
    }
    open(L"first\n" + run + L"\nlast", 220, 400);
    select({1, 5}, {1, 5});
    const QTextLayout* layout = view->document()->findBlockByNumber(1).layout();
    // An assertion, because the positions below mean nothing if the run is not broken between
    // letters.
    ASSERT_EQ(layout->textOption().wrapMode(), QTextOption::WrapAnywhere);
    const int top = caret_top();
    EXPECT_TRUE(press(standard(QKeySequence::MoveToNextLine)));
    EXPECT_EQ(caret_top(), top + line_height());
    const QTextLine second = layout->lineAt(1);
    // A layout offset counts UTF-16 units; it can serve as a model column here because the run
    // holds only the letters a to z.
    const auto second_start = static_cast<std::size_t>(second.textStart());
    EXPECT_GT(parts.selection.pos().column, second_start);
    EXPECT_LT(parts.selection.pos().column, second_start + static_cast<std::size_t>(second.textLength()));
    EXPECT_TRUE(press(standard(QKeySequence::MoveToStartOfLine)));
    EXPECT_EQ(parts.selection.pos(), (position{1, second_start}));
    // The caret is at the left edge after Home, yet the move up lands on column 5: Home, like End,
    // keeps the x of the first vertical move.
    EXPECT_TRUE(press(standard(QKeySequence::MoveToPreviousLine)));
    EXPECT_EQ(parts.selection.pos(), (position{1, 5}));
    expect_in_sync();
}

TEST_F(wrapped_keys, page_down_moves_by_the_viewport_height_less_one_line)
{
    std::wstring lines;
    for (int i = 0; i < 200; ++i) {
        lines += L"line " + std::to_wstring(i) + L"\n";
    }
    open(lines, 300, 200);
    select({0, 0}, {0, 0});
    const int ls = line_height();
    // The viewport less one line, divided by the line height and rounded to nearest by adding half
    // a line. With a viewport of 198 and lines of 17 pixels, (198 - 17 + 8) / 17 gives 11. The
    // short lines do not wrap, so visual lines and model lines count alike.
    const auto expected = static_cast<std::size_t>((view->viewport()->height() - ls + ls / 2) / ls);
    EXPECT_TRUE(press(standard(QKeySequence::MoveToNextPage)));
    EXPECT_EQ(parts.selection.pos().line, expected);
    // Guards against the formula itself giving 0, which a press without effect would satisfy.
    EXPECT_GE(parts.selection.pos().line, 1U);
    expect_in_sync();
}

// Without wrapping the step is page_lines, whatever the height of the widget.
TEST_F(keys, page_moves_without_wrapping_go_by_the_page_lines)
{
    std::wstring lines;
    for (int i = 0; i < 50; ++i) {
        lines += L"line " + std::to_wstring(i) + L"\n";
    }
    open(lines, 300, 200);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    parts.controller.page_lines = 10;
    select({45, 3}, {45, 3});
    press(standard(QKeySequence::MoveToNextPage));
    EXPECT_EQ(parts.selection.pos(), (position{50, 0}));
    press(standard(QKeySequence::MoveToPreviousPage));
    EXPECT_EQ(parts.selection.pos(), (position{40, 0}));
    press(standard(QKeySequence::MoveToPreviousPage));
    press(standard(QKeySequence::MoveToPreviousPage));
    press(standard(QKeySequence::MoveToPreviousPage));
    press(standard(QKeySequence::MoveToPreviousPage));
    EXPECT_EQ(parts.selection.pos(), (position{0, 0}));
    expect_in_sync();
}

// The trace of key presses.

std::vector<QString>* captured = nullptr;

// A Qt message handler is a plain function and can carry no state, so the target vector is reached
// through the global pointer. While it is installed, messages of other categories are dropped.
void capture(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (captured != nullptr && QString::fromUtf8(context.category) == QStringLiteral("quorvel.editor.keys")) {
        captured->push_back(message);
    }
}

// The trace must give the key code but not the typed character, so that what a user writes does
// not end up in a log.
TEST_F(keys, every_press_writes_one_debug_line_without_the_typed_text_and_only_when_enabled)
{
    open(L"ab");
    std::vector<QString> lines;
    // Set before the handler is installed and cleared after it is replaced, so the handler never
    // sees a pointer to a vector that is gone.
    captured = &lines;
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    press(plain(Qt::Key_S, {}, QStringLiteral("s")));
    EXPECT_TRUE(lines.empty()); // off by default
    QLoggingCategory::setFilterRules(QStringLiteral("quorvel.editor.keys.debug=true"));
    press(plain(Qt::Key_S, {}, QStringLiteral("s")));
    press(plain(Qt::Key_Escape));
    press(standard(QKeySequence::Undo));
    // Filter rules and handler are global to the process. They are restored before the assertion
    // below, which leaves the function on failure and would otherwise pass both on to later tests.
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);
    captured = nullptr;
    // Three presses after the rule was set, including Escape, which the widget passes on. It must
    // stop the test here, as the next lines index the vector.
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_TRUE(lines[0].contains(QString::number(Qt::Key_S))) << lines[0].toStdString();
    // The quotes belong to the search: a bare s could occur in other words of the line.
    EXPECT_FALSE(lines[0].contains(QStringLiteral("\"s\""))) << lines[0].toStdString();
}

} // namespace
