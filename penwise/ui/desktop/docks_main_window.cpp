/*
 * Keeps dock tab bars and dock title bars in step with how the docks are arranged. Tracked docks
 * report changes through signals and the event filter, and each report posts an update to the
 * event loop. That update gives new tab bars an overlay toolbar and shows or hides title bars. The
 * overlay in turn follows the current tab, finds the dock by the tab's text and lets that dock
 * fill the toolbar.
 */
#include "penwise/ui/desktop/docks_main_window.hpp"

#include "penwise/ui/dock_widget.hpp"
#include "penwise/ui/icons.hpp"

#include <QAction>
#include <QDockWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>

namespace penwise::ui::desktop {

docks_main_window::docks_main_window(QWidget* parent) : QMainWindow(parent, Qt::WindowFlags())
{
    setTabPosition(Qt::AllDockWidgetAreas, QTabWidget::North);
    setDockOptions(dockOptions() | QMainWindow::GroupedDragging);
}

docks_main_window::~docks_main_window() = default;

void docks_main_window::track_dock_widget(QDockWidget* dock)
{
    dock->installEventFilter(this);
    const auto schedule_updates = [this] {
        // The zero timer lets Qt finish rearranging the docks, so the updates see the resulting
        // tab bars and groups. With this window as context, a pending call is dropped if the
        // window is destroyed first.
        QTimer::singleShot(0, this, [this] {
            setup_dock_tab_bars();
            update_dock_title_bars();
        });
    };
    connect(dock, &QDockWidget::dockLocationChanged, this, schedule_updates);
    connect(dock, &QDockWidget::topLevelChanged, this, schedule_updates);
}

void docks_main_window::setup_dock_tab_bars()
{
    const QList<QTabBar*> tab_bars = findChildren<QTabBar*>();
    for (QTabBar* tab_bar : tab_bars) {
        QObject* parent = tab_bar->parent();
        if (qobject_cast<QTabWidget*>(parent) || (parent && parent->inherits("QDockWidgetGroupWindow"))) {
            continue;
        }
        // Makes repeated calls harmless: a tab bar that already carries the overlay is left alone,
        // so each bar gets one.
        if (tab_bar->findChild<main_window_tab_bar*>()) {
            continue;
        }
        // Tabs that do not stretch leave room at the right end, where the overlay shows its
        // buttons.
        tab_bar->setExpanding(false);
        auto* layout = new QHBoxLayout(tab_bar);
        layout->setContentsMargins(0, 0, 0, 0);
        // The overlay is created without a parent; adding it to the layout makes it a child of the
        // tab bar, which then owns it and lets the search above find it.
        layout->addWidget(new main_window_tab_bar(tab_bar, nullptr));
    }
}

void docks_main_window::update_dock_title_bars()
{
    const QList<QDockWidget*> docks = findChildren<QDockWidget*>();
    for (QDockWidget* dock : docks) {
        auto* own = qobject_cast<dock_widget*>(dock);
        if (!own) {
            continue;
        }
        bool tabbed_with_visible = false;
        // Qt keeps a floated dock in its former tab group; it no longer shares the tab bar.
        for (QDockWidget* other : tabifiedDockWidgets(dock)) {
            if (other->isVisible() && !other->isFloating()) {
                tabbed_with_visible = true;
                break;
            }
        }
        own->set_title_bar_visible(!tabbed_with_visible);
    }
}

bool docks_main_window::eventFilter(QObject* watched, QEvent* event)
{
    if ((event->type() == QEvent::Show || event->type() == QEvent::Close) && qobject_cast<QDockWidget*>(watched)) {
        // A close event arrives before the dock is hidden, so `isVisible()` would still be true
        // here. Of two tabbed docks A and B, closing B gives A its title bar back only once B is
        // really hidden.
        QTimer::singleShot(0, this, [this] { update_dock_title_bars(); });
    }
    return QMainWindow::eventFilter(watched, event);
}

main_window_tab_bar::main_window_tab_bar(QTabBar* tab_bar, QWidget* parent)
    : QWidget(parent), tab_bar_(tab_bar), toolbar_(new QToolBar(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addStretch();
    layout->addWidget(toolbar_);

    toolbar_->setFloatable(false);
    toolbar_->setMovable(false);
    toolbar_->setIconSize(QSize(16, 16));
    toolbar_->setStyleSheet(QString::fromLatin1(dock_toolbar_style_sheet));

    connect(tab_bar_, &QTabBar::currentChanged, this, [this](int index) { update_for_tab(index); });
    // `currentChanged` does not fire for the tab that is already current, so the first fill is
    // done by hand.
    update_for_tab(tab_bar_->currentIndex());
}

main_window_tab_bar::~main_window_tab_bar() = default;

void main_window_tab_bar::update_for_tab(int index)
{
    // Copied before `clear()`, which empties the toolbar's list without deleting the actions.
    const QList<QAction*> old_actions = toolbar_->actions();
    toolbar_->clear();
    for (QAction* action : old_actions) {
        if (action->parent() == toolbar_) {
            // The "Close" of the previous call, whose own `triggered` may have led
            // here; the docks' own actions stay theirs.
            action->deleteLater();
        }
    }
    dock_widget* dock = dock_for_tab(index);
    if (!dock) {
        return;
    }
    dock->setup_toolbar(toolbar_);
    auto* close_action = new QAction(load_icon(QStringLiteral("close")), tr("Close"), toolbar_);
    connect(close_action, &QAction::triggered, dock, [dock] { dock->close(); });
    toolbar_->addAction(close_action);
}

dock_widget* main_window_tab_bar::dock_for_tab(int index) const
{
    // An index of -1 means no current tab; the null result leaves the toolbar empty.
    if (index < 0) {
        return nullptr;
    }
    const QString text = tab_bar_->tabText(index);
    QMainWindow* window = find_main_window();
    if (!window) {
        return nullptr;
    }
    const QList<QDockWidget*> docks = window->findChildren<QDockWidget*>();
    for (QDockWidget* dock : docks) {
        // The title is the only link from tab to dock, and the first match ends the search, so
        // dock titles within one window need to differ.
        if (dock->windowTitle() == text) {
            return qobject_cast<dock_widget*>(dock);
        }
    }
    return nullptr;
}

QMainWindow* main_window_tab_bar::find_main_window() const
{
    for (QObject* object = tab_bar_->parent(); object; object = object->parent()) {
        if (auto* window = qobject_cast<QMainWindow*>(object)) {
            return window;
        }
    }
    return nullptr;
}

} // namespace penwise::ui::desktop
