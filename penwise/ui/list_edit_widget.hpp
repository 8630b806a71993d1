#pragma once

#include <boost/signals2/signal.hpp>

#include <QIcon>
#include <QListWidget>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

namespace penwise::ui {

/// Arrangement of a list editor: the list with its actions, and the editor.
/// Made by the theme's `make_list_edit_layout`.
class list_edit_layout_widget : public QWidget {
public:
    boost::signals2::signal<void()> add_clicked;
    boost::signals2::signal<void()> remove_clicked;
    boost::signals2::signal<void()> move_up_clicked;
    boost::signals2::signal<void()> move_down_clicked;

    using QWidget::QWidget;
    ~list_edit_layout_widget() override;

    virtual QListWidget* list() = 0;
    /// Enables the actions that need a selected item.
    virtual void set_item_actions_enabled(bool enabled) = 0;
    /// Adds an action after the standard ones, in the order of the calls.
    virtual void add_extra_action(const QIcon& icon, const QString& text, std::function<void()> callback) = 0;
};

/// A QListWidget that refuses drag positions which would not move the dragged item.
class list_widget : public QListWidget {
public:
    using QListWidget::QListWidget;
    ~list_widget() override;

protected:
    void dragMoveEvent(QDragMoveEvent* event) override;
};

/// Master-detail editor of an ordered list of opaque values: the list with
/// Add, Remove, Move Up and Move Down, and the subclass's editor for the
/// selected item. The editor is enabled exactly while an item is selected.
class list_edit_widget : public QWidget {
public:
    /// The user changed the list through Add, Remove, Move Up, Move Down or a
    /// reorder by drag and drop; subclasses emit it too when the user edits the
    /// current item.
    boost::signals2::signal<void()> changed;

    list_edit_widget(QWidget* editor, QWidget* parent);
    ~list_edit_widget() override;

    /// Appends an item; the first item of an empty list becomes current.
    void add_item(const QVariant& value);
    /// Replaces the current item's value and refreshes its text and icon.
    void update_current(const QVariant& value);
    /// The values in the list's current order.
    std::vector<QVariant> items() const;
    void clear_items();
    QListWidget* list();
    void add_list_action(const QIcon& icon, const QString& text, std::function<void()> callback);
    void set_item_data(QListWidgetItem* item, const QVariant& value);
    /// An invalid QVariant for an item without a stored value.
    QVariant item_data(QListWidgetItem* item) const;

protected:
    /// The value the editor now holds.
    virtual QVariant save_item() = 0;
    virtual void load_item(const QVariant& value) = 0;
    /// Empties and disables the editor.
    virtual void disable_edit() = 0;
    virtual QVariant create_new() = 0;
    virtual QString item_name(const QVariant& value) = 0;
    virtual QIcon item_icon(const QVariant& value);

    void on_selection_changed();
    void on_add_clicked();
    void on_remove_clicked();
    void on_move_up_clicked();
    void on_move_down_clicked();

private:
    QListWidgetItem* selected_item() const;

    list_edit_layout_widget* layout_ = nullptr;
    std::map<QListWidgetItem*, QVariant> items_;
};

} // namespace penwise::ui
