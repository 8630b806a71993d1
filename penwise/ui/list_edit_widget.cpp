/*
 * Edits an ordered list of values beside a subclass-supplied editor. The list widget holds the
 * order, while items_ maps each item pointer to its value, so moving an item needs no change to
 * the map. Button signals from the layout reach the on_..._clicked handlers, which change the list
 * and then emit `changed`. Selection changes flow separately through on_selection_changed, which
 * loads the value into the editor or disables it.
 */
#include "penwise/ui/list_edit_widget.hpp"

#include "penwise/ui/ui_style.hpp"
#include "penwise/ui/ui_theme.hpp"

#include <QAbstractItemModel>
#include <QDragMoveEvent>
#include <QVBoxLayout>

namespace penwise::ui {

list_edit_layout_widget::~list_edit_layout_widget() = default;

list_widget::~list_widget() = default;

void list_widget::dragMoveEvent(QDragMoveEvent* event)
{
    // indexAt gives row -1 over empty space. The current row stands for the dragged item, as the
    // editor uses single selection.
    const int row = indexAt(event->position().toPoint()).row();
    // With row 2 current, a drop before row 3 would put the item back where it is.
    if (row == currentRow() + 1) {
        event->ignore();
        return;
    }
    // The last item dropped in the empty space below would stay last.
    if (currentRow() == count() - 1 && row == -1) {
        event->ignore();
        return;
    }
    QListView::dragMoveEvent(event);
}

list_edit_widget::list_edit_widget(QWidget* editor, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Ownership passes from the smart pointer to Qt's parent-child tree when addWidget runs.
    layout_ = ui_theme::theme_->make_list_edit_layout(editor).release();
    layout->addWidget(layout_);

    QListWidget* list_view = layout_->list();
    list_view->setSelectionMode(QAbstractItemView::SingleSelection);
    install_auto_hide_scrollbars(list_view);
    list_view->setDragEnabled(true);
    list_view->viewport()->setAcceptDrops(true);
    list_view->setDropIndicatorShown(true);
    list_view->setDragDropMode(QAbstractItemView::InternalMove);
    connect(list_view, &QListWidget::itemSelectionChanged, this, [this] { on_selection_changed(); });
    // A drop inside the list moves its rows through the model; Move Up and Move
    // Down take and insert items instead, so each change is reported once.
    connect(list_view->model(), &QAbstractItemModel::rowsMoved, this, [this] { changed(); });

    // The list starts empty, so no selection signal has set this state yet.
    layout_->set_item_actions_enabled(false);
    layout_->add_clicked.connect([this] { on_add_clicked(); });
    layout_->remove_clicked.connect([this] { on_remove_clicked(); });
    layout_->move_up_clicked.connect([this] { on_move_up_clicked(); });
    layout_->move_down_clicked.connect([this] { on_move_down_clicked(); });
}

// The subclass part is already destroyed at this point, so a late selection change would call the
// pure virtual load_item or disable_edit.
list_edit_widget::~list_edit_widget()
{
    // The list's items go with the child widgets; stop reacting to their removal.
    disconnect(layout_->list(), nullptr, this, nullptr);
    disconnect(layout_->list()->model(), nullptr, this, nullptr);
}

void list_edit_widget::add_item(const QVariant& value)
{
    auto* item = new QListWidgetItem(item_name(value));
    item->setData(Qt::DecorationRole, item_icon(value));
    // Stored before the insertion, because making the item current triggers on_selection_changed,
    // which reads the value from the map.
    items_[item] = value;
    QListWidget* list_view = layout_->list();
    list_view->insertItem(list_view->count(), item);
    if (list_view->count() == 1) {
        list_view->setCurrentItem(item);
    }
}

// Does not reload the editor or emit `changed`, so a subclass can call it while the user is
// typing.
void list_edit_widget::update_current(const QVariant& value)
{
    QListWidgetItem* item = layout_->list()->currentItem();
    if (!item) {
        return;
    }
    items_[item] = value;
    item->setData(Qt::DisplayRole, item_name(value));
    item->setData(Qt::DecorationRole, item_icon(value));
}

std::vector<QVariant> list_edit_widget::items() const
{
    std::vector<QVariant> values;
    QListWidget* list_view = layout_->list();
    values.reserve(static_cast<std::size_t>(list_view->count()));
    // Walks the rows because the map is sorted by pointer address, not by list order.
    for (int row = 0; row < list_view->count(); ++row) {
        values.push_back(item_data(list_view->item(row)));
    }
    return values;
}

void list_edit_widget::clear_items()
{
    items_.clear();
    layout_->list()->clear();
    // Called directly so that the editor ends up disabled even when nothing was selected and no
    // selection signal came.
    disable_edit();
    layout_->set_item_actions_enabled(false);
}

QListWidget* list_edit_widget::list()
{
    return layout_->list();
}

void list_edit_widget::add_list_action(const QIcon& icon, const QString& text, std::function<void()> callback)
{
    layout_->add_extra_action(icon, text, std::move(callback));
}

// Changes the stored value alone; the item's text and icon stay as they were.
void list_edit_widget::set_item_data(QListWidgetItem* item, const QVariant& value)
{
    items_[item] = value;
}

QVariant list_edit_widget::item_data(QListWidgetItem* item) const
{
    // Uses find because operator[] would insert an empty entry and is not allowed in a const
    // method.
    const auto found = items_.find(item);
    return found == items_.end() ? QVariant() : found->second;
}

QIcon list_edit_widget::item_icon(const QVariant& /*value*/)
{
    return QIcon();
}

QListWidgetItem* list_edit_widget::selected_item() const
{
    const QList<QListWidgetItem*> selected = layout_->list()->selectedItems();
    // Single selection means that the first entry is the whole selection.
    return selected.isEmpty() ? nullptr : selected.first();
}

void list_edit_widget::on_selection_changed()
{
    if (QListWidgetItem* item = selected_item()) {
        // Loads the value before the item actions are enabled, so they do not become available
        // over a stale editor.
        load_item(item_data(item));
        layout_->set_item_actions_enabled(true);
    } else {
        disable_edit();
        layout_->set_item_actions_enabled(false);
    }
}

void list_edit_widget::on_add_clicked()
{
    add_item(create_new());
    QListWidget* list_view = layout_->list();
    // Selects the new item in a list that already had others; add_item does so only for the first.
    list_view->setCurrentItem(list_view->item(list_view->count() - 1));
    changed();
}

void list_edit_widget::on_remove_clicked()
{
    QListWidgetItem* item = selected_item();
    if (!item) {
        return;
    }
    QListWidget* list_view = layout_->list();
    // takeItem hands ownership back, hence the delete below. It can also select a neighbour at
    // once, so load_item may run before this call returns.
    list_view->takeItem(list_view->row(item));
    // Without this the map would keep a key to a freed item.
    items_.erase(item);
    delete item;
    changed();
}

void list_edit_widget::on_move_up_clicked()
{
    QListWidgetItem* item = selected_item();
    if (!item) {
        return;
    }
    QListWidget* list_view = layout_->list();
    const int row = list_view->row(item);
    if (row == 0) {
        return;
    }
    // The same item object is put back, so its map entry stays valid. While it is out, a neighbour
    // can become selected and be loaded into the editor; setCurrentItem then brings the moved item
    // back.
    list_view->takeItem(row);
    list_view->insertItem(row - 1, item);
    list_view->setCurrentItem(item);
    changed();
}

void list_edit_widget::on_move_down_clicked()
{
    QListWidgetItem* item = selected_item();
    if (!item) {
        return;
    }
    QListWidget* list_view = layout_->list();
    const int row = list_view->row(item);
    // The last row has nowhere to go; in a list of 3 that is row 2.
    if (row + 1 == list_view->count()) {
        return;
    }
    list_view->takeItem(row);
    // The index counts after the removal: moving b in a, b, c leaves a, c, and inserting at 1 + 1
    // = 2 gives a, c, b.
    list_view->insertItem(row + 1, item);
    list_view->setCurrentItem(item);
    changed();
}

} // namespace penwise::ui
