/*
 * Opens a local file, or an empty text when there is no path, and builds the finished file
 * document from it. A small file is read inside the constructor and its result posted; a large one
 * is read by a background reader that watch_reader polls from the event queue. Both ways fill
 * origin and read_claim and end in on_document_loaded, with exceptions turned into a failed
 * result.
 */
#include "penwise/documents/loadable_file_ai_text_document.hpp"

#include "penwise/core/path_text.hpp"
#include "penwise/core/string_converter.hpp"
#include "penwise/documents/file_ai_text_document.hpp"
#include "penwise/documents/file_chat_ids.hpp"
#include "penwise/documents/file_io.hpp"
#include "penwise/documents/text_file_read.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_document.hpp"

#include <exception>
#include <memory>
#include <optional>

namespace penwise {

namespace {

// With the path /a/notes.txt and the name Untitled-1 this gives notes.txt; with an empty path it
// gives Untitled-1.
std::wstring display_name(const std::filesystem::path& path, const std::wstring& name)
{
    return path.empty() ? name : path_to_text(path.filename());
}

std::string stored_chat_id(const std::filesystem::path& path, const settings_storage& settings)
{
    return read_file_chat_id(settings, path);
}

} // namespace

// The base is initialized before the members, so path_ and name_ are still intact when
// display_name and stored_chat_id read them; the moves come after.
loadable_file_ai_text_document::loadable_file_ai_text_document(std::filesystem::path path_, std::wstring name_,
                                                               net::cloud_client& client, async::event_queue& queue_,
                                                               settings_storage& settings_,
                                                               std::optional<openai_config> openai)
    : loadable_ai_document(display_name(path_, name_), client, queue_, stored_chat_id(path_, settings_), "",
                           std::move(openai)),
      queue(queue_), settings(settings_), path(std::move(path_)), given_name(std::move(name_))
{
    start_document_load();
}

loadable_file_ai_text_document::~loadable_file_ai_text_document() = default;

void loadable_file_ai_text_document::start_document_load()
{
    using result_type = async::async_result<std::unique_ptr<text::text_document>>;
    if (!path.empty()) {
        const std::optional<file_stamp> stamp = read_file_stamp(path);
        // The limit is 4 << 20 = 4194304 bytes: a file of exactly that size goes to the thread,
        // one byte less is read below. Without a stamp the file is also read below, where a
        // failure becomes a message.
        if (stamp && stamp->size >= background_read_from) {
            try {
                reader = std::make_unique<background_text_read>(path);
            } catch (...) {
                // Without a thread of its own the file is read at once.
            }
            if (reader) {
                watch_reader();
                return;
            }
        }
    }
    auto loaded = std::make_shared<result_type>();
    try {
        if (path.empty()) {
            loaded->value = std::make_unique<text::text_document>();
        } else {
            loaded_text_file text = read_text_file(path);
            origin = text.origin;
            loaded->value = std::move(text.model);
            read_claim = std::move(text.claim);
        }
    } catch (...) {
        *loaded = result_type::failure(text_read_failure(path, std::current_exception()));
    }
    // Posted although the text is already here: this runs inside the constructor, and listeners
    // can connect only once that has returned. The shared_ptr keeps the action copyable although
    // the result owns a unique_ptr.
    pending_operation =
        queue.post_action([this, loaded] { on_document_loaded(std::move(*loaded), std::move(read_claim)); });
}

void loadable_file_ai_text_document::watch_reader()
{
    // Each action looks once and either queues the next look or takes the result, so the event
    // queue is not blocked by the read.
    pending_operation = queue.post_action_delayed(reader_poll_interval, [this] {
        if (!reader->finished()) {
            // Only a rise is reported: after 0.4, another 0.4 stays silent and 0.5 is emitted.
            if (const double share = reader->progress(); share > reported_share) {
                reported_share = share;
                load_progressed(share);
            }
            watch_reader();
            return;
        }
        using result_type = async::async_result<std::unique_ptr<text::text_document>>;
        result_type result;
        // What take throws becomes the failure message, so it does not escape into the event
        // queue.
        try {
            loaded_text_file text = reader->take();
            origin = text.origin;
            result = result_type::success(std::move(text.model));
            read_claim = std::move(text.claim);
        } catch (...) {
            result = result_type::failure(text_read_failure(path, std::current_exception()));
        }
        reader.reset();
        on_document_loaded(std::move(result), std::move(read_claim));
    });
}

std::unique_ptr<ai_document> loadable_file_ai_text_document::create_document(
    std::unique_ptr<text::text_document>&& text_model, std::unique_ptr<text::text_agent>&& agent, history_type history)
{
    // For a new document no file was read, so origin still has its default value here.
    return std::make_unique<file_ai_text_document>(path, given_name, queue, std::move(text_model), std::move(agent),
                                                   std::move(history), origin);
}

async::operation_handle loadable_file_ai_text_document::update_chat_id(
    const std::wstring& chat_id, const std::function<void(const async::async_result<bool>&)>& done)
{
    // The id is stored before this returns; only the report waits for a later turn.
    if (!path.empty()) {
        store_file_chat_id(settings, path, string_to_utf8(chat_id));
    }
    return queue.post_action([done] {
        if (done) {
            done(async::async_result<bool>::success(true));
        }
    });
}

// Keeps nothing: unlike the id given to update_chat_id, this one is not written to the settings.
void loadable_file_ai_text_document::update_openai_chat_id(const std::string& /*conversation_id*/) {}

} // namespace penwise
