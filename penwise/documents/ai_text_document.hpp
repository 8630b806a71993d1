#pragma once

#include "penwise/documents/ai_document.hpp"
#include "penwise/documents/document.hpp"

#include <boost/signals2/connection.hpp>

#include <memory>
#include <vector>

namespace penwise::text {
class text_document;
class text_agent;
} // namespace penwise::text

namespace penwise {

/// A text document with its text model, the assistant working on that model,
/// and the chat history it was opened with. Reports the model's modified flag
/// as its own. The file and cloud kinds add the name and the save.
class ai_text_document : public virtual text_document, public virtual ai_document {
public:
    using history_type = std::vector<net::cloud_client::chat_message>;

    /// Replays the history into the assistant's chat log; `agent` must work on `text_model`.
    ai_text_document(std::unique_ptr<text::text_document> text_model, std::unique_ptr<text::text_agent> agent,
                     history_type history);
    ~ai_text_document() override;

    [[nodiscard]] bool is_modified() const override;
    text::text_agent& chat() override;
    [[nodiscard]] const history_type& messages() const override;

    text::text_document& text_doc();
    [[nodiscard]] const text::text_document& text_doc() const;
    text::text_agent& text_agent();

    /// Whether edits of the assistant in the text await Accept or Reject.
    [[nodiscard]] bool has_pending_edits() const;
    /// Accepts every pending edit: the text stays as it is.
    void accept_pending_edits();
    /// Rejects every pending edit, the most recent first, so that each one's old
    /// text comes back; as a single Reject, the restoring is not recorded for
    /// undo and leaves the document modified.
    void reject_pending_edits();

    /// Drops the assistant and its history for new ones (a new chat); the text,
    /// its undo history and its modified flag are untouched.
    void replace_agent(std::unique_ptr<text::text_agent> new_agent, history_type new_history);

private:
    std::unique_ptr<text::text_document> text_model;
    std::unique_ptr<text::text_agent> agent;
    history_type history;
    boost::signals2::connection modified_connection;
};

} // namespace penwise
