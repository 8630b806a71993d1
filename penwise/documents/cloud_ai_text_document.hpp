#pragma once

#include "penwise/core/event_queue.hpp"
#include "penwise/documents/ai_text_document.hpp"
#include "penwise/documents/document.hpp"
#include "penwise/documents/pending_operation.hpp"

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>

namespace penwise {

/// A document of the cloud list with its assistant. Stores its text through the
/// list as UTF-8 and saves itself 10000 ms after the last change, unless a save
/// has stored that text by then. While a flow holds the user's answer about the
/// pending assistant edits, the countdown starts again instead of saving.
///
/// Saves run one after another: a save asked for while another is under way
/// waits for it and then stores the text of its own start, so an older text
/// never lands last. A save clears the modified flag only when the text did not
/// change while it ran; after a failed save (a timeout leaves open whether the
/// service took the text) no text counts as stored unless the one sent already
/// was. A save under way when the document is destroyed still
/// completes and reports to its caller, without touching the document.
class cloud_ai_text_document : public virtual ai_text_document, public virtual cloud_document {
public:
    static constexpr std::chrono::milliseconds autosave_delay{10000};

    cloud_ai_text_document(cloud_document_list& list, cloud_document_list_item* item, async::event_queue& queue,
                           std::unique_ptr<text::text_document> text_model, std::unique_ptr<text::text_agent> agent,
                           history_type history);
    ~cloud_ai_text_document() override;

    /// Stores the current text through the list. Dropping the handle cancels
    /// the report; a save that has started still stores the text.
    async::operation_handle save(const save_callback& callback) override;

private:
    void on_text_modified();
    void on_autosave_timer();
    void start_next_save();

    async::event_queue& queue;
    async::operation_handle autosave_timer;
    boost::signals2::scoped_connection insert_connection;
    boost::signals2::scoped_connection erase_connection;
    boost::signals2::scoped_connection replace_connection;
    std::uint64_t revision = 0; ///< counts the text's changes
    /// Saves not yet started, listed in `saves`; the running one is listed by its own set.
    std::deque<pending_operation<bool>*> waiting_saves;
    async::operation_set saves;
    bool save_running = false;
    async::operation_handle running_save;
    std::shared_ptr<char> alive = std::make_shared<char>();
};

} // namespace penwise
