#pragma once

#include "penwise/core/async_operation.hpp"
#include "penwise/core/async_result.hpp"
#include "penwise/core/event_queue.hpp"
#include "penwise/core/settings_storage.hpp"
#include "penwise/documents/document_storage.hpp"

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace penwise {

/// One cloud document of the list. Owned by the list; a pointer stays valid
/// until `item_removed` has been emitted for it.
struct cloud_document_list_item {
    std::wstring id;
    std::wstring name;
    std::int64_t modification_time = 0;
    std::string chat_id; ///< UTF-8; empty when no chat is linked
};

/// The user's cloud documents: shown at once from the cache under
/// "document_list", reconciled by id with the store's list when that arrives,
/// and kept in step with every operation made through it.
class cloud_document_list {
public:
    template <class T>
    using callback = std::function<void(const async::async_result<T>&)>;

    boost::signals2::signal<void(cloud_document_list_item*)> item_added;
    boost::signals2::signal<void(cloud_document_list_item*)> item_removed; ///< emitted while the item still exists
    boost::signals2::signal<void(cloud_document_list_item*)> item_changed;
    boost::signals2::signal<void(const std::wstring&)> load_failed;

    /// Shows the cached items and asks the cloud store for its list.
    cloud_document_list(async::event_queue& queue, settings_storage& settings,
                        std::unique_ptr<document_storage> cloud_storage, std::unique_ptr<document_storage> local_storage);
    ~cloud_document_list();
    cloud_document_list(const cloud_document_list&) = delete;
    cloud_document_list& operator=(const cloud_document_list&) = delete;

    // Each operation returns the store's handle; dropping it cancels the request
    // and then neither the list nor the callback hears of it. Callbacks must not be empty.
    async::operation_handle create(std::wstring name, const std::vector<std::byte>& content,
                                   const callback<cloud_document_list_item*>& done);
    async::operation_handle save(const cloud_document_list_item* item, const std::vector<std::byte>& content,
                                 const callback<bool>& done);
    async::operation_handle delete_document(const cloud_document_list_item* item, const callback<bool>& done);
    async::operation_handle update(const cloud_document_list_item* item, std::wstring name, std::string chat_id,
                                   const callback<bool>& done);
    async::operation_handle load(const cloud_document_list_item* item, const callback<std::vector<std::byte>>& done);

    [[nodiscard]] const std::vector<std::unique_ptr<cloud_document_list_item>>& items() const { return entries; }
    /// Whether the store's list is still awaited.
    [[nodiscard]] bool loading() const { return static_cast<bool>(list_request); }

private:
    void on_list_loaded(const async::async_result<std::vector<document_storage_item>>& result);
    std::vector<std::unique_ptr<cloud_document_list_item>>::iterator find(const cloud_document_list_item* item);
    void write_cache();
    void note_change(const std::wstring& id);

    [[maybe_unused]] async::event_queue& queue; // kept from the constructor; the list posts nothing itself
    settings_storage& settings;
    std::unique_ptr<document_storage> cloud_storage;
    std::unique_ptr<document_storage> local_storage;
    async::operation_handle list_request;
    /// Ids created, renamed or deleted while `list_request` was in flight: its
    /// answer may predate those changes, so it neither adds, reverts nor drops them.
    std::vector<std::wstring> changed_during_load;
    std::vector<std::unique_ptr<cloud_document_list_item>> entries;
    std::shared_ptr<char> alive = std::make_shared<char>(); // destroyed first: late completions see it expired
};

} // namespace penwise
