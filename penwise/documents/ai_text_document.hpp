#pragma once

#include "penwise/documents/ai_document.hpp"
#include "penwise/documents/document.hpp"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace penwise::text {
class text_document;
class text_agent;
class text_modification;
class text_popup;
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

    /// An answer of the user about the pending edits: Accept All or Reject All
    /// of the edits that arrived after the previous answer's, up to the
    /// `edits_seen`-th. Edits that arrived after the last answer follow it.
    struct edits_answer {
        std::uint64_t edits_seen = 0;
        bool reject = false;
    };

    /// How many edits of the assistant have arrived in the text so far. An
    /// answer given about the pending edits covers them while this stays the same.
    [[nodiscard]] std::uint64_t edits_arrived() const { return arrived_edits; }

    /// While `flow` lives, the user's answers about the pending edits (ordered
    /// by `edits_seen`) are held by a flow that has not gone on yet: the
    /// autosave waits, and a save stores the text as it will be once each
    /// pending edit is accepted or rejected as its answer says. The text shown,
    /// its pending edits and its history stay as they are; after a save that
    /// rejected some edit the document reads as modified, as the text shown is
    /// not what is stored. An empty pointer ends it.
    void hold_answers(std::weak_ptr<const void> flow, std::vector<edits_answer> answers);
    /// Whether a flow holds answers about the pending edits.
    [[nodiscard]] bool answer_held() const { return !holding_flow.expired(); }
    /// Accepts or rejects each pending edit as the held answer that covers it
    /// says (accepts every one without answers), the most recent first, so that
    /// each rejected one's old text comes back. As a single Reject, the
    /// restoring is not recorded for undo and leaves the document modified,
    /// unless the text it gives is what a save stored last under these answers.
    void settle_pending_edits();
    /// Whether a save would store something not stored yet: the modified flag,
    /// or, while saves store the text with pending edits rejected, whether
    /// that text has changed since a save stored it.
    [[nodiscard]] bool has_changes_to_store() const;

    /// Drops the assistant and its history for new ones (a new chat); the text,
    /// its undo history and its modified flag are untouched.
    void replace_agent(std::unique_ptr<text::text_agent> new_agent, history_type new_history);

protected:
    /// What a save starting now stores.
    struct text_to_store {
        /// A copy of the text with the pending edits settled as the held
        /// answers say, when that rejects any; null for the text shown.
        std::unique_ptr<text::text_document> rejected;
        std::uint64_t state = 0; ///< the text and its edits as they are now
    };
    [[nodiscard]] text_to_store text_for_save() const;
    /// After a save of what `text_for_save` gave in `stored_state` succeeded:
    /// `rejected` when that was the copy. A save of the text shown clears the
    /// modified flag itself, as far as the text did not change meanwhile.
    void note_stored(bool rejected, std::uint64_t stored_state);
    /// After a save of what `text_for_save` gave failed: the store may hold that
    /// text or the one before (a timeout leaves it open), so unless both are the
    /// same, no text counts as stored any more and the document reads as modified.
    void note_store_failed(bool rejected, std::uint64_t stored_state, bool was_modified);

private:
    /// No state of the text counts as stored: it reads as modified until a save
    /// stores it, whatever undo and redo bring back; its undo history stays usable.
    void forget_stored_text();
    /// Whether the held answer that covers the pending edit rejects it; false while none is held.
    [[nodiscard]] bool rejects(const text::text_modification& edit) const;
    /// Whether a flow holds answers that reject a pending edit: saves then
    /// store a copy with the edits settled.
    [[nodiscard]] bool storing_settled_copy() const;

    std::unique_ptr<text::text_document> text_model;
    std::unique_ptr<text::text_agent> agent;
    history_type history;
    boost::signals2::connection modified_connection;
    std::weak_ptr<const void> holding_flow;
    std::vector<edits_answer> held_answers; ///< by `edits_seen`
    std::uint64_t arrived_edits = 0;
    /// The arrival number (from 1) of each pending edit, by its popup.
    std::unordered_map<const text::text_popup*, std::uint64_t> arrival;
    /// Counts the changes of the text, of its popups and of the held answers.
    std::uint64_t state = 0;
    /// The `state` whose text with the pending edits settled as held a save stored last.
    std::optional<std::uint64_t> rejected_stored;
    std::vector<boost::signals2::scoped_connection> state_connections;
};

} // namespace penwise
