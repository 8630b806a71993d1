#pragma once

#include "penwise/documents/document_storage.hpp"
#include "penwise/net/cloud_client.hpp"

namespace penwise {

/// The store on the cloud service: each operation is one call of the cloud
/// client. Ids are the decimal text of the service's integer ids; uploads are
/// sent as "text/plain". Keeps no state of its own; completions refer only to
/// the caller's completion, so the store may go while requests run.
class cloud_document_storage : public document_storage {
public:
    explicit cloud_document_storage(net::cloud_client& client);
    ~cloud_document_storage() override;

    async::operation_handle save(const std::wstring& id, const std::wstring& name,
                                 const std::vector<std::byte>& content, const completion<bool>& done) override;
    async::operation_handle delete_document(const std::wstring& id, const completion<bool>& done) override;
    async::operation_handle load(const std::wstring& id, const completion<std::vector<std::byte>>& done) override;
    async::operation_handle get_list(const completion<std::vector<document_storage_item>>& done) override;
    async::operation_handle create(std::wstring name, const std::vector<std::byte>& content,
                                   const completion<document_storage_item>& done) override;
    async::operation_handle update(const document_storage_item& item, const completion<bool>& done) override;

    /// The service's id of a store id: decimal digits with an optional leading
    /// "-", within 32 bits. Throws std::invalid_argument for anything else.
    static int int_id_from_document_id(const std::wstring& id);
    /// The item of a service record: its id in decimal, its name, time 0, its chat id in UTF-8.
    static document_storage_item item_from_document(const net::cloud_client::document& record);

private:
    /// Reports an id the service cannot know, through a request of the client
    /// so that the report comes on a later turn like every other.
    template <class T>
    async::operation_handle refuse_id(const completion<T>& done);

    net::cloud_client& client;
};

} // namespace penwise
