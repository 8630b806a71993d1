#pragma once

#include "penwise/ai/openai/openai_config.hpp"
#include "penwise/core/event_queue.hpp"
#include "penwise/documents/ai_document.hpp"
#include "penwise/documents/loadable_document.hpp"
#include "penwise/net/cloud_client.hpp"

#include <boost/signals2/signal.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace penwise::ai {
class agent_impl;
}

namespace penwise::text {
class text_document;
class text_agent;
} // namespace penwise::text

namespace penwise {

class memory_claim;

/// Turns the bytes of a stored document into an AI text document with its
/// assistant: decodes the text, obtains the chat (an OpenAI conversation, the
/// stored cloud chat with its history, or a new cloud chat whose id the
/// subclass stores), builds model and assistant, and attaches the document the
/// subclass makes. Each failed step ends the load with one `load_failed`,
/// whether it reports an error or throws. Bytes are weighed before they are
/// decoded and as they are (`text_decode_weighing`); and right before the
/// document is attached, the editor's need for its text is weighed once more
/// against what the process may still take: a text the editor could not take
/// in is freed and the load ends with "Can't show document: not enough memory",
/// so that no failed page keeps it.
class loadable_ai_document : public loadable_document {
public:
    using history_type = std::vector<net::cloud_client::chat_message>;

    boost::signals2::signal<void()> chat_reset; ///< a `reset_chat` ended, successfully or not

    loadable_ai_document(const std::wstring& name, net::cloud_client& client, async::event_queue& queue,
                         const std::string& chat_id, const std::string& openai_chat_id,
                         std::optional<openai_config> openai);
    ~loadable_ai_document() override;

    /// Replaces the chat with a new cloud chat: stores its id and gives an
    /// attached AI text document a new assistant with an empty history.
    void reset_chat();
    /// A `reset_chat` is running: the assistant is about to be replaced.
    [[nodiscard]] bool resetting() const { return static_cast<bool>(reset_operation); }

protected:
    /// The concrete document of the subclass, built from the parts.
    virtual std::unique_ptr<ai_document> create_document(std::unique_ptr<text::text_document>&& text_model,
                                                         std::unique_ptr<text::text_agent>&& agent,
                                                         history_type history) = 0;
    /// Stores a new cloud chat id for the document and reports through `done`.
    virtual async::operation_handle update_chat_id(const std::wstring& chat_id,
                                                   const std::function<void(const async::async_result<bool>&)>& done) = 0;
    /// Stores a new OpenAI conversation id; nothing here.
    virtual void update_openai_chat_id(const std::string& conversation_id);

    /// The entry of the load chain, with the stored document's bytes.
    void on_document_loaded(async::async_result<std::vector<std::byte>> result);
    /// The entry of the load chain with the text already in a model of its
    /// own, and what the editor is still to take for it claimed, if anything.
    void on_document_loaded(async::async_result<std::unique_ptr<text::text_document>> result,
                            std::unique_ptr<memory_claim> claim = nullptr);

    /// The request of the current step of the load chain.
    async::operation_handle pending_operation;

private:
    /// Runs one step of the load chain: an exception it throws (std::bad_alloc
    /// included) ends the load with `load_failed` naming the reason.
    void guarded(const std::function<void()>& step);
    /// With the text at hand: obtains the chat, then finishes the load.
    void start_chat();
    void start_openai_chat();
    void start_existing_chat_load(const std::wstring& id);
    void start_chat_create();
    void on_existing_chat_loaded(const std::wstring& id, const async::async_result<history_type>& result);
    void on_chat_created(const async::async_result<std::wstring>& result);
    void on_document_chat_updated(const std::wstring& id, const async::async_result<bool>& result);
    void finish_document_load(const std::wstring& id, const history_type& history);
    void finish_document_load(std::unique_ptr<ai::agent_impl>&& backend, const history_type& history);
    /// Keeps the handle of a request unless its completion already ran during the call.
    void keep_pending(async::operation_handle&& handle);
    std::unique_ptr<ai::agent_impl> cloud_backend(const std::wstring& id);

    async::operation_handle reset_operation;
    net::cloud_client& client;
    async::event_queue& queue;
    std::string chat_id;
    std::string openai_chat_id;
    std::optional<openai_config> openai;
    std::vector<std::byte> content; ///< the loaded bytes, until the text model takes them
    std::unique_ptr<text::text_document> prepared; ///< or the model holding the text already
    std::unique_ptr<memory_claim> prepared_claim;   ///< what the editor is still to take for it
};

} // namespace penwise
