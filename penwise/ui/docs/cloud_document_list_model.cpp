/*
 * Presents a `cloud_document_list` to Qt views through a vector of pointers to its items. The
 * vector is filled once at construction; after that the signal handlers keep it in step and
 * announce insertions, removals and changes to the views. The pointers are not owned, and it is
 * the removal signal that takes one out of the vector.
 */
#include "penwise/ui/docs/cloud_document_list_model.hpp"

#include "penwise/documents/cloud_document_list.hpp"

#include <algorithm>

namespace penwise::ui {

cloud_document_list_model::cloud_document_list_model(cloud_document_list& list, QObject* parent)
    : QAbstractItemModel(parent), list_(list)
{
    // No view can be attached yet, so the rows are filled without the begin and end calls.
    sync_documents_from_list();
    connect_signals();
}

cloud_document_list_model::~cloud_document_list_model()
{
    added_connection_.disconnect();
    removed_connection_.disconnect();
    changed_connection_.disconnect();
}

QModelIndex cloud_document_list_model::index(int row, int column, const QModelIndex& parent) const
{
    // A valid parent has no children in a flat model. With 3 rows, row 2 gets an index and row 3
    // an invalid one.
    if (parent.isValid() || row < 0 || column != 0 || row >= static_cast<int>(rows_.size())) {
        return {};
    }
    return createIndex(row, 0);
}

QModelIndex cloud_document_list_model::parent(const QModelIndex&) const { return {}; }

int cloud_document_list_model::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int cloud_document_list_model::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant cloud_document_list_model::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole && role != Qt::EditRole) {
        return {};
    }
    // This also turns away an invalid index, whose model is null.
    if (index.model() != this || index.column() != 0) {
        return {};
    }
    const cloud_document_list_item* item = document_at_row(index.row());
    return item ? QVariant(QString::fromStdWString(item->name)) : QVariant();
}

Qt::ItemFlags cloud_document_list_model::flags(const QModelIndex&) const
{
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

cloud_document_list_item* cloud_document_list_model::document_at_row(int row) const
{
    if (row < 0 || row >= static_cast<int>(rows_.size())) {
        return nullptr;
    }
    return rows_[static_cast<std::size_t>(row)];
}

int cloud_document_list_model::row_for_document_ptr(const cloud_document_list_item* item) const
{
    // Compares pointers, so two documents of the same name remain distinct. The search is linear.
    const auto it = std::find(rows_.begin(), rows_.end(), item);
    return it == rows_.end() ? -1 : static_cast<int>(it - rows_.begin());
}

void cloud_document_list_model::sync_documents_from_list()
{
    rows_.clear();
    for (const auto& item : list_.items()) {
        rows_.push_back(item.get());
    }
}

void cloud_document_list_model::connect_signals()
{
    added_connection_ = list_.item_added.connect([this](cloud_document_list_item* item) { on_document_added(item); });
    removed_connection_ =
        list_.item_removed.connect([this](cloud_document_list_item* item) { on_document_removed(item); });
    changed_connection_ =
        list_.item_changed.connect([this](cloud_document_list_item* item) { on_document_changed(item); });
}

void cloud_document_list_model::on_document_added(cloud_document_list_item* item)
{
    // An item that already has a row, from the initial copy or an earlier signal, does not get a
    // second one.
    if (!item || row_for_document_ptr(item) >= 0) {
        return;
    }
    // The old size is the new row's number: with 3 rows the item becomes row 3. Qt requires the
    // begin call before the vector changes, and the end call after.
    const int row = static_cast<int>(rows_.size());
    beginInsertRows(QModelIndex(), row, row);
    rows_.push_back(item);
    endInsertRows();
}

void cloud_document_list_model::on_document_removed(cloud_document_list_item* item)
{
    const int row = row_for_document_ptr(item);
    if (row < 0) {
        return;
    }
    // Rows behind the removed one move up: when row 1 goes, row 2 becomes row 1. The begin and end
    // calls let Qt adjust persistent indexes accordingly.
    beginRemoveRows(QModelIndex(), row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
}

void cloud_document_list_model::on_document_changed(cloud_document_list_item* item)
{
    const int row = row_for_document_ptr(item);
    if (row < 0) {
        return;
    }
    // The same index as first and last corner reports a single cell. The row keeps its place even
    // if the name changed.
    const QModelIndex changed = index(row, 0);
    Q_EMIT dataChanged(changed, changed, {Qt::DisplayRole, Qt::EditRole});
}

} // namespace penwise::ui
