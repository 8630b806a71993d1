/*
 * Takes a document's text, as raw bytes or as a ready model, through a chain of steps that ends
 * with an attached document or one reported failure. The text waits in `content` or `prepared`
 * while a chat is obtained from one of three sources, and all three meet in
 * `finish_document_load`, which decodes waiting bytes, weighs the editor's need and builds the
 * assistant. The steps share `pending_operation`, emptied as each request completes. Replacing the
 * chat later runs apart from this chain, with a handle of its own.
 */
#include "penwise/documents/loadable_ai_document.hpp"

#include "penwise/ai/openai/openai_agent_impl.hpp"
#include "penwise/core/process_memory.hpp"
#include "penwise/core/string_converter.hpp"
#include "penwise/documents/ai_text_document.hpp"
#include "penwise/documents/load_memory.hpp"
#include "penwise/documents/text_disposal.hpp"
#include "penwise/documents/text_file_codec.hpp"
#include "penwise/net/cloud_agent_impl.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/text/text_document.hpp"

#include <cstddef>
#include <memory>
#include <new>
#include <span>

namespace penwise {

namespace {

/// The text of `bytes` in a new model, weighed as it is decoded; a model
/// decoded in part when that fails is freed apart.
std::unique_ptr<text::text_document> weighed_text(std::span<const std::byte> bytes, memory_claim& claim)
{
    // The constructor claims room for model and editor together and throws where they do not fit,
    // so no model exists yet when a hopeless text is refused.
    text_decode_weighing weighing(claim, bytes);
    std::unique_ptr<text::text_document> model = text_document_for(weighing.extent());
    try {
        model->set_plain_text_in_pieces(text_pieces(bytes, [&weighing](std::span<const std::byte>, std::size_t at) {
            weighing.before_piece(at);
            return true;
        }));
    } catch (...) {
        // Rethrowing keeps the original exception, from which `guarded` later names the reason.
        dispose_text(std::move(model));
        throw;
    }
    // The claim shrinks here from what was left of the model plus the editor's need to the
    // editor's need alone.
    weighing.decoded();
    return model;
}

} // namespace

loadable_ai_document::loadable_ai_document(const std::wstring& name, net::cloud_client& client_,
                                           async::event_queue& queue_, const std::string& chat_id_,
                                           const std::string& openai_chat_id_, std::optional<openai_config> openai_)
    : loadable_document(name, queue_), client(client_), queue(queue_), chat_id(chat_id_),
      openai_chat_id(openai_chat_id_), openai(std::move(openai_))
{
}

// The callbacks of both requests hold a bare `this`, so their handles are given up in the body,
// before any member is destroyed.
loadable_ai_document::~loadable_ai_document()
{
    content.clear();
    dispose_text(std::move(prepared));
    prepared_claim.reset();
    openai.reset();
    reset_operation.reset();
    pending_operation.reset();
}

void loadable_ai_document::update_openai_chat_id(const std::string& /*conversation_id*/) {}

// A request may complete before it returns its handle, and its completion may already have stored
// the next one: `create_chat` finishing at once leaves the handle of `update_chat_id` here. The
// slot must therefore be empty before a request starts, or the new handle would be the one
// released.
void loadable_ai_document::keep_pending(async::operation_handle&& handle)
{
    if (!pending_operation) {
        pending_operation = std::move(handle);
    } else if (auto* operation = handle.detach()) {
        operation->release_operation(); // completed during the call; the newer request is kept
    }
}

std::unique_ptr<ai::agent_impl> loadable_ai_document::cloud_backend(const std::wstring& id)
{
    return std::make_unique<cloud_agent_impl>(client, id, queue);
}

// A step that calls `load_failed` itself returns normally, so its failure is not reported twice.
// Guards may nest when a request completes during the call: the inner one catches, and the outer
// one sees an ordinary return.
void loadable_ai_document::guarded(const std::function<void()>& step)
{
    std::exception_ptr failure;
    try {
        step();
        return;
    } catch (...) {
        failure = std::current_exception();
    }
    // Outside the handler: what the failed step held is released before the report.
    pending_operation = {};
    // Swapping with an empty vector frees the buffer; `clear` would keep its capacity.
    std::vector<std::byte>().swap(content);
    dispose_text(std::move(prepared));
    prepared_claim.reset();
    load_failed(L"Failed to load document content: " + failure_reason(failure));
}

void loadable_ai_document::on_document_loaded(async::async_result<std::vector<std::byte>> result)
{
    pending_operation = {};
    if (!result.value) {
        load_failed(L"Failed to load document content: " + result.error);
        return;
    }
    content = std::move(*result.value); // decoded into the model once the chat is ready
    start_chat();
}

// `claim` may be null; the later weighing then has no claim of its own to leave out.
void loadable_ai_document::on_document_loaded(async::async_result<std::unique_ptr<text::text_document>> result,
                                              std::unique_ptr<memory_claim> claim)
{
    pending_operation = {};
    if (!result.value) {
        load_failed(L"Failed to load document content: " + result.error);
        return;
    }
    prepared = std::move(*result.value);
    prepared_claim = std::move(claim);
    start_chat();
}

void loadable_ai_document::start_chat()
{
    // An OpenAI configuration wins even where a cloud chat id is stored.
    guarded([this] {
        if (openai) {
            start_openai_chat();
        } else if (!chat_id.empty()) {
            start_existing_chat_load(string_from_utf8(chat_id));
        } else {
            start_chat_create();
        }
    });
}

void loadable_ai_document::start_openai_chat()
{
    if (!openai_chat_id.empty()) {
        finish_document_load(std::make_unique<ai::openai::openai_agent_impl>(openai->http_client(), openai->key(),
                                                                             openai->model(), openai_chat_id),
                             {});
        return;
    }
    pending_operation = ai::openai::openai_agent_impl::start_new_conversation(
        openai->http_client(), openai->key(), openai->model(),
        [this](async::async_result<std::unique_ptr<ai::openai::openai_agent_impl>>&& result) {
            pending_operation = {};
            if (!result.value) {
                load_failed(L"Can't create AI assistant session: " + result.error);
                return;
            }
            guarded([this, &result] {
                // The id is read before the agent is moved away two lines on, and is passed on
                // before the load finishes, so it is kept even if the text then proves too large.
                openai_chat_id = (*result.value)->conversation_id();
                update_openai_chat_id(openai_chat_id);
                finish_document_load(std::move(*result.value), {});
            });
        });
}

void loadable_ai_document::start_existing_chat_load(const std::wstring& id)
{
    // The callback needs its own guard, since that of `start_chat` is gone once the request is
    // under way. `id` is captured by copy because the caller passes a temporary.
    keep_pending(client.get_chat_log(id, [this, id](const async::async_result<history_type>& result) {
        guarded([&] { on_existing_chat_loaded(id, result); });
    }));
}

void loadable_ai_document::on_existing_chat_loaded(const std::wstring& id, const async::async_result<history_type>& result)
{
    pending_operation = {};
    if (!result.value) {
        load_failed(L"Can't load AI assistant session: " + result.error);
        return;
    }
    finish_document_load(id, *result.value);
}

void loadable_ai_document::start_chat_create()
{
    keep_pending(client.create_chat([this](const async::async_result<std::wstring>& result) {
        guarded([&] { on_chat_created(result); });
    }));
}

void loadable_ai_document::on_chat_created(const async::async_result<std::wstring>& result)
{
    pending_operation = {};
    if (!result.value) {
        load_failed(L"Can't create AI assistant session: " + result.error);
        return;
    }
    const std::wstring id = *result.value;
    pending_operation = update_chat_id(id, [this, id](const async::async_result<bool>& updated) {
        guarded([&] { on_document_chat_updated(id, updated); });
    });
}

void loadable_ai_document::on_document_chat_updated(const std::wstring& id, const async::async_result<bool>& result)
{
    pending_operation = {};
    if (!result.value) {
        load_failed(L"Can't update AI assistant session for document: " + result.error);
        return;
    }
    // Taken over only once the id has been stored; a failed update leaves the member as it was.
    chat_id = string_to_utf8(id);
    finish_document_load(id, {});
}

void loadable_ai_document::finish_document_load(const std::wstring& id, const history_type& history)
{
    finish_document_load(cloud_backend(id), history);
}

void loadable_ai_document::finish_document_load(std::unique_ptr<ai::agent_impl>&& backend, const history_type& history)
{
    // Both go into locals, so the members are empty however this function ends. A null model means
    // the text came as bytes, an empty file included.
    std::unique_ptr<text::text_document> text_model = std::move(prepared);
    std::unique_ptr<memory_claim> claim = std::move(prepared_claim);
    if (!text_model) {
        claim = std::make_unique<memory_claim>();
        text_model = weighed_text(content, *claim);
        std::vector<std::byte>().swap(content); // the model holds the text from now on
    }
    // Qt's text document does not survive running out of memory: a text the
    // editor could not take in now is not attached at all, and goes.
    if (!memory_fits(editor_memory_need(text_model->extent()), claim.get())) {
        // The load's own claim was left out of the weighing above, so it did not count against
        // itself. A text whose widget copy costs 40 MB is weighed at 40 + 10 + 40 = 90 MB, and one
        // of 100 MB at 100 + 25 + 64 = 189 MB.
        claim.reset();
        dispose_text(std::move(text_model));
        load_failed(L"Can't show document: " + failure_reason(std::make_exception_ptr(std::bad_alloc())));
        return;
    }
    claim.reset(); // the editor weighs and claims what it takes itself
    // The agent is given a reference to the model, so it is built before the pointer is moved on;
    // the move leaves the model at the same address.
    auto agent = std::make_unique<text::text_agent>(std::move(backend), queue, *text_model, text::doc_access_mode::read);
    text_model->set_modified(false);
    set_loaded_document(create_document(std::move(text_model), std::move(agent), history));
}

void loadable_ai_document::reset_chat()
{
    reset_operation = client.create_chat([this](const async::async_result<std::wstring>& created) {
        // Emptied before `chat_reset` is raised, so a handler that asks `resetting()` is told
        // false.
        reset_operation = {};
        if (!created.value) {
            chat_reset();
            return;
        }
        const std::wstring id = *created.value;
        // The second request takes the same slot, so `resetting()` holds again while the id is
        // being stored.
        reset_operation = update_chat_id(id, [this, id](const async::async_result<bool>& updated) {
            reset_operation = {};
            if (updated.value) {
                chat_id = string_to_utf8(id);
                // Null when no AI text document is attached; the new id is kept and the signal
                // raised all the same.
                if (auto* doc = dynamic_cast<ai_text_document*>(document())) {
                    auto agent = std::make_unique<text::text_agent>(cloud_backend(id), queue, doc->text_doc(),
                                                                    text::doc_access_mode::read);
                    doc->replace_agent(std::move(agent), {});
                }
            }
            chat_reset();
        });
    });
}

} // namespace penwise
