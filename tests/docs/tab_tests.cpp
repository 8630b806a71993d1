/*
 * Drives the document tab bar with input events and checks which tab is current, where a drag puts
 * a tab, where the keyboard focus stays, how the row scrolls and how long titles and their tips
 * are bounded. Most tests build a shown bar with make_bar, act on its widgets, then read the bar's
 * accessors and QSignalSpy counts. Input takes two routes: send_mouse hands an event straight to a
 * chosen widget, while the penwise::test helpers serve the tests where delivery itself matters.
 * Geometry is read after pending events are handled, since Qt lays widgets out from posted events;
 * checks marked "at once" skip that on purpose.
 */
#include "case_name.hpp"
#include "penwise/ui/docs/document_tab_bar.hpp"
#include "penwise/ui/icons.hpp"
#include "user_input.hpp"
#include "wait.hpp"
#include "x11_driver.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStringList>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using penwise::ui::document_tab_bar;
using penwise::ui::document_tab_widget;

/// A shown bar with the given tabs, laid out.
std::unique_ptr<document_tab_bar> make_bar(const std::vector<QString>& titles)
{
    // No parent: the bar is a top-level window, and the returned pointer alone owns it.
    auto bar = std::make_unique<document_tab_bar>(nullptr);
    bar->resize(800, 40);
    for (const QString& title : titles) {
        bar->add_tab(title);
    }
    // Tabs have no settled geometry until the bar is shown and its layout events have run;
    // centre_in_bar would otherwise map stale positions.
    bar->show();
    penwise::test::process_pending_events();
    return bar;
}

// Counts the tabs painted with the Base background, the look of a selected tab. Tests expect 1,
// which also catches an old tab that kept its highlight after the current index moved on.
int selected_count(const document_tab_bar& bar)
{
    int count = 0;
    for (int i = 0; i < bar.count(); ++i) {
        count += bar.tab(i)->backgroundRole() == QPalette::Base ? 1 : 0;
    }
    return count;
}

// Delivers the event synchronously to the target, without the window system's choice of widget, so
// the caller must name the widget that is to handle it. As in Qt, `button` is the one that caused
// the event (NoButton for a move) and `buttons` those still down after it (NoButton for the
// release of the last one).
void send_mouse(QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(local), QPointF(target->mapToGlobal(local)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

/// Presses on a tab and moves past the drag distance: the bar starts dragging it.
void start_drag(document_tab_bar& bar, int index)
{
    QToolBar* toolbar = bar.tab(index)->toolbar();
    send_mouse(toolbar, QEvent::MouseButtonPress, {4, 4}, Qt::LeftButton, Qt::LeftButton);
    // Two pixels past the threshold: with a drag distance of 10 the pointer goes from x 4 to x 16,
    // which is 12 pixels. No release is sent, so the drag is still going on when this returns.
    send_mouse(toolbar, QEvent::MouseMove, {4 + QApplication::startDragDistance() + 2, 4}, Qt::NoButton,
               Qt::LeftButton);
}

// Once a drag runs, the tests send its moves to the bar itself, so the target has to be in the
// bar's coordinates. The index is looked up at the time of the call, after any earlier move has
// reordered the tabs.
QPoint centre_in_bar(const document_tab_bar& bar, int index)
{
    const document_tab_widget* tab = bar.tab(index);
    return tab->mapTo(&bar, tab->rect().center());
}

std::vector<QString> titles(const document_tab_bar& bar)
{
    std::vector<QString> out;
    for (int i = 0; i < bar.count(); ++i) {
        out.push_back(bar.tab(i)->title());
    }
    return out;
}

TEST(document_tab_bar_tests, first_tab_becomes_current_later_ones_do_not)
{
    // Built by hand rather than by make_bar, so that the spy is connected before the first tab is
    // added and sees its signal.
    auto bar = std::make_unique<document_tab_bar>(nullptr);
    QSignalSpy spy(bar.get(), &document_tab_bar::current_changed);
    bar->add_tab(QStringLiteral("A"));
    bar->add_tab(QStringLiteral("B"));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 0);
    EXPECT_EQ(bar->current_index(), 0);
    bar->set_current_index(0);
    EXPECT_EQ(spy.count(), 1) << "setting the current index again emits nothing";
    EXPECT_EQ(selected_count(*bar), 1);
}

// The bar starts with `tabs` tabs titled A, B, C and so on. `current` and `removed` are indices
// before the removal, `expected_current` is the index after it, and -1 means that no tab is left,
// in which case the title is not compared.
struct removal_case {
    const char* name;
    int tabs;
    int current;
    int removed;
    int expected_current;
    QString expected_current_title;
};

class document_tab_bar_removal : public testing::TestWithParam<removal_case> {};

TEST_P(document_tab_bar_removal, current_tab_follows_the_rules)
{
    const removal_case& c = GetParam();
    std::vector<QString> names;
    for (int i = 0; i < c.tabs; ++i) {
        names.push_back(QString(QChar(u'A' + i)));
    }
    auto bar = make_bar(names);
    bar->set_current_index(c.current);
    // Connected after the current tab is chosen, so it counts the signals of the removal alone.
    QSignalSpy spy(bar.get(), &document_tab_bar::current_changed);
    bar->remove_tab(c.removed);
    // One signal is expected even where the index stays the same: with A current and C removed,
    // the bar still reports 0.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), c.expected_current);
    EXPECT_EQ(bar->current_index(), c.expected_current);
    if (c.expected_current >= 0) {
        EXPECT_EQ(bar->tab(c.expected_current)->title(), c.expected_current_title);
        EXPECT_EQ(selected_count(*bar), 1);
    } else {
        bar->add_tab(QStringLiteral("Z"));
        EXPECT_EQ(bar->current_index(), 0) << "a tab added to an empty bar becomes current";
    }
}

// The index and the title are both needed to tell the cases apart. Removing current B from A, B, C
// leaves index 1 but now it is C; removing A while C is current keeps C but its index drops from 2
// to 1.
INSTANTIATE_TEST_SUITE_P(
    cases, document_tab_bar_removal,
    testing::Values(removal_case{"current_in_the_middle_gives_way_to_the_next", 3, 1, 1, 1, QStringLiteral("C")},
                    removal_case{"current_last_gives_way_to_the_previous", 3, 2, 2, 1, QStringLiteral("B")},
                    removal_case{"before_current_keeps_the_same_tab", 3, 2, 0, 1, QStringLiteral("C")},
                    removal_case{"after_current_keeps_the_same_tab", 3, 0, 2, 0, QStringLiteral("A")},
                    removal_case{"only_tab_leaves_none", 1, 0, 0, -1, QString()}),
    penwise::test::case_name());

TEST(document_tab_bar_tests, click_activates_but_a_drag_does_not)
{
    auto bar = make_bar({QStringLiteral("A"), QStringLiteral("B")});
    // tab_activated reports the user's choice, also of the tab that is already current;
    // current_changed reports a change of index. The two spies in this test keep them apart.
    QSignalSpy chosen(bar.get(), &document_tab_bar::tab_activated);
    QToolBar* second = bar->tab(1)->toolbar();
    send_mouse(second, QEvent::MouseButtonPress, {4, 4}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(bar->current_index(), 0) << "the press alone changes nothing";
    send_mouse(second, QEvent::MouseButtonRelease, {4, 4}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(bar->current_index(), 1);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toInt(), 1);

    // The current tab clicked again: chosen by the user, though not changed.
    QSignalSpy changed(bar.get(), &document_tab_bar::current_changed);
    send_mouse(second, QEvent::MouseButtonPress, {4, 4}, Qt::LeftButton, Qt::LeftButton);
    send_mouse(second, QEvent::MouseButtonRelease, {4, 4}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(changed.count(), 0);
    ASSERT_EQ(chosen.count(), 2);
    EXPECT_EQ(chosen.at(1).at(0).toInt(), 1);

    // The right click goes to the tab that is not current, since on the current one a wrong
    // activation would leave the index as it was.
    QToolBar* first = bar->tab(0)->toolbar();
    send_mouse(first, QEvent::MouseButtonPress, {4, 4}, Qt::RightButton, Qt::RightButton);
    send_mouse(first, QEvent::MouseButtonRelease, {4, 4}, Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(bar->current_index(), 1) << "a right click does nothing";

    start_drag(*bar, 0);
    EXPECT_EQ(bar->drag_index(), 0);
    // The release is sent both to the bar, which handles the drag, and to the toolbar that took
    // the press, so that neither route may count as a click on tab 0.
    send_mouse(bar.get(), QEvent::MouseButtonRelease, centre_in_bar(*bar, 0), Qt::LeftButton, Qt::NoButton);
    send_mouse(first, QEvent::MouseButtonRelease, {4, 4}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(bar->drag_index(), -1);
    EXPECT_EQ(bar->current_index(), 1) << "a release after a drag does not activate";
    EXPECT_EQ(chosen.count(), 2) << "neither a right click nor a drag chooses a tab";
}

// Tab A is dragged over current B to the place of C: A, B, C becomes B, C, A, and B stays current
// while its index goes from 1 to 0.
TEST(document_tab_bar_tests, dragging_across_the_current_tab_keeps_it_current)
{
    auto bar = make_bar({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    bar->set_current_index(1);
    QSignalSpy moved(bar.get(), &document_tab_bar::tab_moved);
    start_drag(*bar, 0);
    // A single move from tab 0 to tab 2 must give one tab_moved with 0 and 2, not one signal for
    // each place passed.
    send_mouse(bar.get(), QEvent::MouseMove, centre_in_bar(*bar, 2), Qt::NoButton, Qt::LeftButton);
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved.at(0).at(0).toInt(), 0);
    EXPECT_EQ(moved.at(0).at(1).toInt(), 2);
    EXPECT_EQ(titles(*bar), (std::vector<QString>{QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("A")}));
    EXPECT_EQ(bar->current_index(), 0);
    EXPECT_EQ(bar->tab(0)->title(), QStringLiteral("B"));
    EXPECT_EQ(selected_count(*bar), 1);
    // The drag index follows the dragged tab to its new place, so that the next move starts from
    // 2.
    EXPECT_EQ(bar->drag_index(), 2);

    // The new order has to be laid out before the container's width is read for a point beyond it.
    penwise::test::process_pending_events();
    const QPoint beyond(bar->tab_container()->width() + 5, 5);
    send_mouse(bar.get(), QEvent::MouseMove, bar->tab_container()->mapTo(bar.get(), beyond), Qt::NoButton,
               Qt::LeftButton);
    EXPECT_EQ(moved.count(), 1) << "empty space beyond the last tab moves nothing";
    send_mouse(bar.get(), QEvent::MouseButtonRelease, {1, 1}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(bar->drag_index(), -1);
    // A grab left behind would keep sending the application's mouse events to the grabbing widget
    // after the drag.
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

// The counterpart of the test above: here the current tab itself moves, so the index must go with
// it, from 0 to 1, and still name A.
TEST(document_tab_bar_tests, dragging_the_current_tab_moves_the_current_index)
{
    auto bar = make_bar({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    start_drag(*bar, 0);
    send_mouse(bar.get(), QEvent::MouseMove, centre_in_bar(*bar, 1), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(bar->current_index(), 1);
    EXPECT_EQ(bar->tab(1)->title(), QStringLiteral("A"));
    // Ends the drag before the bar is destroyed.
    send_mouse(bar.get(), QEvent::MouseButtonRelease, {1, 1}, Qt::LeftButton, Qt::NoButton);
}

TEST(document_tab_bar_tests, removing_a_tab_during_a_drag_ends_the_drag)
{
    auto bar = make_bar({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    start_drag(*bar, 2);
    // Without a running drag the -1 expected after the removal would prove nothing.
    ASSERT_EQ(bar->drag_index(), 2);
    bar->remove_tab(2);
    EXPECT_EQ(bar->drag_index(), -1);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    QSignalSpy moved(bar.get(), &document_tab_bar::tab_moved);
    // The button still counts as held in this move, as when the user has not let go yet; with the
    // drag over it must not reorder the two tabs that are left.
    send_mouse(bar.get(), QEvent::MouseMove, centre_in_bar(*bar, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(moved.count(), 0);
    penwise::test::process_pending_events();
}

TEST(document_tab_bar_tests, closing_from_the_tabs_own_button_removes_it_safely)
{
    auto bar = make_bar({QStringLiteral("A"), QStringLiteral("B")});
    // The bar's owner answers tab_close_requested by removing the tab; the lambda plays that part.
    // remove_tab then runs inside the click of a button that belongs to the removed tab, so
    // deleting the tab on the spot would return into a destroyed widget.
    QObject::connect(bar.get(), &document_tab_bar::tab_close_requested, bar.get(),
                     [&bar](int index) { bar->remove_tab(index); });
    ASSERT_TRUE(penwise::test::mouse_on(bar->tab(0)->close_button(), penwise::test::mouse_act::click));
    EXPECT_EQ(titles(*bar), std::vector<QString>{QStringLiteral("B")});
    penwise::test::process_pending_events();
    // Once the events are handled the removed widget must be gone from the container as well, not
    // just from the bar's list of titles.
    EXPECT_EQ(bar->tab_container()->findChildren<document_tab_widget*>().size(), 1);
}

/// Where the user acts on the bar, the keyboard focus in a field beside it.
enum class strip_act { close_button, empty_strip, tab_press, tab_right_click, tab_key };

struct strip_case {
    const char* name;
    strip_act act;
};

// GoogleTest finds this by its name and signature and prints the case's name in a failure instead
// of the raw bytes of the struct.
void PrintTo(const strip_case& c, std::ostream* os) { *os << c.name; }

class strip_focus : public testing::TestWithParam<strip_case> {};

// The bar never takes the keyboard focus: a press anywhere on it, held or
// released, leaves it in the field that had it, and Tab from the field does
// not move it into the bar. Real presses, delivered as the window system does.
TEST_P(strip_focus, stays_in_the_field_beside_the_bar)
{
    // Adding the field and the bar to the layout makes them children of the window, which deletes
    // them with itself at the end of the test.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit;
    auto* bar = new document_tab_bar(nullptr);
    layout->addWidget(field);
    layout->addWidget(bar);
    bar->add_tab(QStringLiteral("A"));
    bar->add_tab(QStringLiteral("B"));
    window.resize(800, 120);
    window.show();
    // QApplication::focusWidget() names a widget in the active window, so the window must be
    // active before the focus is set and compared.
    ASSERT_TRUE(penwise::test::activate(&window));
    field->setFocus(Qt::OtherFocusReason);
    penwise::test::process_pending_events();
    ASSERT_EQ(QApplication::focusWidget(), field);

    using penwise::test::mouse_act;
    QWidget* target = nullptr;
    // Stays empty except for the empty strip, where the position within the target matters.
    std::optional<QPoint> point;
    Qt::MouseButton pressed = Qt::LeftButton;
    switch (GetParam().act) {
    case strip_act::close_button:
        target = bar->tab(1)->close_button();
        break;
    case strip_act::empty_strip:
        target = bar->scroll_area()->viewport();
        point = QPoint(target->width() - 4, 4);
        // Confirms that the point, 4 pixels from the right edge, lies beyond the last tab; on a
        // tab this case would repeat tab_press.
        ASSERT_EQ(bar->tab_index_at(bar->tab_container()->mapFrom(target, *point)), -1);
        break;
    case strip_act::tab_press:
    case strip_act::tab_right_click:
        target = bar->tab(1)->findChild<QLabel*>();
        pressed = GetParam().act == strip_act::tab_press ? Qt::LeftButton : Qt::RightButton;
        break;
    case strip_act::tab_key:
        ASSERT_TRUE(penwise::test::key_click(field, QKeyCombination(Qt::Key_Tab)));
        EXPECT_EQ(QApplication::focusWidget(), field) << "the only widget that takes the focus";
        // The key case has no mouse target, so it must not reach the press and release below.
        return;
    }
    // Press and release are sent apart, so that a focus taken at the press and handed back at the
    // release would still be noticed.
    ASSERT_TRUE(penwise::test::mouse_on(target, mouse_act::press, pressed, point));
    EXPECT_EQ(QApplication::focusWidget(), field) << "while the button is held";
    ASSERT_TRUE(penwise::test::mouse_on(target, mouse_act::release, pressed, point));
    EXPECT_EQ(QApplication::focusWidget(), field) << "after the release";
    penwise::test::process_pending_events();
}

INSTANTIATE_TEST_SUITE_P(tables, strip_focus,
                         testing::Values(strip_case{"close_button", strip_act::close_button},
                                         strip_case{"empty_strip", strip_act::empty_strip},
                                         strip_case{"tab_press", strip_act::tab_press},
                                         strip_case{"tab_right_click", strip_act::tab_right_click},
                                         strip_case{"tab_key", strip_act::tab_key}),
                         penwise::test::case_name());

TEST(document_tab_bar_tests, modified_tab_shows_a_dot_until_hovered)
{
    auto bar = make_bar({QStringLiteral("A")});
    document_tab_widget* tab = bar->tab(0);
    // Icons cannot be compared directly, so both are rendered at 16 pixels and compared as images.
    const auto looks_like = [tab](const char* name) {
        return tab->close_button()->icon().pixmap(16).toImage() ==
               penwise::ui::load_icon(QString::fromLatin1(name)).pixmap(16).toImage();
    };
    QEvent away(QEvent::Leave); // the offscreen pointer may rest over the tab
    QApplication::sendEvent(tab, &away);
    EXPECT_TRUE(looks_like("close"));
    bar->set_tab_modified(0, true);
    EXPECT_TRUE(looks_like("dot-filled"));
    // Enter and leave are sent by hand, so the hover state does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(tab, &enter);
    EXPECT_TRUE(looks_like("close"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(tab, &leave);
    EXPECT_TRUE(looks_like("dot-filled"));
    bar->set_tab_modified(0, false);
    EXPECT_TRUE(looks_like("close"));
}

TEST(document_tab_bar_tests, wheel_scrolls_the_row_and_a_current_tab_is_scrolled_into_view)
{
    // Even shortened, a title of 200 wide letters makes a row broader than the 300 pixels the bar
    // gets below, so there is something to scroll.
    auto bar = make_bar({QStringLiteral("A"), QString(200, QLatin1Char('W')), QStringLiteral("C")});
    bar->resize(300, 40);
    penwise::test::process_pending_events();
    QScrollBar* scroll = bar->scroll_area()->horizontalScrollBar();
    ASSERT_GT(scroll->maximum(), 0) << "a long title makes a wide tab";
    bar->set_current_index(2);
    EXPECT_GT(scroll->value(), 0);
    const int before = scroll->value();
    // An angle delta of 120 is one notch of a common wheel, turned away from the user. It must
    // move the row 120 pixels towards its start and stop at 0: from 150 to 30, from 80 to 0.
    QWheelEvent wheel(QPointF(5, 5), bar->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(bar.get(), &wheel);
    EXPECT_EQ(scroll->value(), std::max(0, before - 120));
}

/// The whole of the current tab lies inside the visible part of the row.
testing::AssertionResult current_tab_in_view(const document_tab_bar& bar)
{
    // A missing current tab is reported as a failure here instead of being dereferenced below.
    const document_tab_widget* tab = bar.tab(bar.current_index());
    if (tab == nullptr) {
        return testing::AssertionFailure() << "no current tab";
    }
    // Measured in the viewport's coordinates, which already include the scroll offset. In a view
    // 500 pixels wide, x runs from 0 to 499, so a tab at 450..560 is cut off and fails.
    const QWidget* view = bar.scroll_area()->viewport();
    const QRect shown(tab->mapTo(view, QPoint(0, 0)), tab->size());
    if (!view->rect().contains(shown)) {
        return testing::AssertionFailure() << "tab " << bar.current_index() << " at " << shown.left() << ".."
                                           << shown.right() << " in a view of 0.." << view->width() - 1;
    }
    return testing::AssertionSuccess();
}

// The counts range from a row of a single tab to one of twelve in a bar 500 pixels wide.
struct in_view_case {
    const char* name;
    int tabs;
};

void PrintTo(const in_view_case& c, std::ostream* os) { *os << c.name; }

class current_tab_stays_in_view : public testing::TestWithParam<in_view_case> {};

// Whatever makes a tab current, or moves or widens it, or narrows the row:
// the current tab is shown whole, at once where the bar itself acts and once
// the events are handled where the layout acts.
TEST_P(current_tab_stays_in_view, after_adding_selecting_renaming_removing_and_narrowing)
{
    auto bar = make_bar({});
    bar->resize(500, 40);
    penwise::test::process_pending_events();
    for (int i = 1; i <= GetParam().tabs; ++i) {
        SCOPED_TRACE(i);
        // As the document tabs do for a new document: add its tab, then make it current.
        bar->set_current_index(bar->add_tab(QStringLiteral("Untitled-%1").arg(i)));
        // Checked before the event loop has run: the new tab has to be placed and scrolled to
        // within the call itself.
        EXPECT_TRUE(current_tab_in_view(*bar)) << "a new tab, at once";
        penwise::test::process_pending_events();
        // Checked again because the layout run by the events may still move or widen the tab after
        // the first scroll.
        EXPECT_TRUE(current_tab_in_view(*bar)) << "a new tab, once the events are handled";
    }
    // Jumps to the first, last, middle and first tab again, so that the row has to scroll both
    // ways: with eight tabs 0, 7, 4, 0. With one tab all four are 0.
    for (int i : {0, bar->count() - 1, bar->count() / 2, 0}) {
        bar->set_current_index(i);
        EXPECT_TRUE(current_tab_in_view(*bar)) << "tab " << i << " chosen";
    }

    const int last = bar->count() - 1;
    bar->set_current_index(last);
    // The last tab grows at the end of the row, where the added width would fall outside the view
    // unless the row scrolls after the layout.
    bar->set_tab_text(last, QStringLiteral("Renamed document %1").arg(last + 1));
    penwise::test::process_pending_events();
    EXPECT_TRUE(current_tab_in_view(*bar)) << "renamed to a longer name";

    bar->resize(250, 40);
    penwise::test::process_pending_events();
    EXPECT_TRUE(current_tab_in_view(*bar)) << "narrowed";

    bar->set_current_index(0);
    // The tab after the removed one takes over index 0. With a single tab none is left, hence the
    // count check before looking for a current tab.
    bar->remove_tab(0);
    if (bar->count() > 0) {
        EXPECT_TRUE(current_tab_in_view(*bar)) << "the next tab after the current one closed, at once";
        penwise::test::process_pending_events();
        EXPECT_TRUE(current_tab_in_view(*bar)) << "the next tab after the current one closed";
    }
}

INSTANTIATE_TEST_SUITE_P(tables, current_tab_stays_in_view,
                         testing::Values(in_view_case{"one_tab", 1}, in_view_case{"three_tabs", 3},
                                         in_view_case{"five_tabs", 5}, in_view_case{"eight_tabs", 8},
                                         in_view_case{"twelve_tabs", 12}),
                         penwise::test::case_name());

/// Empty when the texts are equal, else where they part and what each holds there.
std::string where_they_part(const QString& got, const QString& wanted)
{
    // With both ends given, the comparison stops at the end of the shorter text, so a mere prefix
    // counts as different: "abc" against "abcd" parts at 3, with "" instead of "d".
    const auto at = std::mismatch(got.begin(), got.end(), wanted.begin(), wanted.end());
    if (at.first == got.end() && at.second == wanted.end()) {
        return {};
    }
    // Prints at most 40 characters of each text, since the titles tested run to 100,000.
    const qsizetype index = at.first - got.begin();
    return "they part at " + std::to_string(index) + ": \"" + got.mid(index, 40).toStdString() + "\" instead of \"" +
           wanted.mid(index, 40).toStdString() + "\"";
}

// `elided` says whether the label shows a shortened title. `whole_tip` is read for elided titles
// alone, because the others have no tip.
struct long_title_case {
    const char* name;
    QString title;
    bool elided;
    bool whole_tip; ///< the tip holds the whole name
};

void PrintTo(const long_title_case& c, std::ostream* os) { *os << c.name; }

class tab_title_width : public testing::TestWithParam<long_title_case> {};

/// The lines of a tab's tip.
QStringList tip_lines(const document_tab_widget& tab) { return tab.toolTip().split(QLatin1Char('\n')); }

// However long a name, its tab stays about as wide and as high as a short one:
// the shown title is on one line, elided in the middle, the tab keeps the whole
// name and its tip shows it in a few lines of a bounded width, whole unless it
// needs more.
TEST_P(tab_title_width, is_bounded_and_the_title_kept_whole)
{
    const long_title_case& c = GetParam();
    // The short first tab gives the height of a single line to compare with.
    auto bar = make_bar({QStringLiteral("Short"), c.title});
    bar->set_current_index(1);
    penwise::test::process_pending_events();
    const document_tab_widget* tab = bar->tab(1);
    const int bound = tab->max_title_width() + 100; // the close button and spacing beside the title
    // The hints are bounded as well as the width itself: a layout asks for the hints, so a large
    // one could still push the window wider.
    EXPECT_LE(tab->sizeHint().width(), bound);
    EXPECT_LE(tab->minimumSizeHint().width(), bound);
    EXPECT_LE(tab->width(), bound);
    EXPECT_EQ(tab->height(), bar->tab(0)->height()) << "one line";
    EXPECT_LE(bar->tab_container()->width(), bar->tab(0)->width() + bound);
    EXPECT_LE(bar->sizeHint().width(), 1000);
    EXPECT_LE(bar->minimumSizeHint().width(), 200);
    EXPECT_EQ(bar->width(), 800) << "the bar keeps its width";
    EXPECT_EQ(tab->title(), c.title);
    // Used again after the rename at the end, which must therefore update this same label.
    const auto* label = tab->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    if (c.elided) {
        EXPECT_NE(label->text(), c.title);
        EXPECT_TRUE(label->text().contains(QChar(0x2026))) << "an ellipsis marks the cut";
        EXPECT_FALSE(label->text().contains(QLatin1Char('\n')));
        const QString tip = tab->toolTip();
        if (c.whole_tip) {
            // The line breaks put in to wrap the tip are taken out before comparing; this works
            // because the titles with a whole tip contain none of their own.
            EXPECT_EQ(where_they_part(QString(tip).remove(QLatin1Char('\n')), c.title), "")
                << "the tip holds the whole name";
        } else {
            EXPECT_EQ(tip.count(QChar(0x2026)), 1) << "an ellipsis in place of the name's middle";
            // Two characters and no more, since the title made of "ab" lines has its first line
            // break right after them.
            EXPECT_TRUE(tip.startsWith(c.title.left(2)));
            EXPECT_LE(tip.size(), 1000) << "no more of the name than a few lines show";
        }
        const QFontMetrics tip_metrics(QToolTip::font());
        EXPECT_LE(tip_lines(*tab).size(), 12) << "a few lines";
        for (const QString& line : tip_lines(*tab)) {
            // Spaces at the ends of a wrapped line are left out of the measure, as they show
            // nothing.
            EXPECT_LE(tip_metrics.horizontalAdvance(line.trimmed()), 2 * tab->max_title_width()) << line.toStdString();
        }
    } else {
        EXPECT_EQ(label->text(), c.title);
        EXPECT_TRUE(tab->toolTip().isEmpty());
    }

    bar->set_tab_text(1, QStringLiteral("Short again"));
    EXPECT_EQ(label->text(), QStringLiteral("Short again"));
    EXPECT_TRUE(tab->toolTip().isEmpty()) << "a renamed tab drops the tip of its old name";
}

// The lengths fall on both sides of what a tip holds: the file name has 8 * 29 + 9 = 241
// characters and is shown whole, while the many words come to 200 * 17 = 3,400 and lose their
// middle. The markup case must appear letter for letter in the label.
INSTANTIATE_TEST_SUITE_P(
    tables, tab_title_width,
    testing::Values(long_title_case{"short_name", QStringLiteral("Meeting notes.txt"), false, true},
                    long_title_case{"one_word_of_100000_characters", QString(100000, QLatin1Char('n')), true, false},
                    long_title_case{"many_words", QStringLiteral("Quarterly report ").repeated(200), true, false},
                    long_title_case{"file_name_of_240_characters",
                                    QStringLiteral("Minutes_of_the_board_meeting-").repeated(8) + QStringLiteral("final.txt"),
                                    true, true},
                    long_title_case{"line_breaks", QStringLiteral("ab\n").repeated(33'334), true, false},
                    long_title_case{"markup_shown_as_text", QStringLiteral("<b>bold</b>"), false, true}),
    penwise::test::case_name());

/// The tool tip on show, or null.
QWidget* shown_tip()
{
    // Qt's tip widget is a private class, so it is recognised by its class name among the
    // top-level widgets. A hidden tip may still exist, hence the check for visibility.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

/// The global rectangle of `widget`.
QRect global_rect(const QWidget* widget) { return {widget->mapToGlobal(QPoint(0, 0)), widget->size()}; }

class tab_tip : public testing::TestWithParam<long_title_case> {};

// The tip that the pointer on a tab's title brings up lies on the screen and
// beside the tab's close button, not over it, however long the name; the
// button then closes the tab.
TEST_P(tab_tip, leaves_the_close_button_free)
{
    const long_title_case& c = GetParam();
    // A tip left from an earlier test would be taken by shown_tip for the one under test.
    QToolTip::hideText();
    auto bar = std::make_unique<document_tab_bar>(nullptr);
    bar->resize(800, 40);
    bar->add_tab(c.title);
    // Placed before it is shown, 40 pixels in from the corner of the usable screen area, so the
    // tip's place is worked out for a known position.
    bar->move(bar->screen()->availableGeometry().topLeft() + QPoint(40, 40));
    bar->show();
    penwise::test::process_pending_events();
    document_tab_widget* tab = bar->tab(0);
    const auto* label = tab->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    // Where the pointer rests: the toolbar under the title, which lets mouse events through.
    const QPoint on_title = tab->toolbar()->mapFromGlobal(label->mapToGlobal(label->rect().center()));
    // Asks for the tip directly, without waiting for the pointer to rest. The event carries the
    // same point in the toolbar's and in global coordinates.
    QHelpEvent help(QEvent::ToolTip, on_title, tab->toolbar()->mapToGlobal(on_title));
    QApplication::sendEvent(tab->toolbar(), &help);
    QWidget* tip = nullptr;
    ASSERT_TRUE(penwise::test::wait_until([&] { return (tip = shown_tip()) != nullptr; }));
    // The frame of a top-level widget is in global coordinates, as is the result of global_rect,
    // so the two rectangles can be compared.
    const QRect tip_rect = tip->frameGeometry();
    EXPECT_TRUE(tip->screen()->geometry().contains(tip_rect)) << "on the screen";
    EXPECT_FALSE(tip_rect.intersects(global_rect(tab->close_button()))) << "beside the close button";

    QSignalSpy close_requested(bar.get(), &document_tab_bar::tab_close_requested);
    ASSERT_TRUE(penwise::test::mouse_on(tab->close_button(), penwise::test::mouse_act::click));
    // Nothing is connected that removes the tab, so the request is counted and the tab stays
    // alive.
    EXPECT_EQ(close_requested.count(), 1);
    QToolTip::hideText();
    penwise::test::process_pending_events();
}

// Here the many words come to 6,000 * 17 = 102,000 characters, so the place of the tip is tested
// with very long names and with one whose tip is whole.
INSTANTIATE_TEST_SUITE_P(
    tables, tab_tip,
    testing::Values(long_title_case{"one_word_of_100000_characters", QString(100000, QLatin1Char('n')), true, false},
                    long_title_case{"many_words", QStringLiteral("Quarterly report ").repeated(6'000), true, false},
                    long_title_case{"file_name_of_240_characters",
                                    QStringLiteral("Minutes_of_the_board_meeting-").repeated(8) + QStringLiteral("final.txt"),
                                    true, true}),
    penwise::test::case_name());

// On X11, as a user does: the pointer rests on the title of a tab whose name
// has 100,000 characters until its tip shows, then moves to the tab's close
// button and clicks it. The click reaches the button, not the tip.
TEST(tab_tip_on_x11, a_click_on_the_close_button_closes_the_tab)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        GTEST_SKIP() << "needs X11 (the docs_x11_tests entry runs it under Xvfb)";
    }
    QToolTip::hideText();
    auto bar = std::make_unique<document_tab_bar>(nullptr);
    bar->resize(800, 40);
    bar->add_tab(QString(100'000, QLatin1Char('n')));
    bar->move(40, 40);
    bar->show();
    // X11 maps windows asynchronously; until the window is exposed, pointer input sent to it may
    // not reach it.
    ASSERT_TRUE(penwise::test::wait_until([&] { return bar->isVisible() && bar->windowHandle()->isExposed(); }));
    // Tips show in the active window only.
    ASSERT_TRUE(penwise::test::activate(bar.get()));
    penwise::test::process_pending_events();
    document_tab_widget* tab = bar->tab(0);
    const auto* label = tab->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    QSignalSpy close_requested(bar.get(), &document_tab_bar::tab_close_requested);
    const QString window = QString::number(bar->winId());
    // xdotool takes positions relative to the window named by --window, so the title's centre is
    // converted to the bar's coordinates, the bar being that window.
    const QPoint on_title = bar->mapFromGlobal(label->mapToGlobal(label->rect().center()));
    ASSERT_EQ(penwise::test::xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                                      QString::number(on_title.x()), QString::number(on_title.y())})
                  .exit_code,
              0);
    // The tip has to be up before the pointer goes to the button; otherwise the click could not
    // show whether the tip gets in its way.
    ASSERT_TRUE(penwise::test::wait_until([] { return shown_tip() != nullptr; })) << "the tip shows";
    const QPoint on_button = bar->mapFromGlobal(tab->close_button()->mapToGlobal(tab->close_button()->rect().center()));
    ASSERT_TRUE(penwise::test::click(window, on_button.x(), on_button.y()));
    // The click travels through the X server and arrives as a later event, so the signal is waited
    // for instead of being read at once.
    EXPECT_TRUE(penwise::test::wait_until([&] { return close_requested.count() == 1; }))
        << "the click reached the close button";
    QToolTip::hideText();
    penwise::test::process_pending_events();
}

} // namespace
