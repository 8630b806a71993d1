#include "penwise/ui/view_stand_ins.hpp"

#include "penwise/ui/ui_theme.hpp"

#include <QCoreApplication>
#include <QTimer>

namespace penwise::ui {

void run_on_next_turn(std::function<void()> function)
{
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(function));
}

document_manager_ui_stand_in::document_manager_ui_stand_in(QWidget* parent) : parent_(parent) {}

void document_manager_ui_stand_in::show_error(const QString& text)
{
    ui_theme::theme_->show_critical(parent_, QCoreApplication::translate("document_manager_ui", "Error"), text);
}

void document_manager_ui_stand_in::show_create_document_error(const std::wstring& error)
{
    show_error(QCoreApplication::translate("document_manager_ui", "Can't create document: %1")
                   .arg(QString::fromStdWString(error)));
}

void document_manager_ui_stand_in::show_open_file_error(const std::wstring& error)
{
    show_error(QCoreApplication::translate("document_manager_ui", "Can't open document: %1")
                   .arg(QString::fromStdWString(error)));
}

void document_manager_ui_stand_in::show_load_document_error(const std::wstring& error)
{
    show_error(QCoreApplication::translate("document_manager_ui", "Can't load document: %1")
                   .arg(QString::fromStdWString(error)));
}

void document_manager_ui_stand_in::show_save_error(const std::wstring& error)
{
    show_error(QCoreApplication::translate("document_manager_ui", "Can't save document: %1")
                   .arg(QString::fromStdWString(error)));
}

void document_manager_ui_stand_in::confirm_remove_document(const std::wstring&, std::function<void(bool)> callback)
{
    run_on_next_turn([callback = std::move(callback)] { callback(false); });
}

void document_manager_ui_stand_in::show_cloud_document_new_dialog(document_manager&) {}

void document_manager_ui_stand_in::show_cloud_document_rename_dialog(cloud_document_list&,
                                                                     const cloud_document_list_item*)
{
}

void document_manager_ui_stand_in::select_upload_document(std::function<void(std::wstring, std::vector<std::byte>)>)
{
}

void document_manager_ui_stand_in::save_document_content(const std::wstring&, const std::vector<std::byte>&) {}

void document_manager_ui_stand_in::confirm_close_document(const std::wstring&,
                                                          std::function<void(close_action)> callback)
{
    run_on_next_turn([callback = std::move(callback)] { callback(close_action::cancel); });
}

void document_manager_ui_stand_in::pick_save_as_path(const std::wstring&,
                                                     std::function<void(std::filesystem::path)> callback)
{
    callback({});
}

void document_manager_ui_stand_in::confirm_save_all_on_exit(int, std::function<void(close_action)> callback)
{
    run_on_next_turn([callback = std::move(callback)] { callback(close_action::cancel); });
}

} // namespace penwise::ui
