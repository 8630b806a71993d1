#pragma once

#include "penwise/acc/login_dialog.hpp"
#include "penwise/ui/dialog.hpp"

#include <boost/signals2/connection.hpp>

#include <vector>

class QStackedWidget;

namespace penwise::ui::acc {

class login_page;
class register_page;
class password_recovery_page;
class password_reset_page;

/// The sign-in dialog of the account manager: one of four pages at a time
/// (sign-in, registration, recovery, reset). Forwards the pages' requests as
/// its signals and enables a page again when its request has failed. Ended
/// only through `delete_later`; closing the window merely hides it.
class ui_login_dialog : public dialog, public penwise::acc::login_dialog {
public:
    explicit ui_login_dialog(QWidget* parent);
    ~ui_login_dialog() override;

    void login_finished() override;
    void register_finished() override;
    /// Enables the recovery page; with `ok` the reset page comes up.
    void password_recovery_finished(bool ok) override;
    void password_reset_finished() override;
    void delete_later() override;

    [[nodiscard]] QStackedWidget* stack() const { return stack_; }
    [[nodiscard]] login_page* sign_in_page() const { return login_page_; }
    [[nodiscard]] register_page* registration_page() const { return register_page_; }
    [[nodiscard]] password_recovery_page* recovery_page() const { return recovery_page_; }
    [[nodiscard]] password_reset_page* reset_page() const { return reset_page_; }

private:
    void show_page(QWidget* page);

    QStackedWidget* stack_ = nullptr;
    login_page* login_page_ = nullptr;
    register_page* register_page_ = nullptr;
    password_recovery_page* recovery_page_ = nullptr;
    password_reset_page* reset_page_ = nullptr;
    std::vector<boost::signals2::scoped_connection> links_;
};

} // namespace penwise::ui::acc
