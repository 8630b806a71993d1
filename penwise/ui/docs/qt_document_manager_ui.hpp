#pragma once

#include "penwise/documents/document_manager_ui.hpp"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>

namespace penwise::ui {

/// The document managers' dialogs with Qt: the theme's boxes, Qt file dialogs,
/// and the new and rename dialogs. Every box and dialog it opens hangs off a
/// hidden window of its own (or the given parent), so that `close_windows`, and
/// the destructor, close all of them without any answer reaching the caller.
class qt_document_manager_ui : public document_manager_ui {
public:
    /// Files larger than this are refused for upload.
    static constexpr std::int64_t max_upload_bytes = 32LL * 1024 * 1024;

    explicit qt_document_manager_ui(QWidget* parent);
    ~qt_document_manager_ui() override;
    qt_document_manager_ui(const qt_document_manager_ui&) = delete;
    qt_document_manager_ui& operator=(const qt_document_manager_ui&) = delete;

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
    void confirm_overwrite_changed_file(const std::wstring& path, std::function<void(bool)> callback) override;
    void show_save_error(const std::wstring& error) override;
    void confirm_save_all_on_exit(int count, std::function<void(close_action)> callback) override;
    void confirm_discard_unsaved(const std::wstring& name, const std::wstring& error,
                                 std::function<void(bool)> callback) override;
    void confirm_pending_edits(const std::wstring& name, std::function<void(pending_edits_action)> callback) override;

    /// Closes every box and dialog opened so far; none of them answers.
    void close_windows();

    /// A document name made a plain file name of the current folder: path
    /// separators become '_', line breaks and tabs a space, other control characters
    /// and bidirectional formatting characters are dropped, and surrounding
    /// spaces trimmed. An empty result, "." and ".." become "Untitled".
    static QString plain_file_name(const QString& name);
    /// The name offered for saving: `plain_file_name` of `name`, with ".txt"
    /// appended when it has no extension (a dot that is not its first
    /// character), cut to the 255 bytes a file name may have.
    static QString suggested_file_name(const std::wstring& name);
    /// Reads a file for upload: a regular file of at most `max_upload_bytes`.
    /// False with a message for the user otherwise.
    static bool read_upload_file(const QString& path, std::vector<std::byte>& content, QString& error);

    /// The parent of the boxes and dialogs opened now.
    [[nodiscard]] QWidget* dialog_parent() const;

private:
    QPointer<QWidget> parent_;
    std::unique_ptr<QWidget> anchor_;
};

} // namespace penwise::ui
