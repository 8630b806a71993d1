#pragma once

#include "penwise/ui/list_edit_widget.hpp"

class QAction;
class QToolBar;

namespace penwise::ui::desktop {

/// Desktop list editor arrangement: the list with its toolbar in a bordered
/// pane on the left of a splitter, the editor on the right.
class desktop_list_edit_layout_widget : public list_edit_layout_widget {
public:
    explicit desktop_list_edit_layout_widget(QWidget* editor);
    ~desktop_list_edit_layout_widget() override;

    QListWidget* list() override;
    /// Enables or disables Remove only; Add, Move Up and Move Down stay enabled.
    void set_item_actions_enabled(bool enabled) override;
    void add_extra_action(const QIcon& icon, const QString& text, std::function<void()> callback) override;

private:
    list_widget* list_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QAction* remove_action_ = nullptr;
    QAction* move_up_action_ = nullptr;
    QAction* move_down_action_ = nullptr;
    QAction* end_spacer_action_ = nullptr;
    bool has_extra_actions_ = false;
};

} // namespace penwise::ui::desktop
