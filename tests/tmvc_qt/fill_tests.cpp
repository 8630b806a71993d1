// The text widget taking a large text in slices (`init_step`): what it holds
// between slices, the input it refuses meanwhile, and the caret and selection
// it shows once the text is whole.

#include "view_fixture.hpp"

#include <QClipboard>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QTextLayout>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace tmvc_qt_test;
using tmvc::position;

constexpr std::size_t slice = 64;
constexpr std::size_t long_line = 40;
constexpr std::size_t long_line_length = 700;

/// 40 short lines, a line of 700 characters with an emoji every 50, 20 short lines.
std::wstring fill_text()
{
    std::wstring text;
    for (std::size_t i = 0; i < long_line; ++i) {
        text += L"short line " + std::to_wstring(i) + L'\n';
    }
    for (std::size_t i = 0; i < long_line_length; ++i) {
        text += i % 50 == 49 ? L'\U0001F600' : i % 7 == 6 ? L' ' : static_cast<wchar_t>(L'a' + i % 26);
    }
    for (std::size_t i = 0; i < 20; ++i) {
        text += L"\nafter " + std::to_wstring(i);
    }
    return text;
}

/// Empty when each block of the widget is a whole model line, in order, or
/// the empty block after the last one copied; else the first that is not.
std::string part_of_a_line(const editor_parts& parts, const view_type& view)
{
    std::size_t l = 0;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next(), ++l) {
        const bool whole = l < parts.model.line_count() && block.text() == expected_block(parts.model.line(l));
        if (!whole && !(block.text().isEmpty() && !block.next().isValid())) {
            return "block " + std::to_string(l) + ": \"" + block.text().left(40).toStdString() + "\"";
        }
    }
    return {};
}

/// The blocks whose layout keeps its data.
std::vector<int> caching_blocks(const view_type& view)
{
    std::vector<int> numbers;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
        if (block.layout()->cacheEnabled()) {
            numbers.push_back(block.blockNumber());
        }
    }
    return numbers;
}

struct filling : testing::Test, view_fixture {
    /// Loads the text, shows the widget and copies slices in until the long
    /// line is half read.
    void start()
    {
        load(fill_text());
        view->resize(400, 300);
        view->show();
        const double half = (static_cast<double>(long_line) + 0.5) / static_cast<double>(parts.model.line_count());
        while (view->init_step(slice) < half) {
        }
    }

    /// The remaining slices; false if one took no step forward.
    bool finish()
    {
        double before = 0;
        for (double share = 0; share < 1; before = share) {
            share = view->init_step(slice);
            if (share <= before) {
                return false;
            }
        }
        QApplication::processEvents();
        return true;
    }
};

TEST_F(filling, a_line_longer_than_a_slice_is_read_over_calls_of_its_own_and_goes_in_whole)
{
    load(fill_text());
    view->resize(400, 300);
    view->show();
    const auto lines = static_cast<double>(parts.model.line_count());
    std::vector<double> shares;
    for (double share = 0; share < 1;) {
        share = view->init_step(slice);
        shares.push_back(share);
        ASSERT_EQ(part_of_a_line(parts, *view), "") << "after call " << shares.size();
        ASSERT_LE(shares.size(), parts.model.line_count() + long_line_length) << "the copy ends";
    }
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()) &&
                std::adjacent_find(shares.begin(), shares.end()) == shares.end())
        << "the share rises at each call: " << testing::PrintToString(shares);
    const auto reading_the_long_line = std::count_if(shares.begin(), shares.end(), [&](double s) {
        return s > static_cast<double>(long_line) / lines && s < static_cast<double>(long_line + 1) / lines;
    });
    EXPECT_EQ(reading_the_long_line, static_cast<std::ptrdiff_t>((long_line_length - 1) / slice))
        << "calls that read a slice of the long line and return: " << testing::PrintToString(shares);

    EXPECT_EQ(invariant_violation(parts, *view), "");
    EXPECT_FALSE(view->isReadOnly());
    // The counts of two-unit characters were set as the line went in.
    for (std::size_t column = 0; column <= long_line_length; column += 7) {
        ASSERT_EQ(view->qt_position({long_line, column}), expected_qt_position(parts.model, {long_line, column}))
            << "column " << column;
    }
}

/// Something done to a filling widget or to its model.
struct filling_case {
    const char* name;
    std::function<void(filling&)> act;
};

void PrintTo(const filling_case& c, std::ostream* os) { *os << c.name; }

struct input_while_filling : filling, testing::WithParamInterface<filling_case> {};

// Whatever input arrives while the text is being copied in, neither the
// widget's text nor the model (text, selection, history) changes; once the
// text is whole the widget shows the model's text and selection.
TEST_P(input_while_filling, changes_neither_the_widget_nor_the_model)
{
    load(fill_text());
    // An undo and a redo to take, and a selection to replace or cut.
    parts.controller.insert_chars({0, 0}, {L'A'});
    parts.controller.insert_chars({0, 0}, {L'B'});
    parts.controller.undo();
    select({2, 1}, {2, 4});
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    if (QApplication::clipboard()->supportsSelection()) {
        QApplication::clipboard()->setText(QStringLiteral("selected"), QClipboard::Selection);
    }
    view->resize(400, 300);
    view->show();
    for (int i = 0; i < 3; ++i) {
        ASSERT_LT(view->init_step(slice), 1);
    }
    const std::wstring model_text = text();
    const QString widget_text = view->toPlainText();
    const std::size_t undo = parts.history.undo_list().size();
    const std::size_t redo = parts.history.redo_list().size();

    GetParam().act(*this);
    QApplication::processEvents();

    EXPECT_EQ(text(), model_text);
    EXPECT_EQ(parts.selection.anchor(), (position{2, 1}));
    EXPECT_EQ(parts.selection.pos(), (position{2, 4}));
    EXPECT_EQ(parts.history.undo_list().size(), undo);
    EXPECT_EQ(parts.history.redo_list().size(), redo);
    EXPECT_EQ(view->toPlainText(), widget_text);
    ASSERT_TRUE(finish());
    EXPECT_EQ(invariant_violation(parts, *view), "");
}

INSTANTIATE_TEST_SUITE_P(
    rows, input_while_filling,
    testing::Values(
        filling_case{"typed_character", [](filling& f) { f.press(plain(Qt::Key_X, {}, QStringLiteral("x"))); }},
        filling_case{"backspace", [](filling& f) { f.press(plain(Qt::Key_Backspace)); }},
        filling_case{"delete", [](filling& f) { f.press(plain(Qt::Key_Delete)); }},
        filling_case{"return", [](filling& f) { f.press(plain(Qt::Key_Return)); }},
        filling_case{"tab", [](filling& f) { f.press(plain(Qt::Key_Tab, {}, QStringLiteral("\t"))); }},
        filling_case{"paste_key", [](filling& f) { f.press(standard(QKeySequence::Paste)); }},
        filling_case{"cut_key", [](filling& f) { f.press(standard(QKeySequence::Cut)); }},
        filling_case{"undo_key", [](filling& f) { f.press(standard(QKeySequence::Undo)); }},
        filling_case{"redo_key", [](filling& f) { f.press(standard(QKeySequence::Redo)); }},
        filling_case{"select_all_key", [](filling& f) { f.press(standard(QKeySequence::SelectAll)); }},
        filling_case{"caret_key", [](filling& f) { f.press(plain(Qt::Key_Down)); }},
        filling_case{"input_method_commit",
                   [](filling& f) {
                       QInputMethodEvent e(QString(), {});
                       e.setCommitString(QStringLiteral("\u00e9"));
                       QApplication::sendEvent(f.view.get(), &e);
                   }},
        filling_case{"input_method_pre_edit_over_the_selection",
                   [](filling& f) {
                       QInputMethodEvent e(QStringLiteral("ni"), {});
                       QApplication::sendEvent(f.view.get(), &e);
                   }},
        filling_case{"paste_slot", [](filling& f) { f.view->paste(); }},
        filling_case{"drop",
                   [](filling& f) {
                       QMimeData data;
                       data.setText(QStringLiteral("dropped"));
                       QDropEvent drop(QPoint(20, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
                       f.drop_at(drop);
                   }},
        filling_case{"middle_click",
                   [](filling& f) {
                       f.mouse(QEvent::MouseButtonPress, QPoint(20, 10), Qt::MiddleButton, Qt::MiddleButton);
                       f.mouse(QEvent::MouseButtonRelease, QPoint(20, 10), Qt::MiddleButton, Qt::NoButton);
                   }},
        filling_case{"click", [](filling& f) { f.click(QPoint(20, 10)); }},
        filling_case{"double_click", [](filling& f) { f.double_click(QPoint(20, 10)); }}),
    row_name());

struct changed_while_filling : filling, testing::WithParamInterface<filling_case> {};

// The model's caret and selection move while the text goes in: once it is
// whole, the widget shows them (the caret's block keeping its layout), and a
// typed character replaces the selection there.
TEST_P(changed_while_filling, the_widget_ends_on_the_models_selection_and_typing_lands_there)
{
    start();
    GetParam().act(*this);
    ASSERT_TRUE(finish());
    EXPECT_EQ(invariant_violation(parts, *view), "");
    EXPECT_EQ(caching_blocks(*view), std::vector<int>{view->textCursor().blockNumber()});

    const position start = std::min(parts.selection.anchor(), parts.selection.pos());
    press(plain(Qt::Key_X, {}, QStringLiteral("x")));
    EXPECT_EQ(parts.model.char_at(start), L'x');
    EXPECT_EQ(parts.selection.pos(), (position{start.line, start.column + 1}));
    EXPECT_EQ(invariant_violation(parts, *view), "");
}

INSTANTIATE_TEST_SUITE_P(
    rows, changed_while_filling,
    testing::Values(
        filling_case{"caret_moved_past_the_long_line", [](filling& f) { f.select({45, 3}, {45, 3}); }},
        filling_case{"selection_backwards_across_lines", [](filling& f) { f.select({52, 2}, {5, 1}); }},
        filling_case{"caret_on_the_long_line_after_two_unit_characters",
                          [](filling& f) { f.select({long_line, 120}, {long_line, 120}); }},
        filling_case{"an_edit_above_the_caret_moves_it",
                          [](filling& f) {
                              f.select({45, 3}, {45, 4});
                              f.parts.controller.insert_chars({1, 0}, {L'n', L'e', L'w', L'\n'});
                          }}),
    row_name());

} // namespace
