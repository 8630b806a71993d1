#pragma once

#include "penwise/core/async_operation.hpp"
#include "penwise/ui/dialog.hpp"
#include "penwise/ui/ui_app_settings.hpp"

class QTabWidget;

namespace penwise {
class text_action_list;
}

namespace penwise::ui {

class font_select_widget;

/// The "Settings" dialog: the editor font on its "Editor" tab. OK and Apply
/// save through `save_app_settings`; how the settings are kept is the
/// subclass's business.
class settings_dialog : public async_dialog {
public:
    settings_dialog(QWidget* parent, const ui_app_settings& initial, text_action_list& actions);
    ~settings_dialog() override;

    /// The settings as selected now.
    [[nodiscard]] ui_app_settings settings() const;
    /// Whether the edited text actions differ from the list's; false while the
    /// dialog has no actions editor.
    [[nodiscard]] bool actions_changed() const;
    void set_apply_enabled(bool enabled);
    void show();

    [[nodiscard]] font_select_widget* font_selector() const { return font_selector_; }

protected:
    void apply() override;
    /// Saves and applies the UI settings.
    virtual void save_app_settings(const ui_app_settings& settings) = 0;
    virtual bool show_editor_font_select();
    /// Called after every change by the user and after every successful save.
    virtual void on_changed();

private:
    QTabWidget* tab_widget_ = nullptr;
    font_select_widget* font_selector_ = nullptr;
    text_action_list& text_actions_;
    async::operation_handle pending_operation_;
    bool saving_ = false;
};

} // namespace penwise::ui
