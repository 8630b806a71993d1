#pragma once

#include <QMainWindow>

class QTabBar;
class QToolBar;

namespace penwise::ui {
class dock_widget;
}

namespace penwise::ui::desktop {

/// QMainWindow base of the main window: docks tab on the north side, every dock
/// tab bar carries a `main_window_tab_bar`, and a dock's own title bar is hidden
/// while it is tabbed with a visible dock.
class docks_main_window : public QMainWindow {
    Q_OBJECT

public:
    explicit docks_main_window(QWidget* parent);
    ~docks_main_window() override;

    /// Registers a dock added to this window: its show, close, move and float
    /// events trigger the two updates below, posted with this window as context.
    void track_dock_widget(QDockWidget* dock);
    /// Puts a `main_window_tab_bar` into each dock tab bar that has none.
    void setup_dock_tab_bars();
    /// Shows a dock's title bar exactly when no dock tabbed with it is visible
    /// and docked.
    void update_dock_title_bars();

    bool eventFilter(QObject* watched, QEvent* event) override;
};

/// Toolbar at the right end of a dock tab bar: the current tab's dock actions and "Close".
class main_window_tab_bar : public QWidget {
    Q_OBJECT

public:
    main_window_tab_bar(QTabBar* tab_bar, QWidget* parent);
    ~main_window_tab_bar() override;

    /// Refills the toolbar for the dock of tab `index`.
    void update_for_tab(int index);
    /// The program's dock whose title equals the tab's text; null when none.
    dock_widget* dock_for_tab(int index) const;
    /// The first QMainWindow up the tab bar's parent chain; null when none.
    QMainWindow* find_main_window() const;

    QToolBar* toolbar() const { return toolbar_; }

private:
    QTabBar* tab_bar_;
    QToolBar* toolbar_;
};

} // namespace penwise::ui::desktop
