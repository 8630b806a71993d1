/*
 * Answers for a document before it exists and passes calls on once it does. Until
 * set_loaded_document runs, name, is_modified and save give placeholder answers; afterwards they
 * delegate, and the document's signals are repeated as this object's own.
 */
#include "penwise/documents/loadable_document.hpp"

namespace penwise {

loadable_document::loadable_document(const std::wstring& name, async::event_queue& queue_)
    : queue(queue_), initial_name(name),
      load_failed_watch(load_failed.connect([this](const std::wstring&) { load_failed_flag = true; }))
{
}

loadable_document::~loadable_document() = default;

std::wstring loadable_document::name() const { return loaded_document ? loaded_document->name() : initial_name; }

bool loadable_document::is_modified() const { return loaded_document && loaded_document->is_modified(); }

async::operation_handle loadable_document::save(const save_callback& callback)
{
    if (loaded_document) {
        return loaded_document->save(callback);
    }
    // Nothing is stored: the report says so, without an error.
    return queue.post_action([callback] {
        if (callback) {
            callback(async::async_result<bool>::success(false));
        }
    });
}

void loadable_document::set_loaded_document(std::unique_ptr<penwise::document>&& attached)
{
    // The new document, which must not be null, is in place before the old one is destroyed, so a
    // call arriving meanwhile reaches the new one.
    auto previous = std::exchange(loaded_document, std::move(attached));
    previous.reset();
    penwise::document& doc = *loaded_document;
    autosave_started_relay = doc.autosave_started.connect([this] { autosave_started(); });
    autosave_finished_relay = doc.autosave_finished.connect([this] { autosave_finished(); });
    modified_changed_relay = doc.modified_changed.connect([this](bool modified) { modified_changed(modified); });
    name_changed_relay = doc.name_changed.connect([this](const std::wstring& name) { name_changed(name); });
    // A change made before the relay was connected reached no listener here, so it is announced
    // now.
    if (doc.is_modified()) {
        modified_changed(true);
    }
    name_changed(doc.name());
    // Comes last, so slots of loaded find the relays working and the name already announced.
    loaded(&doc);
}

} // namespace penwise
