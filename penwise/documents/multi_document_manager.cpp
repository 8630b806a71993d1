/*
 * Keeps the open documents, the selection among them and the recent files, and ties cloud entries
 * to their open documents. A document enters through add_document, which creates its record and
 * connects its signals, and leaves through do_remove_document, which drops the record, the entry
 * mapping and the place in the list. Other code here holds plain pointers and asks record_of
 * whether they are still open. The record also carries the autosave state, which lets the removal
 * of a cloud entry wait until a running autosave has finished.
 */
#include "penwise/documents/multi_document_manager.hpp"

#include "penwise/documents/file_chat_ids.hpp"
#include "penwise/documents/loadable_document.hpp"

#include <algorithm>

namespace penwise {

namespace {

constexpr std::size_t max_recent_files = 10;

} // namespace

multi_document_manager::multi_document_manager(cloud_document_list& list, async::event_queue& queue_,
                                               document_manager_ui& ui_, settings_storage& settings_,
                                               cloud_document_factory factory)
    : document_manager(list, ui_), queue(queue_), settings(settings_), cloud_factory(std::move(factory))
{
    // Connected after the base's own slot, so the cloud selection has already moved.
    item_removed_connection =
        cloud_list.item_removed.connect([this](cloud_document_list_item* item) { on_cloud_item_removed(item); });
}

multi_document_manager::~multi_document_manager()
{
    // The order matters: the list's connection goes first, then the records, whose scoped
    // connections cut the document slots, and the documents last, so a signal sent by a dying
    // document no longer reaches the manager. Waiters are dropped with their records and not run.
    item_removed_connection.disconnect();
    open_cloud_documents.clear();
    cloud_factory = nullptr;
    recent.clear();
    modified_forwarding.disconnect();
    records.clear();
    burial.reset();
    removed_documents.clear();
    selected = nullptr;
    // Resetting one by one destroys the documents in opening order, which clear() alone does not
    // promise.
    for (auto& doc : open) {
        doc.reset();
    }
    open.clear();
}

bool multi_document_manager::modified() const { return selected != nullptr && selected->is_modified(); }

multi_document_manager::document_info* multi_document_manager::record_of(penwise::document* doc)
{
    auto found = records.find(doc);
    return found == records.end() ? nullptr : &found->second;
}

// An address can be used again after a removal: if a document with serial 3 is closed and serial 4
// lands at the same address, asking for serial 3 gives false.
bool multi_document_manager::is_open(penwise::document* doc, std::uint64_t serial)
{
    const document_info* record = record_of(doc);
    return record != nullptr && record->serial == serial;
}

void multi_document_manager::new_document(const document_factory& factory)
{
    // Numbers are not given out twice: the first document is Untitled-1, and after Untitled-2 is
    // closed the next is still Untitled-3.
    ++untitled_counter;
    const std::wstring name = L"Untitled-" + std::to_wstring(untitled_counter);
    // Capturing by reference is enough, since add_document calls the maker before it returns and
    // does not keep it.
    add_document([&factory, &name] { return factory(name); });
}

void multi_document_manager::add_document(const document_maker& maker)
{
    // The maker must not return null, as the document is used right away. If it throws, nothing
    // has been added yet.
    open.push_back(maker());
    penwise::document* doc = open.back().get();
    document_info& record = records[doc];
    record.serial = ++next_serial;
    record.autosave_started_connection = doc->autosave_started.connect([this, doc] { on_autosave_started(doc); });
    record.autosave_finished_connection = doc->autosave_finished.connect([this, doc] { on_autosave_finished(doc); });

    auto* loadable = dynamic_cast<loadable_document*>(doc);
    // A placeholder still loading has no path to record, so its file joins the recent files only
    // when loaded is emitted; a file that fails to load does not get there this way. A placeholder
    // that has already loaded takes the branch below.
    if (loadable != nullptr && loadable->document() == nullptr) {
        record.load_failed_connection = loadable->load_failed.connect([this, doc](const std::wstring&) {
            if (document_info* failed = record_of(doc)) {
                failed->load_failed = true;
            }
        });
        record.loaded_connection = loadable->loaded.connect([this](penwise::document* loaded) {
            if (auto* file = dynamic_cast<file_document*>(loaded); file != nullptr && !file->path.empty()) {
                record_recent_file(file->path);
            }
        });
    } else if (file_document* file = loaded_as<file_document>(doc); file != nullptr && !file->path.empty()) {
        record_recent_file(file->path);
    }

    // The record exists by now, as set_selected_document ignores a document without one. For the
    // same reason, a document that a document_added slot removes again is not selected.
    document_added(doc);
    set_selected_document(doc);
}

void multi_document_manager::open_cloud_document(cloud_document_list_item* item)
{
    if (!cloud_factory) {
        return;
    }
    if (auto found = open_cloud_documents.find(item); found != open_cloud_documents.end()) {
        const document_info* record = record_of(found->second);
        if (record == nullptr || !record->load_failed) {
            set_selected_document(found->second);
            return;
        }
        // A failed load is final for its document: a fresh one loads again.
        do_remove_document(found->second);
    }
    add_document([this, item] { return cloud_factory(item); });
    open_cloud_documents[item] = open.back().get();
}

penwise::document* multi_document_manager::find_open_file_document(const std::filesystem::path& path) const
{
    for (const auto& doc : open) {
        if (const file_document* file = loaded_as<file_document>(doc.get()); file != nullptr && file->path == path) {
            return doc.get();
        }
    }
    return nullptr;
}

bool multi_document_manager::is_cloud_document(penwise::document* doc) const
{
    return loaded_as<cloud_document>(doc) != nullptr;
}

// Passes on modified_changed of the selected document alone. Assigning a plain connection does not
// cut the old one, so without the disconnect a deselected document would still be heard.
void multi_document_manager::move_modified_forwarding()
{
    modified_forwarding.disconnect();
    if (selected != nullptr) {
        modified_forwarding = selected->modified_changed.connect([this](bool value) { modified_changed(value); });
    }
}

void multi_document_manager::set_selected_document(penwise::document* doc)
{
    // Selecting the current document again announces nothing. Null passes the check and clears the
    // selection.
    if (doc == selected || (doc != nullptr && record_of(doc) == nullptr)) {
        return;
    }
    // Runs while the old document is still selected; its counterpart below runs when the new one
    // is selected and its changes are forwarded.
    before_document_selected();
    selected = doc;
    move_modified_forwarding();
    after_document_selected();
}

void multi_document_manager::set_recent_files(std::vector<std::filesystem::path> files)
{
    if (files.size() > max_recent_files) {
        files.resize(max_recent_files);
    }
    recent.assign(std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
    on_recent_files_changed();
}

void multi_document_manager::record_recent_file(const std::filesystem::path& path)
{
    // Recording B in A, B, C gives B, A, C with no duplicate; a new D would give D, A, B, C, and
    // an eleventh path pushes out the last.
    if (auto found = std::find(recent.begin(), recent.end(), path); found != recent.end()) {
        recent.erase(found);
    }
    recent.push_front(path);
    while (recent.size() > max_recent_files) {
        recent.pop_back();
    }
    on_recent_files_changed();
}

void multi_document_manager::on_recent_files_changed()
{
    // The chat ids are settled before the signal, so its listeners find the settings matching the
    // list.
    keep_file_chat_ids(settings, {recent.begin(), recent.end()});
    recent_files_changed();
}

void multi_document_manager::on_autosave_started(penwise::document* doc)
{
    if (document_info* record = record_of(doc)) {
        record->autosave_running = true;
        operation_started(L"Autosaving " + doc->name() + L"...");
    }
}

void multi_document_manager::announce_save_end(penwise::document* doc, bool saved)
{
    operation_finished(L"Document " + doc->name() + (saved ? L" saved." : L" has unsaved changes."));
}

void multi_document_manager::on_autosave_finished(penwise::document* doc)
{
    document_info* record = record_of(doc);
    if (record == nullptr) {
        return;
    }
    record->autosave_running = false;
    // A failed autosave leaves the document modified, as do edits made while it ran.
    announce_save_end(doc, !doc->is_modified());
    // Taken out of the record first, because a waiter may remove the document and the record with
    // it; record must not be used after this point.
    auto waiters = std::exchange(record->after_autosave, {});
    // The document's autosave_finished signal is still being delivered. This mark makes
    // do_remove_document put off destroying the document when a waiter removes it.
    announcing.push_back(doc);
    for (auto& waiter : waiters) {
        waiter();
    }
    announcing.pop_back();
}

void multi_document_manager::on_cloud_item_removed(cloud_document_list_item* item)
{
    auto found = open_cloud_documents.find(item);
    if (found == open_cloud_documents.end()) {
        return;
    }
    penwise::document* doc = found->second;
    document_info* record = record_of(doc);
    if (record != nullptr && record->autosave_running) {
        // Should the document be removed another way first, that removal runs this waiter, which
        // then finds doc no longer open and does nothing.
        record->after_autosave.push_back([this, doc] { do_remove_document(doc); });
        return;
    }
    do_remove_document(doc);
}

void multi_document_manager::do_remove_document(penwise::document* doc)
{
    auto position = std::find_if(open.begin(), open.end(), [doc](const auto& d) { return d.get() == doc; });
    if (position == open.end()) {
        return;
    }
    // The map is keyed by entry, so the document has to be searched for. With the mapping gone,
    // opening the entry during the removal makes a new document and does not select this one.
    for (auto it = open_cloud_documents.begin(); it != open_cloud_documents.end(); ++it) {
        if (it->second == doc) {
            open_cloud_documents.erase(it);
            break;
        }
    }

    // The neighbour after the document is preferred, then the one before: of A, B, C, removing a
    // selected B selects C, and removing a selected C selects B. Removing a document that is not
    // selected keeps the selection.
    penwise::document* next = selected;
    if (doc == selected) {
        if (position + 1 != open.end()) {
            next = (position + 1)->get();
        } else if (position != open.begin()) {
            next = (position - 1)->get();
        } else {
            next = nullptr;
        }
        before_document_selected();
    }

    // Moved out before the record is erased, which would destroy them: first those waiting for the
    // autosave, then the abandon actions in ticket order. Erasing the record also disconnects the
    // document's slots.
    std::vector<std::function<void()>> waiters;
    if (auto found = records.find(doc); found != records.end()) {
        waiters = std::move(found->second.after_autosave);
        for (auto& [ticket, abandon] : found->second.save_waiters) {
            waiters.push_back(std::move(abandon));
        }
        records.erase(found);
    }

    document_removed(doc);

    // Searched again because slots of document_removed may have changed the list, which would
    // invalidate the earlier iterator.
    position = std::find_if(open.begin(), open.end(), [doc](const auto& d) { return d.get() == doc; });
    std::unique_ptr<penwise::document> owned = std::move(*position);
    open.erase(position);
    if (std::find(announcing.begin(), announcing.end(), doc) != announcing.end()) {
        removed_documents.push_back(std::move(owned));
        // One posted action serves every document set aside before it runs.
        if (!burial) {
            burial = queue.post_action([this] {
                // The list is emptied and the handle cleared before gone goes out of scope and
                // destroys the documents, so a removal that this sets off posts an action of its
                // own.
                auto gone = std::exchange(removed_documents, {});
                burial = {};
            });
        }
    }
    // Does nothing when the document was set aside above, as the pointer was moved from.
    owned.reset();

    selected = next;
    move_modified_forwarding();
    after_document_selected();

    // Run last, from a local list, because a waiter may itself open, select or remove documents
    // and needs the list and selection settled.
    for (auto& waiter : waiters) {
        waiter();
    }
}

} // namespace penwise
