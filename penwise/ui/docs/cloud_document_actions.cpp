/*
 * Turns a manager's cloud-document commands into `QAction` objects kept in display order.
 * Triggering one calls the manager, and a change of the manager's selection runs `update_state` to
 * enable or disable the actions that need a document. The actions have no Qt parent and are
 * deleted by this object, which refers to the manager and must not outlive it.
 */
#include "penwise/ui/docs/cloud_document_actions.hpp"

#include "penwise/documents/document_manager.hpp"
#include "penwise/ui/icons.hpp"

#include <QAction>
#include <QCoreApplication>

namespace penwise::ui {

cloud_document_actions::cloud_document_actions(document_manager& manager) : manager_(manager)
{
    const auto add = [this](const char* text, const char* icon, auto handler) {
        auto* action = new QAction(load_icon(QString::fromLatin1(icon)), QCoreApplication::translate("", text));
        QObject::connect(action, &QAction::triggered, handler);
        actions_.push_back(action);
        return action;
    };
    add("New Document", "document-add", [this] { manager_.create_cloud_document(); });
    add("Upload Document", "upload", [this] { manager_.upload_cloud_document(); });
    auto* separator = new QAction;
    separator->setSeparator(true);
    actions_.push_back(separator);
    download_action_ = add("Download document", "document-download", [this] {
        // The selection is read when the action is triggered, and nothing happens if there is none
        // by then.
        if (const auto* item = manager_.selected_cloud_document()) {
            manager_.download_cloud_document(item);
        }
    });
    rename_action_ = add("Rename document", "document-edit", [this] { manager_.rename_cloud_document(); });
    delete_action_ = add("Delete document", "document-delete", [this] {
        if (const auto* item = manager_.selected_cloud_document()) {
            manager_.remove_cloud_document(item);
        }
    });
    connection_ = manager_.selected_cloud_document_changed.connect([this](cloud_document_list_item*) { update_state(); });
    // The signal reports later changes only, and a new action starts enabled, so the first state
    // is set here.
    update_state();
}

cloud_document_actions::~cloud_document_actions()
{
    // Disconnected first, so no selection change can reach `update_state` with deleted actions.
    connection_.disconnect();
    for (QAction* action : actions_) {
        delete action;
    }
}

void cloud_document_actions::update_state()
{
    const bool selected = manager_.selected_cloud_document() != nullptr;
    download_action_->setEnabled(selected);
    rename_action_->setEnabled(selected);
    delete_action_->setEnabled(selected);
}

} // namespace penwise::ui
