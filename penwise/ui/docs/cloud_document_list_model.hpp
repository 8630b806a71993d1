#pragma once

#include <boost/signals2/connection.hpp>

#include <QAbstractItemModel>

#include <vector>

namespace penwise {
class cloud_document_list;
struct cloud_document_list_item;
} // namespace penwise

namespace penwise::ui {

/// The session's cloud documents as a flat, one-column model showing names.
/// Keeps its own row order (the list's at construction, additions at the end)
/// and follows the list's signals; every row it holds is an item of the list.
/// Rows from callers are checked: an out-of-range row gives no item.
class cloud_document_list_model : public QAbstractItemModel {
public:
    cloud_document_list_model(cloud_document_list& list, QObject* parent);
    ~cloud_document_list_model() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    /// The item of a row; null for a row the model does not have.
    [[nodiscard]] cloud_document_list_item* document_at_row(int row) const;
    /// The row holding the item, or -1.
    [[nodiscard]] int row_for_document_ptr(const cloud_document_list_item* item) const;

private:
    void sync_documents_from_list();
    void connect_signals();
    void on_document_added(cloud_document_list_item* item);
    void on_document_removed(cloud_document_list_item* item);
    void on_document_changed(cloud_document_list_item* item);

    cloud_document_list& list_;
    std::vector<cloud_document_list_item*> rows_;
    boost::signals2::scoped_connection added_connection_;
    boost::signals2::scoped_connection removed_connection_;
    boost::signals2::scoped_connection changed_connection_;
};

} // namespace penwise::ui
