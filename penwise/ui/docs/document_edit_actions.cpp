/*
 * Owns the edit actions and keeps their enabled state in line with the selected document, its
 * history, its selection and the clipboard. Changes in these arrive as signals and end in
 * update_state, which recomputes the seven commands from scratch. A triggered action looks its
 * document up again through bound() and passes it to its controller or to the free functions in
 * edit_commands, which work on a given document and know nothing of the actions. The per-document
 * subscriptions are replaced whenever the manager reports another loaded document.
 */
#include "penwise/ui/docs/document_edit_actions.hpp"

#include "penwise/documents/ai_text_document.hpp"
#include "penwise/documents/document_manager.hpp"
#include "penwise/text/text_document.hpp"
#include "penwise/ui/icons.hpp"
#include "tmvc/qt/key_events.hpp"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

#include <string>

namespace penwise::ui {

namespace {

// The class is not a QObject and has no tr() of its own, so the translation context is spelled
// out.
QString tr_edit(const char* text) { return QCoreApplication::translate("penwise::ui::document_edit_actions", text); }

} // namespace

document_edit_actions::document_edit_actions(document_manager& manager) : manager_(manager)
{
    // The actions get no parent: the list owns them and the destructor deletes them. The triggered
    // connection has no context object either, so it lasts as long as its action.
    const auto command = [this](const char* text, const char* icon, void (document_edit_actions::*handler)()) {
        auto* action = new QAction(load_icon(QString::fromLatin1(icon)), tr_edit(text));
        QObject::connect(action, &QAction::triggered, [this, handler] { (this->*handler)(); });
        actions_.push_back(action);
        return action;
    };
    const auto separator = [this] {
        auto* action = new QAction;
        action->setSeparator(true);
        actions_.push_back(action);
    };
    // The order of these calls is the order of the list: Undo is at index 0, the separators at 2
    // and 7, Select All at 8.
    undo_ = command("Undo", "undo", &document_edit_actions::undo);
    redo_ = command("Redo", "redo", &document_edit_actions::redo);
    separator();
    cut_ = command("Cut", "cut", &document_edit_actions::cut);
    copy_ = command("Copy", "copy", &document_edit_actions::copy);
    paste_ = command("Paste", "paste", &document_edit_actions::paste);
    delete_ = command("Delete", "delete", &document_edit_actions::erase);
    separator();
    select_all_ = command("Select All", "select-all", &document_edit_actions::select_all);

    manager_connection_ =
        manager_.selected_loaded_document_changed.connect([this](document* doc) { on_loaded_document_changed(doc); });
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard_connection_ =
            QObject::connect(clipboard, &QClipboard::dataChanged, [this] { on_clipboard_changed(); });
        // Read once here because dataChanged reports later changes only; from then on the flag
        // stands in for the clipboard.
        clipboard_has_text_ = !clipboard->text(QClipboard::Clipboard).isEmpty();
    }
    // Has to be last: it ends in update_state, which uses all seven action pointers and the
    // clipboard flag.
    on_loaded_document_changed(manager_.selected_loaded_document());
}

// The clipboard connection has no receiver object that would end it, and the clipboard belongs to
// the application, so it is cut by hand. Signals go before the actions, since update_state would
// otherwise touch deleted ones.
document_edit_actions::~document_edit_actions()
{
    QObject::disconnect(clipboard_connection_);
    manager_connection_.disconnect();
    can_undo_connection_.disconnect();
    can_redo_connection_.disconnect();
    selection_connection_.disconnect();
    filling_connection_.disconnect();
    for (QAction* action : actions_) {
        delete action;
    }
}

// With nothing selected the cast of null yields null, as it does for another kind of document, so
// callers need a single null check.
ai_text_document* document_edit_actions::bound() const
{
    auto* doc = dynamic_cast<ai_text_document*>(manager_.selected_loaded_document());
    return doc != nullptr && !doc->text_doc().editor_filling() ? doc : nullptr;
}

// The former document is let go first, so being called twice with the same one leaves no doubled
// subscriptions. The slots follow doc, while update_state asks the manager, so the manager must
// already report doc when this runs.
void document_edit_actions::on_loaded_document_changed(document* doc)
{
    can_undo_connection_.disconnect();
    can_redo_connection_.disconnect();
    selection_connection_.disconnect();
    filling_connection_.disconnect();
    if (auto* text_doc = dynamic_cast<ai_text_document*>(doc)) {
        text::text_document& model = text_doc->text_doc();
        can_undo_connection_ = model.history.can_undo_changed.connect([this] { update_state(); });
        can_redo_connection_ = model.history.can_redo_changed.connect([this] { update_state(); });
        selection_connection_ = model.selection.changed.connect([this] { update_state(); });
        // Turns the commands on once the editor has taken the text in; without it they would stay
        // off until some other signal came.
        filling_connection_ = model.editor_fill_changed.connect([this](text::editor_fill) { update_state(); });
    }
    update_state();
}

void document_edit_actions::on_clipboard_changed()
{
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard_has_text_ = !clipboard->text(QClipboard::Clipboard).isEmpty();
    }
    update_state();
}

void document_edit_actions::update_state()
{
    ai_text_document* doc = bound();
    if (!doc) {
        for (QAction* action : {undo_, redo_, cut_, copy_, paste_, delete_, select_all_}) {
            action->setEnabled(false);
        }
        return;
    }
    const text::text_document& model = doc->text_doc();
    const bool selected = edit_commands::has_selection(model);
    undo_->setEnabled(model.history.can_undo());
    redo_->setEnabled(model.history.can_redo());
    cut_->setEnabled(selected);
    copy_->setEnabled(selected);
    paste_->setEnabled(clipboard_has_text_);
    delete_->setEnabled(selected);
    select_all_->setEnabled(true);
}

void document_edit_actions::undo()
{
    if (ai_text_document* doc = bound()) {
        doc->text_doc().controller.undo();
    }
}

void document_edit_actions::redo()
{
    if (ai_text_document* doc = bound()) {
        doc->text_doc().controller.redo();
    }
}

void document_edit_actions::copy()
{
    if (ai_text_document* doc = bound()) {
        edit_commands::copy(doc->text_doc());
    }
}

void document_edit_actions::cut()
{
    if (ai_text_document* doc = bound()) {
        edit_commands::cut(doc->text_doc());
    }
}

void document_edit_actions::paste()
{
    if (ai_text_document* doc = bound()) {
        edit_commands::paste(doc->text_doc());
    }
}

void document_edit_actions::erase()
{
    if (ai_text_document* doc = bound()) {
        edit_commands::erase(doc->text_doc());
    }
}

void document_edit_actions::select_all()
{
    if (ai_text_document* doc = bound()) {
        edit_commands::select_all(doc->text_doc());
    }
}

namespace edit_commands {

// Compares the two ends without ordering them, so a selection made backwards counts too.
bool has_selection(const text::text_document& doc) { return doc.selection.pos() != doc.selection.anchor(); }

void copy(text::text_document& doc) { tmvc::qt::impl::copy_selection_to_clipboard(doc.controller); }

void cut(text::text_document& doc) { tmvc::qt::impl::cut_selection_to_clipboard(doc.controller); }

void paste(text::text_document& doc) { tmvc::qt::impl::paste_from_clipboard(doc.controller); }

void erase(text::text_document& doc) { doc.controller.do_delete(false, false, false); }

void select_all(text::text_document& doc)
{
    text::edit_controller& controller = doc.controller;
    controller.select_text_impl({0, 0}, {0, 0});
    controller.remembered_column = 0;
    // Needs a model with at least one line, because the subtraction is unsigned. With three lines,
    // the last 5 characters long, last is 2 and the selection runs from {0, 0} to {2, 5}.
    const std::size_t last = doc.model.line_count() - 1;
    controller.select_text_impl({0, 0}, {last, doc.model.line_length(last)});
    controller.remembered_column = 0;
}

} // namespace edit_commands

} // namespace penwise::ui
