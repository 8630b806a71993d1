#pragma once

#include "penwise/core/event_queue.hpp"
#include "penwise/documents/ai_text_document.hpp"
#include "penwise/documents/document.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace penwise {

/// A local text file with its assistant. Saves its text as UTF-8, inside the
/// call and without ever destroying the old content on failure; only the report
/// is delivered later through the event queue. No autosave.
class file_ai_text_document : public virtual ai_text_document, public virtual file_document {
public:
    /// `path` is empty for a new, untitled document named `name`.
    file_ai_text_document(std::filesystem::path path, std::wstring name, async::event_queue& queue,
                          std::unique_ptr<text::text_document> text_model, std::unique_ptr<text::text_agent> agent,
                          history_type history);
    ~file_ai_text_document() override;

    /// `save_file` to the document's own path.
    async::operation_handle save(const save_callback& callback) override;
    /// Writes the text to `target`; on success the modified flag is cleared.
    /// Dropping the handle cancels only the report.
    async::operation_handle save_file(const std::filesystem::path& target, const save_callback& callback) override;

private:
    async::event_queue& queue;
};

} // namespace penwise
