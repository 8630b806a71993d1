/*
 * Lets the user edit the text actions and the editor font, and saves them in a fixed order. The
 * actions go first, asynchronously and only if they changed; the font follows once they are
 * stored, so a failed action save leaves the font unsaved too. While the actions are being saved
 * the tabs are disabled and further apply calls are ignored. Subclasses supply the font's storage
 * and may veto the actions or follow changes.
 */
#include "penwise/ui/settings_dialog.hpp"

#include "penwise/app/text_action_list.hpp"
#include "penwise/ui/font_select_widget.hpp"
#include "penwise/ui/list_edit_widget.hpp"
#include "penwise/ui/ui_theme.hpp"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace penwise::ui {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("penwise::ui::settings_dialog", text); }

} // namespace

settings_dialog::settings_dialog(QWidget* parent, const ui_app_settings& initial, text_action_list& actions,
                                 list_edit_widget* actions_editor)
    : async_dialog(buttons::ok_cancel_apply, parent), actions_editor_(actions_editor), text_actions_(actions)
{
    set_title(tr("Settings"));
    auto* body = new QWidget;
    auto* body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(0, 0, 0, 0);
    tab_widget_ = new QTabWidget;
    body_layout->addWidget(tab_widget_);

    // Added before the editor page so that it becomes the first tab. Without an editor the member
    // stays null, which the methods below test for.
    if (actions_editor_ != nullptr) {
        auto* actions_page = new QWidget;
        auto* actions_layout = new QVBoxLayout(actions_page);
        ui_theme::theme_->set_tab_content_margins(actions_layout);
        actions_layout->addWidget(actions_editor_);
        tab_widget_->addTab(actions_page, tr("Actions"));
        actions_editor_->changed.connect([this] { on_changed(); });
    }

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
    // Connected after the selector is built, so on_changed is reached from later user changes,
    // when a subclass's override is in place, and not from this constructor.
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

std::vector<text_action_info> settings_dialog::actions() const
{
    std::vector<text_action_info> records;
    if (actions_editor_ == nullptr) {
        return records;
    }
    for (const QVariant& value : actions_editor_->items()) {
        // A row that holds another type would give a default-constructed record here, not an
        // error.
        records.push_back(value.value<text_action_info>());
    }
    return records;
}

bool settings_dialog::actions_changed() const
{
    // The null test matters: without an editor actions() is empty, and comparing that with a
    // filled list would look as if every action had been deleted.
    return actions_editor_ != nullptr && text_actions_.are_actions_changed(actions());
}

QString settings_dialog::actions_problem(const std::vector<text_action_info>& /*actions*/) const { return {}; }

void settings_dialog::set_apply_enabled(bool enabled) { dialog::set_apply_enabled(enabled); }

bool settings_dialog::show_editor_font_select() { return false; }

void settings_dialog::on_changed() {}

void settings_dialog::apply()
{
    // A save is already running and its completion will finish the work, so a second call must not
    // start another.
    if (saving_) {
        return;
    }
    if (!actions_changed()) {
        save_font_and_finish();
        return;
    }
    std::vector<text_action_info> records = actions();
    if (const QString problem = actions_problem(records); !problem.isEmpty()) {
        // Each way out of apply, apart from the early return during a save, passes through
        // set_enabled(true), here, in the failure branch or in save_font_and_finish.
        set_enabled(true);
        ui_theme::theme_->show_critical(widget(), tr("Error"), problem);
        return;
    }
    // The flag and the disabled tabs hold until the completion undoes both, so the edits cannot
    // drift from the records being saved.
    saving_ = true;
    tab_widget_->setEnabled(false);
    pending_operation_ = text_actions_.save_actions(
        std::move(records), [this](const async::async_result<std::vector<text_action*>>& result) {
            pending_operation_.reset();
            saving_ = false;
            tab_widget_->setEnabled(true);
            if (!result.value) {
                set_enabled(true);
                ui_theme::theme_->show_critical(nullptr, tr("Error"),
                                                tr("Can't save settings: ") + QString::fromStdWString(result.error));
                return;
            }
            save_font_and_finish();
        });
}

// Common end of both paths through apply: reached directly when the actions are unchanged,
// otherwise from the completion of a successful save.
void settings_dialog::save_font_and_finish()
{
    save_app_settings(settings());
    on_changed();
    set_enabled(true);
    // The widget is the timer's context, so if it is destroyed before that turn, accept is never
    // called.
    if (close_after_apply) {
        // Closed on a later turn, so that an opener that destroys the dialog
        // when it finishes never frees it inside its own click.
        QTimer::singleShot(0, widget(), [this] { accept(); });
    }
}

} // namespace penwise::ui
