/*
 * Checks how dock panels switch between a title bar of their own and a toolbar in a shared tab
 * bar. docks_fixture builds a main window with two tracked docks on opposite sides, and tabify()
 * joins them into one group. A dock that stands alone shows its actions and Close in its title
 * bar; in a group the title bars collapse and one main_window_tab_bar carries the actions of the
 * current tab's dock. Closing or floating one dock undoes this, which the tests wait for by
 * polling.
 */
#include "penwise/ui/desktop/docks_main_window.hpp"
#include "penwise/ui/dock_widget.hpp"
#include "penwise/ui/panel_header_widget.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>

#include <memory>

namespace {

using penwise::ui::dock_widget;
using penwise::ui::desktop::docks_main_window;
using penwise::ui::desktop::main_window_tab_bar;

// A dock with one action of its own.
class refresh_dock : public dock_widget {
public:
    refresh_dock(const QString& title, QWidget* parent) : dock_widget(title, parent)
    {
        refresh = new QAction(QStringLiteral("Refresh"), this);
    }

    // Adds only the dock's own action. The Close action that the tests find after it comes from
    // the base class.
    void setup_toolbar(QToolBar* toolbar) override { toolbar->addAction(refresh); }

    QAction* refresh;
};

QStringList action_texts(const QToolBar* toolbar)
{
    QStringList texts;
    for (QAction* action : toolbar->actions()) {
        // Separators and spacer widgets in a toolbar are actions too, but with an empty text; they
        // are left out so that only named actions are compared.
        if (!action->text().isEmpty()) {
            texts << action->text();
        }
    }
    return texts;
}

// The title-bar toolbar of a dock (not one of a dock tab bar).
QToolBar* title_toolbar(dock_widget* dock) { return dock->findChild<QToolBar*>(); }

struct docks_fixture : testing::Test {
    // Declared before the docks because their initializers use it as parent. The window owns both
    // docks, so they are plain pointers and go when it goes.
    std::unique_ptr<docks_main_window> window = std::make_unique<docks_main_window>(nullptr);
    refresh_dock* chat = new refresh_dock(QStringLiteral("Chat"), window.get());
    refresh_dock* documents = new refresh_dock(QStringLiteral("Documents"), window.get());

    docks_fixture()
    {
        window->setCentralWidget(new QWidget);
        window->addDockWidget(Qt::RightDockWidgetArea, chat);
        window->track_dock_widget(chat);
        window->addDockWidget(Qt::LeftDockWidgetArea, documents);
        window->track_dock_widget(documents);
        window->resize(800, 500);
        window->show();
        penwise::test::process_pending_events();
    }

    // The title bar widget stays in place even when it is hidden, so its maximum height is the
    // test: 0 means collapsed.
    bool title_bar_shown(dock_widget* dock) const { return dock->titleBarWidget()->maximumHeight() > 0; }

    QList<main_window_tab_bar*> tab_toolbars() const { return window->findChildren<main_window_tab_bar*>(); }

    void tabify()
    {
        window->tabifyDockWidget(documents, chat);
        // Qt has to lay out the new group before its tab bar can be found; only then can
        // setup_dock_tab_bars give it a toolbar and the title bars be updated.
        penwise::test::process_pending_events();
        window->setup_dock_tab_bars();
        window->update_dock_title_bars();
    }
};

TEST_F(docks_fixture, docks_alone_show_their_title_bars_with_actions_and_close)
{
    EXPECT_TRUE(title_bar_shown(chat));
    EXPECT_TRUE(title_bar_shown(documents));
    EXPECT_EQ(action_texts(title_toolbar(chat)), (QStringList{QStringLiteral("Refresh"), QStringLiteral("Close")}));
    EXPECT_TRUE(tab_toolbars().isEmpty());
    EXPECT_EQ(window->tabPosition(Qt::LeftDockWidgetArea), QTabWidget::North);
    EXPECT_TRUE(window->dockOptions() & QMainWindow::GroupedDragging);
}

TEST_F(docks_fixture, own_close_hides_the_dock_and_a_second_show_adds_nothing)
{
    // Close is the last action of the toolbar. Showing the dock again must not fill the toolbar
    // twice, which would give Refresh, Close, Refresh, Close.
    title_toolbar(chat)->actions().back()->trigger();
    EXPECT_FALSE(chat->isVisible());
    chat->show();
    penwise::test::process_pending_events();
    EXPECT_EQ(action_texts(title_toolbar(chat)), (QStringList{QStringLiteral("Refresh"), QStringLiteral("Close")}));
}

TEST_F(docks_fixture, tabbed_docks_hide_title_bars_and_the_tab_bar_carries_the_actions)
{
    tabify();
    EXPECT_FALSE(title_bar_shown(chat));
    EXPECT_FALSE(title_bar_shown(documents));
    ASSERT_EQ(tab_toolbars().size(), 1);
    main_window_tab_bar* bar = tab_toolbars().front();
    auto* tabs = qobject_cast<QTabBar*>(bar->parentWidget());
    ASSERT_NE(tabs, nullptr);
    EXPECT_FALSE(tabs->expanding());

    // Switches back and forth several times. An action left over from an earlier tab would make
    // the list below longer than two.
    for (int round = 0; round < 5; ++round) {
        for (int index = 0; index < tabs->count(); ++index) {
            tabs->setCurrentIndex(index);
        }
    }
    const int current = tabs->currentIndex();
    EXPECT_EQ(action_texts(bar->toolbar()), (QStringList{QStringLiteral("Refresh"), QStringLiteral("Close")}));
    EXPECT_EQ(bar->dock_for_tab(current)->windowTitle(), tabs->tabText(current));
    // Both docks call their action "Refresh", so the texts cannot tell them apart; comparing the
    // pointers shows that the action belongs to the current dock.
    EXPECT_EQ(bar->toolbar()->actions().front(), static_cast<refresh_dock*>(bar->dock_for_tab(current))->refresh);

    window->setup_dock_tab_bars();
    EXPECT_EQ(tab_toolbars().size(), 1) << "one toolbar per tab bar";
}

TEST_F(docks_fixture, close_in_the_tab_bar_closes_the_current_dock_and_the_other_shows_its_title)
{
    tabify();
    main_window_tab_bar* bar = tab_toolbars().front();
    auto* tabs = qobject_cast<QTabBar*>(bar->parentWidget());
    dock_widget* current = bar->dock_for_tab(tabs->currentIndex());
    ASSERT_NE(current, nullptr);
    dock_widget* other = current == chat ? static_cast<dock_widget*>(documents) : chat;
    bar->toolbar()->actions().back()->trigger();
    EXPECT_FALSE(current->isVisible());
    // The title bar of the remaining dock comes back through later events, not within trigger(),
    // so the check polls for up to two seconds.
    ASSERT_TRUE(penwise::test::wait_until([&] { return title_bar_shown(other); }, 2000));
}

// The dock left behind has no tab bar any more, so it shows its title bar too.
TEST_F(docks_fixture, floating_a_tabbed_dock_shows_its_title_bar)
{
    tabify();
    ASSERT_FALSE(title_bar_shown(chat));
    chat->setFloating(true);
    EXPECT_TRUE(penwise::test::wait_until([&] { return title_bar_shown(chat) && title_bar_shown(documents); }, 2000));
}

TEST(dock_tab_bar, tab_widgets_are_never_touched)
{
    docks_main_window window(nullptr);
    auto* tabs = new QTabWidget;
    tabs->addTab(new QWidget, QStringLiteral("A"));
    window.setCentralWidget(tabs);
    // A QTabWidget contains a QTabBar of its own, which a plain search for tab bars in the window
    // would also find. It must not get a dock toolbar.
    window.setup_dock_tab_bars();
    EXPECT_TRUE(window.findChildren<main_window_tab_bar*>().isEmpty());
}

TEST(dock_tab_bar, tab_without_a_matching_dock_leaves_the_toolbar_empty)
{
    QTabBar tabs;
    tabs.addTab(QStringLiteral("Nothing"));
    main_window_tab_bar bar(&tabs, nullptr);
    EXPECT_EQ(bar.find_main_window(), nullptr);
    EXPECT_EQ(bar.dock_for_tab(0), nullptr);
    // -1 is what QTabBar::currentIndex() returns for a bar without tabs, so the lookup has to
    // accept it.
    EXPECT_EQ(bar.dock_for_tab(-1), nullptr);
    EXPECT_TRUE(bar.toolbar()->actions().isEmpty());
}

TEST(panel_header, title_then_actions_at_the_right_end)
{
    penwise::ui::panel_header_widget header(QStringLiteral("Documents"), nullptr);
    QAction action(QStringLiteral("New"));
    header.add_action(&action);
    auto* toolbar = header.findChild<QToolBar*>();
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(toolbar->iconSize(), QSize(24, 24));
    // Three entries belong to the header itself, and the added action makes four. It has to come
    // last to stand at the right end.
    EXPECT_EQ(toolbar->actions().size(), 4);
    EXPECT_EQ(toolbar->actions().back(), &action);
    EXPECT_EQ(header.findChild<QLabel*>()->text(), QStringLiteral("Documents"));
}

} // namespace
