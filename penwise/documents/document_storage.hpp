#pragma once

#include "penwise/core/async_operation.hpp"
#include "penwise/core/async_result.hpp"
#include "penwise/core/settings_storage.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace penwise {

/// One entry of a store's list.
struct document_storage_item {
    std::wstring id;                    ///< chosen by the store; compared exactly
    std::wstring name;                  ///< display name
    std::int64_t modification_time = 0; ///< carried unchanged; the stores put 0 into new items
    std::string chat_id;                ///< UTF-8 id of the linked assistant chat; empty when none
};

/// A store of named documents whose content is an opaque byte sequence.
/// Every completion runs later on the GUI thread, at most once, never inside
/// the call; dropping the returned handle first means it never runs. Failures
/// arrive as results without a value, never as exceptions.
class document_storage {
public:
    template <class T>
    using completion = std::function<void(const async::async_result<T>&)>;

    /// Replaces the content of the document `id`.
    virtual async::operation_handle save(const std::wstring& id, const std::wstring& name,
                                         const std::vector<std::byte>& content, const completion<bool>& done) = 0;
    virtual async::operation_handle delete_document(const std::wstring& id, const completion<bool>& done) = 0;
    virtual async::operation_handle load(const std::wstring& id, const completion<std::vector<std::byte>>& done) = 0;
    virtual async::operation_handle get_list(const completion<std::vector<document_storage_item>>& done) = 0;
    /// Stores a new document; the result is its item with the id the store chose.
    virtual async::operation_handle create(std::wstring name, const std::vector<std::byte>& content,
                                           const completion<document_storage_item>& done) = 0;
    /// Changes the listed fields of the document whose id is the item's id.
    virtual async::operation_handle update(const document_storage_item& item, const completion<bool>& done) = 0;

    virtual ~document_storage() = default;
};

/// One item under a key prefix: "id", "name", "modification_time", "chat_id".
template <>
struct settings_storage_traits<document_storage_item> {
    static void write(settings_storage& storage, const std::string& prefix, const document_storage_item& item);
    /// Fills `item` and answers true only when both the name and the id are present.
    static bool try_read(const settings_storage& storage, const std::string& prefix, document_storage_item& item);
};

/// A list of items: "size", then one numbered group per item. Read all or nothing.
template <>
struct settings_storage_traits_container<std::vector<document_storage_item>> {
    static void write(settings_storage& storage, const std::string& key, const std::vector<document_storage_item>& items);
    /// Appends the stored items to `items`; false (nothing appended) when the size
    /// is missing or malformed or any entry is unreadable.
    static bool try_read(const settings_storage& storage, const std::string& key, std::vector<document_storage_item>& items);
};

} // namespace penwise
