/*
 * Keeps the user's text actions in step with the cloud service and the settings cache. The
 * constructor fills the list from the settings; a sync or a batch save then replaces it whole with
 * the service's records, while add, update and delete touch single entries. A successful change is
 * applied in a fixed order: alter the list, write the settings, emit `changed`, report to the
 * caller. Each change request keeps its handle in a slot of `requests_` until it is answered, and
 * a shared flag tells whether the caller still wants the report.
 */
#include "penwise/app/text_action_list.hpp"

#include "penwise/core/string_converter.hpp"

#include <algorithm>
#include <utility>

namespace penwise {

namespace {

using user_action = net::cloud_client::user_action;
using json = nlohmann::json;

template <class T>
using result = async::async_result<T>;

constexpr char settings_key[] = "text_actions";

/// The data object of a service record, built afresh from the info.
json action_data(const text_action_info& info)
{
    json data = json::object();
    // Without an icon the member is left out altogether, which `from_record` reads back as no
    // icon.
    if (info.icon) {
        json icon = json::object();
        icon["base64"] = info.icon->base64();
        icon["format"] = info.icon->format();
        data["icon"] = std::move(icon);
    }
    // The flag is sent as given, even without an icon; `from_record` clears it when the answer is
    // read.
    data["display_in_toolbar"] = info.display_in_toolbar;
    data["shortcut"] = string_to_utf8(info.shortcut);
    return data;
}

/// The service record of `info`, with the service's `id` (0 for a new one).
user_action record_of(const text_action_info& info, std::int32_t id = 0)
{
    user_action record;
    record.id = id;
    record.name = info.name;
    record.prompt = info.prompt;
    record.data = action_data(info);
    return record;
}

/// An action read from a service record; members of a wrong type fall back to
/// their defaults, and without an icon the action stays out of the toolbar.
std::unique_ptr<text_action> from_record(const user_action& record)
{
    std::optional<app_icon> icon;
    std::wstring shortcut;
    bool toolbar = true;
    const json& data = record.data;
    // Data that is no object leaves all defaults: no icon, an empty shortcut and, for want of an
    // icon, no place in the toolbar.
    if (data.is_object()) {
        if (auto it = data.find("icon"); it != data.end() && it->is_object()) {
            auto base64 = it->find("base64");
            auto format = it->find("format");
            // An icon needs both texts; with only one of them the action is read as having none.
            if (base64 != it->end() && base64->is_string() && format != it->end() && format->is_string()) {
                icon.emplace(base64->get<std::string>(), format->get<std::string>());
            }
        }
        if (auto it = data.find("shortcut"); it != data.end() && it->is_string()) {
            shortcut = string_from_utf8(it->get<std::string>());
        }
        if (auto it = data.find("display_in_toolbar"); it != data.end() && it->is_boolean()) {
            toolbar = it->get<bool>();
        }
    }
    // `toolbar` starts as true, so a record with an icon but no flag is shown, while one with the
    // flag but no icon is not.
    const bool shown = icon.has_value() && toolbar;
    return std::make_unique<text_action>(record.id, record.name, record.prompt, std::move(icon), std::move(shortcut),
                                         shown);
}

std::unique_ptr<text_action> from_settings(const text_action_settings_info& stored)
{
    std::optional<app_icon> icon;
    // The settings have no separate mark for a missing icon: empty Base64 text means none,
    // whatever the format says.
    if (!stored.icon_base64.empty()) {
        icon.emplace(stored.icon_base64, stored.icon_format);
    }
    const bool shown = icon.has_value() && stored.display_in_toolbar;
    return std::make_unique<text_action>(stored.id, stored.name, stored.prompt, std::move(icon), stored.shortcut,
                                         shown);
}

template <class T>
void report(const text_action_list::completion<T>& done, const result<T>& outcome)
{
    // An empty completion is allowed, and calling an empty `std::function` would throw.
    if (done) {
        done(outcome);
    }
}

} // namespace

bool settings_storage_traits<text_action_settings_info>::try_read(const settings_storage& storage,
                                                                  const std::string& key,
                                                                  text_action_settings_info& value)
{
    // Read into a local, so that `value` stays untouched when a required key is missing.
    text_action_settings_info read;
    if (!storage.try_read_wstring(key + "/name", read.name) || !storage.try_read_wstring(key + "/prompt", read.prompt)) {
        return false;
    }
    if (!settings_storage_traits<std::int32_t>::try_read(storage, key + "/id", read.id)) {
        read.id = 0;
    }
    // The results of these reads are not checked, because an action without an icon or a shortcut
    // is still valid.
    storage.try_read_string(key + "/icon_base64", read.icon_base64);
    storage.try_read_string(key + "/icon_format", read.icon_format);
    storage.try_read_wstring(key + "/shortcut", read.shortcut);
    if (!settings_storage_traits<bool>::try_read(storage, key + "/display_in_toolbar", read.display_in_toolbar)) {
        read.display_in_toolbar = true;
    }
    value = std::move(read);
    return true;
}

void settings_storage_traits<text_action_settings_info>::write(settings_storage& storage, const std::string& key,
                                                               const text_action_settings_info& value)
{
    // The id is stored as decimal text and the flag as "1" or "0", so both must stay in a form
    // that the `std::int32_t` and `bool` traits used by `try_read` accept.
    storage.write_string(key + "/id", std::to_string(value.id));
    storage.write_wstring(key + "/name", value.name);
    storage.write_wstring(key + "/prompt", value.prompt);
    storage.write_string(key + "/icon_base64", value.icon_base64);
    storage.write_string(key + "/icon_format", value.icon_format);
    storage.write_wstring(key + "/shortcut", value.shortcut);
    storage.write_string(key + "/display_in_toolbar", value.display_in_toolbar ? "1" : "0");
}

text_action_list::text_action_list(net::cloud_client& client, settings_storage& store)
    : cloud(client), settings(store)
{
    // With nothing stored the list starts empty. `synced_` stays false either way, so cached
    // actions are never taken for the service's answer.
    const auto stored = settings.read<std::vector<text_action_settings_info>>(settings_key, {});
    actions_.reserve(stored.size());
    for (const text_action_settings_info& info : stored) {
        actions_.push_back(from_settings(info));
    }
}

text_action_list::~text_action_list()
{
    // Change requests go first, because their completions capture `this` and would alter
    // `actions_`.
    requests_.clear();
    actions_.clear();
    pending_operation_.reset();
}

// Iterators of a `std::list` survive the insertion and removal of other elements, so a completion
// can hold its slot while other requests come and go. The slot is empty until the send returns its
// handle, and the completion erases it, so the completion must run after that assignment.
text_action_list::request_slot text_action_list::open_request() { return requests_.emplace(requests_.end()); }

void text_action_list::close_request(request_slot slot) { requests_.erase(slot); }

text_action* text_action_list::find_action(std::int32_t id) const
{
    // If ids repeat, the first entry in display order wins.
    auto it = std::find_if(actions_.begin(), actions_.end(), [id](const auto& a) { return a->id() == id; });
    return it == actions_.end() ? nullptr : it->get();
}

void text_action_list::sync_from_server(std::function<void()> done)
{
    pending_operation_ = cloud.list_actions([this, done](const result<std::vector<user_action>>& answer) {
        const std::function<void()> finished = done;
        pending_operation_.reset();
        // A failed sync sets this back to false even after an earlier success, but leaves the
        // actions as they were.
        synced_ = answer.value.has_value();
        if (answer.value) {
            rebuild_from_server(*answer.value);
        }
        if (finished) {
            finished();
        }
    });
}

void text_action_list::rebuild_from_server(std::vector<user_action> records)
{
    // Destroys every entry, so pointers handed out earlier dangle from here on, even for actions
    // the service still has.
    actions_.clear();
    actions_.reserve(records.size());
    for (const user_action& record : records) {
        actions_.push_back(from_record(record));
    }
    save_to_settings();
    // Emitted after the write, so listeners find the list and the settings already in agreement.
    changed();
}

async::operation_handle text_action_list::add_action(text_action_info info, completion<text_action*> done)
{
    return send_action(&net::cloud_client::create_action, record_of(info), std::move(done),
                       [this](const user_action& answer) {
                           // The entry is built from the answer and not from what was sent, which
                           // is how it gets the service's id in place of the 0 in the request.
                           actions_.push_back(from_record(answer));
                           return actions_.back().get();
                       });
}

async::operation_handle text_action_list::update_action(text_action* action, text_action_info info,
                                                        completion<text_action*> done)
{
    // Only the id of `action` is used, and it is read now, so the entry may disappear while the
    // request runs.
    return send_action(&net::cloud_client::update_action, record_of(info, action->id()), std::move(done),
                       [this](const user_action& answer) {
                           // Looked up again because a sync or a deletion may have removed the
                           // entry in the meantime. The caller then gets a success that carries
                           // null.
                           text_action* entry = find_action(answer.id);
                           if (entry != nullptr) {
                               // In place, so that pointers to the entry see the new content.
                               *entry = std::move(*from_record(answer));
                           }
                           return entry;
                       });
}

async::operation_handle text_action_list::send_action(
    net::cloud_client::handle (net::cloud_client::*send)(const user_action&,
                                                         const net::cloud_client::completion<user_action>&),
    const user_action& record, completion<text_action*> done, std::function<text_action*(const user_action&)> apply)
{
    // Shared between the completion and the returned handle, so the flag outlives whichever of the
    // two goes first.
    auto cancelled = std::make_shared<bool>(false);
    const request_slot slot = open_request();
    *slot = (cloud.*send)(record, [this, slot, cancelled, done = std::move(done),
                                   apply = std::move(apply)](const result<user_action>& answer) {
        // Copied: closing the request frees this function.
        const auto silenced = cancelled;
        const auto notify = done;
        const auto take = apply;
        close_request(slot);
        if (!answer.value) {
            if (!*silenced) {
                report(notify, result<text_action*>::failure(answer.error));
            }
            return;
        }
        // Applied whether or not the caller still listens, because the service has already made
        // the change.
        text_action* entry = take(*answer.value);
        save_to_settings();
        changed();
        // Read only after `changed`, so a listener that drops the handle during the signal still
        // silences the report.
        if (!*silenced) {
            report(notify, result<text_action*>::success(entry));
        }
    });
    return async::silencing_handle(cancelled);
}

async::operation_handle text_action_list::delete_action(text_action* action, completion<bool> done)
{
    // Taken by value now, since the entry may be gone by the time the answer comes.
    const std::int32_t id = action->id();
    auto cancelled = std::make_shared<bool>(false);
    const request_slot slot = open_request();
    *slot = cloud.delete_action(id, [this, slot, cancelled, done, id](const result<bool>& answer) {
        const auto silenced = cancelled;
        const auto notify = done;
        close_request(slot);
        if (answer.value) {
            // Removes every entry with the id. If a sync has already removed it nothing is erased,
            // yet the settings are still written and the signal emitted.
            std::erase_if(actions_, [id](const auto& a) { return a->id() == id; });
            save_to_settings();
            changed();
        }
        if (!*silenced) {
            report(notify, answer);
        }
    });
    return async::silencing_handle(cancelled);
}

async::operation_handle text_action_list::save_actions(std::vector<text_action_info> infos,
                                                       completion<std::vector<text_action*>> done)
{
    auto cancelled = std::make_shared<bool>(false);
    const request_slot slot = open_request();
    *slot = cloud.update_actions_batch(
        to_net_actions(infos), [this, slot, cancelled, done](const result<std::vector<user_action>>& answer) {
            const auto silenced = cancelled;
            const auto notify = done;
            close_request(slot);
            if (!answer.value) {
                if (!*silenced) {
                    report(notify, result<std::vector<text_action*>>::failure(answer.error));
                }
                return;
            }
            // Runs for a silenced request too; only the collecting of pointers below is skipped
            // for it.
            rebuild_from_server(*answer.value);
            if (*silenced) {
                return;
            }
            // Gathered from the new entries in the service's order. These pointers last until the
            // next sync or batch save, or until their entry is deleted.
            std::vector<text_action*> rebuilt;
            rebuilt.reserve(actions_.size());
            for (const auto& a : actions_) {
                rebuilt.push_back(a.get());
            }
            report(notify, result<std::vector<text_action*>>::success(std::move(rebuilt)));
        });
    return async::silencing_handle(cancelled);
}

bool text_action_list::are_actions_changed(const std::vector<text_action_info>& infos) const
{
    // Equal counts also keep the index into `actions_` below within range.
    if (infos.size() != actions_.size()) {
        return true;
    }
    for (std::size_t i = 0; i < infos.size(); ++i) {
        const text_action& action = *actions_[i];
        const text_action_info& info = infos[i];
        // Compared position by position, so order counts: saving B, A over a list of A, B differs
        // at index 0.
        if (action.name() != info.name || action.prompt() != info.prompt || action.icon() != info.icon ||
            action.shortcut() != info.shortcut || action.display_in_toolbar() != info.display_in_toolbar) {
            return true;
        }
    }
    return false;
}

void text_action_list::save_to_settings()
{
    std::vector<text_action_settings_info> stored;
    stored.reserve(actions_.size());
    for (const auto& action : actions_) {
        text_action_settings_info info;
        info.id = action->id();
        info.name = action->name();
        info.prompt = action->prompt();
        // Without an icon both texts stay empty, which `from_settings` turns back into no icon.
        if (action->icon()) {
            info.icon_base64 = action->icon()->base64();
            info.icon_format = action->icon()->format();
        }
        info.shortcut = action->shortcut();
        info.display_in_toolbar = action->display_in_toolbar();
        stored.push_back(std::move(info));
    }
    settings.write(settings_key, stored);
}

std::vector<user_action> text_action_list::to_net_actions(const std::vector<text_action_info>& infos) const
{
    std::vector<user_action> records;
    records.reserve(infos.size());
    for (const text_action_info& info : infos) {
        // Every record goes out with id 0, even for an action that already has one; the ids in the
        // rebuilt list come from the answer.
        records.push_back(record_of(info));
    }
    return records;
}

} // namespace penwise
