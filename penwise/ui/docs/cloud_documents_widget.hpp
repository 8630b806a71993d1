#pragma once

#include "penwise/ui/dock_widget.hpp"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <QWidget>

class QAction;

namespace penwise {
struct cloud_document_list_item;
}

namespace penwise::ui {

class cloud_document_list_view;
class ui_application;

/// The documents panel: the cloud document list over the session's list model,
/// "New Document" and "Upload Document", and every gesture of the list passed
/// to the session's document manager, read at each use. The list's current row
/// and the manager's selected cloud document follow each other.
class cloud_documents_widget : public QWidget {
public:
    boost::signals2::signal<void()> new_document_requested;

    cloud_documents_widget(ui_application& app, bool with_header, QWidget* parent);
    ~cloud_documents_widget() override;

    [[nodiscard]] cloud_document_list_view* view() const { return view_; }
    [[nodiscard]] QAction* new_document_action() const { return new_document_action_; }
    [[nodiscard]] QAction* upload_document_action() const { return upload_document_action_; }

    void on_new_document_clicked();
    void on_upload_document_clicked();
    void on_rename_document_clicked(const cloud_document_list_item* item);
    /// Moves the current row to the manager's selected cloud document.
    void sync_current_index_with_model();

private:
    ui_application& app_;
    cloud_document_list_view* view_ = nullptr;
    QAction* new_document_action_ = nullptr;
    QAction* upload_document_action_ = nullptr;
    boost::signals2::scoped_connection selection_connection_;
};

/// The "Documents" dock hosting the panel, its two actions in the title bar.
class cloud_documents_dock_widget : public dock_widget {
public:
    cloud_documents_dock_widget(ui_application& app, QWidget* parent);
    ~cloud_documents_dock_widget() override;

    void setup_toolbar(QToolBar* toolbar) override;
    [[nodiscard]] cloud_documents_widget* panel() const { return panel_; }

private:
    cloud_documents_widget* panel_ = nullptr;
    boost::signals2::scoped_connection new_document_connection_;
};

} // namespace penwise::ui
