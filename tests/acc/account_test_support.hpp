#pragma once

// An account manager whose platform side is scripted: dialogs and message
// boxes go into a log, the settings are real QSettings in a temporary folder,
// the secret store is the in-memory one on a manual event queue.
#include "manual_event_queue.hpp"
#include "penwise/acc/account_manager.hpp"
#include "penwise/core/memory_secret_storage.hpp"
#include "penwise/core/string_converter.hpp"
#include "penwise/ui/qt_settings_storage.hpp"
#include "scripted_account_views.hpp"
#include "temp_settings.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace penwise::test {

class scripted_account_manager : public acc::account_manager {
public:
    scripted_account_manager(net::cloud_client& cloud, settings_storage& settings, secret_storage& secrets,
                             view_log& log)
        : cloud_(cloud), settings_(settings), secrets_(secrets), log_(log), views(log)
    {
    }

    void complete_login(std::function<void()> done) override
    {
        log_.add("complete_login");
        account_manager::complete_login(std::move(done));
    }
    net::cloud_client& cloud_client() override { return cloud_; }
    settings_storage& sett_storage() override { return settings_; }
    acc::loading_dialog* create_loading_dialog() override { return views.make_loading(); }
    acc::login_dialog* create_login_dialog() override { return views.make_login(); }
    acc::email_verification_dialog* create_email_verification_dialog() override { return views.make_verification(); }
    acc::logout_dialog* create_logout_dialog() override { return views.make_logout(); }
    void display_error(const std::wstring& title, const std::wstring& text) override
    {
        log_.add("error:" + string_to_utf8(title) + "|" + string_to_utf8(text));
    }
    void display_info(const std::wstring& title, const std::wstring& text) override
    {
        log_.add("info:" + string_to_utf8(title) + "|" + string_to_utf8(text));
    }
    void clear_session() override { log_.add("clear_session"); }
    secret_storage& secret_store() override { return secrets_; }
    /// Answers with `save_answer`, or keeps the callback in `held_save` while `hold_save` is set.
    void save_session(std::function<void(bool)> done) override
    {
        log_.add("save_session");
        if (hold_save) {
            held_save = std::move(done);
            return;
        }
        done(save_answer);
    }

    bool save_answer = true;
    bool hold_save = false;
    std::function<void(bool)> held_save;

private:
    net::cloud_client& cloud_;
    settings_storage& settings_;
    secret_storage& secrets_;
    view_log& log_;

public:
    scripted_account_views views;
};

/// Settings, secrets, queue and log of one test.
struct account_fixture : testing::Test {
    temporary_settings_location location;
    ui::qt_settings_storage settings;
    manual_event_queue queue;
    memory_secret_storage secrets{queue};
    view_log log;

    /// Runs queued work and Qt events until `condition` holds (bounded).
    bool settle(const std::function<bool()>& condition)
    {
        return wait_until([&] {
            queue.manual().run_all();
            return condition();
        });
    }
    /// Settles until `entry` is logged at index `from` or later.
    bool settle_on(const std::string& entry, std::size_t from = 0)
    {
        return settle([&] {
            const auto later = log.since(from);
            return std::find(later.begin(), later.end(), entry) != later.end();
        });
    }
    /// Delivers whatever is still pending, so that a test can see nothing more happens.
    void drain()
    {
        for (int i = 0; i < 3; ++i) {
            queue.manual().run_all();
            process_pending_events();
        }
    }

    [[nodiscard]] std::wstring setting(const std::string& key) const
    {
        return settings.read<std::wstring>(key, L"<absent>");
    }
    [[nodiscard]] std::wstring stored_key() const { return secrets.peek("api_key").value_or(L"<none>"); }
};

} // namespace penwise::test
