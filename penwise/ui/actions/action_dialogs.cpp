/*
 * Runs the modal steps that add, edit, delete or store a single text action, from the form or
 * question to the list's answer. In the three dialogs with an OK button, apply checks the input or
 * looks up the action by id, starts the list request, and hands the outcome to end_apply. The
 * update dialog has no such step: its constructor starts the request, and on_completed either
 * accepts the dialog or shows the error. Each request's handle is kept in pending_, because the
 * completion callbacks use the dialog itself.
 */
#include "penwise/ui/actions/action_dialogs.hpp"

#include "penwise/app/text_action_list.hpp"
#include "penwise/ui/actions/action_checks.hpp"
#include "penwise/ui/actions/action_edit_widget.hpp"
#include "penwise/ui/text_segments.hpp"
#include "penwise/ui/ui_theme.hpp"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace penwise::ui {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("penwise::ui::action_dialogs", text); }

/// A body widget with a zero-margin column holding `content`.
QWidget* body_with(QWidget* content)
{
    // Adding content to the layout makes it a child of body, so destroying body destroys content
    // too. Body itself has no parent yet; the callers pass it on to set_body_widget.
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    return body;
}

} // namespace

void show_action_error(QWidget* parent, const QString& text)
{
    ui_theme::theme_->show_critical(parent, tr("Error"), text);
}

// The name comes from the caller because the action can no longer be asked for it; the edit and
// delete dialogs saved a copy in their constructors.
QString action_gone_text(const std::wstring& name)
{
    return tr("The action \"%1\" no longer exists.").arg(box_quoted_name(QString::fromStdWString(name)));
}

// ---- new ----

new_action_dialog::new_action_dialog(text_action_list& list, QWidget* parent)
    : async_dialog(buttons::ok_cancel, parent), list_(list)
{
    set_title(tr("New action"));
    form_ = new action_edit_widget(nullptr);
    set_body_widget(body_with(form_));
}

new_action_dialog::~new_action_dialog() = default;

void new_action_dialog::apply()
{
    text_action_info info = form_->info();
    // A nullopt id means that no existing action is exempt from the shortcut check. When a problem
    // is found nothing is sent, so no completion will come, and the dialog has to enable itself
    // again before it shows the error.
    if (const QString problem = action_problem(info, list_, std::nullopt); !problem.isEmpty()) {
        set_enabled(true);
        show_action_error(widget(), problem);
        return;
    }
    // Whether result.value is present decides success; the action pointer inside it is not used.
    // The callback captures this, so the handle lives in a member and goes away with the dialog.
    pending_ = list_.add_action(std::move(info), [this](const async::async_result<text_action*>& result) {
        end_apply(result.value.has_value(), result.error);
    });
}

// ---- edit ----

edit_action_dialog::edit_action_dialog(text_action_list& list, const text_action* action, QWidget* parent)
    : async_dialog(buttons::ok_cancel, parent), list_(list)
{
    set_title(tr("Edit action"));
    form_ = new action_edit_widget(nullptr);
    form_->set_action(action);
    // With a null action the form is empty, id_ stays 0 and name_ stays empty, so apply later
    // searches for id 0.
    if (action != nullptr) {
        id_ = action->id();
        name_ = action->name();
    }
    set_body_widget(body_with(form_));
}

edit_action_dialog::~edit_action_dialog() = default;

void edit_action_dialog::apply()
{
    // Looked up anew on each OK, since the list may have changed while the dialog was open. The
    // pointer is used within this call and not stored.
    text_action* action = list_.find_action(id_);
    if (action == nullptr) {
        set_enabled(true);
        show_action_error(widget(), action_gone_text(name_));
        return;
    }
    text_action_info info = form_->info();
    // Passing id_ lets the action keep its own shortcut: action 7 holding Ctrl+G can be saved with
    // Ctrl+G unchanged, while another action holding it is still a conflict.
    if (const QString problem = action_problem(info, list_, id_); !problem.isEmpty()) {
        set_enabled(true);
        show_action_error(widget(), problem);
        return;
    }
    pending_ = list_.update_action(action, std::move(info), [this](const async::async_result<text_action*>& result) {
        end_apply(result.value.has_value(), result.error);
    });
}

// ---- delete ----

delete_action_dialog::delete_action_dialog(text_action_list& list, const text_action* action, QWidget* parent)
    : async_dialog(buttons::ok_cancel, parent), list_(list)
{
    set_title(tr("Delete action"));
    if (action != nullptr) {
        id_ = action->id();
        name_ = action->name();
    }
    // The label is created before its text because the name is shortened to fit the label's own
    // font metrics.
    auto* question = new QLabel;
    question->setWordWrap(true);
    // A name too wide to wrap is elided, so that it never widens the dialog.
    question->setText(tr("Are you sure you want to delete action \"%1\"?")
                          .arg(quoted_name(QString::fromStdWString(name_), question->fontMetrics(),
                                           name_line_characters)));
    set_body_widget(body_with(question));
}

delete_action_dialog::~delete_action_dialog() = default;

void delete_action_dialog::apply()
{
    text_action* action = list_.find_action(id_);
    if (action == nullptr) {
        set_enabled(true);
        show_action_error(widget(), action_gone_text(name_));
        return;
    }
    pending_ = list_.delete_action(action, [this](const async::async_result<bool>& result) {
        end_apply(result.value.has_value(), result.error);
    });
}

// ---- update ----

update_action_dialog::update_action_dialog(text_action_list& list, const text_action* action, text_action_info info,
                                           QWidget* parent)
    : dialog(buttons::cancel, parent, true), list_(list)
{
    set_title(tr("Update action"));
    auto* caption = new QLabel;
    // Reads info.name while info is still whole; the request below moves the record away.
    caption->setText(tr("Updating action \"%1\"...")
                         .arg(quoted_name(QString::fromStdWString(info.name), caption->fontMetrics(),
                                          name_line_characters)));
    set_body_widget(body_with(caption));
    // Exchanges the caller's const pointer for the list's own entry, which update_action needs.
    // The caller's pointer is dereferenced here, so it must be null or still valid.
    text_action* entry = action != nullptr ? list_.find_action(action->id()) : nullptr;
    if (entry == nullptr) {
        show_action_error(widget(), action_gone_text(info.name));
        return;
    }
    pending_ = list_.update_action(entry, std::move(info),
                                   [this](const async::async_result<text_action*>& result) { on_completed(result); });
}

update_action_dialog::~update_action_dialog() = default;

void update_action_dialog::on_completed(const async::async_result<text_action*>& result)
{
    // After a failure the dialog stays open with its Cancel button, and the request is not
    // repeated.
    if (!result.value) {
        show_action_error(widget(), QString::fromStdWString(result.error));
        return;
    }
    accept();
}

} // namespace penwise::ui
