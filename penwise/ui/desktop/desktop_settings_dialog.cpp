/*
 * Connects settings_dialog to the desktop application: saving hands over the font, and Apply
 * follows a comparison with font_in_effect_ and the state of the actions.
 */
#include "penwise/ui/desktop/desktop_settings_dialog.hpp"

#include "penwise/app/text_action_list.hpp"
#include "penwise/ui/actions/action_checks.hpp"
#include "penwise/ui/actions/actions_edit_widget.hpp"
#include "penwise/ui/desktop/desktop_application.hpp"

namespace penwise::ui::desktop {

// app.text_actions() is dereferenced here, so it must not be null when the dialog is made.
desktop_settings_dialog::desktop_settings_dialog(QWidget* parent, desktop_application& app)
    : settings_dialog(parent, app.sett(), *app.text_actions(),
                      new actions_edit_widget(app.text_actions()->actions(), nullptr)),
      app_(app), font_in_effect_(app.sett().font)
{
    on_changed();
}

void desktop_settings_dialog::save_app_settings(const ui_app_settings& settings)
{
    desktop_app_settings saved;
    saved.font = settings.font;
    app_.save_and_apply_settings(saved);
    // Makes the next on_changed compare with the font just saved.
    font_in_effect_ = settings.font;
}

QString desktop_settings_dialog::actions_problem(const std::vector<text_action_info>& actions) const
{
    // Without ui:: the name would find this member first and call itself without end.
    return ui::actions_problem(actions);
}

void desktop_settings_dialog::on_changed()
{
    set_apply_enabled(settings().font != font_in_effect_ || actions_changed());
}

} // namespace penwise::ui::desktop
