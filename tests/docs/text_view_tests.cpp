// The editor page over a loaded document of the session: margins, scrolling
// past the end, popups with their highlights, text-action shortcuts, the
// context menu and the editor font.

#include "case_name.hpp"
#include "docs_fixture.hpp"
#include "penwise/app/text_action_list.hpp"
#include "penwise/documents/ai_text_document.hpp"
#include "penwise/documents/loadable_document.hpp"
#include "penwise/documents/multi_document_manager.hpp"
#include "penwise/text/text_action.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/text/text_modification.hpp"
#include "penwise/ui/desktop/desktop_application.hpp"
#include "penwise/ui/document_widget.hpp"
#include "penwise/ui/docs/text_document_view.hpp"
#include "penwise/ui/editor/text_popup_widget.hpp"
#include "penwise/ui/font_model.hpp"
#include "same_text.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>
#include <QWindow>

#include <optional>
#include <ostream>
#include <utility>
#include <vector>

namespace {

using penwise::test::docs_app;
using penwise::test::manager;
using penwise::ui::text_document_view;

// One page width and the margins expected for it. The fourth number of each QMargins, the bottom,
// is 0 in the table and is not compared: the bottom margin depends on the height of the viewport
// and is checked on a real page further down.
struct margin_case {
    const char* name;
    int width;
    QMargins margins; // left, top, right
};

class editor_margins : public testing::TestWithParam<margin_case> {};

// margins_for_width needs no page, so the arithmetic is checked here by itself;
// margins_follow_the_width checks that a real page uses the same function.
TEST_P(editor_margins, centre_an_800_pixel_column)
{
    const QMargins m = text_document_view::margins_for_width(GetParam().width);
    EXPECT_EQ(m.left(), GetParam().margins.left());
    EXPECT_EQ(m.top(), GetParam().margins.top());
    EXPECT_EQ(m.right(), GetParam().margins.right());
}

// From 800 pixels on, a side margin is 50 plus half of what exceeds 800, the odd pixel going to
// the right: 801 gives 50 and 51, 899 gives 50 + 49 and 50 + 50, 1000 gives 150 twice. The text
// itself is then 700 wide (899 - 99 - 100). Below that the sides stay at 50, so a 600 page leaves
// 500 for text. The top margin steps from 50 to 100 at a width of 900.
INSTANTIATE_TEST_SUITE_P(cases, editor_margins,
                         testing::Values(margin_case{"narrow", 600, {50, 50, 50, 0}},
                                         margin_case{"odd_pixel_goes_right", 801, {50, 50, 51, 0}},
                                         margin_case{"just_below_the_step", 899, {99, 50, 100, 0}},
                                         margin_case{"at_the_step", 900, {100, 100, 100, 0}},
                                         margin_case{"wide", 1000, {150, 100, 150, 0}}),
                         penwise::test::case_name());

// A text line, a popup's size and the top left corner expected for the popup. An empty `expected`
// means that the line is out of view and the popup has no place at all.
struct placement_case {
    const char* name;
    QRect line;
    QSize size;
    std::optional<QPoint> expected;
};

// The area a popup may cover: 1000 x 600, the text below a top margin of 50
// and between side margins of 100.
const QRect area(0, 0, 1000, 600);
// Covers x from 100 to 899 and y from 50 to 599. Its lower edge is that of `area`, so a popup can
// reach into the top margin but finds no such spare room below the text.
const QRect text_rect(100, 50, 800, 550);

void PrintTo(const placement_case& c, std::ostream* os) { *os << c.name; }

class popup_placement : public testing::TestWithParam<placement_case> {};

// Calls the placement rule without a page or a layout, so a failure here points at the arithmetic
// and not at when the page applies it.
TEST_P(popup_placement, above_the_line_else_below_it_and_always_inside_the_area)
{
    const placement_case& c = GetParam();
    EXPECT_EQ(text_document_view::popup_position(c.line, c.size, area, text_rect), c.expected);
}

// Above means line top - height - 5: 200 - 36 - 5 = 159. A height of 45 on the line at 50 gives
// exactly 0 and still fits; 46 would give -1, so the popup goes 5 below the line, at 50 + 18 + 5 =
// 73. On the right, x is pulled back to 1000 - 150 = 850. A popup 700 high fits neither way and is
// put at 0. The line at 30 ends at 48, above the text's top of 50, and the one at 600 starts just
// past its end: both give no position.
INSTANTIATE_TEST_SUITE_P(
    cases, popup_placement,
    testing::Values(
        placement_case{"five_pixels_above_from_the_first_character", {300, 200, 2, 18}, {150, 36}, QPoint(300, 159)},
        placement_case{"topmost_line_uses_the_top_margin", {100, 54, 2, 18}, {150, 36}, QPoint(100, 13)},
        placement_case{"just_fits_into_the_margin", {100, 50, 2, 18}, {150, 45}, QPoint(100, 0)},
        placement_case{"no_room_above_goes_below_the_line", {100, 50, 2, 18}, {150, 46}, QPoint(100, 73)},
        placement_case{"near_the_right_edge_moves_left", {950, 200, 2, 18}, {150, 36}, QPoint(850, 159)},
        placement_case{"taller_than_the_area_keeps_its_top_inside", {100, 50, 2, 18}, {150, 700}, QPoint(100, 0)},
        placement_case{"line_partly_shown_at_the_bottom", {100, 590, 2, 18}, {150, 36}, QPoint(100, 549)},
        placement_case{"line_scrolled_out_above", {100, 30, 2, 18}, {150, 36}, std::nullopt},
        placement_case{"line_scrolled_out_below", {100, 600, 2, 18}, {150, 36}, std::nullopt}),
    penwise::test::case_name());

/// The rectangle of `widget` in the coordinates of `reference`.
QRect rect_in(const QWidget* widget, const QWidget* reference)
{
    // Going through global coordinates lets the two widgets stand in any relation, such as a popup
    // and the editor's viewport, where neither need be the other's parent.
    return {reference->mapFromGlobal(widget->mapToGlobal(QPoint(0, 0))), widget->size()};
}

/// Whether the whole of `widget` shows: visible, cut off by none of its
/// ancestors up to `top`, and clear of `top`'s vertical scroll bar.
testing::AssertionResult wholly_shown(const QWidget* widget, const QAbstractScrollArea* top)
{
    // isVisible() is also false when an ancestor is hidden, so the geometry checks below run only
    // on a widget that is really on show.
    if (!widget->isVisible()) {
        return testing::AssertionFailure() << "hidden";
    }
    // A child is clipped by each of its ancestors, so lying inside `top` is not enough: a smaller
    // widget in between could still cut it off. The walk checks `top` itself too, then stops.
    for (const QWidget* a = widget->parentWidget(); a != nullptr; a = a->parentWidget()) {
        const QRect r = rect_in(widget, a);
        // Both rectangles are in the coordinates of `a`, whose own rectangle starts at 0, 0. A
        // widget sticking out by one pixel already fails.
        if (!a->rect().contains(r)) {
            return testing::AssertionFailure() << "cut off by " << a->metaObject()->className() << ": " << r.y()
                                               << ".." << r.bottom() << " in 0.." << a->height() - 1;
        }
        if (a == top) {
            break;
        }
    }
    // The scroll bar lies within the bounds of `top`, so a widget beneath it passes the loop above
    // and needs a check of its own.
    const QScrollBar* bar = top->verticalScrollBar();
    if (bar->isVisible() && rect_in(widget, top).intersects(rect_in(bar, top))) {
        return testing::AssertionFailure() << "under the scroll bar";
    }
    return testing::AssertionSuccess();
}

/// A loaded untitled document of the session and a page of its own for it.
struct page_fixture : testing::Test {
    // Borrowed from the session's selected document: valid from SetUp until close_all_documents in
    // TearDown.
    penwise::ai_text_document* doc = nullptr;
    // Owned by the test and apart from the session's own tab, so that a test can drop it and build
    // another over the same document.
    std::unique_ptr<text_document_view> page;

    // If an assertion fails in here, GoogleTest skips the test body but still runs TearDown, which
    // copes with a page that was not made.
    void SetUp() override
    {
        // The session outlives the single test, so documents left by an earlier one go first;
        // otherwise the selected document might not be the new one.
        penwise::test::close_all_documents();
        docs_app->new_document();
        auto* loadable = dynamic_cast<penwise::loadable_document*>(manager().selected_document());
        // Even a new document is loaded asynchronously: document() is null until then, and the
        // cast below needs the loaded object.
        ASSERT_TRUE(penwise::test::wait_until([&] { return loadable->document() != nullptr; }));
        doc = dynamic_cast<penwise::ai_text_document*>(loadable->document());
        page = std::make_unique<text_document_view>(*doc, docs_app->text_action_commands(), *docs_app->editor_font());
        // At 1100 pixels the page is well past the 900 step, so tests start with the text column
        // centred between wide margins.
        page->resize(1100, 600);
        page->show();
        // Lets the resize and the layout take effect, so that tests can read positions straight
        // away.
        penwise::test::process_pending_events();
    }
    void TearDown() override
    {
        // The page holds a reference to the document, so it has to go before the document is
        // closed.
        page.reset();
        penwise::test::close_all_documents();
    }
    penwise::text::text_document& text() { return doc->text_doc(); }
    // The cast is unchecked: it relies on the page's text widget being a QPlainTextEdit.
    auto* editor() { return static_cast<QPlainTextEdit*>(page->text_widget()); }
};

TEST_F(page_fixture, margins_follow_the_width_and_the_last_line_scrolls_to_the_top)
{
    const QMargins m = page->content_margins();
    // The margins are taken out of the viewport, so adding them back gives the width they were
    // computed from. The page's own width would not do, as a scroll bar takes part of it.
    const int width = editor()->viewport()->width() + m.left() + m.right();
    EXPECT_EQ(m, text_document_view::margins_for_width(width));
    // Falls below the 800 pixel column, so the margins have to be worked out again from the new
    // width; reading them before the events are processed could give the old ones.
    page->resize(700, 600);
    penwise::test::process_pending_events();
    EXPECT_EQ(page->content_margins(), text_document_view::margins_for_width(
                                           editor()->viewport()->width() + page->content_margins().left() +
                                           page->content_margins().right()));

    // Each line ends in a newline, so 200 of them make 201 lines with an empty last one, and the
    // scroll bar has to reach 200.
    std::wstring lines;
    for (int i = 0; i < 200; ++i) {
        lines += L"line\n";
    }
    text().controller.insert_chars(lines);
    penwise::test::process_pending_events();
    EXPECT_EQ(editor()->verticalScrollBar()->maximum(), editor()->document()->lineCount() - 1);

    // Scrolled to the end, the last line is the topmost one and below it lies
    // the bottom margin: the viewport's height less one line, all of it blank.
    editor()->verticalScrollBar()->setValue(0);
    // The distance between the tops of two neighbouring lines, taken while both are in view. It is
    // measured rather than read from the font, so whatever the layout adds between lines is
    // included.
    const int pitch = editor()->cursorRect(QTextCursor(editor()->document()->findBlockByNumber(1))).top() -
                      editor()->cursorRect(QTextCursor(editor()->document()->findBlockByNumber(0))).top();
    // The checks below compare against this distance and would mean nothing with 0.
    ASSERT_GT(pitch, 0);
    editor()->verticalScrollBar()->setValue(editor()->verticalScrollBar()->maximum());
    penwise::test::process_pending_events();
    const QTextBlock last = editor()->document()->lastBlock();
    EXPECT_EQ(editor()->cursorForPosition(QPoint(0, 0)).blockNumber(), last.blockNumber());
    const int last_top = editor()->cursorRect(QTextCursor(last)).top();
    // Not compared with 0, because the layout may leave a few pixels above the first line; less
    // than one line's height is enough to show that it is the topmost.
    EXPECT_LT(last_top, pitch);
    EXPECT_EQ(editor()->viewport()->height() - (last_top + pitch), page->bottom_margin());
}

TEST_F(page_fixture, a_pending_edit_shows_green_with_accept_and_goes_without_a_crash)
{
    text().controller.insert_chars(std::wstring(L"first line\nsecond line"));
    auto modification = std::make_unique<penwise::text::text_modification>(
        tmvc::range{{1, 0}, {1, 6}}, L"", L"second");
    // add_popup takes the ownership, so the plain pointer is taken before the move. It serves as
    // the key into popup_widgets() and is valid until the popup is accepted or rejected.
    penwise::text::text_popup* popup = modification.get();
    text().add_popup(std::move(modification));
    // Checked before any event is processed: the widget has to exist as soon as add_popup returns,
    // though its final place may come later.
    ASSERT_EQ(page->popup_widgets().count(popup), 1U);
    penwise::ui::text_popup_widget* widget = page->popup_widgets().at(popup);
    EXPECT_TRUE(widget->isVisible());
    penwise::test::process_pending_events();
    const QList<QTextEdit::ExtraSelection> highlights = page->build_extra_selections();
    ASSERT_EQ(highlights.size(), 1);
    EXPECT_EQ(highlights[0].format.background().color(), QColor(144, 238, 144, 160));
    EXPECT_EQ(highlights[0].cursor.selectedText(), QStringLiteral("second"));
    const QRect line = editor()->cursorRect(QTextCursor(editor()->document()->findBlockByNumber(1)));
    // The same rule as in popup_position: the popup starts at the line's left edge and ends 5
    // pixels above its top.
    EXPECT_EQ(rect_in(widget, editor()->viewport()).topLeft(),
              QPoint(line.left(), line.top() - widget->sizeHint().height() - 5));

    // Typing before the popup moves its widget along once the event loop turns.
    const int before = widget->y();
    // insert_chars works at the caret, which the first insertion left at the end of the text. At
    // 0, 0 the newline pushes the popup's line from 1 to 2, so the widget has to move down.
    text().controller.select_text_impl({0, 0}, {0, 0});
    text().controller.insert_chars(std::wstring(L"\n"));
    penwise::test::process_pending_events();
    EXPECT_GT(widget->y(), before);

    // Accepting removes the popup from the document, so `popup` and `widget` must not be used
    // after this.
    doc->text_agent().accept_modification(dynamic_cast<penwise::text::text_modification*>(popup));
    // The widget has to be gone at once, without waiting for the event loop, so that nothing can
    // reach a removed popup through it.
    EXPECT_EQ(page->popup_widgets().size(), 0U);
    penwise::test::process_pending_events();
    EXPECT_TRUE(page->build_extra_selections().isEmpty());
    // Accept leaves the text as it stands, including the newline typed while the edit was pending.
    EXPECT_EQ(text().plain_text(), L"\nfirst line\nsecond line");
}

enum class popup_kind { modification, action };

struct shown_popup_case {
    const char* name;
    popup_kind kind;
    int line;       // where the popup's range begins
    bool scrolled;  // that line scrolled up to the top of the viewport
    const char* button;
    const wchar_t* line_after; // the line's text once the button did its work
};

void PrintTo(const shown_popup_case& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// beside the one page_fixture derives from.
class popup_over_the_topmost_line : public page_fixture, public testing::WithParamInterface<shown_popup_case> {};

// A popup over the first line of the text, or over the topmost line shown
// after scrolling, shows whole (none of it cut off by the column's top margin)
// without covering its line, and its button works by a click at its place.
TEST_P(popup_over_the_topmost_line, shows_whole_and_its_button_works_by_a_click)
{
    const shown_popup_case& c = GetParam();
    std::wstring lines;
    for (int i = 0; i < 200; ++i) {
        lines += L"line " + std::to_wstring(i) + L"\n";
    }
    text().controller.insert_chars(lines);
    // The caret on the popup's line, as it is when the user runs a text action there.
    const tmvc::position start{static_cast<std::size_t>(c.line), 0};
    text().controller.select_text_impl(start, start);
    penwise::test::process_pending_events();
    // Set after the events of the caret's move, since moving the caret can itself scroll the
    // editor. The assertion below makes sure that the wanted line really is the topmost.
    editor()->verticalScrollBar()->setValue(c.scrolled ? c.line : 0);
    penwise::test::process_pending_events();
    ASSERT_EQ(editor()->cursorForPosition(QPoint(0, 0)).blockNumber(), c.scrolled ? c.line : 0);

    // Columns 0 to 4 are the word "line", so the line's number stays outside the popup's range.
    const tmvc::range range{start, {start.line, 4}};
    std::unique_ptr<penwise::text::text_popup> popup;
    // A running action shows a popup with Cancel and has no new text yet. A modification shows
    // Accept and Reject and carries "word" as the text to go back to.
    if (c.kind == popup_kind::action) {
        popup = std::make_unique<penwise::text::text_action>(range);
    } else {
        popup = std::make_unique<penwise::text::text_modification>(range, L"word", L"line");
    }
    penwise::text::text_popup* added = popup.get();
    text().add_popup(std::move(popup));
    penwise::test::process_pending_events();
    ASSERT_EQ(page->popup_widgets().count(added), 1U);
    penwise::ui::text_popup_widget* widget = page->popup_widgets().at(added);

    EXPECT_TRUE(wholly_shown(widget, editor()));
    const QRect line = editor()->cursorRect(QTextCursor(editor()->document()->findBlockByNumber(c.line)));
    EXPECT_FALSE(rect_in(widget, editor()->viewport()).intersects(line)) << "the popup covers its own line";
    EXPECT_EQ(rect_in(widget, editor()->viewport()).left(), line.left());

    auto* bar = widget->findChild<QToolBar*>();
    ASSERT_NE(bar, nullptr);
    QWidget* button = nullptr;
    // The button is found by its action's text, the label the user sees, so the test does not
    // depend on the order in the toolbar.
    for (QAction* action : bar->actions()) {
        if (action->text() == QString::fromUtf8(c.button)) {
            button = bar->widgetForAction(action);
        }
    }
    ASSERT_NE(button, nullptr);
    const QPoint centre = button->rect().center();
    // The click below is sent to the button directly and would reach it even if something covered
    // it. This check is what shows that a user's click there would arrive: childAt gives the
    // topmost widget at the point.
    EXPECT_EQ(page->childAt(page->mapFromGlobal(button->mapToGlobal(centre))), button)
        << "another widget lies over the button";
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, centre);
    penwise::test::process_pending_events();
    // All three buttons end the popup, on the page and in the document alike. `added` and `widget`
    // are not to be used from here on.
    EXPECT_TRUE(page->popup_widgets().empty());
    EXPECT_TRUE(text().popups.empty());
    const auto& after = text().model.line(static_cast<std::size_t>(c.line));
    EXPECT_EQ(std::wstring(after.begin(), after.end()), c.line_after);
}

INSTANTIATE_TEST_SUITE_P(
    cases, popup_over_the_topmost_line,
    testing::Values(
        shown_popup_case{"accept_on_line_1", popup_kind::modification, 0, false, "Accept", L"line 0"},
        shown_popup_case{"reject_on_line_1", popup_kind::modification, 0, false, "Reject", L"word 0"},
        shown_popup_case{"accept_on_line_3", popup_kind::modification, 2, false, "Accept", L"line 2"},
        shown_popup_case{"accept_on_the_topmost_line_after_scrolling", popup_kind::modification, 120, true, "Accept",
                         L"line 120"},
        shown_popup_case{"reject_on_the_topmost_line_after_scrolling", popup_kind::modification, 120, true, "Reject",
                         L"word 120"},
        shown_popup_case{"cancel_a_running_action_on_line_1", popup_kind::action, 0, false, "Cancel", L"line 0"},
        shown_popup_case{"cancel_a_running_action_on_the_topmost_line_after_scrolling", popup_kind::action, 120, true,
                         "Cancel", L"line 120"}),
    penwise::test::case_name());

struct neighbours_case {
    const char* name;
    int width;                             // of the page
    std::vector<tmvc::range> edits;        // pending edits, each over "line" (it was "word")
};

void PrintTo(const neighbours_case& c, std::ostream* os) { *os << c.name; }

class neighbouring_popups : public page_fixture, public testing::WithParamInterface<neighbours_case> {};

/// The buttons of a popup widget, by their action's text.
std::vector<std::pair<QString, QWidget*>> popup_buttons(const penwise::ui::text_popup_widget* widget)
{
    // In the order of the toolbar. The test below relies on that order when it takes the second
    // entry as Reject.
    std::vector<std::pair<QString, QWidget*>> buttons;
    if (const auto* bar = widget->findChild<QToolBar*>()) {
        for (QAction* action : bar->actions()) {
            // Skips actions without text, such as separators, and those for which the toolbar has
            // no widget.
            if (QWidget* button = bar->widgetForAction(action); button && !action->text().isEmpty()) {
                buttons.emplace_back(action->text(), button);
            }
        }
    }
    return buttons;
}

// Pending edits close together: no popup covers another, every button is the
// widget at its own centre, and a click on the first popup's Reject reaches it.
TEST_P(neighbouring_popups, leave_every_button_reachable)
{
    const neighbours_case& c = GetParam();
    page->resize(c.width, 600);
    std::wstring lines;
    for (int i = 0; i < 40; ++i) {
        lines += L"line " + std::to_wstring(i) + L"\n";
    }
    text().controller.insert_chars(lines);
    text().controller.select_text_impl({30, 0}, {30, 0});
    penwise::test::process_pending_events();
    editor()->verticalScrollBar()->setValue(0);
    std::vector<penwise::text::text_popup*> added;
    for (const tmvc::range& range : c.edits) {
        auto edit = std::make_unique<penwise::text::text_modification>(range, L"word", L"line");
        added.push_back(edit.get());
        text().add_popup(std::move(edit));
    }
    penwise::test::process_pending_events();

    std::vector<penwise::ui::text_popup_widget*> widgets;
    // The pointers are collected only after all edits are in, because a later popup may make an
    // earlier one move.
    for (penwise::text::text_popup* popup : added) {
        ASSERT_EQ(page->popup_widgets().count(popup), 1U);
        widgets.push_back(page->popup_widgets().at(popup));
        EXPECT_TRUE(wholly_shown(widgets.back(), editor()));
    }
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        // Starting at i + 1 compares each pair once and no popup with itself.
        for (std::size_t j = i + 1; j < widgets.size(); ++j) {
            // geometry() is relative to a widget's parent, so this comparison holds only as long
            // as the popups share one parent.
            EXPECT_FALSE(widgets[i]->geometry().intersects(widgets[j]->geometry()))
                << "popups " << i << " and " << j << " overlap";
        }
        const auto buttons = popup_buttons(widgets[i]);
        // Accept and Reject. It is an assertion because the second entry is used by its index
        // below.
        ASSERT_EQ(buttons.size(), 2U);
        for (const auto& [name, button] : buttons) {
            EXPECT_EQ(page->childAt(page->mapFromGlobal(button->mapToGlobal(button->rect().center()))), button)
                << name.toStdString() << " of popup " << i << " lies under another widget";
        }
    }

    // The first edit is rejected by a click through the window at its button.
    QWidget* reject = popup_buttons(widgets.front())[1].second;
    QTest::mouseClick(reject, Qt::LeftButton, Qt::NoModifier, reject->rect().center());
    penwise::test::process_pending_events();
    // Only the rejected edit may go; the others have to stay pending with their widgets.
    EXPECT_EQ(page->popup_widgets().count(added.front()), 0U);
    EXPECT_EQ(page->popup_widgets().size(), added.size() - 1);
    const tmvc::range first = c.edits.front();
    const auto& line = text().model.line(first.start.line);
    EXPECT_EQ(std::wstring(line.begin(), line.end()).substr(first.start.column, 4), L"word");
}

// In "two_on_one_line" the second range covers the line's number, not "line"; its old text is
// never put back, since only the first edit is rejected. At a page width of 180 there is no room
// to set two popups side by side, so they have to be stacked, in the last case with no text line
// above them.
INSTANTIATE_TEST_SUITE_P(
    cases, neighbouring_popups,
    testing::Values(
        neighbours_case{"two_adjacent_lines", 1100, {{{5, 0}, {5, 4}}, {{6, 0}, {6, 4}}}},
        neighbours_case{"three_adjacent_lines", 1100, {{{5, 0}, {5, 4}}, {{6, 0}, {6, 4}}, {{7, 0}, {7, 4}}}},
        neighbours_case{"added_bottom_up", 1100, {{{6, 0}, {6, 4}}, {{5, 0}, {5, 4}}}},
        neighbours_case{"the_first_two_lines", 1100, {{{0, 0}, {0, 4}}, {{1, 0}, {1, 4}}}},
        neighbours_case{"two_on_one_line", 1100, {{{5, 0}, {5, 4}}, {{5, 5}, {5, 6}}}},
        neighbours_case{"narrow_page_stacks_them", 180, {{{5, 0}, {5, 4}}, {{6, 0}, {6, 4}}}},
        neighbours_case{"narrow_page_at_the_top", 180, {{{0, 0}, {0, 4}}, {{1, 0}, {1, 4}}}}),
    penwise::test::case_name());

TEST_F(page_fixture, a_popup_follows_scrolling_and_hides_while_its_line_is_out_of_view)
{
    std::wstring lines;
    for (int i = 0; i < 200; ++i) {
        lines += L"line\n";
    }
    text().controller.insert_chars(lines);
    text().controller.select_text_impl({0, 0}, {0, 0});
    auto modification = std::make_unique<penwise::text::text_modification>(tmvc::range{{10, 0}, {10, 4}}, L"", L"line");
    penwise::text::text_popup* popup = modification.get();
    text().add_popup(std::move(modification));
    penwise::test::process_pending_events();
    penwise::ui::text_popup_widget* widget = page->popup_widgets().at(popup);
    QScrollBar* bar = editor()->verticalScrollBar();
    // Read anew at each call, because the line's place in the viewport changes with the scrolling.
    const auto line_top = [&] {
        return editor()->cursorRect(QTextCursor(editor()->document()->findBlockByNumber(10))).top();
    };
    // The distance from the line's top to the popup's top, negative while the popup sits above.
    // Comparing this and not the absolute place shows that the two move together.
    const auto offset = [&] { return rect_in(widget, editor()->viewport()).top() - line_top(); };

    const int above = offset();
    EXPECT_LT(above, 0);
    // At 10 the popup's line is the topmost one shown, so the popup lies wholly in the top margin
    // and must still not be cut off.
    for (const int top : {3, 9, 10}) {
        bar->setValue(top);
        penwise::test::process_pending_events();
        EXPECT_EQ(offset(), above) << "scrolled to line " << top;
        EXPECT_TRUE(wholly_shown(widget, editor())) << "scrolled to line " << top;
    }
    // One line further, the popup's line has left the viewport, the case in which popup_position
    // gives no place.
    bar->setValue(11);
    penwise::test::process_pending_events();
    EXPECT_FALSE(widget->isVisible()) << "its line is above the viewport";
    // The same widget has to come back: it was hidden, not destroyed, so the pointer taken above
    // is still good.
    bar->setValue(10);
    penwise::test::process_pending_events();
    EXPECT_TRUE(wholly_shown(widget, editor()));
}

TEST_F(page_fixture, a_popup_with_an_empty_range_gets_a_widget_but_no_highlight)
{
    // With no characters in the range there is nothing to colour, but the user still needs the
    // buttons to answer the edit.
    text().add_popup(std::make_unique<penwise::text::text_modification>(tmvc::range{{0, 0}, {0, 0}}, L"x", L""));
    penwise::test::process_pending_events();
    EXPECT_EQ(page->popup_widgets().size(), 1U);
    EXPECT_TRUE(page->build_extra_selections().isEmpty());
}

TEST_F(page_fixture, a_running_text_action_turns_the_selection_yellow_and_keeps_the_model_selection)
{
    text().controller.insert_chars(std::wstring(L"fix this text"));
    // Selects "fix this", columns 0 to 8.
    text().controller.select_text_impl({0, 0}, {0, 8});
    // No events are processed between this and the checks, so an answer delivered through the
    // event loop cannot end the running state first.
    doc->text_agent().start_action(L"Improve");
    ASSERT_EQ(page->popup_widgets().size(), 1U);
    // The editor and the model differ on purpose here: the editor shows no selection, so the
    // highlight marks the text, while the model keeps the selection.
    EXPECT_FALSE(editor()->textCursor().hasSelection());
    EXPECT_TRUE(text().has_selection());
    const QList<QTextEdit::ExtraSelection> highlights = page->build_extra_selections();
    ASSERT_FALSE(highlights.isEmpty());
    // Yellow marks a running action, as against the green of an edit that waits for an answer.
    EXPECT_EQ(highlights[0].format.background().color(), QColor(255, 255, 0, 160));
}

TEST_F(page_fixture, shortcuts_of_text_actions_are_bound_and_follow_the_list)
{
    penwise::text_action_list& list = *docs_app->text_actions();
    // Counted from the list itself, so the test holds whatever actions the session starts with.
    std::size_t with_shortcut = 0;
    for (const auto& action : list.actions()) {
        with_shortcut += action->shortcut().empty() ? 0 : 1;
    }
    EXPECT_EQ(page->shortcut_actions().size(), with_shortcut);
    penwise::text_action_info info;
    info.name = L"Grammar";
    info.prompt = L"Fix the grammar";
    info.shortcut = L"Ctrl+Shift+G";
    bool added = false;
    // The action is added asynchronously and the callback tells when. The page takes up the new
    // shortcut by itself; nothing here tells it to.
    auto handle = list.add_action(info, [&](const auto&) { added = true; });
    ASSERT_TRUE(penwise::test::wait_until([&] { return added; }));
    ASSERT_EQ(page->shortcut_actions().size(), with_shortcut + 1);
    // The new action was added last, so its shortcut is expected at the end.
    QAction* bound = page->shortcut_actions().back();
    EXPECT_EQ(bound->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+G")));
    // The shortcut works while the page or a child of it, such as the editor, has the focus, and
    // not from elsewhere in the window.
    EXPECT_EQ(bound->shortcutContext(), Qt::WidgetWithChildrenShortcut);
    bound->trigger();
    EXPECT_TRUE(text().popups.empty()) << "without a selection the shortcut does nothing";
}

TEST_F(page_fixture, context_menu_undo_undoes_the_models_last_change)
{
    // Two calls make two undo steps: one undo takes back "def" and leaves "abc".
    text().controller.insert_chars(std::wstring(L"abc"));
    text().controller.insert_chars(std::wstring(L"def"));
    QWidget* shown = page->show_context_menu();
    auto* menu = qobject_cast<QMenu*>(shown);
    ASSERT_NE(menu, nullptr);
    QAction* undo = nullptr;
    // Looked up by object name, which does not change with the label or its translation.
    for (QAction* action : menu->actions()) {
        if (action->objectName() == QStringLiteral("edit-undo")) {
            undo = action;
        }
    }
    ASSERT_NE(undo, nullptr);
    EXPECT_TRUE(undo->isEnabled());
    undo->trigger();
    // Both sides are checked: the undo acts on the model, and the editor has to follow it.
    EXPECT_EQ(text().plain_text(), L"abc");
    EXPECT_EQ(editor()->toPlainText(), QStringLiteral("abc"));
    // An open menu would remain the application's active popup and could take the input of what
    // runs next.
    menu->close();
    penwise::test::process_pending_events();
}

/// Where a right press on the editor lands: over the text, or in one of the
/// blank margins around the centred text column.
enum class press_place { over_the_text, left_margin, right_margin, above_the_column };

struct right_press_case {
    const char* name;
    press_place place;
};

void PrintTo(const right_press_case& c, std::ostream* os) { *os << c.name; }

class editor_right_press : public page_fixture, public testing::WithParamInterface<right_press_case> {};

// A right press anywhere on the editor page, the blank margins around the
// text column included, opens the editor's own menu with its text-action
// rows; like one over the text, it leaves the caret and the selection where
// they were, and the menu's entries act on that selection.
TEST_P(editor_right_press, opens_the_editors_menu_over_the_selection)
{
    text().controller.insert_chars(std::wstring(L"alpha beta gamma\nsecond line"));
    // Selects "beta", columns 6 to 10 of the first line.
    text().controller.select_text_impl({0, 6}, {0, 10});
    penwise::test::process_pending_events();
    // The viewport is the text column; what lies around it within the editor is the blank margin.
    // All points below are worked out from this rectangle.
    const QRect column = editor()->viewport()->geometry(); // in the editor's coordinates
    const QMargins margins = page->content_margins();
    // With at least 50 pixels, half a margin is a point at least 25 pixels outside the column and
    // still inside the editor.
    ASSERT_GE(margins.left(), 50);
    ASSERT_GE(margins.top(), 50);
    QPoint at;
    switch (GetParam().place) {
    case press_place::over_the_text:
        // Over the second line, away from the selection on the first.
        at = editor()->cursorRect(QTextCursor(editor()->document()->findBlockByNumber(1))).center() +
             column.topLeft() + QPoint(20, 0);
        break;
    case press_place::left_margin:
        at = QPoint(column.left() - margins.left() / 2, column.top() + 10);
        break;
    case press_place::right_margin:
        // Only 10 pixels past the column rather than half the margin, which keeps the point well
        // away from a scroll bar at the editor's far edge.
        at = QPoint(column.right() + 10, column.top() + 10);
        break;
    case press_place::above_the_column:
        at = QPoint(column.center().x(), column.top() - margins.top() / 2);
        break;
    }
    // These three checks prove that the press goes where the case says. A changed layout then
    // fails here and not later with a missing menu.
    ASSERT_TRUE(editor()->rect().contains(at));
    ASSERT_EQ(GetParam().place == press_place::over_the_text, column.contains(at));
    ASSERT_EQ(editor()->childAt(at), GetParam().place == press_place::over_the_text ? editor()->viewport() : nullptr)
        << "the press lands on the editor itself, not on a child of it";

    // Through the window, as the platform delivers a press: to the widget under
    // the point, with the context-menu request the press brings.
    QTest::mouseClick(page->windowHandle(), Qt::RightButton, Qt::NoModifier, editor()->mapTo(page.get(), at));
    // The menu opens from the event and is not returned to the test, so it is picked up as the
    // application's active popup.
    auto* menu = qobject_cast<penwise::ui::text_document_context_menu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr) << "no menu opened";
    EXPECT_EQ(menu->parentWidget(), editor());
    std::size_t rows = 0;
    QAction* copy = nullptr;
    for (QAction* action : menu->actions()) {
        // The text actions are the entries built as widget actions; plain entries such as Copy are
        // not counted.
        rows += qobject_cast<QWidgetAction*>(action) != nullptr ? 1 : 0;
        copy = action->objectName() == QStringLiteral("edit-copy") ? action : copy;
    }
    EXPECT_EQ(rows, docs_app->text_actions()->actions().size()) << "one row per text action";
    // The selection is kept in the model and in the editor, and a right press could disturb
    // either, so both are compared.
    EXPECT_EQ(text().selection_range(), (tmvc::range{{0, 6}, {0, 10}})) << "the press moved the selection";
    EXPECT_EQ(editor()->textCursor().selectedText(), QStringLiteral("beta"));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isEnabled());
    // Emptied first, so that "beta" can only have come from the menu's Copy.
    QApplication::clipboard()->clear();
    copy->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("beta"));
    menu->close();
    penwise::test::process_pending_events();
}

INSTANTIATE_TEST_SUITE_P(cases, editor_right_press,
                         testing::Values(right_press_case{"over_the_text", press_place::over_the_text},
                                         right_press_case{"in_the_left_margin", press_place::left_margin},
                                         right_press_case{"in_the_right_margin", press_place::right_margin},
                                         right_press_case{"above_the_column", press_place::above_the_column}),
                         penwise::test::case_name());

// A text too large for one slice: while the page takes it in, neither its
// context menu, nor a text-action shortcut, nor a key acts on the document;
// once whole, the editor shows the model's caret, moved meanwhile, and a typed
// character lands there.
TEST_F(page_fixture, while_the_text_goes_in_nothing_acts_on_the_document_and_typing_then_lands_at_the_caret)
{
    penwise::text_action_info info;
    info.name = L"Shortcut action";
    info.prompt = L"Rewrite";
    info.shortcut = L"Ctrl+Shift+J";
    penwise::text_action* added = nullptr;
    // The callback hands over the new action, or null if adding it failed, in which case the wait
    // below runs out. The pointer is needed at the end to delete it.
    auto handle = docs_app->text_actions()->add_action(
        info, [&](const penwise::async::async_result<penwise::text_action*>& r) { added = r.value.value_or(nullptr); });
    ASSERT_TRUE(penwise::test::wait_until([&] { return added != nullptr; }));

    // The page is made anew after the text is set, so that it starts with the whole large text to
    // take in.
    page.reset();
    std::wstring big;
    // Each line has 57 characters besides its number, about 1.5 million in all, more than the page
    // takes in at one go.
    for (int i = 0; i < 25'000; ++i) {
        big += L"line " + std::to_wstring(i) + L" " + std::wstring(50, L'x') + L'\n';
    }
    text().set_plain_text(big);
    // Gives the shortcut and the keys something to act on: with a selection, X or a paste would
    // replace it and the action would start. The caret is at its end, column 9.
    text().controller.select_text_impl({3, 2}, {3, 9});
    page = std::make_unique<text_document_view>(*doc, docs_app->text_action_commands(), *docs_app->editor_font());
    page->resize(1100, 600);
    page->show();
    // The checks below mean something only while the text is still going in, so this is asserted
    // here and again after the keys.
    ASSERT_TRUE(page->filling());
    ASSERT_FALSE(page->shortcut_actions().empty());

    // Something to paste, so that a paste that got through would show in the text.
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    EXPECT_EQ(page->show_context_menu(), nullptr);
    page->shortcut_actions().back()->trigger();
    QTest::keyClick(editor(), Qt::Key_X);
    // The first of the platform's key bindings for Paste, so the test does not assume a particular
    // key.
    const QKeyCombination paste = QKeySequence::keyBindings(QKeySequence::Paste).value(0)[0];
    QTest::keyClick(editor(), paste.key(), paste.keyboardModifiers());
    ASSERT_TRUE(page->filling()) << "the keys came while the text went in";
    // The model has held the whole text from the start; only the editor is still behind.
    EXPECT_TRUE(penwise::test::same_text(text().plain_text(), big)) << "the document's text is unchanged";
    EXPECT_TRUE(text().popups.empty()) << "no text action runs";
    EXPECT_EQ(text().selection.pos(), (tmvc::position{3, 9}));

    // The caret moves in the model while the editor is still filling, so the editor has to take
    // the model's caret at the end and not the one from the start.
    text().controller.select_text_impl({20'000, 5}, {20'000, 5});
    ASSERT_TRUE(penwise::test::wait_until([&] { return !page->filling(); }, 60000));
    const QTextBlock caret_block = editor()->document()->findBlockByNumber(20'000);
    // An editor position counts from the start of the document, hence the block's start plus the
    // column. The text is plain ASCII, so model columns and editor units agree.
    EXPECT_EQ(editor()->textCursor().position(), caret_block.position() + 5);
    EXPECT_FALSE(editor()->textCursor().hasSelection());
    EXPECT_TRUE(editor()->viewport()->rect().intersects(editor()->cursorRect())) << "the caret's line is in view";
    QTest::keyClick(editor(), Qt::Key_Y, Qt::NoModifier);
    EXPECT_EQ(text().model.char_at({20'000, 5}), L'y');
    EXPECT_EQ(caret_block.text().mid(5, 1), QStringLiteral("y"));

    // The list of actions belongs to the session and outlives this test, so the added one is taken
    // out again and its shortcut does not reach later tests.
    bool removed = false;
    handle = docs_app->text_actions()->delete_action(added, [&](const auto&) { removed = true; });
    ASSERT_TRUE(penwise::test::wait_until([&] { return removed; }));
}

// A popup added while the text goes in, over a place the editor does not
// hold yet, sits over its text once the text is whole.
TEST_F(page_fixture, a_popup_added_while_the_text_goes_in_sits_over_its_text_once_it_is_whole)
{
    page.reset();
    // One single line of 220,000 words, so the text has no line break at which it could be split
    // for the editor.
    std::wstring line;
    while (line.size() < 1'100'000) {
        line += L"word ";
    }
    text().set_plain_text(line);
    page = std::make_unique<text_document_view>(*doc, docs_app->text_action_commands(), *docs_app->editor_font());
    page->resize(1100, 600);
    page->show();
    ASSERT_TRUE(page->filling());
    // Column 400 is a multiple of 5, so the range covers exactly one "word" and not the space
    // after it.
    const tmvc::range range{{0, 400}, {0, 404}};
    auto modification = std::make_unique<penwise::text::text_modification>(range, L"", L"word");
    penwise::text::text_popup* popup = modification.get();
    text().add_popup(std::move(modification));
    ASSERT_TRUE(penwise::test::wait_until([&] { return !page->filling(); }, 60000));
    // The popup may get its final place only in an event that follows the end of the filling.
    penwise::test::process_pending_events();

    ASSERT_EQ(page->popup_widgets().count(popup), 1U);
    penwise::ui::text_popup_widget* widget = page->popup_widgets().at(popup);
    QTextCursor start(editor()->document());
    start.setPosition(static_cast<int>(range.start.column)); // a line of one-unit characters
    // The long line is wrapped, so this is the visual line that holds column 400 and not the top
    // of the block; the popup has to sit over that one.
    const QRect at = editor()->cursorRect(start);
    EXPECT_TRUE(wholly_shown(widget, editor()));
    EXPECT_EQ(rect_in(widget, editor()->viewport()).topLeft(),
              QPoint(at.left(), at.top() - widget->sizeHint().height() - 5));
}

TEST_F(page_fixture, changing_the_editor_font_changes_the_text_at_once)
{
    // The font belongs to the session and is shared with its other editors, so it is kept here and
    // put back at the end.
    const QFont original = docs_app->editor_font()->font();
    QFont font = original;
    font.setPointSize(font.pointSize() + 7);
    docs_app->editor_font()->set_font(font);
    // Read without processing events: the new size has to be in the editor when set_font returns.
    EXPECT_EQ(editor()->font().pointSize(), font.pointSize());
    docs_app->editor_font()->set_font(original);
}

} // namespace
