/*
 * Builds the account settings form and, on OK, sends what was changed: first the name, then the
 * password. A failed check ends the attempt at once, otherwise the callback of the last request
 * does, and both report through `finish`. Each running request is held by a handle of the dialog,
 * and its callback works on the dialog's members, so the handles must not outlive them.
 */
#include "penwise/ui/acc/account_dialog.hpp"

#include "penwise/acc/account_manager.hpp"
#include "penwise/ui/form_widget.hpp"
#include "penwise/ui/icons.hpp"
#include "penwise/ui/ui_theme.hpp"

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace penwise::ui {

namespace {

// The class has no Q_OBJECT macro, so a plain `tr` would look the texts up under the context of a
// base class; the context is named here instead.
QString tr_dialog(const char* text) { return QCoreApplication::translate("penwise::ui::account_dialog", text); }

QLineEdit* new_password_line_edit()
{
    auto* edit = new QLineEdit;
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

} // namespace

account_dialog::account_dialog(penwise::acc::account_manager& manager, QWidget* parent)
    : async_dialog(buttons::ok_cancel, parent), manager_(manager), current_name_(manager.user_name_)
{
    set_title(tr_dialog("Account Settings"));
    auto* form = new form_widget(nullptr, false, -1);
    // Measured in average characters of the application font, so the width grows with the font
    // size.
    form->setMinimumWidth(static_cast<int>(QFontMetricsF(QApplication::font()).averageCharWidth() * 35));
    set_body_widget(form);

    form->add_widget(new account_header(manager.user_name_, manager.user_email_, form));
    sign_out_button_ = new QPushButton(load_icon(QStringLiteral("logout")), tr_dialog("Sign Out"));
    // Push buttons in a dialog are auto-default, and a focused one would take the Enter key over
    // from OK.
    sign_out_button_->setAutoDefault(false);
    QObject::connect(sign_out_button_, &QPushButton::clicked, sign_out_button_, [this] { sign_out_requested(); });
    form->add_centered_widget(sign_out_button_);

    form->start_section(tr_dialog("Profile"));
    name_edit_ = new QLineEdit(QString::fromStdWString(current_name_));
    form->add_row(tr_dialog("Name:"), name_edit_, nullptr, false);
    form->end_section();

    form->start_section(tr_dialog("Change Password"));
    new_password_edit_ = new_password_line_edit();
    form->add_row(tr_dialog("New Password:"), new_password_edit_, nullptr, false);
    confirm_password_edit_ = new_password_line_edit();
    form->add_row(tr_dialog("Confirm:"), confirm_password_edit_, nullptr, false);
    form->end_section();
    form->add_stretch(1);
}

// Drops the pending requests while the members their callbacks use still exist.
account_dialog::~account_dialog()
{
    password_operation_.reset();
    profile_operation_.reset();
}

void account_dialog::apply()
{
    const std::wstring name = name_edit_->text().toStdWString();
    const std::wstring password = new_password_edit_->text().toStdWString();
    const std::wstring confirm = confirm_password_edit_->text().toStdWString();

    // Either field holding text counts: a confirmation typed without the new
    // password is a mismatch, not a silent no-op.
    if (password != confirm) {
        finish(L"New passwords do not match.");
        return;
    }
    // An unchanged name is not sent, so a password can be changed alone, and the empty-name check
    // applies only to a name that differs from the current one.
    if (name != current_name_) {
        if (name.empty()) {
            finish(tr_dialog("The name cannot be empty.").toStdWString());
            return;
        }
        profile_operation_.reset();
        profile_operation_ = manager_.update_profile(
            {name}, [this, password](const async::async_result<net::cloud_client::user_info>& result) {
                profile_operation_.reset();
                if (!result.value) {
                    finish(result.error);
                    return;
                }
                // If the password request then fails, the dialog stays open with this name as the
                // current one, so the next OK goes straight to the password as long as the field
                // still matches it.
                current_name_ = result.value->name;
                if (password.empty()) {
                    finish({});
                } else {
                    change_password(password);
                }
            });
        // The callback goes on with the password. Falling through would start that request before
        // the name was accepted.
        return;
    }
    if (!password.empty()) {
        change_password(password);
        return;
    }
    // Neither name nor password was changed, which counts as success.
    finish({});
}

void account_dialog::change_password(const std::wstring& password)
{
    password_operation_ = manager_.change_password(password, [this](const async::async_result<bool>& result) {
        password_operation_.reset();
        finish(result.value ? std::wstring() : result.error);
    });
}

// Success is told by the empty `error` alone, so a failure must come with a text.
void account_dialog::finish(const std::wstring& error) { end_apply(error.empty(), error); }

account_header::account_header(const std::wstring& name, const std::wstring& email, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Without a name no label is made, and the e-mail address moves to the top.
    if (!name.empty()) {
        auto* name_label = new QLabel(QString::fromStdWString(name), this);
        name_label->setFont(ui_theme::theme_->large_header_text_font());
        layout->addWidget(name_label, 0, Qt::AlignCenter);
    }
    auto* email_label = new QLabel(QString::fromStdWString(email), this);
    // Starts from the label's own font, so only the weight differs.
    QFont bold = email_label->font();
    bold.setWeight(QFont::Bold);
    email_label->setFont(bold);
    layout->addWidget(email_label, 0, Qt::AlignCenter);
    auto* method = new QLabel(QCoreApplication::translate("penwise::ui::account_header", "(Signed in with email)"), this);
    method->setFont(ui_theme::theme_->small_text_font());
    layout->addWidget(method, 0, Qt::AlignCenter);
}

} // namespace penwise::ui
