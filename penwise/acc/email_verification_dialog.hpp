#pragma once

#include <boost/signals2/signal.hpp>

#include <string>

namespace penwise::acc {

/// The dialog that takes the mailed verification code. It only emits requests;
/// the account manager answers each one later and ends the dialog only through
/// `delete_later`, never while one of its signals is being emitted.
class email_verification_dialog {
public:
    virtual ~email_verification_dialog() = default;

    /// A verify request failed: the dialog accepts input again.
    virtual void verification_completed() = 0;
    /// A resend request ended: the dialog accepts input again.
    virtual void verification_resend_completed() = 0;
    /// The dialog destroys itself on a later turn of the event loop.
    virtual void delete_later() = 0;

    /// (code)
    boost::signals2::signal<void(const std::wstring&)> verification_requested;
    boost::signals2::signal<void()> verification_resend_requested;
    boost::signals2::signal<void()> logout_requested;
};

} // namespace penwise::acc
