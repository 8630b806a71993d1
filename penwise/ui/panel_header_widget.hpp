#pragma once

#include <QWidget>

class QAction;
class QLabel;
class QToolBar;

namespace penwise::ui {

/// Header bar of a panel: the title and the panel's actions on the
/// alternate-base colour, above a 1-pixel line in the theme's border colour.
/// Fills a title toolbar: a lead of `indent` pixels, the title label (returned),
/// then a spacer that pushes later actions to the right end.
QLabel* add_toolbar_title(QToolBar& toolbar, const QString& title, int indent);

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
