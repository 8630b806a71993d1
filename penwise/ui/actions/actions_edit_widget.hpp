#pragma once

#include "penwise/app/text_action.hpp"
#include "penwise/core/async_operation.hpp"
#include "penwise/ui/actions/action_checks.hpp"
#include "penwise/ui/dialog.hpp"
#include "penwise/ui/list_edit_widget.hpp"

#include <memory>
#include <vector>

namespace penwise {
class text_action_list;
}

namespace penwise::ui {

class action_edit_widget;

/// The built-in text actions, newly built on each call: "Check Grammar",
/// "Improve Text" and "Enrich Text" with their icons and shortcuts.
std::vector<text_action_info> default_action_infos();

/// `info` in a variant of the registered type "penwise::text_action_info".
QVariant info_to_variant(const text_action_info& info);
/// The record in `value`; a variant of another type converts through Qt's
/// meta-types or gives a default record.
text_action_info variant_to_info(const QVariant& value);

/// Editor of a working copy of the whole text action list: the rows with Add,
/// Remove, Move Up, Move Down, "Add Default Actions" and "Reset to Defaults",
/// beside the action editor for the selected row. Never touches the list; its
/// owner reads `actions()` and saves them.
class actions_edit_widget : public list_edit_widget {
public:
    actions_edit_widget(const std::vector<std::unique_ptr<text_action>>& actions, QWidget* parent);
    ~actions_edit_widget() override;

    /// The rows' records in their current order.
    [[nodiscard]] std::vector<text_action_info> actions() const;

    void on_add_defaults_clicked();
    void on_reset_to_defaults_clicked();

    [[nodiscard]] action_edit_widget* editor() const { return editor_; }

protected:
    QVariant save_item() override;
    void load_item(const QVariant& value) override;
    void disable_edit() override;
    QVariant create_new() override;
    QString item_name(const QVariant& value) override;
    QIcon item_icon(const QVariant& value) override;

private:
    actions_edit_widget(const std::vector<std::unique_ptr<text_action>>& actions, QWidget* parent,
                        action_edit_widget* editor);
    void on_editor_changed();

    action_edit_widget* editor_ = nullptr;
    bool resetting_ = false;
    icon_cache icons_;
    QIcon blank_icon_;
};

/// "Edit Actions": the list editor over the list's actions; OK saves the rows
/// as the whole list when they differ from it.
class actions_edit_dialog : public async_dialog {
public:
    actions_edit_dialog(text_action_list& list, QWidget* parent);
    ~actions_edit_dialog() override;

    [[nodiscard]] actions_edit_widget* editor() const { return editor_; }

protected:
    void apply() override;

private:
    void on_saved(bool ok, const std::wstring& error);

    text_action_list& list_;
    actions_edit_widget* editor_ = nullptr;
    async::operation_handle pending_;
};

} // namespace penwise::ui
