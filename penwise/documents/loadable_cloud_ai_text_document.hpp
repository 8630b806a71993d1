#pragma once

#include "penwise/documents/cloud_document_list.hpp"
#include "penwise/documents/loadable_ai_document.hpp"

#include <boost/signals2/connection.hpp>

namespace penwise {

/// The loading placeholder of a cloud document: content and chat id come from
/// its list entry, a new chat id goes back to the entry (and the service)
/// through the list. Content that is not UTF-8 text fails the load, as a local
/// file's does, before a chat is made.
class loadable_cloud_ai_text_document : public loadable_ai_document {
public:
    loadable_cloud_ai_text_document(net::cloud_client& client, async::event_queue& queue, cloud_document_list& list,
                                    cloud_document_list_item* item, std::optional<openai_config> openai);
    ~loadable_cloud_ai_text_document() override;

protected:
    std::unique_ptr<ai_document> create_document(std::unique_ptr<text::text_document>&& text_model,
                                                 std::unique_ptr<text::text_agent>&& agent,
                                                 history_type history) override;
    /// Updates the entry's chat id, with its name unchanged, through the list.
    async::operation_handle update_chat_id(const std::wstring& chat_id,
                                           const std::function<void(const async::async_result<bool>&)>& done) override;

private:
    async::event_queue& queue;
    cloud_document_list& list;
    cloud_document_list_item* item; ///< null once the list has dropped the entry
    boost::signals2::scoped_connection item_removed_connection;
};

} // namespace penwise
