#pragma once

#include "penwise/core/event_queue.hpp"
#include "penwise/core/settings_storage.hpp"
#include "penwise/documents/document_manager.hpp"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace penwise {

/// The document manager of the desktop program: the open documents (owned, in
/// opening order), the selection among them, untitled names, recent files, and
/// the save and close flows.
///
/// Flows never hang on a document that goes away: every flow waiting for a
/// document (its running autosave, or a save it started) is registered with the
/// document's record, and removing the document runs each waiter once. A
/// document removed while it announces the end of its autosave is destroyed on
/// the next turn of the event queue, so that it never dies inside one of its
/// own notifications; any other removal destroys it at once.
class multi_document_manager : public document_manager {
public:
    using document_factory = std::function<std::unique_ptr<penwise::document>(const std::wstring&)>;
    using document_maker = std::function<std::unique_ptr<penwise::document>()>;
    using cloud_document_factory = std::function<std::unique_ptr<penwise::document>(cloud_document_list_item*)>;
    using document_list = std::shared_ptr<std::vector<penwise::document*>>;

    boost::signals2::signal<void(penwise::document*)> document_added;   ///< before it is selected
    boost::signals2::signal<void(penwise::document*)> document_removed; ///< while it still exists
    boost::signals2::signal<void()> recent_files_changed;

    /// What the manager keeps per open document.
    struct document_info {
        boost::signals2::scoped_connection autosave_started_connection;
        boost::signals2::scoped_connection autosave_finished_connection;
        boost::signals2::scoped_connection loaded_connection; ///< recent file of a document still loading
        boost::signals2::scoped_connection load_failed_connection;
        bool autosave_running = false;
        bool load_failed = false; ///< a loadable document whose load failed: opening its cloud item again replaces it
        /// Run once, in order, when the running autosave finishes or the document is removed.
        std::vector<std::function<void()>> after_autosave;
        /// Saves in flight that flows wait for, by ticket; each holds what to do
        /// when the document is removed before the save reports.
        std::map<std::uint64_t, std::function<void()>> save_waiters;
        std::uint64_t serial = 0; ///< tells this opening apart from any later document at the same address
    };

    /// `settings` keeps the chat ids of local files, bounded to the recent files.
    multi_document_manager(cloud_document_list& list, async::event_queue& queue, document_manager_ui& ui,
                           settings_storage& settings, cloud_document_factory factory);
    ~multi_document_manager() override;

    [[nodiscard]] penwise::document* selected_document() const override { return selected; }
    [[nodiscard]] bool modified() const override;
    /// Selects the item's open document, or opens it through the factory. An
    /// open document of the item whose load failed is closed and the item opened
    /// anew, so that opening it again retries the load.
    void open_cloud_document(cloud_document_list_item* item) override;

    /// Adds a document named "Untitled-" and the next number.
    void new_document(const document_factory& factory);
    /// Adds the document the maker returns and selects it.
    void add_document(const document_maker& maker);
    /// The open document bound to that file (a loadable one once it has loaded), or null.
    [[nodiscard]] penwise::document* find_open_file_document(const std::filesystem::path& path) const;
    /// A cloud document, or a loadable one that has loaded a cloud document.
    [[nodiscard]] bool is_cloud_document(penwise::document* doc) const;
    /// Selects an open document, or nothing with null.
    void set_selected_document(penwise::document* doc);
    [[nodiscard]] const std::vector<std::unique_ptr<penwise::document>>& open_documents() const { return open; }

    // Recent files. The list is not stored here; on every change the recent
    // files' chat ids become the most recently used, so they are kept.

    /// Replaces the recent files, keeping the first ten.
    void set_recent_files(std::vector<std::filesystem::path> files);
    /// Moves or adds the path to the front, keeping ten.
    void record_recent_file(const std::filesystem::path& path);
    [[nodiscard]] const std::deque<std::filesystem::path>& recent_files() const { return recent; }

    /// Removes an open document at once, without a question and without saving.
    void do_remove_document(penwise::document* doc);

    // Saving and closing. Bool callbacks may be empty.

    /// Saves the document (Save As for one without a file); true when it was saved.
    void save(penwise::document* doc, std::function<void(bool)> callback);
    /// Saves a file document under a path the user picks; true when it was saved.
    void save_as(penwise::document* doc, std::function<void(bool)> callback);
    /// Before exit: asks about each document's assistant edits that await Accept
    /// or Reject, then asks once about modified files, saves, and saves every
    /// modified cloud document; a document whose edits were rejected stores the
    /// user's text. True when the caller may go on, and only then are the edits
    /// accepted or rejected as answered; false when the user cancelled at any
    /// question (or a file was not saved), and every edit stays pending. A
    /// document the assistant edits again after its answer is asked about
    /// again before the flow goes on; that answer applies to the edits that
    /// arrived since, and the earlier one to those it was given about. While an answer is held, the document's
    /// autosave waits. Every question is asked with its document selected.
    void save_all(std::function<void(bool)> callback);
    /// Closes one document. Assistant edits awaiting Accept or Reject are asked
    /// about first (accepted, rejected, or the close cancelled); then it asks
    /// about unsaved file changes, or saves a modified cloud document (when that
    /// save fails, the user is asked whether it closes without its changes),
    /// storing the text as the first answer keeps it. Edits the assistant makes
    /// after that answer are asked about before the document closes, and that
    /// answer applies to them alone. A document
    /// that stays open keeps its edits pending. With `force` nothing is asked or saved.
    void close_document(penwise::document* doc, bool force);
    /// `save_all`, then closes every document.
    void close_all(std::function<void(bool)> callback);
    /// Saves the listed documents one by one from `index`, stopping at the first
    /// that is not saved; documents closed meanwhile are passed over.
    void save_modified_sequential(document_list documents, std::size_t index, std::function<void(bool)> done);
    /// Saves the listed cloud documents one by one from `index`, waiting for
    /// running autosaves. After a failed save the user is asked whether to go on
    /// without its changes: Discard goes on, Cancel ends with false at once.
    void save_cloud_docs_sequential(document_list documents, std::size_t index, std::function<void(bool)> done);

private:
    /// A document whose assistant edits are asked about, and the answer.
    struct pending_choice {
        penwise::document* doc;
        std::uint64_t serial;
        pending_edits_action answer;
        std::uint64_t edits_seen; ///< the document's arrived edits when answered: the answer covers those
    };

    /// The answers of one flow, shared by its steps.
    using answer_list = std::shared_ptr<std::vector<pending_choice>>;
    using save_start = std::function<async::operation_handle(const penwise::document::save_callback&)>;

    document_info* record_of(penwise::document* doc);
    [[nodiscard]] bool is_open(penwise::document* doc, std::uint64_t serial);
    void on_autosave_started(penwise::document* doc);
    void on_autosave_finished(penwise::document* doc);
    /// Ends the status text of a save or autosave of `doc`: saved, or still with unsaved changes.
    void announce_save_end(penwise::document* doc, bool saved);
    void on_cloud_item_removed(cloud_document_list_item* item);
    void move_modified_forwarding();
    /// Starts a save of an open document and waits for its report without keeping
    /// its handle; `on_abandon` runs instead of `on_done` when the document is
    /// removed first.
    void track_save(penwise::document* doc, const save_start& start,
                    std::function<void(const async::async_result<bool>&)> on_done, std::function<void()> on_abandon);
    /// `on_done` with a save's report, its document selected first when it was not saved.
    void report_save(penwise::document* doc, const async::async_result<bool>& result,
                     const std::function<void(const async::async_result<bool>&)>& on_done);
    /// Asks about each open document with pending assistant edits that no
    /// answer in `answers` covers, one after another, holding each answer as it
    /// comes; true once none is left, false at the first Cancel. No text is touched.
    void ask_pending_edits_sequential(answer_list answers, std::function<void(bool)> done);
    /// Whether no pending assistant edit of the document lacks an answer in `answers` (which may be null).
    [[nodiscard]] bool answered(penwise::document* doc, const answer_list& answers);
    /// The first open document with pending assistant edits that `answers` does not cover, or null.
    [[nodiscard]] penwise::document* first_unanswered(const answer_list& answers);
    /// Puts the answer in force for the saves of the flow, beside the earlier
    /// ones about the same document, which keep the edits they cover: while
    /// `answers` lives, the document's autosave waits, and its saves store the
    /// user's text where an edit is rejected.
    void hold_answer(const answer_list& answers, const pending_choice& choice);
    /// Ends the answers' force; when the flow goes on, each edit is accepted or
    /// rejected as the answer that covers it says, else they stay pending.
    void release_answers(const std::vector<pending_choice>& answers, bool go_on);
    /// The questions and saves of `save_all` until every pending assistant edit
    /// has an answer that covers it; then `finish` with the outcome.
    void save_all_answered(const answer_list& answers, const std::function<void(bool)>& finish);
    /// `save_all` once every pending assistant edit has its answer.
    void save_all_settled(const std::function<void(bool)>& done);
    /// `close_document` once its pending edits, if any, have their answer in `answers`.
    void close_as_answered(penwise::document* doc, const answer_list& answers);
    /// Asks about the document's pending edits that `earlier` (which may be
    /// null) does not cover, then goes on closing with the answer added; a
    /// Cancel ends the close and leaves every edit pending.
    void ask_before_close(penwise::document* doc, const answer_list& earlier);
    void run_cloud_step(const document_list& cloud, bool announced, const std::function<void(bool)>& callback);
    /// `save` once it is settled that the document's file may be replaced.
    void save_confirmed(penwise::document* doc, std::function<void(bool)> callback);

    void on_recent_files_changed();

    async::event_queue& queue;
    settings_storage& settings;
    std::vector<std::unique_ptr<penwise::document>> open;
    penwise::document* selected = nullptr;
    boost::signals2::connection modified_forwarding;
    std::unordered_map<penwise::document*, document_info> records;
    std::int32_t untitled_counter = 0;
    std::deque<std::filesystem::path> recent;
    cloud_document_factory cloud_factory;
    std::unordered_map<cloud_document_list_item*, penwise::document*> open_cloud_documents;
    boost::signals2::scoped_connection item_removed_connection;
    std::vector<penwise::document*> announcing; ///< documents whose autosave notification is being handled
    std::vector<std::unique_ptr<penwise::document>> removed_documents; ///< destroyed on the next queue turn
    async::operation_handle burial;
    std::uint64_t next_serial = 0;
    std::uint64_t next_ticket = 0;
};

} // namespace penwise
