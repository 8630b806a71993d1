#pragma once

#include <QWidget>

class QAction;
class QLabel;
class QToolBar;

namespace penwise::ui {

/// Header bar of a panel: the title and the panel's actions on the
/// alternate-base colour, above a 1-pixel line in the theme's border colour.
class panel_header_widget : public QWidget {
public:
    panel_header_widget(const QString& title, QWidget* parent);
    ~panel_header_widget() override;

    /// Appends `action` at the right end of the header.
    void add_action(QAction* action);

private:
    QLabel* title_label_ = nullptr;
    QToolBar* toolbar_ = nullptr;
};

} // namespace penwise::ui
