#pragma once

#include <boost/signals2/signal.hpp>

#include <QWidget>

class QAction;
class QHBoxLayout;
class QToolButton;

namespace penwise::ui {

class text_document_context_menu;

/// One text action as a row of the editor's context menu: painted like the
/// menu's own items (icon, name, shortcut, highlight), with an edit and a
/// delete button at its right end. Reports clicks; its creator acts on them.
class text_action_menu_widget : public QWidget {
public:
    /// A left click on the row outside its buttons.
    boost::signals2::signal<void()> triggered;
    boost::signals2::signal<void()> edit_requested;
    boost::signals2::signal<void()> delete_requested;

    /// `action` is the widget action the row stands for; `menu` holds the row and is never null.
    text_action_menu_widget(QAction* action, text_document_context_menu* menu, QWidget* parent);
    ~text_action_menu_widget() override;

    [[nodiscard]] QSize sizeHint() const override;

    [[nodiscard]] QToolButton* edit_button() const { return edit_button_; }
    [[nodiscard]] QToolButton* delete_button() const { return delete_button_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QAction* action_;
    text_document_context_menu* menu_;
    QHBoxLayout* layout_ = nullptr;
    QToolButton* edit_button_ = nullptr;
    QToolButton* delete_button_ = nullptr;
};

} // namespace penwise::ui
