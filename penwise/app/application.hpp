#pragma once

#include "penwise/acc/account_manager.hpp"
#include "penwise/ai/openai/openai_config.hpp"
#include "penwise/app/text_action.hpp"
#include "penwise/core/application_config.hpp"
#include "penwise/core/async_operation.hpp"
#include "penwise/core/event_queue.hpp"
#include "penwise/http/http_client.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace penwise {

class cloud_document_list;
class document_manager;
class text_action_list;

/// The toolkit-neutral core of the running program: the event queue and the
/// HTTP client of the process, the account manager, and the owner of the
/// signed-in session's objects (text action list, cloud document list with its
/// two stores, document manager). Between the confirmed account and the start
/// of work it syncs the text actions, uploading the defaults to an account that
/// has none; at sign-out it saves the open documents and tears the session down.
/// What needs a toolkit comes from the pure virtual operations.
class application : public async::event_queue, public net::http_client, public acc::account_manager {
public:
    application(std::unique_ptr<async::event_queue_impl> queue_backend,
                std::unique_ptr<net::http_client_impl> http_backend);
    /// Tears the session down (document manager first), then the bases go:
    /// the account manager, the HTTP client, the event queue.
    ~application() override;

    /// Builds and syncs the text action list, uploads the defaults when the
    /// sync succeeded with no actions, and runs `complete_start` and `done`
    /// whatever the outcome.
    void complete_login(std::function<void()> done) override;
    /// Drops a running default upload, then the document manager, the cloud
    /// document list with its stores, and the text action list, in that order.
    void clear_session() override;
    /// Runs the save-all flow of the document manager, so that sign-out loses no
    /// unsaved work; false (the user cancelled) cancels the sign-out. The answer
    /// comes on a later turn, once the flow has left the manager.
    void save_session(std::function<void(bool)> done) override;

    /// The start-up configuration.
    virtual application_config& config() = 0;
    /// Builds the local and the cloud store and the cloud document list.
    virtual void complete_start();
    /// The built-in text actions, uploaded to an account that has none.
    virtual std::vector<text_action_info> default_action_infos() = 0;
    /// Gives the cloud client the server URL and starts the account manager. Once per process.
    virtual void start();
    /// Folder under which the local store keeps its "local" folder; the base gives an empty path.
    [[nodiscard]] virtual std::filesystem::path documents_storage_path() const;
    /// The session's document manager, over `documents()`.
    virtual std::unique_ptr<document_manager> create_document_manager() = 0;

    /// Replaces the document manager with a new one from `create_document_manager`.
    void init_document_manager();
    /// The OpenAI settings over this HTTP client, present only when OpenAI use is on.
    [[nodiscard]] std::optional<openai_config> openai_cfg();

    /// The session's objects; null outside a session.
    [[nodiscard]] document_manager* doc_manager() const { return doc_manager_.get(); }
    [[nodiscard]] cloud_document_list* documents() const { return documents_.get(); }
    [[nodiscard]] text_action_list* text_actions() const { return text_actions_.get(); }

private:
    std::unique_ptr<document_manager> doc_manager_;
    std::unique_ptr<cloud_document_list> documents_;
    std::unique_ptr<text_action_list> text_actions_;
    /// The running upload of the default text actions.
    async::operation_handle upload_operation_;
    /// The answer of a finished save-all, waiting for its turn.
    async::operation_handle save_answer_operation_;
};

} // namespace penwise
