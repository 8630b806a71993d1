/*
 * Asks for the mailed verification code and passes the user's choice, submit, resend or logout, on
 * to the account manager. Each choice first disables the whole dialog and then makes its request,
 * so a second one cannot be started meanwhile. The two completed methods hand the dialog back to
 * the user; a logout has no such answer here.
 */
#include "penwise/ui/acc/email_verification_dialog.hpp"

#include "penwise/ui/form_widget.hpp"
#include "penwise/ui/icons.hpp"
#include "penwise/ui/ui_theme.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace penwise::ui::acc {

namespace {

// Reads the theme, so ui_theme::theme_ has to be set before the dialog is built. The label has no
// parent until the caller puts it into a form.
QLabel* small_centered_label(const QString& text)
{
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignHCenter);
    label->setFont(ui_theme::theme_->small_text_font());
    return label;
}

} // namespace

ui_email_verification_dialog::ui_email_verification_dialog(QWidget* parent) : dialog(buttons::none, parent, true)
{
    set_title(QObject::tr("Email verification"));
    auto* form = new form_widget(nullptr, false, -1);
    form->add_header(QObject::tr("Email verification required"), nullptr);
    QLabel* explanation = small_centered_label(
        QObject::tr("We need to verify your email address. A verification code was sent to your email. Please enter "
                    "the verification code below."));
    explanation->setWordWrap(true);
    form->add_widget(explanation);
    form->add_spacing(20);
    code_edit_ = new QLineEdit;
    form->add_row(QObject::tr("Verification Code:"), code_edit_, nullptr, false);
    form->add_spacing(20);
    submit_ = new QPushButton(load_icon(QStringLiteral("check")), QObject::tr("Submit"));
    submit_->setDefault(true);
    // textChanged does not fire for the empty text the field starts with, so the first state is
    // set by hand.
    submit_->setEnabled(false);
    form->add_centered_widget(submit_);
    QLabel* resend = small_centered_label(QObject::tr("Didn't get the code? <a href=\"#\">Resend</a>"));
    form->add_widget(resend);
    form->add_stretch(1);
    QLabel* logout = small_centered_label(QObject::tr("<a href=\"#\">Logout</a>"));
    form->add_widget(logout);
    set_body_widget(form);

    // Looks at the untrimmed text: a single blank is enough to enable the button.
    QObject::connect(code_edit_, &QLineEdit::textChanged, submit_,
                     [this](const QString& code) { submit_->setEnabled(!code.isEmpty()); });
    QObject::connect(submit_, &QPushButton::clicked, submit_, [this] { on_submit_clicked(); });
    QObject::connect(resend, &QLabel::linkActivated, resend, [this](const QString&) {
        set_enabled(false);
        verification_resend_requested();
    });
    QObject::connect(logout, &QLabel::linkActivated, logout, [this](const QString&) {
        set_enabled(false);
        logout_requested();
    });
}

ui_email_verification_dialog::~ui_email_verification_dialog() = default;

void ui_email_verification_dialog::on_submit_clicked()
{
    // Disabling comes before the request, so that an answer arriving within the call is not undone
    // afterwards.
    set_enabled(false);
    verification_requested(code_edit_->text().toStdWString());
}

void ui_email_verification_dialog::verification_completed()
{
    set_enabled(true);
    // Qt ignores setFocus on a disabled widget, so the dialog has to be enabled first.
    code_edit_->setFocus(Qt::OtherFocusReason);
}

void ui_email_verification_dialog::verification_resend_completed() { verification_completed(); }

// The qualified name reaches the base class; a bare call would run this override again without
// end.
void ui_email_verification_dialog::delete_later() { dialog::delete_later(); }

} // namespace penwise::ui::acc
