/*
 * Carries a user from stored credentials to a signed-in session and back out. start hands the
 * stored login and key to the cloud client and calls load_user_info, whose answer leads to the
 * login dialog, the email verification dialog, complete_login or an error message. A successful
 * login, registration, password reset or verification comes back to load_user_info, so the
 * server's answer decides when a session begins. logout asks save_session first, then end_session
 * forgets the credentials and opens the login dialog again. The dialogs' requests share
 * pending_operation_, so a new one replaces the last.
 */
#include "penwise/acc/account_manager.hpp"

#include "penwise/acc/email_verification_dialog.hpp"
#include "penwise/acc/loading_dialog.hpp"
#include "penwise/acc/login_dialog.hpp"
#include "penwise/acc/logout_dialog.hpp"
#include "penwise/core/secret_storage.hpp"
#include "penwise/core/settings_storage.hpp"

namespace penwise::acc {

namespace {

using user_info = net::cloud_client::user_info;
using try_get_me_result = net::cloud_client::try_get_me_result;
using password_reset_result = net::cloud_client::password_reset_result;

template <class T>
using result = async::async_result<T>;

constexpr char user_key[] = "user";
// Settings entry that start falls back to when the secret store yields no key; it is blanked once
// the key has moved to the store.
constexpr char legacy_api_key[] = "api_key";
/// Entry of the secret store that holds the API key of the signed-in account.
constexpr char api_key_secret[] = "api_key";

std::wstring unreachable_text(const std::wstring& error)
{
    return L"Can't reach the system's secret store: " + error +
           L"\nThe API key is kept in memory until the program ends; after a restart you will have to sign in "
           L"again.";
}

} // namespace

account_manager::account_manager() = default;

account_manager::~account_manager() = default;

void account_manager::complete_login(std::function<void()> done) { done(); }

// Calls back at once with true, so a logout goes straight on to end_session within the same call.
void account_manager::save_session(std::function<void(bool)> done) { done(true); }

void account_manager::start()
{
    const std::wstring login = sett_storage().read<std::wstring>(user_key, std::wstring());
    secret_operation_ =
        secret_store().read(api_key_secret, [this, login](const result<std::optional<std::wstring>>& stored) {
            std::wstring key;
            // An empty stored string counts as no key, the same as a missing entry.
            if (stored.value && *stored.value && !(*stored.value)->empty()) {
                key = **stored.value;
            } else {
                if (!stored.value) {
                    warn_secret_store(unreachable_text(stored.error));
                }
                key = sett_storage().read<std::wstring>(legacy_api_key, std::wstring());
                // The key is moved only if the store could be read. When the read failed, the
                // settings copy is used for this run and stays where it is.
                if (!key.empty() && stored.value) {
                    migrate_legacy_key(key);
                }
            }
            // Both are set before load_user_info, since its request is made through this client.
            // An empty key is passed on too; the server's answer then decides whether the login
            // dialog opens.
            cloud_client().set_user(login);
            cloud_client().set_api_key(key);
            load_user_info();
        });
}

void account_manager::migrate_legacy_key(const std::wstring& key)
{
    // The settings copy goes only once the store holds the key, so a failed
    // move loses nothing.
    secret_operation_ = secret_store().write(api_key_secret, key, [this](const result<bool>& written) {
        if (written.succeeded()) {
            sett_storage().write_wstring(legacy_api_key, std::wstring());
        } else {
            warn_secret_store(unreachable_text(written.error));
        }
    });
}

// Shows one warning at most for this object: the flag is not cleared here, so later failures to
// read, write or remove the key pass silently.
void account_manager::warn_secret_store(const std::wstring& text)
{
    if (secret_store_warned_) {
        return;
    }
    secret_store_warned_ = true;
    display_error(L"Secret Store Unavailable", text);
}

// The client gets the key without waiting for the secret store, so callers may call load_user_info
// right after this. If the store refuses the key, the session still works until the program ends.
void account_manager::store_credentials(const std::wstring& login, const std::wstring& key)
{
    sett_storage().write_wstring(user_key, login);
    secret_operation_ = secret_store().write(api_key_secret, key, [this](const result<bool>& written) {
        if (!written.succeeded()) {
            warn_secret_store(unreachable_text(written.error));
        }
    });
    cloud_client().set_user(login);
    cloud_client().set_api_key(key);
}

void account_manager::load_user_info()
{
    loading_dialog* dialog = create_loading_dialog();
    pending_operation_ = cloud_client().try_get_me([this, dialog](const result<try_get_me_result>& answer) {
        dialog->delete_later();
        // No value means the request itself failed. The user sees the error and neither the login
        // dialog nor complete_login follows; the stored credentials are kept.
        if (!answer.value) {
            display_error(L"Connection Error", L"Can't connect to server: " + answer.error);
            return;
        }
        const try_get_me_result& me = *answer.value;
        if (me.status == try_get_me_result::not_signed_in) {
            login();
        } else if (me.status == try_get_me_result::email_not_verified || !me.user.email_verified) {
            show_email_verification_dialog();
        } else {
            user_email_ = me.user.email;
            user_name_ = me.user.name;
            complete_login([] {});
        }
    });
}

void account_manager::login()
{
    login_dialog* dialog = create_login_dialog();
    // Expires together with the manager, so a dialog that outlives it can still raise its signals
    // without the handlers touching a destroyed object.
    const std::weak_ptr<char> alive = alive_;

    dialog->login_requested.connect([this, alive, dialog](const std::wstring& email, const std::wstring& password) {
        if (alive.expired()) {
            return;
        }
        pending_operation_ = cloud_client().login(
            email, password, [this, dialog, email](const result<std::optional<std::wstring>>& answer) {
                // There are three outcomes: a key signs the user in, a value holding no key means
                // the email or password was refused, and no value means the request failed. In the
                // last two the dialog stays open and login_finished lets it know that the attempt
                // is over.
                if (answer.value && *answer.value) {
                    store_credentials(email, **answer.value);
                    dialog->delete_later();
                    load_user_info();
                } else if (answer.value) {
                    display_error(L"Login Error", L"Invalid user email or password.");
                    dialog->login_finished();
                } else {
                    display_error(L"Login Failed", L"Login failed: " + answer.error);
                    dialog->login_finished();
                }
            });
    });

    dialog->register_requested.connect([this, alive, dialog](const std::wstring& email, const std::wstring& name,
                                                             const std::wstring& password,
                                                             const std::wstring& invite) {
        if (alive.expired()) {
            return;
        }
        pending_operation_ = cloud_client().register_user(
            email, name, password, invite, [this, dialog, email](const result<std::wstring>& answer) {
                // Registration yields a key directly, so the new user goes on to load_user_info
                // without a separate login.
                if (answer.value) {
                    store_credentials(email, *answer.value);
                    dialog->delete_later();
                    load_user_info();
                } else {
                    display_error(L"Registration Failed", answer.error);
                    dialog->register_finished();
                }
            });
    });

    dialog->password_recovery_requested.connect([this, alive, dialog](const std::wstring& email) {
        if (alive.expired()) {
            return;
        }
        pending_operation_ = cloud_client().request_password_recovery(email, [this, dialog](const result<bool>& answer) {
            if (answer.value) {
                // The dialog stays open after success as well, because the recovery code is handed
                // in through its password_reset_requested signal.
                dialog->password_recovery_finished(true);
            } else {
                display_error(L"Password Recovery Failed",
                              L"Could not send password recovery email: " + answer.error);
                dialog->password_recovery_finished(false);
            }
        });
    });

    dialog->password_reset_requested.connect([this, alive, dialog](const std::wstring& code,
                                                                   const std::wstring& password) {
        if (alive.expired()) {
            return;
        }
        pending_operation_ = cloud_client().reset_password(
            code, password, [this, dialog](const result<password_reset_result>& answer) {
                if (!answer.value) {
                    display_error(L"Password Reset Failed", L"Could not reset password: " + answer.error);
                    dialog->password_reset_finished();
                } else if (answer.value->status == password_reset_result::invalid_code) {
                    display_error(L"Password Reset Failed", L"Invalid recovery code.");
                    dialog->password_reset_finished();
                } else if (answer.value->status == password_reset_result::code_expired) {
                    display_error(L"Password Reset Failed", L"Recovery code has expired. Request a new code.");
                    dialog->password_reset_finished();
                } else {
                    // The login comes from the answer, as the dialog passes just the code and the
                    // new password. The user is then signed in without typing the new password
                    // again.
                    store_credentials(answer.value->user_login, answer.value->user_key);
                    dialog->delete_later();
                    load_user_info();
                }
            });
    });
}

void account_manager::show_email_verification_dialog()
{
    email_verification_dialog* dialog = create_email_verification_dialog();
    const std::weak_ptr<char> alive = alive_;

    dialog->verification_requested.connect([this, alive, dialog](const std::wstring& code) {
        if (alive.expired()) {
            return;
        }
        pending_operation_ = cloud_client().verify_email(code, [this, dialog](const result<bool>& answer) {
            if (answer.value) {
                dialog->delete_later();
                // Asks the server again instead of calling complete_login here, so the name and
                // email are filled in by the one path that does so.
                load_user_info();
            } else {
                display_error(L"Email Verification Failed", L"Email verification failed: " + answer.error);
                dialog->verification_completed();
            }
        });
    });

    dialog->verification_resend_requested.connect([this, alive, dialog] {
        if (alive.expired()) {
            return;
        }
        pending_operation_ = cloud_client().resend_verification_email([this, dialog](const result<bool>& answer) {
            // Comes before the result is examined, so the dialog learns that the request is over
            // on success and failure alike.
            dialog->verification_resend_completed();
            if (answer.value) {
                display_info(L"Verification Email Sent",
                             L"A new verification email was sent. Please check your email and enter the "
                             L"verification code.");
            } else {
                display_error(L"Verification Email Failed", L"Could not send verification email: " + answer.error);
            }
        });
    });

    dialog->logout_requested.connect([this, alive, dialog] {
        if (alive.expired()) {
            return;
        }
        dialog->delete_later();
        logout();
    });
}

void account_manager::logout()
{
    // save_session may answer much later, for instance after a question to the user; a second
    // logout in the meantime is ignored.
    if (logout_waiting_) {
        return;
    }
    // Set before save_session is called, because that may call back at once. Set afterwards, the
    // flag would stay true and block every later logout.
    logout_waiting_ = true;
    // A request still running (a verification, say) must not call back into a
    // dialog that is going away.
    pending_operation_.reset();
    const std::weak_ptr<char> alive = alive_;
    save_session([this, alive](bool may_end) {
        if (alive.expired()) {
            return;
        }
        logout_waiting_ = false;
        // On false the session goes on with its credentials untouched, and as the flag is already
        // cleared, logout can be tried again.
        if (may_end) {
            end_session();
        }
    });
}

void account_manager::end_session()
{
    clear_session();
    // Forgotten before the service is asked, so that a program ended while the
    // sign-out is still running does not sign the same user in again.
    forget_credentials();
    logout_dialog* dialog = create_logout_dialog();
    // The result is not looked at: even when the sign-out fails, the client's user and key are
    // cleared and the login dialog opens. Until the answer arrives the client keeps both.
    pending_operation_ = cloud_client().logout([this, dialog](const result<bool>&) {
        dialog->delete_later();
        cloud_client().set_user(std::wstring());
        cloud_client().set_api_key(std::wstring());
        login();
    });
}

void account_manager::forget_credentials()
{
    // A profile update still running would otherwise fill in the email and name again after they
    // are cleared.
    profile_operation_.reset();
    user_email_.clear();
    user_name_.clear();
    sett_storage().write_wstring(user_key, std::wstring());
    secret_operation_ = secret_store().remove(api_key_secret, [this](const result<bool>& removed) {
        if (!removed.succeeded()) {
            warn_secret_store(L"Can't remove the API key from the system's secret store: " + removed.error);
        }
    });
    // Blanked as well, since start falls back to this entry when the store has no key and would
    // sign the user in with it.
    sett_storage().write_wstring(legacy_api_key, std::wstring());
}

// The request belongs to the manager and the returned handle only silences done. If the caller
// gives up, say because its page closes, an update that succeeds still refreshes the email and
// name and calls profile_updated.
async::operation_handle account_manager::update_profile(
    const net::cloud_client::user_profile& profile,
    const std::function<void(const async::async_result<net::cloud_client::user_info>&)>& done)
{
    auto cancelled = std::make_shared<bool>(false);
    profile_operation_ =
        cloud_client().update_user_info(profile, [this, done, cancelled](const result<user_info>& answer) {
            if (answer.value) {
                user_email_ = answer.value->email;
                user_name_ = answer.value->name;
                profile_updated();
            }
            if (!*cancelled && done) {
                done(answer);
            }
        });
    return async::silencing_handle(cancelled);
}

// Here the caller gets the request's own handle, unlike in update_profile: the manager has nothing
// to refresh afterwards and keeps no hold on the request. An empty done is allowed.
async::operation_handle account_manager::change_password(
    const std::wstring& password, const std::function<void(const async::async_result<bool>&)>& done)
{
    return cloud_client().change_password(password, [done](const result<bool>& answer) {
        if (done) {
            done(answer);
        }
    });
}

} // namespace penwise::acc
