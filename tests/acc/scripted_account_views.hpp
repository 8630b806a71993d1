#pragma once

// Scripted implementations of the account dialog interfaces: every call they
// receive goes into one shared log, as the account views would see it.
#include "penwise/acc/email_verification_dialog.hpp"
#include "penwise/acc/loading_dialog.hpp"
#include "penwise/acc/login_dialog.hpp"
#include "penwise/acc/logout_dialog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace penwise::test {

/// Ordered record of what the user would have seen.
struct view_log {
    std::vector<std::string> entries;

    void add(std::string entry) { entries.push_back(std::move(entry)); }
    [[nodiscard]] bool contains(const std::string& entry) const
    {
        return std::find(entries.begin(), entries.end(), entry) != entries.end();
    }
    [[nodiscard]] std::size_t count(const std::string& entry) const
    {
        return static_cast<std::size_t>(std::count(entries.begin(), entries.end(), entry));
    }
    /// Entries recorded from index `from` on.
    [[nodiscard]] std::vector<std::string> since(std::size_t from) const
    {
        return {entries.begin() + static_cast<std::ptrdiff_t>(std::min(from, entries.size())), entries.end()};
    }
};

/// Common part of the scripted dialogs: a name for the log and the end of life.
class scripted_view {
public:
    scripted_view(view_log& log, std::string name) : log_(log), name_(std::move(name)) {}
    virtual ~scripted_view() = default;

    [[nodiscard]] bool ended() const { return ended_; }

protected:
    /// Records a call; no dialog may be used after it asked for its deletion.
    void record(const std::string& what)
    {
        EXPECT_FALSE(ended_) << name_ << "." << what << " after delete_later";
        log_.add(name_ + "." + what);
    }
    void end()
    {
        record("delete_later");
        ended_ = true;
    }

private:
    view_log& log_;
    std::string name_;
    bool ended_ = false;
};

class scripted_loading_dialog : public acc::loading_dialog, public scripted_view {
public:
    explicit scripted_loading_dialog(view_log& log) : scripted_view(log, "loading") {}
    void delete_later() override { end(); }
};

class scripted_logout_dialog : public acc::logout_dialog, public scripted_view {
public:
    explicit scripted_logout_dialog(view_log& log) : scripted_view(log, "logout") {}
    void delete_later() override { end(); }
};

class scripted_login_dialog : public acc::login_dialog, public scripted_view {
public:
    explicit scripted_login_dialog(view_log& log) : scripted_view(log, "login") {}
    void login_finished() override { record("login_finished"); }
    void register_finished() override { record("register_finished"); }
    void password_recovery_finished(bool ok) override
    {
        record(ok ? "password_recovery_finished(true)" : "password_recovery_finished(false)");
    }
    void password_reset_finished() override { record("password_reset_finished"); }
    void delete_later() override { end(); }
};

class scripted_verification_dialog : public acc::email_verification_dialog, public scripted_view {
public:
    explicit scripted_verification_dialog(view_log& log) : scripted_view(log, "verification") {}
    void verification_completed() override { record("verification_completed"); }
    void verification_resend_completed() override { record("verification_resend_completed"); }
    void delete_later() override { end(); }
};

/// Owns every dialog it made until the end of the test, so that a call on an
/// ended dialog is reported instead of touching freed memory.
struct scripted_account_views {
    explicit scripted_account_views(view_log& events) : log(events) {}

    acc::loading_dialog* make_loading()
    {
        log.add("loading+");
        return keep(loading, std::make_unique<scripted_loading_dialog>(log));
    }
    acc::login_dialog* make_login()
    {
        log.add("login+");
        return keep(logins, std::make_unique<scripted_login_dialog>(log));
    }
    acc::email_verification_dialog* make_verification()
    {
        log.add("verification+");
        return keep(verifications, std::make_unique<scripted_verification_dialog>(log));
    }
    acc::logout_dialog* make_logout()
    {
        log.add("logout+");
        return keep(logouts, std::make_unique<scripted_logout_dialog>(log));
    }

    /// The dialog made last of its kind; null when none was made.
    [[nodiscard]] scripted_login_dialog* login() const { return logins.empty() ? nullptr : logins.back().get(); }
    [[nodiscard]] scripted_verification_dialog* verification() const
    {
        return verifications.empty() ? nullptr : verifications.back().get();
    }

    /// Number of dialogs that have not asked for their deletion.
    [[nodiscard]] std::size_t open_count() const
    {
        std::size_t open = 0;
        auto tally = [&open](const auto& list) {
            for (const auto& dialog : list) {
                open += dialog->ended() ? 0U : 1U;
            }
        };
        tally(loading);
        tally(logins);
        tally(verifications);
        tally(logouts);
        return open;
    }

    view_log& log;
    std::vector<std::unique_ptr<scripted_loading_dialog>> loading;
    std::vector<std::unique_ptr<scripted_login_dialog>> logins;
    std::vector<std::unique_ptr<scripted_verification_dialog>> verifications;
    std::vector<std::unique_ptr<scripted_logout_dialog>> logouts;

private:
    template <class T>
    static T* keep(std::vector<std::unique_ptr<T>>& list, std::unique_ptr<T> dialog)
    {
        list.push_back(std::move(dialog));
        return list.back().get();
    }
};

} // namespace penwise::test
