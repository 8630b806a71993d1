#pragma once

#include "penwise/acc/email_verification_dialog.hpp"
#include "penwise/ui/dialog.hpp"

class QLineEdit;
class QPushButton;

namespace penwise::ui::acc {

/// The e-mail verification dialog of the account manager: takes the mailed
/// code, asks for a new one, or signs out. Every request disables the whole
/// dialog until the account manager answers. Ended only through `delete_later`.
class ui_email_verification_dialog : public dialog, public penwise::acc::email_verification_dialog {
public:
    explicit ui_email_verification_dialog(QWidget* parent);
    ~ui_email_verification_dialog() override;

    void verification_completed() override;
    void verification_resend_completed() override;
    void delete_later() override;

    [[nodiscard]] QLineEdit* code_field() const { return code_edit_; }
    [[nodiscard]] QPushButton* submit_button() const { return submit_; }

private:
    void on_submit_clicked();

    QLineEdit* code_edit_ = nullptr;
    QPushButton* submit_ = nullptr;
};

} // namespace penwise::ui::acc
