#pragma once

// Least implementations of the account dialog interfaces that the core calls,
// for as long as the account views are not part of the program.

#include "penwise/acc/email_verification_dialog.hpp"
#include "penwise/acc/loading_dialog.hpp"
#include "penwise/acc/login_dialog.hpp"
#include "penwise/acc/logout_dialog.hpp"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace penwise::ui {

/// An account dialog without a window: it ends itself on a later turn of the
/// event loop, or with the application object, whichever comes first.
template <class Interface>
class headless_account_dialog : public QObject, public Interface {
public:
    headless_account_dialog() : QObject(QCoreApplication::instance()) {}
    void delete_later() override { deleteLater(); }
};

class headless_login_dialog : public headless_account_dialog<acc::login_dialog> {
public:
    void login_finished() override {}
    void register_finished() override {}
    void password_recovery_finished(bool) override {}
    void password_reset_finished() override {}
};

class headless_email_verification_dialog : public headless_account_dialog<acc::email_verification_dialog> {
public:
    void verification_completed() override {}
    void verification_resend_completed() override {}
};

/// Runs `function` from a zero-delay timer of the application object.
void run_on_next_turn(std::function<void()> function);

} // namespace penwise::ui
