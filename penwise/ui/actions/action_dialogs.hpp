#pragma once

#include "penwise/app/text_action.hpp"
#include "penwise/core/async_operation.hpp"
#include "penwise/core/async_result.hpp"
#include "penwise/ui/dialog.hpp"

#include <string>

namespace penwise {
class text_action_list;
}

namespace penwise::ui {

class action_edit_widget;

// The dialogs that change one text action. Each sends one request to the list
// and closes when it succeeds; a failure shows the error text and keeps the
// input. They keep the action's id, never a pointer into the list, and look
// the action up when the request starts: an action gone by then is reported
// and nothing is sent. Destroying a dialog only silences its request's answer,
// which the list still applies.

/// "New action": an empty form; OK adds the action.
class new_action_dialog : public async_dialog {
public:
    new_action_dialog(text_action_list& list, QWidget* parent);
    ~new_action_dialog() override;

    [[nodiscard]] action_edit_widget* form() const { return form_; }

protected:
    void apply() override;

private:
    text_action_list& list_;
    action_edit_widget* form_ = nullptr;
    async::operation_handle pending_;
};

/// "Edit action": the form filled from the action; OK stores the fields.
class edit_action_dialog : public async_dialog {
public:
    edit_action_dialog(text_action_list& list, const text_action* action, QWidget* parent);
    ~edit_action_dialog() override;

    [[nodiscard]] action_edit_widget* form() const { return form_; }

protected:
    void apply() override;

private:
    text_action_list& list_;
    int id_ = 0;
    std::wstring name_;
    action_edit_widget* form_ = nullptr;
    async::operation_handle pending_;
};

/// "Delete action": a question; OK deletes the action.
class delete_action_dialog : public async_dialog {
public:
    delete_action_dialog(text_action_list& list, const text_action* action, QWidget* parent);
    ~delete_action_dialog() override;

protected:
    void apply() override;

private:
    text_action_list& list_;
    int id_ = 0;
    std::wstring name_;
    async::operation_handle pending_;
};

/// "Update action": stores `info` as the action's fields at once, without a
/// question, and closes itself on success; only Cancel is offered.
class update_action_dialog : public dialog {
public:
    update_action_dialog(text_action_list& list, const text_action* action, text_action_info info,
                         QWidget* parent);
    ~update_action_dialog() override;

private:
    void on_completed(const async::async_result<text_action*>& result);

    text_action_list& list_;
    async::operation_handle pending_;
};

/// Shows an error of these dialogs under the title "Error".
void show_action_error(QWidget* parent, const QString& text);

/// Text of the box shown when the action a dialog works on has gone meanwhile.
QString action_gone_text(const std::wstring& name);


} // namespace penwise::ui
