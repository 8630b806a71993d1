#pragma once

#include "penwise/core/async_operation.hpp"
#include "penwise/ui/dialog.hpp"

#include <boost/signals2/signal.hpp>

#include <QWidget>

#include <string>

class QLineEdit;
class QPushButton;

namespace penwise::acc {
class account_manager;
}

namespace penwise::ui {

/// "Account Settings": the signed-in user's display name and a new password,
/// applied through the account manager on OK (the name first, the password
/// only after the name was accepted); closes only when everything succeeded.
/// Sign Out is only reported, through `sign_out_requested`. Destroying the
/// dialog cancels its pending request; a name the service has accepted still
/// reaches the account manager's cache.
class account_dialog : public async_dialog {
public:
    /// Every click on Sign Out; the dialog itself neither closes nor disables.
    boost::signals2::signal<void()> sign_out_requested;

    account_dialog(penwise::acc::account_manager& manager, QWidget* parent);
    ~account_dialog() override;

    [[nodiscard]] QLineEdit* name_edit() const { return name_edit_; }
    [[nodiscard]] QLineEdit* new_password_edit() const { return new_password_edit_; }
    [[nodiscard]] QLineEdit* confirm_password_edit() const { return confirm_password_edit_; }
    [[nodiscard]] QPushButton* sign_out_button() const { return sign_out_button_; }

protected:
    void apply() override;

private:
    void change_password(const std::wstring& password);
    /// Enables the dialog; shows `error` when there is one, else accepts.
    void finish(const std::wstring& error);

    penwise::acc::account_manager& manager_;
    QLineEdit* name_edit_ = nullptr;
    QLineEdit* new_password_edit_ = nullptr;
    QLineEdit* confirm_password_edit_ = nullptr;
    QPushButton* sign_out_button_ = nullptr;
    /// The name the typed one is compared with: the cached one at first, then
    /// the one the service returned.
    std::wstring current_name_;
    async::operation_handle profile_operation_;
    async::operation_handle password_operation_;
};

/// Who is signed in: the name (when there is one) large and bold, the e-mail
/// address bold, and the sign-in method in small type, all centred.
class account_header : public QWidget {
public:
    account_header(const std::wstring& name, const std::wstring& email, QWidget* parent);
};

} // namespace penwise::ui
