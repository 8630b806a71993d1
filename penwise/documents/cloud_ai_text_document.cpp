#include "penwise/documents/cloud_ai_text_document.hpp"

#include "penwise/core/string_converter.hpp"
#include "penwise/documents/cloud_document_list.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_document.hpp"

namespace penwise {

cloud_ai_text_document::cloud_ai_text_document(cloud_document_list& list_, cloud_document_list_item* item_,
                                               async::event_queue& queue_,
                                               std::unique_ptr<text::text_document> text_model,
                                               std::unique_ptr<text::text_agent> agent, history_type history)
    : ai_text_document(std::move(text_model), std::move(agent), std::move(history)), cloud_document(list_, item_),
      queue(queue_)
{
    auto& model = text_doc().model;
    insert_connection = model.after_insert.connect([this](const tmvc::range&) { on_text_modified(); });
    erase_connection = model.after_erase.connect([this](const tmvc::range&) { on_text_modified(); });
    replace_connection = model.after_replace.connect([this](const tmvc::range&) { on_text_modified(); });
}

cloud_ai_text_document::~cloud_ai_text_document()
{
    insert_connection.disconnect();
    erase_connection.disconnect();
    replace_connection.disconnect();
    autosave_timer.reset();
    // Saves not yet started never report (their records are detached with
    // `saves`); a save under way completes and reports, and its completion
    // sees this document gone.
    if (auto* operation = running_save.detach()) {
        operation->release_operation();
    }
}

void cloud_ai_text_document::on_text_modified()
{
    ++revision;
    autosave_timer = queue.post_action_delayed(autosave_delay, [this] { on_autosave_timer(); });
}

void cloud_ai_text_document::on_autosave_timer()
{
    if (answer_held()) {
        // A flow holds the user's answer about the pending edits: what to store
        // is not settled until it goes on or stops, so the countdown starts again.
        autosave_timer = queue.post_action_delayed(autosave_delay, [this] { on_autosave_timer(); });
        return;
    }
    autosave_started();
    std::weak_ptr<char> watch = alive;
    auto handle = save([this, watch](const async::async_result<bool>&) {
        if (!watch.expired()) {
            autosave_finished();
        }
    });
    if (auto* operation = handle.detach()) {
        operation->release_operation();
    }
}

async::operation_handle cloud_ai_text_document::save(const save_callback& callback)
{
    auto [operation, handle] = pending_operation<bool>::start(saves, callback);
    waiting_saves.push_back(operation);
    if (!save_running) {
        start_next_save();
    }
    return std::move(handle);
}

void cloud_ai_text_document::start_next_save()
{
    while (!waiting_saves.empty() && waiting_saves.front()->cancelled()) {
        pending_operation<bool>* dropped = waiting_saves.front();
        waiting_saves.pop_front();
        dropped->complete(async::async_result<bool>::failure(L"cancelled"));
    }
    if (waiting_saves.empty()) {
        save_running = false;
        return;
    }
    pending_operation<bool>* operation = waiting_saves.front();
    waiting_saves.pop_front();
    save_running = true;
    // The running save reports even after this document has gone: its record
    // moves to a set of its own that lives as long as the completion below.
    auto running_set = std::make_shared<async::operation_set>();
    running_set->add(operation);

    const std::uint64_t saved_revision = revision;
    const bool was_modified = is_modified();
    text_to_store stored = text_for_save();
    const bool rejected = stored.rejected != nullptr;
    std::weak_ptr<char> watch = alive;
    auto finish = [this, watch, operation, running_set, saved_revision, was_modified, rejected,
                   state = stored.state](const async::async_result<bool>& result) {
        if (!watch.expired()) {
            running_save = {};
            if (result.value && *result.value) {
                note_stored(rejected, state);
                if (!rejected && saved_revision == revision) {
                    text_doc().set_modified(false);
                    autosave_timer = {}; // the text it would store is stored
                }
            } else {
                // A timeout leaves open whether the service took the text.
                note_store_failed(rejected, state, was_modified);
            }
            save_running = false;
            start_next_save();
        }
        operation->complete(result);
    };
    if (item == nullptr) {
        // The list has dropped the entry: the document no longer exists on the service.
        running_save = queue.post_action([finish] { finish(async::async_result<bool>::failure(L"Document not found")); });
        return;
    }
    const std::string text = string_to_utf8((rejected ? *stored.rejected : text_doc()).plain_text());
    stored.rejected.reset();
    const auto* first = reinterpret_cast<const std::byte*>(text.data());
    const std::vector<std::byte> content(first, first + text.size());
    running_save = list.save(item, content, finish);
}

} // namespace penwise
