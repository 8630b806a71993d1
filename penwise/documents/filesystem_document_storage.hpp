#pragma once

#include "penwise/core/event_queue.hpp"
#include "penwise/documents/document_storage.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace penwise {

/// A local store: one file per document directly in `root_path`, named by the
/// document's id (a random UUID), with the list kept in memory and in the
/// settings under `settings_key`. File and settings work happens inside each
/// call; only the results are delivered later through the event queue.
/// Ids that are not UUIDs are refused by every file operation, so no file
/// outside the folder is ever touched.
class filesystem_document_storage : public document_storage {
public:
    /// Reads the stored list; an unreadable one leaves the store empty. Writes nothing.
    filesystem_document_storage(std::filesystem::path root_path, settings_storage& settings,
                                async::event_queue& queue, std::string settings_key);
    ~filesystem_document_storage() override;

    async::operation_handle save(const std::wstring& id, const std::wstring& name,
                                 const std::vector<std::byte>& content, const completion<bool>& done) override;
    async::operation_handle delete_document(const std::wstring& id, const completion<bool>& done) override;
    async::operation_handle load(const std::wstring& id, const completion<std::vector<std::byte>>& done) override;
    async::operation_handle get_list(const completion<std::vector<document_storage_item>>& done) override;
    async::operation_handle create(std::wstring name, const std::vector<std::byte>& content,
                                   const completion<document_storage_item>& done) override;
    async::operation_handle update(const document_storage_item& item, const completion<bool>& done) override;

    /// The first listed item with exactly this id, or the end of the list.
    std::vector<document_storage_item>::iterator find_item(const std::wstring& id);
    /// Writes the whole list under the settings key.
    void save_items();

private:
    template <class T>
    async::operation_handle deliver(const completion<T>& done, async::async_result<T> result);

    std::filesystem::path root_path;
    settings_storage& settings;
    async::event_queue& queue;
    std::string settings_key;
    std::vector<document_storage_item> items;
    std::shared_ptr<char> alive = std::make_shared<char>();
};

} // namespace penwise
