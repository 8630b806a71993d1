// How the widget wraps each line: at words, or anywhere for a line holding a
// long run without a line break opportunity (which Qt's word wrapping lays out
// in time growing with the square of the run), as the line is loaded and as
// edits change it; that its lines lie as QPlainTextEdit's own layout places
// them; and that narrowing one line looks at no other.

#include "view_fixture.hpp"

#include "tmvc/qt/block_wrap_layout.hpp"

#include <QAbstractTextDocumentLayout>
#include <QTextLayout>
#include <QTextLine>
#include <QTextOption>

#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tmvc_qt_test;
using tmvc::position;

constexpr std::size_t long_run = tmvc::qt::impl::block_wrap_layout::long_run;
constexpr auto at_words = QTextOption::WrapAtWordBoundaryOrAnywhere;
constexpr auto anywhere = QTextOption::WrapAnywhere;

/// Letters and digits without a line break opportunity between them.
std::wstring no_space(std::size_t length)
{
    static const std::wstring alphabet = L"Qm7xZa3KpW0yTb9";
    std::wstring s;
    for (std::size_t i = 0; i < length; ++i) {
        s += alphabet[(i * 7) % alphabet.size()];
    }
    return s;
}

/// Words of 1 to 7 letters, each followed by a space, `length` characters in all.
std::wstring words(std::size_t length)
{
    std::wstring s;
    for (std::size_t i = 0; s.size() < length; ++i) {
        s += std::wstring(1 + i % 7, static_cast<wchar_t>(L'a' + i % 26));
        s += L' ';
    }
    s.resize(length);
    return s;
}

/// Ideographs with a full stop (which no line may start with) after every eighth.
std::wstring ideographs(std::size_t length)
{
    std::wstring s;
    for (std::size_t i = 0; i < length; ++i) {
        s += i % 9 == 8 ? L'\u3002' : static_cast<wchar_t>(0x4E00 + (i * 37) % 500);
    }
    return s;
}

std::vector<wchar_t> chars(const std::wstring& s) { return {s.begin(), s.end()}; }

std::string mode_name(QTextOption::WrapMode mode)
{
    switch (mode) {
    case QTextOption::NoWrap:
        return "no wrap";
    case QTextOption::WordWrap:
        return "word wrap";
    case QTextOption::ManualWrap:
        return "manual wrap";
    case QTextOption::WrapAnywhere:
        return "anywhere";
    case QTextOption::WrapAtWordBoundaryOrAnywhere:
        return "at words";
    }
    return "mode " + std::to_string(static_cast<int>(mode));
}

std::vector<std::string> mode_names(const std::vector<QTextOption::WrapMode>& modes)
{
    std::vector<std::string> names;
    for (const auto mode : modes) {
        names.push_back(mode_name(mode));
    }
    return names;
}

struct run_case {
    const char* name;
    std::wstring text;
    bool long_run;
};

void PrintTo(const run_case& row, std::ostream* os) { *os << row.name; }

struct long_runs : testing::TestWithParam<run_case> {};

// A run is told by Qt's own line break opportunities, looked for in windows
// of the text: a run across the end of a window is found as well.
TEST_P(long_runs, are_told_by_the_line_break_opportunities_in_them)
{
    const std::wstring& text = GetParam().text;
    EXPECT_EQ(tmvc::qt::impl::block_wrap_layout::has_long_run(QString::fromStdWString(text)), GetParam().long_run);
}

/// Letters in runs of 60 between slashes (a line break opportunity after each), about `length` units.
std::wstring slashed(std::size_t length) { return repeated(no_space(60) + L"/", length / 61 + 1); }

constexpr std::size_t window = 16 * (long_run + 1);

INSTANTIATE_TEST_SUITE_P(
    rows, long_runs,
    testing::Values(run_case{"empty", L"", false}, run_case{"the_longest_short_run", no_space(long_run), false},
                    run_case{"one_unit_more", no_space(long_run + 1), true},
                    run_case{"short_runs_between_spaces_and_tabs",
                             repeated(no_space(long_run) + L" " + no_space(long_run) + L"\t", 20), false},
                    run_case{"a_long_run_between_spaces", L"a " + no_space(5000) + L" b", true},
                    run_case{"short_runs_between_slashes", slashed(100'000), false},
                    run_case{"a_long_run_across_the_end_of_the_first_window",
                             slashed(window - 500) + no_space(long_run + 10) + slashed(window), true},
                    run_case{"a_long_run_across_the_start_of_the_second_window",
                             slashed(window - (long_run + 1) - 500) + no_space(long_run + 10) + slashed(window), true},
                    run_case{"a_long_run_at_the_end", slashed(3 * window) + no_space(long_run + 10), true},
                    run_case{"letters_outside_the_bmp_count_two_units", repeated(L"\U00010348", long_run / 2 + 1),
                             true}),
    row_name());

struct wrapping : testing::Test, view_fixture {
    [[nodiscard]] QTextBlock block(std::size_t line) const
    {
        return view->document()->findBlockByNumber(static_cast<int>(line));
    }

    /// The layout of a line, laid out first if it is not yet (as painting it would).
    [[nodiscard]] const QTextLayout& laid_out(std::size_t line) const
    {
        view->document()->documentLayout()->blockBoundingRect(block(line));
        return *block(line).layout();
    }

    /// The wrap mode of each line, by name.
    [[nodiscard]] std::vector<std::string> modes() const
    {
        std::vector<std::string> all;
        for (std::size_t l = 0; l < parts.model.line_count(); ++l) {
            all.push_back(mode_name(laid_out(l).textOption().wrapMode()));
        }
        return all;
    }

    /// Every visual line of `line` fits the column, and none starts inside a surrogate pair.
    void expect_wrapped_within_the_column(std::size_t line) const
    {
        const QTextLayout& layout = laid_out(line);
        const QString text = block(line).text();
        EXPECT_GT(layout.lineCount(), 1);
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine visual = layout.lineAt(i);
            EXPECT_LE(visual.naturalTextWidth(), visual.width() + 0.5) << "visual line " << i;
            EXPECT_FALSE(text.at(visual.textStart()).isLowSurrogate()) << "visual line " << i;
        }
    }

    /// Every visual line of `line` but its last ends with a space.
    void expect_broken_after_spaces(std::size_t line) const
    {
        const QTextLayout& layout = laid_out(line);
        const QString text = block(line).text();
        for (int i = 0; i + 1 < layout.lineCount(); ++i) {
            const QTextLine visual = layout.lineAt(i);
            EXPECT_EQ(text.at(visual.textStart() + visual.textLength() - 1), u' ') << "visual line " << i;
        }
    }
};

struct wrap_case {
    const char* name;
    std::wstring text;
    std::size_t line; ///< the line looked at; every other one wraps at words
    QTextOption::WrapMode mode;
    bool breaks_after_spaces = false;
    /// A character that must not start a visual line; none when null.
    QChar never_first = {};
};

void PrintTo(const wrap_case& row, std::ostream* os) { *os << row.name; }

struct wrap_modes : wrapping, testing::WithParamInterface<wrap_case> {};

TEST_P(wrap_modes, each_line_wraps_within_the_column_in_the_mode_its_text_needs)
{
    const wrap_case& row = GetParam();
    open(row.text, 400, 300);
    std::vector<QTextOption::WrapMode> expected(parts.model.line_count(), at_words);
    expected[row.line] = row.mode;
    EXPECT_EQ(modes(), mode_names(expected));
    expect_wrapped_within_the_column(row.line);
    if (row.breaks_after_spaces) {
        expect_broken_after_spaces(row.line);
    }
    if (!row.never_first.isNull()) {
        const QTextLayout& layout = laid_out(row.line);
        const QString text = block(row.line).text();
        for (int i = 0; i < layout.lineCount(); ++i) {
            EXPECT_NE(text.at(layout.lineAt(i).textStart()), row.never_first) << "visual line " << i;
        }
    }
    EXPECT_EQ(invariant_violation(parts, *view), "");
}

INSTANTIATE_TEST_SUITE_P(
    rows, wrap_modes,
    testing::Values(
        wrap_case{"a_line_without_spaces", no_space(3000), 0, anywhere},
        wrap_case{"a_line_without_spaces_among_short_ones", L"one\n" + no_space(3000) + L"\nthree", 1, anywhere},
        wrap_case{"a_line_of_words", words(3000), 0, at_words, true},
        wrap_case{"a_long_run_among_words", words(600) + L" " + no_space(long_run + 1) + L" " + words(600), 0,
                  anywhere},
        wrap_case{"the_longest_run_that_wraps_at_words", words(600) + L" " + no_space(long_run) + L" " + words(600), 0,
                  at_words},
        wrap_case{"runs_split_by_tabs", no_space(800) + L"\t" + no_space(800) + L"\t" + no_space(800), 0, at_words},
        wrap_case{"letters_outside_the_bmp_without_spaces", repeated(L"\U00010348", long_run), 0, anywhere},
        wrap_case{"emoji_without_spaces_break_between_them", repeated(L"\U0001F600", 1500), 0, at_words},
        wrap_case{"data_with_slashes_breaks_after_them", repeated(no_space(60) + L"/", 50), 0, at_words},
        wrap_case{"prose_without_spaces_keeps_its_line_breaking_rules", ideographs(3000), 0, at_words, false,
                  u'\u3002'}),
    row_name());

struct wrap_edit_case {
    const char* name;
    std::wstring text;
    std::function<void(editor_parts&)> edit;
    std::vector<QTextOption::WrapMode> modes; ///< of every line after the edit
};

void PrintTo(const wrap_edit_case& row, std::ostream* os) { *os << row.name; }

struct wrap_edits : wrapping, testing::WithParamInterface<wrap_edit_case> {};

// The layout follows each edit as the widget copies it in: a change inside one
// line, or one that adds, joins or removes lines.
TEST_P(wrap_edits, switch_a_line_between_the_modes_as_its_runs_change)
{
    const wrap_edit_case& row = GetParam();
    open(row.text, 400, 300);
    row.edit(parts);
    QApplication::processEvents();
    EXPECT_EQ(modes(), mode_names(row.modes));
    EXPECT_EQ(invariant_violation(parts, *view), "");
}

const std::wstring three_runs = no_space(700) + L" " + no_space(700) + L" " + no_space(700);

INSTANTIATE_TEST_SUITE_P(
    rows, wrap_edits,
    testing::Values(
        wrap_edit_case{"typing_at_the_end_of_a_line_without_spaces", no_space(2000),
                       [](editor_parts& p) {
                           p.controller.select_text_impl({0, 2000}, {0, 2000});
                           p.controller.do_char(L'x');
                       },
                       {anywhere}},
        wrap_edit_case{"spaces_typed_into_a_line_without_spaces", no_space(2100),
                       [](editor_parts& p) {
                           p.controller.insert_chars({0, 1400}, chars(L" "));
                           p.controller.insert_chars({0, 700}, chars(L" "));
                       },
                       {at_words}},
        wrap_edit_case{"a_space_typed_over_in_overwrite_mode", no_space(1500),
                       [](editor_parts& p) {
                           p.controller.overwrite = true;
                           p.controller.select_text_impl({0, 750}, {0, 750});
                           p.controller.do_char(L' ');
                       },
                       {at_words}},
        wrap_edit_case{"the_spaces_erased", three_runs,
                       [](editor_parts& p) {
                           p.controller.delete_chars({{0, 1401}, {0, 1402}});
                           p.controller.delete_chars({{0, 700}, {0, 701}});
                       },
                       {anywhere}},
        wrap_edit_case{"the_spaces_erased_then_undone", three_runs,
                       [](editor_parts& p) {
                           p.controller.delete_chars({{0, 700}, {0, 701}});
                           p.controller.undo();
                       },
                       {at_words}},
        wrap_edit_case{"two_lines_joined_into_one_long_run", no_space(600) + L"\n" + no_space(600),
                       [](editor_parts& p) { p.controller.delete_chars({{0, 600}, {1, 0}}); }, {anywhere}},
        wrap_edit_case{"a_line_without_spaces_split_in_two", no_space(1600),
                       [](editor_parts& p) { p.controller.insert_chars({0, 800}, chars(L"\n")); },
                       {at_words, at_words}},
        wrap_edit_case{"lines_with_a_long_run_pasted", L"ab\ncd",
                       [](editor_parts& p) {
                           p.controller.insert_chars({0, 1}, chars(L"x\n" + no_space(1500) + L"\ny"));
                       },
                       {at_words, anywhere, at_words, at_words}}),
    row_name());

/// Every visual line of every block of `edit` as "block: start+length at x,y wide w high h",
/// each block laid out first as painting it would, then the document's size.
std::vector<std::string> visual_lines(const QPlainTextEdit& edit)
{
    std::vector<std::string> lines;
    QAbstractTextDocumentLayout* layout = edit.document()->documentLayout();
    for (QTextBlock b = edit.document()->begin(); b.isValid(); b = b.next()) {
        const QRectF rect = layout->blockBoundingRect(b);
        std::ostringstream out;
        out << b.blockNumber() << ": " << rect.width() << "x" << rect.height() << " lines " << b.lineCount();
        lines.push_back(out.str());
        const QTextLayout* block_layout = b.layout();
        for (int i = 0; i < block_layout->lineCount(); ++i) {
            const QTextLine line = block_layout->lineAt(i);
            std::ostringstream visual;
            visual << b.blockNumber() << "." << i << ": " << line.textStart() << "+" << line.textLength() << " at "
                   << line.x() << "," << line.y() << " wide " << line.width() << " high " << line.height();
            lines.push_back(visual.str());
        }
    }
    std::ostringstream size;
    size << "lines " << edit.document()->lineCount() << ", height " << layout->documentSize().height();
    lines.push_back(size.str());
    return lines;
}

/// A bare QPlainTextEdit beside the widget: the same size, font and text, wrapping its own way.
struct beside_qplaintextedit : wrapping {
    QPlainTextEdit peer;

    void open_both(const std::wstring& text)
    {
        open(text, 400, 300);
        peer.setFont(view->font());
        peer.setUndoRedoEnabled(false);
        peer.setPlainText(QString::fromStdWString(text));
        peer.resize(400, 300);
        peer.show();
        QApplication::processEvents();
        ASSERT_EQ(peer.viewport()->width(), view->viewport()->width());
    }

    /// Puts `chars` at `at` in both, as the model's insertion and as the peer's own.
    void insert(tmvc::position at, const std::wstring& chars)
    {
        parts.controller.insert_chars(at, std::vector<wchar_t>(chars.begin(), chars.end()));
        QTextCursor cursor(peer.document());
        cursor.setPosition(peer.document()->findBlockByNumber(static_cast<int>(at.line)).position() +
                           static_cast<int>(at.column));
        cursor.insertText(QString::fromStdWString(chars));
        QApplication::processEvents();
    }

    /// Erases `count` characters from `at` on its line in both.
    void erase(tmvc::position at, std::size_t count)
    {
        parts.controller.delete_chars({at, {at.line, at.column + count}});
        QTextCursor cursor(peer.document());
        const int start = peer.document()->findBlockByNumber(static_cast<int>(at.line)).position() +
                          static_cast<int>(at.column);
        cursor.setPosition(start);
        cursor.setPosition(start + static_cast<int>(count), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        QApplication::processEvents();
    }

    /// Joins `line` and the next one in both.
    void join(std::size_t line)
    {
        const std::size_t end = parts.model.line_length(line);
        parts.controller.delete_chars({{line, end}, {line + 1, 0}});
        QTextCursor cursor(peer.document());
        cursor.setPosition(peer.document()->findBlockByNumber(static_cast<int>(line)).position() +
                           static_cast<int>(end));
        cursor.deleteChar();
        QApplication::processEvents();
    }
};

// Where the widget lays its blocks out itself (every line wraps within the
// column), each visual line lies where QPlainTextEdit's own layout puts it: as
// loaded, after an edit inside a line that changes its count of visual lines
// or keeps it, after lines are split and joined, and after a resize.
TEST_F(beside_qplaintextedit, lays_every_line_out_as_qplaintextedit_does)
{
    std::wstring text;
    for (int i = 0; i < 40; ++i) {
        text += words(static_cast<std::size_t>(10 + (i * 37) % 160));
        text += i % 9 == 4 ? L"\t\U0001F600 \u6771\u4eac\n\n" : L"\n";
    }
    text += words(300);
    ASSERT_NO_FATAL_FAILURE(open_both(text));
    EXPECT_EQ(visual_lines(*view), visual_lines(peer)) << "as loaded";

    insert({3, 2}, words(200));
    EXPECT_EQ(visual_lines(*view), visual_lines(peer)) << "a line made longer";
    erase({3, 2}, 200);
    EXPECT_EQ(visual_lines(*view), visual_lines(peer)) << "and shorter again";
    insert({5, 0}, L"x");
    EXPECT_EQ(visual_lines(*view), visual_lines(peer)) << "a character typed";
    insert({7, 4}, L"one\ntwo");
    EXPECT_EQ(visual_lines(*view), visual_lines(peer)) << "a line split";
    join(7);
    EXPECT_EQ(visual_lines(*view), visual_lines(peer)) << "two lines joined";

    view->resize(330, 300);
    peer.resize(330, 300);
    QApplication::processEvents();
    EXPECT_EQ(visual_lines(*view), visual_lines(peer)) << "narrower";
    EXPECT_EQ(invariant_violation(parts, *view), "");
}

// Narrowing the widest line of a long text lays out that line alone.
// QPlainTextEdit's own layout, whenever the widest line it knows of narrows,
// measures every line of the document again to find the widest (making a
// layout for each): rejecting an assistant's edit that had made its line the
// widest held the window for seconds in a text of 100 MB. Every line wraps
// within the column here, so the widest is never looked for: the document
// stays as wide as the column.
TEST_F(wrapping, narrowing_the_widest_line_looks_at_no_other_line)
{
    std::wstring text;
    for (int i = 0; i < 20'000; ++i) {
        text += words(static_cast<std::size_t>(10 + i % 20)) + L"\n";
    }
    text += words(20);
    // Taken in slice by slice as the editor page does, the first one before the widget has a size.
    load(text);
    view->init_step(4096);
    view->resize(400, 300);
    view->show();
    while (view->init_step(1 << 16) < 1) {
        QApplication::processEvents();
    }
    QApplication::processEvents();
    const auto document_width = [this] { return view->document()->documentLayout()->documentSize().width(); };

    // A line in the middle made the widest and shown, then narrowed again.
    const std::size_t middle = 10'000;
    parts.controller.insert_chars({middle, 0}, chars(L"widest " + no_space(30)));
    select({middle, 0}, {middle, 0});
    view->ensureCursorVisible();
    QApplication::processEvents();
    view->viewport()->repaint();
    ASSERT_EQ(view->document()->findBlockByNumber(static_cast<int>(middle)).layout()->lineCount(), 1);
    const qreal widened = document_width();
    parts.controller.delete_chars({{middle, 0}, {middle, 37}});
    view->ensureCursorVisible();
    QApplication::processEvents();
    view->viewport()->repaint();

    EXPECT_EQ(document_width(), widened) << "the widest line was looked for over the whole text";
    EXPECT_EQ(document_width(), view->viewport()->width());
    EXPECT_EQ(invariant_violation(parts, *view), "");
}

struct other_mode_case {
    const char* name;
    std::function<void(view_type&)> set;
    QTextOption::WrapMode mode;
};

void PrintTo(const other_mode_case& row, std::ostream* os) { *os << row.name; }

struct other_wrap_modes : wrapping, testing::WithParamInterface<other_mode_case> {};

// Only Qt's default mode is chosen line by line; one set on the widget holds for every line.
TEST_P(other_wrap_modes, hold_for_every_line)
{
    open(L"one two\n" + no_space(3000) + L"\n" + words(3000), 400, 300);
    GetParam().set(*view);
    EXPECT_EQ(modes(), std::vector<std::string>(3, mode_name(GetParam().mode)));
}

INSTANTIATE_TEST_SUITE_P(
    rows, other_wrap_modes,
    testing::Values(
        other_mode_case{"no_wrap", [](view_type& v) { v.setLineWrapMode(QPlainTextEdit::NoWrap); },
                        QTextOption::NoWrap},
        other_mode_case{"word_wrap", [](view_type& v) { v.setWordWrapMode(QTextOption::WordWrap); },
                        QTextOption::WordWrap},
        other_mode_case{"wrap_anywhere", [](view_type& v) { v.setWordWrapMode(QTextOption::WrapAnywhere); },
                        QTextOption::WrapAnywhere}),
    row_name());

} // namespace
