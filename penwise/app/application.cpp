/*
 * Carries a session from the confirmed account to its teardown. `complete_login` builds the action
 * list and syncs it, uploads the defaults if the account turned out empty, and ends in
 * `complete_start`, which builds the document stores, before telling the caller. `clear_session`
 * undoes this in reverse order of dependence and also serves the destructor. The asynchronous
 * steps keep their handles in members, so that dropping a member silences the step.
 */
#include "penwise/app/application.hpp"

#include "penwise/app/text_action_list.hpp"
#include "penwise/documents/cloud_document_list.hpp"
#include "penwise/documents/cloud_document_storage.hpp"
#include "penwise/documents/document_manager.hpp"
#include "penwise/documents/filesystem_document_storage.hpp"
#include "penwise/documents/multi_document_manager.hpp"

#include <utility>

namespace penwise {

namespace {

constexpr char local_documents_key[] = "document_list_settings/local_documents";

/// Stores `fresh` in `member`, then destroys what `member` held before.
template <class T>
void replace(std::unique_ptr<T>& member, std::unique_ptr<T> fresh)
{
    // After the swap the member already holds the new object, or null, while the destructor of the
    // old one runs.
    std::swap(member, fresh);
    fresh.reset();
}

} // namespace

application::application(std::unique_ptr<async::event_queue_impl> queue_backend,
                         std::unique_ptr<net::http_client_impl> http_backend)
    : async::event_queue(std::move(queue_backend)), net::http_client(std::move(http_backend))
{
}

application::~application()
{
    // The document manager refers to the cloud document list, so it goes first.
    save_answer_operation_.reset();
    application::clear_session();
}

void application::start()
{
    cloud_client().set_url(config().server_url());
    acc::account_manager::start();
}

void application::complete_login(std::function<void()> done)
{
    replace(text_actions_, std::make_unique<text_action_list>(cloud_client(), sett_storage()));
    text_actions_->sync_from_server([this, done] {
        // Only an account known to hold no actions gets the defaults: after a
        // failed sync the batch upload would replace whatever it holds.
        if (!text_actions_->synced() || !text_actions_->actions().empty()) {
            complete_start();
            done();
            return;
        }
        // The outcome of the upload is ignored: the session starts even when it failed.
        upload_operation_ = text_actions_->save_actions(
            default_action_infos(), [this, done](const async::async_result<std::vector<text_action*>>&) {
                // The copy is taken before the reset, so the callback stays usable even if the
                // reset releases the lambda that holds `done`.
                const std::function<void()> finish = done;
                upload_operation_.reset();
                complete_start();
                finish();
            });
    });
}

void application::complete_start()
{
    // With the empty path of the base class this is the relative path "local".
    const std::filesystem::path root = documents_storage_path() / "local";
    auto local = std::make_unique<filesystem_document_storage>(root, sett_storage(), *this, local_documents_key);
    auto cloud = std::make_unique<cloud_document_storage>(cloud_client());
    replace(documents_, std::make_unique<cloud_document_list>(*this, sett_storage(), std::move(cloud), std::move(local)));
}

std::filesystem::path application::documents_storage_path() const { return {}; }

void application::init_document_manager() { replace(doc_manager_, create_document_manager()); }

void application::clear_session()
{
    // Dropping the handle keeps the upload's completion from running, so it cannot call
    // `complete_start` and build new documents after the teardown. Without a session each step
    // here finds null and does nothing.
    upload_operation_.reset();
    replace(doc_manager_, {});
    replace(documents_, {});
    replace(text_actions_, {});
}

void application::save_session(std::function<void(bool)> done)
{
    // The cast gives null both without a manager and for a manager of another type. There is no
    // save-all to run then, and the answer is given within this call.
    auto* manager = dynamic_cast<multi_document_manager*>(doc_manager_.get());
    if (manager == nullptr) {
        done(true);
        return;
    }
    manager->save_all([this, done](bool may_end) {
        // The session is torn down on the answer; never inside the manager's own flow.
        save_answer_operation_ = post_action([done, may_end] { done(may_end); });
    });
}

std::optional<openai_config> application::openai_cfg()
{
    // The configuration is read on each call, so a later call reflects changed settings.
    const application_config& cfg = config();
    if (!cfg.openai_enabled()) {
        return std::nullopt;
    }
    return openai_config(*this, cfg.openai_key(), cfg.openai_model());
}

} // namespace penwise
