#pragma once

#include <QDockWidget>

class QLabel;
class QToolBar;

namespace penwise::ui {

/// A dock whose title bar is a toolbar: the title, the dock's own actions and "Close".
class dock_widget : public QDockWidget {
    Q_OBJECT

public:
    dock_widget(const QString& title, QWidget* parent);
    ~dock_widget() override;

    /// Appends the dock's own actions to `toolbar`: its title-bar toolbar on the
    /// first show, and a dock tab bar's toolbar whenever its tab becomes current.
    /// Overrides must only append.
    virtual void setup_toolbar(QToolBar* toolbar);

    /// Installs the title bar (true) or an empty one of height 0 (false).
    void set_title_bar_visible(bool visible);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* title_label_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QWidget* title_bar_ = nullptr;
    QWidget* empty_title_bar_ = nullptr;
    bool toolbar_ready_ = false;
    bool title_bar_shown_ = true;
};

/// Toolbar style shared by dock title bars and dock tab bar toolbars.
extern const char* const dock_toolbar_style_sheet;

} // namespace penwise::ui
