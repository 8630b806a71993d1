/*
 * Builds the cloud document panel and keeps its current row in step with the manager's selection.
 * Downloads, removals, uploads and double clicks go to the document manager, fetched from the
 * application when the gesture arrives and skipped when there is none; a rename opens a dialog
 * over the document list instead. Selection runs both ways: a new current row is handed to the
 * manager, and the manager's change signal returns through sync_current_index_with_model. The dock
 * hosts the same panel without a header and answers its new-document signal by creating a cloud
 * document.
 */
#include "penwise/ui/docs/cloud_documents_widget.hpp"

#include "penwise/documents/document_manager.hpp"
#include "penwise/ui/docs/cloud_document_list_model.hpp"
#include "penwise/ui/docs/cloud_document_list_view.hpp"
#include "penwise/ui/docs/document_name_dialogs.hpp"
#include "penwise/ui/icons.hpp"
#include "penwise/ui/panel_header_widget.hpp"
#include "penwise/ui/ui_application.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QToolBar>
#include <QVBoxLayout>

namespace penwise::ui {

namespace {

// These classes carry no Q_OBJECT, so tr() would look texts up under a base class's context. The
// context string here is the lookup key: if it changes, existing translations no longer match and
// the source text is shown.
QString tr_panel(const char* text) { return QCoreApplication::translate("penwise::ui::cloud_documents_widget", text); }

} // namespace

cloud_documents_widget::cloud_documents_widget(ui_application& app, bool with_header, QWidget* parent)
    : QWidget(parent), app_(app)
{
    setObjectName(QStringLiteral("ui/main_page/left_panel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    new_document_action_ = new QAction(load_icon(QStringLiteral("document-add-16")), tr_panel("New Document"), this);
    connect(new_document_action_, &QAction::triggered, this, [this] { on_new_document_clicked(); });
    upload_document_action_ = new QAction(load_icon(QStringLiteral("upload-16")), tr_panel("Upload Document"), this);
    connect(upload_document_action_, &QAction::triggered, this, [this] { on_upload_document_clicked(); });

    // The dock passes false and places the same two actions in its toolbar, so they are created
    // whether or not the header is.
    if (with_header) {
        auto* header = new panel_header_widget(tr_panel("Documents"), nullptr);
        header->add_action(new_document_action_);
        header->add_action(upload_document_action_);
        layout->addWidget(header);
    }

    view_ = new cloud_document_list_view;
    cloud_document_list_model* model = app_.cloud_documents_model();
    view_->setModel(model);

    // These connections are not stored: the signals are members of the view, a child of this
    // widget, and end with it.
    view_->download_requested.connect([this](const cloud_document_list_item* item) {
        if (document_manager* manager = app_.doc_manager()) {
            manager->download_cloud_document(item);
        }
    });
    view_->remove_requested.connect([this](const cloud_document_list_item* item) {
        if (document_manager* manager = app_.doc_manager()) {
            manager->remove_cloud_document(item);
        }
    });
    view_->rename_requested.connect(
        [this](const cloud_document_list_item* item) { on_rename_document_clicked(item); });
    connect(view_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        cloud_document_list_model* m = view_->list_model();
        document_manager* manager = app_.doc_manager();
        if (!index.isValid() || !m || !manager) {
            return;
        }
        if (cloud_document_list_item* item = m->document_at_row(index.row())) {
            manager->open_cloud_document(item);
            // Opened by the user: the keys go to it, not to the list's type-ahead.
            app_.focus_selected_document();
        }
    });
    // Must come after setModel, because Qt gives the view a new selection model with each model,
    // and a connection to the former one would stay silent.
    if (QItemSelectionModel* selection = view_->selectionModel()) {
        connect(selection, &QItemSelectionModel::currentChanged, this,
                [this](const QModelIndex& current, const QModelIndex&) {
                    cloud_document_list_model* m = view_->list_model();
                    document_manager* manager = app_.doc_manager();
                    if (!manager) {
                        return;
                    }
                    // An invalid current index, as after the model empties, clears the manager's
                    // selection with null.
                    manager->set_selected_cloud_document(current.isValid() && m ? m->document_at_row(current.row())
                                                                                : nullptr);
                });
    }
    if (document_manager* manager = app_.doc_manager()) {
        selection_connection_ = manager->selected_cloud_document_changed.connect(
            [this](cloud_document_list_item*) { sync_current_index_with_model(); });
    }

    view_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    layout->addWidget(view_, 1);
    sync_current_index_with_model();
}

// The slot uses the child view, so it has to be off before the base destructor deletes the
// children.
cloud_documents_widget::~cloud_documents_widget() { selection_connection_.disconnect(); }

// Emits without creating anything; whoever hosts the panel decides what a new document is, as the
// dock below does.
void cloud_documents_widget::on_new_document_clicked() { new_document_requested(); }

void cloud_documents_widget::on_upload_document_clicked()
{
    if (document_manager* manager = app_.doc_manager()) {
        manager->upload_cloud_document();
    }
}

void cloud_documents_widget::on_rename_document_clicked(const cloud_document_list_item* item)
{
    cloud_document_list* list = app_.documents();
    if (!list || !item) {
        return;
    }
    (new rename_document_dialog(*list, item, this))->show_self_disposing();
}

void cloud_documents_widget::sync_current_index_with_model()
{
    document_manager* manager = app_.doc_manager();
    cloud_document_list_model* m = view_->list_model();
    if (!manager || !m) {
        return;
    }
    cloud_document_list_item* item = manager->selected_cloud_document();
    if (!item) {
        view_->clearSelection();
        return;
    }
    // A selected document that the model does not list gives a negative row, and the current row
    // stays where it is.
    const int row = m->row_for_document_ptr(item);
    if (row < 0) {
        return;
    }
    const QModelIndex idx = m->index(row, 0);
    // Ends the round trip: a row picked by the user comes back here through the manager's signal,
    // finds itself already current and sets nothing.
    if (idx != view_->currentIndex()) {
        view_->setCurrentIndex(idx);
    }
}

cloud_documents_dock_widget::cloud_documents_dock_widget(ui_application& app, QWidget* parent)
    : dock_widget(tr_panel("Documents"), parent)
{
    setObjectName(QStringLiteral("ui/cloud_documents_dock_widget"));
    panel_ = new cloud_documents_widget(app, false, this);
    // Captures the application by reference and not the dock, so the application must outlive this
    // connection.
    new_document_connection_ = panel_->new_document_requested.connect([&app] {
        if (document_manager* manager = app.doc_manager()) {
            manager->create_cloud_document();
        }
    });
    setWidget(panel_);
}

cloud_documents_dock_widget::~cloud_documents_dock_widget() { new_document_connection_.disconnect(); }

void cloud_documents_dock_widget::setup_toolbar(QToolBar* toolbar)
{
    toolbar->addAction(panel_->new_document_action());
    toolbar->addAction(panel_->upload_document_action());
}

} // namespace penwise::ui
