#include "penwise/ui/settings_dialog.hpp"

#include "penwise/ui/font_select_widget.hpp"
#include "penwise/ui/ui_theme.hpp"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace penwise::ui {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("penwise::ui::settings_dialog", text); }

} // namespace

settings_dialog::settings_dialog(QWidget* parent, const ui_app_settings& initial, text_action_list& actions)
    : async_dialog(buttons::ok_cancel_apply, parent), text_actions_(actions)
{
    set_title(tr("Settings"));
    auto* body = new QWidget;
    auto* body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(0, 0, 0, 0);
    tab_widget_ = new QTabWidget;
    body_layout->addWidget(tab_widget_);

    auto* editor_page = new QWidget;
    auto* editor_layout = new QFormLayout(editor_page);
    ui_theme::theme_->set_tab_content_margins(editor_layout);
    auto* font_group = new QGroupBox(tr("Editor font"));
    auto* font_layout = new QVBoxLayout(font_group);
    font_selector_ =
        new font_select_widget(initial.font, QFontDatabase::systemFont(QFontDatabase::GeneralFont), font_group);
    font_layout->addWidget(font_selector_);
    editor_layout->addRow(font_group);
    tab_widget_->addTab(editor_page, tr("Editor"));
    font_selector_->changed.connect([this] { on_changed(); });

    set_body_widget(body);
}

settings_dialog::~settings_dialog() = default;

ui_app_settings settings_dialog::settings() const
{
    ui_app_settings result;
    result.font = font_selector_->selected_font();
    return result;
}

bool settings_dialog::actions_changed() const { return false; }

void settings_dialog::set_apply_enabled(bool enabled) { dialog::set_apply_enabled(enabled); }

void settings_dialog::show() { dialog::show(); }

bool settings_dialog::show_editor_font_select() { return false; }

void settings_dialog::on_changed() {}

void settings_dialog::apply()
{
    if (saving_) {
        return;
    }
    // Changed text actions would be saved to the service first; the dialog has
    // no actions editor yet, so only the font is saved.
    save_app_settings(settings());
    on_changed();
    set_enabled(true);
    if (close_after_apply) {
        accept();
    }
}

} // namespace penwise::ui
