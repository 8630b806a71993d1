/*
 * Saves a text document to a local file and notices when that file has changed since. Both public
 * saves go through write, which stores the text at once and then posts the report to the queue.
 * The remembered stamp ties the rest together: save passes it on as the expected state, write
 * renews it, and the change checks compare or replace it.
 */
#include "penwise/documents/file_ai_text_document.hpp"

#include "penwise/documents/text_file_codec.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_document.hpp"

namespace penwise {

file_ai_text_document::file_ai_text_document(std::filesystem::path path_, std::wstring name, async::event_queue& queue_,
                                             std::unique_ptr<text::text_document> text_model,
                                             std::unique_ptr<text::text_agent> agent, history_type history,
                                             file_origin origin_)
    : ai_text_document(std::move(text_model), std::move(agent), std::move(history)),
      file_document(std::move(path_), std::move(name)), queue(queue_), origin(std::move(origin_))
{
}

file_ai_text_document::~file_ai_text_document() = default;

async::operation_handle file_ai_text_document::save(const save_callback& callback)
{
    return write(path, path.empty() ? std::nullopt : origin.stamp, callback);
}

async::operation_handle file_ai_text_document::save_file(const std::filesystem::path& target,
                                                         const save_callback& callback)
{
    // No state is expected of the target, even when it is the document's own path, so the
    // comparison that save asks for is not requested here.
    return write(target, std::nullopt, callback);
}

async::operation_handle file_ai_text_document::write(const std::filesystem::path& target,
                                                     const std::optional<file_stamp>& expected,
                                                     const save_callback& callback)
{
    const text_to_store stored = text_for_save();
    // When there is a rejected text, its model is what goes to the file, not the live document's.
    const auto& model = stored.rejected ? stored.rejected->model : text_doc().model;
    // Still equal to a default stamp after a failure when the save reported no state of the file;
    // the remembered stamp then stays.
    file_stamp written;
    auto result = save_text_file(target, model_lines(model), origin.byte_order_mark, &written, expected);
    if (result.value) {
        note_stored(stored.rejected != nullptr, stored.state);
        // After storing a rejected text the live document's own text is still unsaved, so its
        // modified flag must stay.
        if (!stored.rejected) {
            text_doc().set_modified(false);
        }
        origin.stamp = written;
    } else if (target == path && written != file_stamp{}) {
        origin.stamp = written; // a failed rewrite in place changed the file itself: no other program did
    }
    // The closure owns copies of the callback and the result and does not capture the document, so
    // the report can run after the document is gone.
    return queue.post_action([callback, result = std::move(result)] {
        if (callback) {
            callback(result);
        }
    });
}

bool file_ai_text_document::changed_on_disk() const
{
    if (!origin.stamp || path.empty()) {
        return false;
    }
    const auto now = read_file_stamp(path);
    // When no stamp can be read now, the answer is false.
    return now && *now != *origin.stamp;
}

void file_ai_text_document::accept_change_on_disk()
{
    if (origin.stamp && !path.empty()) {
        // If the stamp can't be read, the remembered one becomes empty: changed_on_disk then
        // answers false and the next save expects no particular state.
        origin.stamp = read_file_stamp(path);
    }
}

} // namespace penwise
