#pragma once

#include <boost/signals2/signal.hpp>

#include <string>

namespace penwise::acc {

/// The sign-in dialog with its sign-in, registration, recovery and reset pages.
/// It only emits requests; the account manager answers each one later, never
/// inside the emission, and ends the dialog only through `delete_later`.
class login_dialog {
public:
    virtual ~login_dialog() = default;

    /// A sign-in request ended without success: the sign-in page accepts input again.
    virtual void login_finished() = 0;
    /// A registration request ended without success: the registration page accepts input again.
    virtual void register_finished() = 0;
    /// A recovery request ended; with `ok` the dialog moves on to the reset page.
    virtual void password_recovery_finished(bool ok) = 0;
    /// A reset request ended without success: the reset page accepts input again.
    virtual void password_reset_finished() = 0;
    /// The dialog destroys itself on a later turn of the event loop.
    virtual void delete_later() = 0;

    /// (e-mail, password)
    boost::signals2::signal<void(const std::wstring&, const std::wstring&)> login_requested;
    /// (e-mail, name, password, invite code)
    boost::signals2::signal<void(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&)>
        register_requested;
    /// (e-mail)
    boost::signals2::signal<void(const std::wstring&)> password_recovery_requested;
    /// (recovery code, new password)
    boost::signals2::signal<void(const std::wstring&, const std::wstring&)> password_reset_requested;
};

} // namespace penwise::acc
