#pragma once

#include "penwise/core/settings_storage.hpp"
#include "penwise/documents/file_ai_text_document.hpp"
#include "penwise/documents/loadable_ai_document.hpp"
#include "penwise/documents/text_file_read.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace penwise {

/// The loading placeholder of a local file, or of a new document without a
/// file. Reads a small file at once (only the delivery waits a turn), a large
/// one on a thread of its own, reporting `load_progressed` meanwhile; keeps the
/// file's cloud chat id in the settings under "file_documents/" + path + "/chat_id".
/// Only UTF-8 text is opened (NUL bytes included): a file with bytes that are
/// not UTF-8 is refused, so that saving never changes bytes the user did not edit.
class loadable_file_ai_text_document : public loadable_ai_document {
public:
    /// Shows the path's file name, or `name` when the path is empty.
    loadable_file_ai_text_document(std::filesystem::path path, std::wstring name, net::cloud_client& client,
                                   async::event_queue& queue, settings_storage& settings,
                                   std::optional<openai_config> openai);
    ~loadable_file_ai_text_document() override;

    /// Files of at least this many bytes are read and decoded on a thread of their own.
    static constexpr std::uintmax_t background_read_from = std::uintmax_t{4} << 20;
    /// How often the progress of such a read is looked at.
    static constexpr std::chrono::milliseconds reader_poll_interval{20};

protected:
    std::unique_ptr<ai_document> create_document(std::unique_ptr<text::text_document>&& text_model,
                                                 std::unique_ptr<text::text_agent>&& agent,
                                                 history_type history) override;
    /// Stores the id for the path (nothing for a document without one) and reports success.
    async::operation_handle update_chat_id(const std::wstring& chat_id,
                                           const std::function<void(const async::async_result<bool>&)>& done) override;
    void update_openai_chat_id(const std::string& conversation_id) override;

private:
    void start_document_load();
    /// Looks at the reading thread on a later turn: reports its progress, or takes its result.
    void watch_reader();

    async::event_queue& queue;
    settings_storage& settings;
    std::filesystem::path path;
    std::wstring given_name; ///< the name given at construction, for the finished document
    file_origin origin;      ///< what the file held besides its text, and its stamp when read
    std::unique_ptr<background_text_read> reader; ///< reading a large file, until it is done
    std::unique_ptr<memory_claim> read_claim;     ///< what the editor is still to take for the text read
    double reported_share = 0;
};

} // namespace penwise
