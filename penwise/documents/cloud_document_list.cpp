/*
 * Keeps a list of cloud documents, its cached copy and the store's answers in step. The
 * constructor fills the list from the cache and requests the store's list, which `on_list_loaded`
 * merges in by id. Create, update and delete touch the entries only once the store has answered
 * with a value, then emit the matching signal, rewrite the cache and call the caller back. Their
 * completions, like that of save, first check that the list still exists, and those given an item
 * look it up again, since it may have been removed while the request ran.
 */
#include "penwise/documents/cloud_document_list.hpp"

#include <algorithm>
#include <utility>

namespace penwise {

namespace {

const char* const cache_key = "document_list";

// Takes the record by value, so a caller can move in one it no longer needs or have a const one
// copied.
std::unique_ptr<cloud_document_list_item> make_item(document_storage_item record)
{
    return std::make_unique<cloud_document_list_item>(cloud_document_list_item{
        std::move(record.id), std::move(record.name), record.modification_time, std::move(record.chat_id)});
}

} // namespace

cloud_document_list::cloud_document_list(async::event_queue& queue_, settings_storage& settings_,
                                         std::unique_ptr<document_storage> cloud, std::unique_ptr<document_storage> local)
    : queue(queue_), settings(settings_), cloud_storage(std::move(cloud)), local_storage(std::move(local))
{
    // No signal is emitted for cached items, as nobody can be connected during construction.
    for (auto& record : settings.read(cache_key, std::vector<document_storage_item>{})) {
        entries.push_back(make_item(std::move(record)));
    }
    // The handle must be kept: dropping it cancels the request. While it is set, `loading()` is
    // true and `note_change` records ids.
    list_request = cloud_storage->get_list(
        [this](const async::async_result<std::vector<document_storage_item>>& result) { on_list_loaded(result); });
}

cloud_document_list::~cloud_document_list() = default;

void cloud_document_list::on_list_loaded(const async::async_result<std::vector<document_storage_item>>& result)
{
    // Cleared before any signal goes out, so slots see `loading()` as false. The recorded ids are
    // taken out on failure as well, as they concern this request only.
    list_request.reset();
    const std::vector<std::wstring> changed = std::exchange(changed_during_load, {});
    const auto changed_meanwhile = [&changed](const std::wstring& id) {
        return std::find(changed.begin(), changed.end(), id) != changed.end();
    };
    if (!result.value) {
        load_failed(result.error);
        return;
    }
    const auto& records = *result.value;
    // Suppose the cache gave A and B, D was created during loading, and the answer lists B and C.
    // A is removed here, B stays, D stays because its id was recorded, and the second loop adds C.
    for (auto it = entries.begin(); it != entries.end();) {
        const bool on_server = std::any_of(records.begin(), records.end(),
                                           [&](const document_storage_item& r) { return r.id == (*it)->id; }) ||
                               changed_meanwhile((*it)->id);
        if (on_server) {
            ++it;
            continue;
        }
        cloud_document_list_item* gone = it->get();
        // The signal comes first because slots receive a pointer to the item. The position is then
        // looked up afresh, so `it` need not have survived what the slots did.
        item_removed(gone);
        it = entries.erase(find(gone));
    }
    for (const auto& record : records) {
        // Such a record may be older than the local change: taking it could bring back a deleted
        // document or undo a rename.
        if (changed_meanwhile(record.id)) {
            continue;
        }
        auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e->id == record.id; });
        if (found == entries.end()) {
            entries.push_back(make_item(record));
            item_added(entries.back().get());
            continue;
        }
        cloud_document_list_item& item = **found;
        // Slots hear only of real differences. The item is overwritten in place rather than
        // replaced, so pointers to it stay valid.
        if (item.name != record.name || item.modification_time != record.modification_time ||
            item.chat_id != record.chat_id) {
            item = cloud_document_list_item{record.id, record.name, record.modification_time, record.chat_id};
            item_changed(&item);
        }
    }
    write_cache();
}

std::vector<std::unique_ptr<cloud_document_list_item>>::iterator
cloud_document_list::find(const cloud_document_list_item* item)
{
    // Compares addresses without reading through `item`, which lets completions ask about an item
    // that may have been destroyed meanwhile.
    return std::find_if(entries.begin(), entries.end(), [item](const auto& e) { return e.get() == item; });
}

void cloud_document_list::write_cache()
{
    // The cache is rewritten whole, in the order of the entries, which is the order the next start
    // shows.
    std::vector<document_storage_item> records;
    records.reserve(entries.size());
    for (const auto& e : entries) {
        records.push_back(document_storage_item{e->id, e->name, e->modification_time, e->chat_id});
    }
    settings.write(cache_key, records);
}

void cloud_document_list::note_change(const std::wstring& id)
{
    // Without a list request under way there is no older answer to guard against. An id recorded
    // twice does no harm, as the ids are only searched.
    if (list_request) {
        changed_during_load.push_back(id);
    }
}

async::operation_handle cloud_document_list::create(std::wstring name, const std::vector<std::byte>& content,
                                                    const callback<cloud_document_list_item*>& done)
{
    std::weak_ptr<char> watch = alive;
    return cloud_storage->create(std::move(name), content,
                                 [this, watch, done](const async::async_result<document_storage_item>& result) {
                                     using out = async::async_result<cloud_document_list_item*>;
                                     // With the list gone, `this` must not be touched, and `done`
                                     // is not called either.
                                     if (watch.expired()) {
                                         return;
                                     }
                                     if (!result.value) {
                                         done(out::failure(result.error));
                                         return;
                                     }
                                     // The id is known only now, from the store's answer.
                                     // Recording it keeps a list answer still to come from
                                     // dropping the new entry.
                                     note_change(result.value->id);
                                     entries.push_back(make_item(*result.value));
                                     cloud_document_list_item* item = entries.back().get();
                                     item_added(item);
                                     write_cache();
                                     done(out::success(item));
                                 });
}

async::operation_handle cloud_document_list::save(const cloud_document_list_item* item,
                                                  const std::vector<std::byte>& content, const callback<bool>& done)
{
    std::weak_ptr<char> watch = alive;
    // The id and name are read now, while the item exists; the completion uses `item` only as an
    // address to look up.
    return cloud_storage->save(item->id, item->name, content,
                               [this, watch, item, done](const async::async_result<bool>& result) {
                                   if (watch.expired()) {
                                       return;
                                   }
                                   if (result.value) {
                                       if (auto found = find(item); found != entries.end()) {
                                           item_changed(found->get());
                                       }
                                   }
                                   done(result);
                               });
}

async::operation_handle cloud_document_list::delete_document(const cloud_document_list_item* item,
                                                             const callback<bool>& done)
{
    std::weak_ptr<char> watch = alive;
    // The id is copied into the completion because the item may be gone by then.
    return cloud_storage->delete_document(item->id, [this, watch, item, id = item->id,
                                                     done](const async::async_result<bool>& result) {
        if (watch.expired()) {
            return;
        }
        if (result.value) {
            // Recorded even if the entry has already left the list, since a list answer still
            // under way could otherwise add the document again.
            note_change(id);
            if (auto found = find(item); found != entries.end()) {
                item_removed(found->get());
                // Looked up a second time because slots of `item_removed` may have changed
                // `entries` and made `found` invalid.
                entries.erase(find(item));
                write_cache();
            }
        }
        done(result);
    });
}

async::operation_handle cloud_document_list::update(const cloud_document_list_item* item, std::wstring name,
                                                    std::string chat_id, const callback<bool>& done)
{
    // The old modification time is carried over. The completion captures this same record, so the
    // entry ends up with exactly the values that were sent.
    document_storage_item record{item->id, std::move(name), item->modification_time, std::move(chat_id)};
    std::weak_ptr<char> watch = alive;
    return cloud_storage->update(record, [this, watch, item, record, done](const async::async_result<bool>& result) {
        if (watch.expired()) {
            return;
        }
        if (result.value) {
            note_change(record.id);
            if (auto found = find(item); found != entries.end()) {
                **found = cloud_document_list_item{record.id, record.name, record.modification_time, record.chat_id};
                item_changed(found->get());
                write_cache();
            }
        }
        done(result);
    });
}

async::operation_handle cloud_document_list::load(const cloud_document_list_item* item,
                                                  const callback<std::vector<std::byte>>& done)
{
    // Passes `done` straight on: loading content changes neither the entries nor the cache, so no
    // check of `alive` is needed.
    return cloud_storage->load(item->id, done);
}

} // namespace penwise

