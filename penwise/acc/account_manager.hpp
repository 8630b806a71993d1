#pragma once

#include "penwise/core/async_operation.hpp"
#include "penwise/core/async_result.hpp"
#include "penwise/net/cloud_client.hpp"

#include <boost/signals2/signal.hpp>

#include <functional>
#include <memory>
#include <string>

namespace penwise {
class secret_storage;
class settings_storage;
} // namespace penwise

namespace penwise::acc {

class email_verification_dialog;
class loading_dialog;
class login_dialog;
class logout_dialog;

/// The sign-in state and the account flows: restoring the signed-in user,
/// sign-in, registration, password recovery and reset, e-mail verification,
/// profile and password change, sign-out. Reaches the service through
/// `cloud_client`, the user through the dialogs and display functions that
/// its implementer supplies. At most one account request runs at a time: a new
/// one cancels the running one. GUI thread only.
class account_manager {
public:
    /// Emitted after a successful `update_profile`, once the cached e-mail and name are replaced.
    boost::signals2::signal<void()> profile_updated;
    /// E-mail address of the signed-in user as the service last reported it; empty when signed out.
    std::wstring user_email_;
    /// Display name of the signed-in user; same lifetime as `user_email_`.
    std::wstring user_name_;

    account_manager();
    account_manager(const account_manager&) = delete;
    account_manager& operator=(const account_manager&) = delete;
    /// Cancels the running account request.
    virtual ~account_manager();

    /// The account is confirmed. The base calls `done`, which must not be empty.
    virtual void complete_login(std::function<void()> done);
    /// The one cloud client of the process.
    virtual net::cloud_client& cloud_client() = 0;
    /// The per-user settings.
    virtual settings_storage& sett_storage() = 0;
    /// Creates and shows the dialog shown while the account is checked.
    virtual loading_dialog* create_loading_dialog() = 0;
    /// Creates and shows the sign-in dialog.
    virtual login_dialog* create_login_dialog() = 0;
    /// Creates and shows the e-mail verification dialog.
    virtual email_verification_dialog* create_email_verification_dialog() = 0;
    /// Creates and shows the dialog shown while signing out.
    virtual logout_dialog* create_logout_dialog() = 0;
    /// Shows an error message without blocking.
    virtual void display_error(const std::wstring& title, const std::wstring& text) = 0;
    /// Shows an information message without blocking.
    virtual void display_info(const std::wstring& title, const std::wstring& text) = 0;
    /// Tears down everything of the signed-in session.
    virtual void clear_session() = 0;
    /// The platform's secret store, which keeps the account's API key.
    virtual secret_storage& secret_store() = 0;
    /// Asks whether the session may end before sign-out, saving what needs it;
    /// calls `done` exactly once, with false to cancel the sign-out. The base
    /// answers true at once.
    virtual void save_session(std::function<void(bool)> done);

    /// Restores the signed-in user from the stored credentials and checks it with the service.
    void start();
    /// Signs out: saves the session (which may cancel the sign-out), tears it
    /// down, signs out at the service, forgets the stored credentials and shows
    /// the sign-in dialog. A second call while the save is pending is ignored.
    void logout();
    /// Changes the display name. The handle belongs to the caller; `done` gets the
    /// service's result. Dropping the handle only stops `done`: the request runs
    /// on, so the cached name follows what the service accepted. Sign-out drops it.
    async::operation_handle update_profile(const net::cloud_client::user_profile& profile,
                                           const std::function<void(const async::async_result<net::cloud_client::user_info>&)>& done);
    /// Changes the signed-in user's password. The handle belongs to the caller.
    async::operation_handle change_password(const std::wstring& password,
                                            const std::function<void(const async::async_result<bool>&)>& done);

protected:
    /// The running account request.
    async::operation_handle pending_operation_;

    void load_user_info();
    void login();
    void show_email_verification_dialog();

private:
    void end_session();
    void forget_credentials();
    void store_credentials(const std::wstring& login, const std::wstring& key);
    void migrate_legacy_key(const std::wstring& key);
    void warn_secret_store(const std::wstring& text);
    /// The running profile update, kept apart from the caller's handle.
    async::operation_handle profile_operation_;
    /// The running request to the secret store.
    async::operation_handle secret_operation_;
    /// Set once the user has been told that the secret store is out of reach.
    bool secret_store_warned_ = false;
    /// Set while a sign-out waits for `save_session`.
    bool logout_waiting_ = false;
    /// Expires with this object; the slots connected to dialogs check it, as a
    /// dialog may outlive the manager.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

} // namespace penwise::acc
