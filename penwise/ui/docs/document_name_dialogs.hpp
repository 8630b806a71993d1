#pragma once

#include "penwise/core/async_operation.hpp"
#include "penwise/ui/dialog.hpp"

#include <string>

class QLineEdit;

namespace penwise {
class cloud_document_list;
class document_manager;
struct cloud_document_list_item;
} // namespace penwise

namespace penwise::ui {

/// Asks for the name of a new, empty cloud document and creates it through the
/// manager; stays open (enabled again) after a failure, closes after success.
/// Its opener disposes of it on `finished`, which cancels a running request.
class new_document_dialog : public async_dialog {
public:
    new_document_dialog(document_manager& manager, QWidget* parent);
    ~new_document_dialog() override;

    /// Shows the dialog and puts the focus into the name field.
    void show() override;
    /// The name as typed, not trimmed.
    [[nodiscard]] std::wstring document_name() const;
    [[nodiscard]] QLineEdit* name_field() const { return name_edit_; }

protected:
    bool on_accept_clicked() override;
    void apply() override;

private:
    document_manager& manager_;
    QLineEdit* name_edit_ = nullptr;
    async::operation_handle operation_;
};

/// Renames a cloud document through the list. Keeps the document's id, never a
/// pointer into the list, which drops items when it reconciles with the service:
/// when the document has left the list, OK says so and sends nothing.
class rename_document_dialog : public async_dialog {
public:
    rename_document_dialog(cloud_document_list& list, const cloud_document_list_item* item, QWidget* parent);
    ~rename_document_dialog() override;

    /// Shows the dialog and puts the focus into the name field.
    void show() override;
    [[nodiscard]] std::wstring document_name() const;
    [[nodiscard]] const std::wstring& document_id() const { return id_; }
    [[nodiscard]] QLineEdit* name_field() const { return name_edit_; }

protected:
    bool on_accept_clicked() override;
    void apply() override;

private:
    cloud_document_list& list_;
    std::wstring id_;
    QLineEdit* name_edit_ = nullptr;
    async::operation_handle operation_;
};

} // namespace penwise::ui
