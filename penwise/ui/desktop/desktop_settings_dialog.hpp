#pragma once

#include "penwise/ui/settings_dialog.hpp"

#include <QFont>

namespace penwise::ui::desktop {

class desktop_application;

/// The settings dialog of the desktop program, with the text-action views'
/// list editor on its "Actions" tab: Apply is enabled exactly while the font
/// or the actions differ from what is in effect; saving goes through the
/// desktop application.
class desktop_settings_dialog : public settings_dialog {
public:
    desktop_settings_dialog(QWidget* parent, desktop_application& app);

protected:
    void save_app_settings(const ui_app_settings& settings) override;
    void on_changed() override;
    /// The rules of the text-action views: names, prompts and shortcuts.
    [[nodiscard]] QString actions_problem(const std::vector<text_action_info>& actions) const override;

private:
    desktop_application& app_;
    QFont font_in_effect_;
};

} // namespace penwise::ui::desktop
