/*
 * Builds the sign-in, registration, recovery and reset pages on a common base that registers the
 * input fields, gates the submit button and blocks input while a request runs. A page's
 * constructor creates its fields, then the submit button, and calls `set_tab_chain` last, since
 * that needs them all. Submitting hands the typed texts out through the page's request member and
 * then locks the page, which stays disabled until `unlock`. The pages themselves do not carry out
 * any account request.
 */
#include "penwise/ui/acc/account_pages.hpp"

#include "penwise/ui/acc/google_button.hpp"
#include "penwise/ui/icons.hpp"
#include "penwise/ui/ui_theme.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace penwise::ui::acc {

namespace {

/// A masked line edit with a trailing eye that shows and hides the text.
class password_edit : public QLineEdit {
public:
    explicit password_edit(QWidget* parent) : QLineEdit(parent)
    {
        setEchoMode(QLineEdit::Password);
        toggle_ = addAction(load_icon(QStringLiteral("visibility")), QLineEdit::TrailingPosition);
        toggle_->setCheckable(true);
        // Checked means shown: the text becomes readable and the icon changes to the one for
        // hiding it again.
        QObject::connect(toggle_, &QAction::toggled, this, [this](bool shown) {
            setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
            toggle_->setIcon(load_icon(shown ? QStringLiteral("visibility-off") : QStringLiteral("visibility")));
        });
    }
    ~password_edit() override = default;

private:
    QAction* toggle_;
};

} // namespace

// ---- common page ----

account_page::account_page(QWidget* parent) : form_widget(parent, false, -1) {}

account_page::~account_page() = default;

// The link's target is ignored, so the href values in the texts only make the words clickable;
// what a click does is decided by `activated` alone.
QLabel* account_page::link_label(const QString& text, std::function<void()> activated)
{
    auto* label = new QLabel(text, this);
    QObject::connect(label, &QLabel::linkActivated, this, [activated = std::move(activated)](const QString&) {
        activated();
    });
    return label;
}

// The button stays disabled, with `unavailable` as its tooltip to tell the user why. It is
// remembered only so that `set_tab_chain` can include it; pages that skip this section have none.
void account_page::add_provider_section(const QString& text, const QString& unavailable)
{
    start_section(QString());
    provider_ = new google_button(text, this);
    provider_->setEnabled(false);
    provider_->setToolTip(unavailable);
    add_widget(provider_);
    end_section();
}

// Being in `fields_` has three effects: the field must be filled before submitting, it takes its
// place in the tab order by creation, and the first one created is where `unlock` puts the focus
// by default.
QLineEdit* account_page::new_field()
{
    auto* field = new QLineEdit(this);
    fields_.push_back(field);
    // The handler uses `submit_`, so no field may be given text before `add_submit_button` has
    // run.
    QObject::connect(field, &QLineEdit::textChanged, this, [this] { update_submit(); });
    return field;
}

// Registered just like a plain field; only the widget differs.
QLineEdit* account_page::new_password_field()
{
    auto* field = new password_edit(this);
    fields_.push_back(field);
    QObject::connect(field, &QLineEdit::textChanged, this, [this] { update_submit(); });
    return field;
}

void account_page::add_submit_button(const QString& icon, const QString& text, std::function<void()> submit)
{
    submit_ = new QPushButton(load_icon(icon), text, this);
    // The fields start out empty, and `update_submit` enables the button once they are filled.
    submit_->setEnabled(false);
    submit_->setDefault(true);
    // A focused auto-default button would take the default role from the
    // submit buttons of the other pages of the same dialog.
    submit_->setAutoDefault(false);
    QObject::connect(submit_, &QPushButton::clicked, this, [submit = std::move(submit)] { submit(); });
    add_centered_widget(submit_);
}

void account_page::add_footer(const QString& text, std::function<void()> activated)
{
    QLabel* footer = link_label(text, std::move(activated));
    footer->setAlignment(Qt::AlignHCenter);
    footer->setFont(ui_theme::theme_->small_text_font());
    add_widget(footer);
}

// Qt sets the tab order in pairs, so the chain remembers the widget before. On the sign-in page it
// runs e-mail, password, Sign In, then the provider button, although that one stands at the top of
// the page.
void account_page::set_tab_chain()
{
    QWidget* previous = nullptr;
    auto chain = [&previous](QWidget* next) {
        if (previous) {
            QWidget::setTabOrder(previous, next);
        }
        previous = next;
    };
    for (QLineEdit* field : fields_) {
        chain(field);
    }
    chain(submit_);
    if (provider_) {
        chain(provider_);
    }
}

// Two empty fields match as well, but the submit button is disabled then. On a mismatch the
// callers return before sending or locking, so the page stays usable and the focus waits in the
// confirmation field.
bool account_page::passwords_match(const QLineEdit* password, QLineEdit* confirm, const QString& title,
                                   const QString& mismatch_text)
{
    if (confirm->text() == password->text()) {
        return true;
    }
    ui_theme::theme_->show_critical(nullptr, title, mismatch_text);
    confirm->setFocus(Qt::OtherFocusReason);
    return false;
}

void account_page::lock()
{
    // Read before disabling, because Qt takes the focus away from a disabled widget. A focus
    // outside this page is not remembered, so that `unlock` does not return to it.
    QWidget* focused = window()->focusWidget();
    focus_at_lock_ = (focused && isAncestorOf(focused)) ? focused : nullptr;
    setEnabled(false);
}

void account_page::unlock()
{
    // Has to come before `setFocus`, as a disabled widget cannot take the focus.
    setEnabled(true);
    // Falls back to the first field, so a page needs at least one.
    QWidget* target = focus_at_lock_ ? focus_at_lock_.data() : fields_.front();
    focus_at_lock_ = nullptr;
    target->setFocus(Qt::OtherFocusReason);
}

std::wstring account_page::text_of(const QLineEdit* field) { return field->text().toStdWString(); }

// One empty field is enough to disable the button. The text is not trimmed, so a single space
// counts as filled.
void account_page::update_submit()
{
    bool filled = true;
    for (const QLineEdit* field : fields_) {
        filled = filled && !field->text().isEmpty();
    }
    submit_->setEnabled(filled);
}

// ---- sign-in ----

login_page::login_page(QWidget* parent) : account_page(parent)
{
    add_header(tr("Sign in to your account"),
               link_label(tr("Don't have an account? <a href=\"#register\">Sign up</a>"),
                          [this] { on_register_clicked(); }));
    add_provider_section(tr("Sign in with Google"), tr("Signing in with Google is not available in this version."));
    start_section(tr("Sign in with Email"));
    email_edit_ = new_field();
    add_row(tr("Email:"), email_edit_, nullptr, false);
    password_edit_ = new_password_field();
    add_row(tr("Password:"), password_edit_,
            link_label(tr("<a href=\"#recovery\">Forgot password?</a>"), [this] { on_recovery_clicked(); }), false);
    end_section();
    add_stretch(1);
    add_submit_button(QStringLiteral("login-16"), tr("Sign In"), [this] { on_ok_clicked(); });
    // Leaves the application's event loop, whereas the footers of the other pages lead back.
    add_footer(tr("<a href=\"#\">Exit</a>"), [] { QCoreApplication::quit(); });
    set_tab_chain();
}

void login_page::on_register_clicked() { register_clicked(); }

void login_page::on_recovery_clicked() { recovery_clicked(); }

void login_page::on_ok_clicked()
{
    // The page is locked only after the handlers have returned, so the `unlock` that answers a
    // request has to come later than this call; one made inside it would be undone by the lock.
    login_requested(text_of(email_edit_), text_of(password_edit_));
    lock();
}

// ---- registration ----

register_page::register_page(QWidget* parent) : account_page(parent)
{
    add_header(tr("Create your account"),
               link_label(tr("Already have an account? <a href=\"#login\">Sign in</a>"), [this] { back_clicked(); }));
    add_provider_section(tr("Sign up with Google"), tr("Signing up with Google is not available in this version."));
    start_section(tr("Sign up with Email"));
    email_edit_ = new_field();
    add_row(tr("Email:"), email_edit_, nullptr, false);
    name_edit_ = new_field();
    add_row(tr("Name:"), name_edit_, nullptr, false);
    password_edit_ = new_password_field();
    add_row(tr("Password:"), password_edit_, nullptr, false);
    confirm_edit_ = new_password_field();
    add_row(tr("Confirm Password:"), confirm_edit_, nullptr, false);
    // Made by `new_field` like the others, so an account cannot be submitted without an invite
    // code.
    invite_edit_ = new_field();
    add_row(tr("Invite Code:"), invite_edit_, nullptr, false);
    end_section();
    add_stretch(1);
    add_submit_button(QStringLiteral("person-add-16"), tr("Create Account"), [this] { on_ok_clicked(); });
    add_footer(tr("<a href=\"#\">Back</a>"), [this] { back_clicked(); });
    set_tab_chain();
}

void register_page::on_ok_clicked()
{
    if (!passwords_match(password_edit_, confirm_edit_, tr("Registration Failed"), tr("Passwords do not match."))) {
        return;
    }
    // The confirmation is not passed on, since it equals the password here.
    register_requested(text_of(email_edit_), text_of(name_edit_), text_of(password_edit_), text_of(invite_edit_));
    lock();
}

// ---- password recovery ----

password_recovery_page::password_recovery_page(QWidget* parent) : account_page(parent)
{
    add_header(tr("Recover your password"),
               link_label(tr("Remember your password? <a href=\"#login\">Sign in</a>"), [this] { back_clicked(); }));
    // There is no provider section on this page, so the tab chain ends at the submit button.
    start_section(tr("Recover with Email"));
    email_edit_ = new_field();
    add_row(tr("Email:"), email_edit_, nullptr, false);
    end_section();
    add_stretch(1);
    add_submit_button(QStringLiteral("send"), tr("Send Recovery Code"), [this] { on_send_clicked(); });
    add_footer(tr("<a href=\"#login\">Back</a>"), [this] { back_clicked(); });
    set_tab_chain();
}

void password_recovery_page::on_send_clicked()
{
    password_recovery_requested(text_of(email_edit_));
    lock();
}

// ---- password reset ----

password_reset_page::password_reset_page(QWidget* parent) : account_page(parent)
{
    add_header(tr("Reset your password"),
               link_label(tr("Remember your password? <a href=\"#login\">Sign in</a>"), [this] { back_clicked(); }));
    start_section(tr("Enter Recovery Code"));
    // Created first, so the code field is the one that gets the focus when `unlock` has nothing
    // remembered.
    code_edit_ = new_field();
    add_row(tr("Confirmation Code:"), code_edit_, nullptr, false);
    password_edit_ = new_password_field();
    add_row(tr("New Password:"), password_edit_, nullptr, false);
    confirm_edit_ = new_password_field();
    add_row(tr("Confirm Password:"), confirm_edit_, nullptr, false);
    end_section();
    add_stretch(1);
    add_submit_button(QStringLiteral("check"), tr("Reset Password"), [this] { on_reset_clicked(); });
    add_footer(tr("<a href=\"#login\">Back</a>"), [this] { back_clicked(); });
    set_tab_chain();
}

void password_reset_page::on_reset_clicked()
{
    if (!passwords_match(password_edit_, confirm_edit_, tr("Password Reset Failed"), tr("Passwords do not match."))) {
        return;
    }
    // This page has no e-mail field: only the code and the new password go out, and a handler that
    // needs the address must have it from elsewhere.
    password_reset_requested(text_of(code_edit_), text_of(password_edit_));
    lock();
}

} // namespace penwise::ui::acc
