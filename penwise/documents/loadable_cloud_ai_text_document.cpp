/*
 * Loads the bytes behind a cloud list entry and turns them into a finished cloud document. The
 * constructor first subscribes to entry removal and then asks the list for the content; the answer
 * is checked and passed to on_document_loaded. The item pointer is shared by the load,
 * create_document and update_chat_id, and can be null by the time either override runs.
 */
#include "penwise/documents/loadable_cloud_ai_text_document.hpp"

#include "penwise/core/string_converter.hpp"
#include "penwise/core/utf8.hpp"
#include "penwise/documents/cloud_ai_text_document.hpp"
#include "penwise/documents/text_file_codec.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_document.hpp"

namespace penwise {

loadable_cloud_ai_text_document::loadable_cloud_ai_text_document(net::cloud_client& client, async::event_queue& queue_,
                                                                 cloud_document_list& list_,
                                                                 cloud_document_list_item* item_,
                                                                 std::optional<openai_config> openai)
    : loadable_ai_document(item_->name, client, queue_, item_->chat_id, "", std::move(openai)), queue(queue_),
      list(list_), item(item_)
{
    // Connected before the load starts, so a removal during the load is noticed as well. The
    // scoped connection keeps the captured this from being used after destruction.
    item_removed_connection = list.item_removed.connect([this](cloud_document_list_item* removed) {
        if (removed == item) {
            item = nullptr;
        }
    });
    pending_operation = list.load(item, [this](const async::async_result<std::vector<std::byte>>& result) {
        // The result arrives const, so the mark is cut from a copy, which a refusal can also
        // replace as a whole. A failed load has no value, skips both checks and is passed on
        // unchanged.
        auto text = result;
        if (text.value) {
            take_byte_order_mark(*text.value); // not part of the text
            if (!is_utf8_text(*text.value)) {
                // Refused as a local file is, before a chat is made or anything stored for it.
                text = async::async_result<std::vector<std::byte>>::failure(
                    from_utf8_lossy(not_utf8_text_message("document", to_utf8_lossy(name()))));
            }
        }
        on_document_loaded(std::move(text));
    });
}

loadable_cloud_ai_text_document::~loadable_cloud_ai_text_document() = default;

std::unique_ptr<ai_document> loadable_cloud_ai_text_document::create_document(
    std::unique_ptr<text::text_document>&& text_model, std::unique_ptr<text::text_agent>&& agent, history_type history)
{
    return std::make_unique<cloud_ai_text_document>(list, item, queue, std::move(text_model), std::move(agent),
                                                    std::move(history));
}

async::operation_handle loadable_cloud_ai_text_document::update_chat_id(
    const std::wstring& chat_id, const std::function<void(const async::async_result<bool>&)>& done)
{
    if (item == nullptr) {
        // The report is posted, so the caller has its handle before done runs. The action holds a
        // copy of done because the reference may not outlive this call.
        return queue.post_action([done] { done(async::async_result<bool>::failure(L"Document not found")); });
    }
    return list.update(item, item->name, string_to_utf8(chat_id), done);
}

} // namespace penwise
