#pragma once

#include "penwise/core/event_queue.hpp"
#include "penwise/documents/ai_text_document.hpp"
#include "penwise/documents/document.hpp"
#include "penwise/documents/file_io.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace penwise {

/// What a file held besides its text when it was read.
struct file_origin {
    bool byte_order_mark = false;    ///< written back in front of the text
    std::optional<file_stamp> stamp; ///< the file's state when last read or written here
};

/// A local text file with its assistant. Saves its text as UTF-8, inside the
/// call and without ever destroying the old content on failure; only the report
/// is delivered later through the event queue. No autosave.
class file_ai_text_document : public virtual ai_text_document, public virtual file_document {
public:
    /// `path` is empty for a new, untitled document named `name`; `origin` tells
    /// what the file held besides the text when it was read.
    file_ai_text_document(std::filesystem::path path, std::wstring name, async::event_queue& queue,
                          std::unique_ptr<text::text_document> text_model, std::unique_ptr<text::text_agent> agent,
                          history_type history, file_origin origin = {});
    ~file_ai_text_document() override;

    /// `save_file` to the document's own path, which replaces the file only
    /// while it is still as last read or written here (or accepted): else the
    /// result is the changed-on-disk error and `changed_on_disk` answers true.
    async::operation_handle save(const save_callback& callback) override;
    /// Writes the text to `target`, line by line, with the byte-order mark the
    /// file was read with; on success the modified flag is cleared and the state
    /// of the file as written remembered. Dropping the handle cancels only the report.
    async::operation_handle save_file(const std::filesystem::path& target, const save_callback& callback) override;
    /// The file's stamp (size, times, inode, device) differs from when it was
    /// last read or written here.
    [[nodiscard]] bool changed_on_disk() const override;
    void accept_change_on_disk() override;

private:
    async::operation_handle write(const std::filesystem::path& target, const std::optional<file_stamp>& expected,
                                  const save_callback& callback);

    async::event_queue& queue;
    file_origin origin;
};

} // namespace penwise
