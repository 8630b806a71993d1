#pragma once

#include "penwise/app/text_action.hpp"
#include "penwise/core/async_operation.hpp"
#include "penwise/ui/dialog.hpp"
#include "penwise/ui/ui_app_settings.hpp"

#include <vector>

class QTabWidget;

namespace penwise {
class text_action_list;
}

namespace penwise::ui {

class font_select_widget;
class list_edit_widget;

/// The "Settings" dialog: the text actions on its "Actions" tab, the editor
/// font on its "Editor" tab. OK and Apply save the changed actions to the
/// service first, then the font through `save_app_settings`; how the settings
/// are kept is the subclass's business.
class settings_dialog : public async_dialog {
public:
    /// `actions_editor` (may be null: no "Actions" tab) is the text-action
    /// views' list editor over `actions`, whose rows hold `text_action_info`
    /// records; the dialog owns it.
    settings_dialog(QWidget* parent, const ui_app_settings& initial, text_action_list& actions,
                    list_edit_widget* actions_editor = nullptr);
    ~settings_dialog() override;

    /// The settings as selected now.
    [[nodiscard]] ui_app_settings settings() const;
    /// The edited text actions, in the editor's order.
    [[nodiscard]] std::vector<text_action_info> actions() const;
    /// Whether the edited text actions differ from the list's; false while the
    /// dialog has no actions editor.
    [[nodiscard]] bool actions_changed() const;
    void set_apply_enabled(bool enabled);

    [[nodiscard]] font_select_widget* font_selector() const { return font_selector_; }
    [[nodiscard]] list_edit_widget* actions_editor() const { return actions_editor_; }
    [[nodiscard]] QTabWidget* tabs() const { return tab_widget_; }

protected:
    void apply() override;
    /// Saves and applies the UI settings.
    virtual void save_app_settings(const ui_app_settings& settings) = 0;
    virtual bool show_editor_font_select();
    /// Called after every change by the user and after every successful save.
    virtual void on_changed();
    /// Why the edited actions cannot be saved; empty when they can. Default: empty.
    [[nodiscard]] virtual QString actions_problem(const std::vector<text_action_info>& actions) const;

private:
    void save_font_and_finish();

    QTabWidget* tab_widget_ = nullptr;
    list_edit_widget* actions_editor_ = nullptr;
    font_select_widget* font_selector_ = nullptr;
    text_action_list& text_actions_;
    async::operation_handle pending_operation_;
    bool saving_ = false;
};

} // namespace penwise::ui
