/*
 * Lets the user name a new cloud document or rename an existing one, in two dialogs built from the
 * same body and the same blank-name check. A click on OK passes through that check first, and a
 * name that fails it never reaches the base class. `apply` starts the request and keeps its handle
 * in `operation_`; the callback hands success or the error to `end_apply`. Both dialogs read the
 * name from the line edit when the request starts and keep no copy of it.
 */
#include "penwise/ui/docs/document_name_dialogs.hpp"

#include "penwise/documents/cloud_document_list.hpp"
#include "penwise/documents/document_manager.hpp"
#include "penwise/ui/ui_theme.hpp"

#include <QCoreApplication>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>

namespace penwise::ui {

namespace {

QString tr_dialogs(const char* text)
{
    // Free functions have no class to give `tr` a context, so one fixed context serves both
    // dialogs; translations are looked up under exactly this string.
    return QCoreApplication::translate("penwise::ui::document_name_dialogs", text);
}

QLineEdit* build_body(dialog& dlg, const QString& title, const QString& label)
{
    dlg.set_title(title);
    auto* body = new QWidget;
    auto* form = new QFormLayout(body);
    form->setContentsMargins(0, 0, 0, 0);
    form->addRow(new QLabel(label));
    auto* edit = new QLineEdit;
    form->addRow(edit);
    dlg.set_body_widget(body);
    return edit;
}

/// The blank-name check shared by both dialogs: false (and an error box over
/// the dialog) when the name is empty or white space only.
bool name_given(dialog& dlg, QLineEdit* edit)
{
    // Trimming is for the test alone: a name of three spaces is refused, while " a " passes and
    // keeps its spaces.
    if (!edit->text().trimmed().isEmpty()) {
        return true;
    }
    ui_theme::theme_->show_critical(dlg.widget(), tr_dialogs("Error"), tr_dialogs("Document name must not be empty."));
    edit->setFocus(Qt::OtherFocusReason);
    return false;
}

} // namespace

new_document_dialog::new_document_dialog(document_manager& manager, QWidget* parent)
    : async_dialog(buttons::ok_cancel, parent), manager_(manager)
{
    name_edit_ = build_body(*this, tr_dialogs("New Document"), tr_dialogs("Please insert new document name:"));
    name_edit_->setPlaceholderText(tr_dialogs("Document name"));
}

// The callback given in `apply` captures `this`, so the operation is let go before the rest of the
// dialog is torn down.
new_document_dialog::~new_document_dialog() { operation_.reset(); }

void new_document_dialog::show()
{
    dialog::show();
    name_edit_->setFocus(Qt::OtherFocusReason);
}

std::wstring new_document_dialog::document_name() const { return name_edit_->text().toStdWString(); }

bool new_document_dialog::on_accept_clicked()
{
    if (name_given(*this, name_edit_)) {
        async_dialog::on_accept_clicked();
    }
    // False even for a good name: the outcome of the request comes later, through `end_apply`.
    return false;
}

void new_document_dialog::apply()
{
    operation_ = manager_.create_new_cloud_document(
        document_name(), [this](const async::async_result<cloud_document_list_item*>& result) {
            end_apply(result.value.has_value(), result.error);
        });
}

rename_document_dialog::rename_document_dialog(cloud_document_list& list, const cloud_document_list_item* item,
                                               QWidget* parent)
    : async_dialog(buttons::ok_cancel, parent), list_(list), id_(item ? item->id : std::wstring())
{
    name_edit_ = build_body(*this, tr_dialogs("Rename Document"), tr_dialogs("Please enter new document name:"));
    if (item) {
        name_edit_->setText(QString::fromStdWString(item->name));
    }
    name_edit_->selectAll();
}

rename_document_dialog::~rename_document_dialog() { operation_.reset(); }

void rename_document_dialog::show()
{
    dialog::show();
    name_edit_->setFocus(Qt::OtherFocusReason);
}

std::wstring rename_document_dialog::document_name() const { return name_edit_->text().toStdWString(); }

bool rename_document_dialog::on_accept_clicked()
{
    if (name_given(*this, name_edit_)) {
        async_dialog::on_accept_clicked();
    }
    return false;
}

void rename_document_dialog::apply()
{
    const auto& items = list_.items();
    const auto it = std::find_if(items.begin(), items.end(), [this](const auto& entry) { return entry->id == id_; });
    if (it == items.end()) {
        // No request starts on this path, so `end_apply` will not run and the dialog has to be
        // enabled again here.
        set_enabled(true);
        ui_theme::theme_->show_critical(widget(), tr_dialogs("Error"),
                                        tr_dialogs("The document no longer exists."));
        return;
    }
    const cloud_document_list_item* item = it->get();
    // The chat id is passed on as the item has it, so a rename changes the name alone.
    operation_ = list_.update(item, document_name(), item->chat_id, [this](const async::async_result<bool>& result) {
        end_apply(result.value.has_value(), result.error);
    });
}

} // namespace penwise::ui
