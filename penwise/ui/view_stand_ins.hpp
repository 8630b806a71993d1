#pragma once

// Least implementation of the document manager's dialog interface, for as
// long as the document views are not part of the program.

#include "penwise/documents/document_manager_ui.hpp"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace penwise::ui {

/// Runs `function` from a zero-delay timer of the application object.
void run_on_next_turn(std::function<void()> function);

/// The document manager's dialogs as far as the session needs them without
/// the document views: errors in the theme's boxes over the given widget;
/// every question is answered in the direction that loses nothing (no removal,
/// cancel), every file choice as cancelled, and nothing else is shown.
class document_manager_ui_stand_in : public document_manager_ui {
public:
    explicit document_manager_ui_stand_in(QWidget* parent);

    void show_create_document_error(const std::wstring& error) override;
    void show_open_file_error(const std::wstring& error) override;
    void show_load_document_error(const std::wstring& error) override;
    void confirm_remove_document(const std::wstring& name, std::function<void(bool)> callback) override;
    void show_cloud_document_new_dialog(document_manager& manager) override;
    void show_cloud_document_rename_dialog(cloud_document_list& list, const cloud_document_list_item* item) override;
    void select_upload_document(std::function<void(std::wstring, std::vector<std::byte>)> callback) override;
    void save_document_content(const std::wstring& name, const std::vector<std::byte>& content) override;
    void confirm_close_document(const std::wstring& name, std::function<void(close_action)> callback) override;
    void pick_save_as_path(const std::wstring& name, std::function<void(std::filesystem::path)> callback) override;
    void show_save_error(const std::wstring& error) override;
    void confirm_save_all_on_exit(int count, std::function<void(close_action)> callback) override;

private:
    void show_error(const QString& text);
    QPointer<QWidget> parent_;
};

} // namespace penwise::ui
