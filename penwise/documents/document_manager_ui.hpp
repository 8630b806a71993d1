#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace penwise {

class document_manager;
class cloud_document_list;
struct cloud_document_list_item;

/// The answer to a close or exit question.
enum class close_action { save = 0, discard = 1, cancel = 2 };

/// The answer to the question about a document's assistant edits that await
/// Accept or Reject: accept them all, reject them all, or stop the flow.
enum class pending_edits_action { accept_all = 0, reject_all = 1, cancel = 2 };

/// The dialogs the document managers need; implemented by the views. Only
/// `pick_save_as_path` blocks; questions answer through their callback when closed.
class document_manager_ui {
public:
    virtual ~document_manager_ui() = default;

    /// Error box: "Can't create document: %1".
    virtual void show_create_document_error(const std::wstring& error) = 0;
    /// Error box: "Can't open document: %1". Used only by the implementation
    /// itself, for a picked upload it cannot read.
    virtual void show_open_file_error(const std::wstring& error) = 0;
    /// Error box: "Can't load document: %1".
    virtual void show_load_document_error(const std::wstring& error) = 0;
    /// "Remove document" question; true for Yes, false for every other way of closing.
    virtual void confirm_remove_document(const std::wstring& name, std::function<void(bool)> callback) = 0;
    /// Non-blocking dialog for a new cloud document's name; it calls
    /// `create_new_cloud_document` of the manager and disposes of itself.
    virtual void show_cloud_document_new_dialog(document_manager& manager) = 0;
    /// Non-blocking rename dialog of the item; renames through the list's `update`.
    virtual void show_cloud_document_rename_dialog(cloud_document_list& list, const cloud_document_list_item* item) = 0;
    /// Lets the user pick a file; the callback gets its name and bytes, and is
    /// never called when the user cancels or the file cannot be read.
    virtual void select_upload_document(std::function<void(std::wstring, std::vector<std::byte>)> callback) = 0;
    /// Lets the user store the content as a local file, written as a save writes
    /// one; reports nothing back (a failure is shown by the implementation).
    virtual void save_document_content(const std::wstring& name, const std::vector<std::byte>& content) = 0;
    /// "Unsaved changes" question for one document: save, discard or cancel.
    virtual void confirm_close_document(const std::wstring& name, std::function<void(close_action)> callback) = 0;
    /// Modal "Save file as" dialog; calls back before returning, with an empty
    /// path when the user cancelled.
    virtual void pick_save_as_path(const std::wstring& name, std::function<void(std::filesystem::path)> callback) = 0;
    /// Question before a save replaces a file that another program changed since
    /// it was read or written: "%1 has been changed on disk by another program.
    /// Overwrite it?" with the file's path; true for Overwrite, false for Cancel
    /// and every other way of closing.
    virtual void confirm_overwrite_changed_file(const std::wstring& path, std::function<void(bool)> callback) = 0;
    /// Error box: "Can't save document: %1".
    virtual void show_save_error(const std::wstring& error) = 0;
    /// "Unsaved changes" question for `count` modified file documents before exit.
    virtual void confirm_save_all_on_exit(int count, std::function<void(close_action)> callback) = 0;
    /// After a save failed in a close, exit or sign-out flow: the error box of
    /// `show_save_error` with `error` (none when it is empty), then, once that box
    /// is closed, the question titled "Unsaved changes" with "\"%1\" could not be
    /// saved. Do you want to close it without saving?" (the name), buttons Discard
    /// and Cancel, Cancel preselected; true for Discard, false for Cancel and every
    /// other way of closing.
    virtual void confirm_discard_unsaved(const std::wstring& name, const std::wstring& error,
                                         std::function<void(bool)> callback) = 0;
    /// Question before a document whose assistant edits await Accept or Reject is
    /// closed, asked before any save question: title "Pending assistant edits",
    /// text "\"%1\" has assistant edits you have not accepted or rejected yet.
    /// Accept All keeps the assistant's text; Reject All restores yours." (the
    /// name), buttons Accept All, Reject All and Cancel, Cancel preselected;
    /// `cancel` for Cancel and every other way of closing.
    virtual void confirm_pending_edits(const std::wstring& name,
                                       std::function<void(pending_edits_action)> callback) = 0;
};

} // namespace penwise
