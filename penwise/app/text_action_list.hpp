#pragma once

#include "penwise/app/text_action.hpp"
#include "penwise/core/async_operation.hpp"
#include "penwise/core/async_result.hpp"
#include "penwise/core/settings_storage.hpp"
#include "penwise/net/cloud_client.hpp"

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace penwise {

/// One text action as kept in the settings array "text_actions".
struct text_action_settings_info {
    std::int32_t id = 0;
    std::wstring name;
    std::wstring prompt;
    std::string icon_base64;
    std::string icon_format;
    std::wstring shortcut;
    bool display_in_toolbar = true;
};

/// Element rule of the settings array: seven keys below the element's prefix.
/// "name" and "prompt" are required; every other key falls back to its default.
template <>
struct settings_storage_traits<text_action_settings_info> {
    static bool try_read(const settings_storage& storage, const std::string& key, text_action_settings_info& value);
    static void write(settings_storage& storage, const std::string& key, const text_action_settings_info& value);
};

/// The signed-in user's text actions in display order, cached in the settings
/// and synced with the cloud service. Every change goes to the service first;
/// only a successful answer changes the local list, which is then written to
/// the settings and announced through `changed`. An action without an icon is
/// never shown in the toolbar.
///
/// Pointers to actions stay valid across `add_action` and `update_action` but
/// not across a sync or `save_actions`, nor, for the removed entries, across
/// `delete_action`: a caller that keeps an action between two events keeps its
/// id and looks it up again with `find_action`.
///
/// A change request, once sent, belongs to the list: its answer is applied
/// locally even when the caller has dropped its handle meanwhile, so the list
/// never disagrees with the account. Dropping the handle only silences `done`;
/// destroying the list cancels what is still running.
class text_action_list {
public:
    template <class T>
    using completion = std::function<void(const async::async_result<T>&)>;

    /// Emitted after every change of the local list.
    boost::signals2::signal<void()> changed;

    /// Reads the cached actions from the settings; contacts nobody.
    text_action_list(net::cloud_client& cloud, settings_storage& settings);
    text_action_list(const text_action_list&) = delete;
    text_action_list& operator=(const text_action_list&) = delete;
    /// Frees the actions, then cancels a running sync.
    ~text_action_list();

    [[nodiscard]] const std::vector<std::unique_ptr<text_action>>& actions() const { return actions_; }
    /// The first action with that id, or null.
    [[nodiscard]] text_action* find_action(std::int32_t id) const;

    /// Replaces the list with the service's actions. `done` (may be empty) runs
    /// once the sync has ended, after success and failure alike; a sync started
    /// while one runs cancels it, and the cancelled one's `done` never runs.
    void sync_from_server(std::function<void()> done);
    /// Whether the last sync that ended got the service's list; false before any.
    [[nodiscard]] bool synced() const { return synced_; }

    // The handles of these four belong to the caller; dropping one means its
    // `done` never runs, while the request itself still runs to its end and its
    // answer is applied. An empty `done` is allowed.

    /// Creates the action at the service and appends it with the service's id.
    async::operation_handle add_action(text_action_info info, completion<text_action*> done);
    /// Replaces the content of `action`, an entry of this list, read at the call.
    /// On success the entry with the answered id is replaced in place; `done`
    /// gets it, or null when no entry has that id.
    async::operation_handle update_action(text_action* action, text_action_info info, completion<text_action*> done);
    /// Deletes `action`, an entry of this list read at the call; on success every
    /// entry with its id goes.
    async::operation_handle delete_action(text_action* action, completion<bool> done);
    /// Replaces the whole list at the service, in the given order, then locally
    /// with the service's records.
    async::operation_handle save_actions(std::vector<text_action_info> infos,
                                         completion<std::vector<text_action*>> done);

    /// Whether saving `infos` would change the list: a different count, or a
    /// difference in name, prompt, icon, shortcut or toolbar flag at some
    /// position. Ids are not compared.
    [[nodiscard]] bool are_actions_changed(const std::vector<text_action_info>& infos) const;

private:
    using request_slot = std::list<async::operation_handle>::iterator;

    /// A new place for a request's handle, held until its answer has been applied.
    request_slot open_request();
    /// Drops the finished request's handle; call first thing in its completion.
    void close_request(request_slot slot);
    /// Sends `record` with `send` (the service's create or update); its answer
    /// goes into the list through `apply`, which answers the entry `done` gets.
    async::operation_handle send_action(
        net::cloud_client::handle (net::cloud_client::*send)(const net::cloud_client::user_action&,
                                                             const net::cloud_client::completion<
                                                                 net::cloud_client::user_action>&),
        const net::cloud_client::user_action& record, completion<text_action*> done,
        std::function<text_action*(const net::cloud_client::user_action&)> apply);
    void rebuild_from_server(std::vector<net::cloud_client::user_action> records);
    void save_to_settings();
    [[nodiscard]] std::vector<net::cloud_client::user_action> to_net_actions(
        const std::vector<text_action_info>& infos) const;

    net::cloud_client& cloud;
    settings_storage& settings;
    /// The running sync; every other operation's handle goes to its caller.
    async::operation_handle pending_operation_;
    /// Change requests in flight, owned by the list.
    std::list<async::operation_handle> requests_;
    std::vector<std::unique_ptr<text_action>> actions_;
    bool synced_ = false;
};

} // namespace penwise
