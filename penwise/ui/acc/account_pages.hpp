#pragma once

#include "penwise/ui/form_widget.hpp"

#include <boost/signals2/signal.hpp>

#include <QPointer>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace penwise::ui::acc {

class google_button;

/// Common shape of the pages of the sign-in dialog: a form with a header, rows
/// of fields, a default submit button that is enabled exactly while every field
/// holds text (blanks count), and link labels. Submitting emits the page's
/// request and disables the whole page until its owner enables it again.
class account_page : public form_widget {
public:
    ~account_page() override;

    /// The input fields in form order.
    [[nodiscard]] const std::vector<QLineEdit*>& fields() const { return fields_; }
    [[nodiscard]] QPushButton* submit_button() const { return submit_; }
    /// The provider button; null on pages without one.
    [[nodiscard]] google_button* provider_button() const { return provider_; }
    /// Enables the page after its request has ended, with the focus back where
    /// it was at the submit (the first field when it was elsewhere).
    void unlock();

protected:
    explicit account_page(QWidget* parent);

    /// A rich-text label whose link, whatever its target, calls `activated`.
    QLabel* link_label(const QString& text, std::function<void()> activated);
    /// A section without a title holding the provider button, which starts
    /// nothing: it is shown disabled with `unavailable` as its tooltip.
    void add_provider_section(const QString& text, const QString& unavailable);
    /// A plain field, or a masked one with a show/hide toggle; both join `fields`.
    QLineEdit* new_field();
    QLineEdit* new_password_field();
    /// The default submit button, centred, disabled until every field holds text;
    /// its click runs `submit`.
    void add_submit_button(const QString& icon, const QString& text, std::function<void()> submit);
    /// The centred small link line at the foot of the page.
    void add_footer(const QString& text, std::function<void()> activated);
    /// Tab order: the fields, the submit button, then the provider button if any.
    void set_tab_chain();
    /// True when `confirm` holds exactly the text of `password`; otherwise shows
    /// `title` / "Passwords do not match." and puts the focus into `confirm`.
    bool passwords_match(const QLineEdit* password, QLineEdit* confirm, const QString& title,
                         const QString& mismatch_text);
    /// Disables the whole page: fields, button and links; remembers the focus.
    void lock();
    static std::wstring text_of(const QLineEdit* field);

private:
    void update_submit();

    std::vector<QLineEdit*> fields_;
    QPushButton* submit_ = nullptr;
    google_button* provider_ = nullptr;
    QPointer<QWidget> focus_at_lock_;
};

/// Sign-in with e-mail address and password.
class login_page : public account_page {
    Q_OBJECT
public:
    boost::signals2::signal<void()> register_clicked;
    boost::signals2::signal<void()> recovery_clicked;
    /// (e-mail, password)
    boost::signals2::signal<void(const std::wstring&, const std::wstring&)> login_requested;

    explicit login_page(QWidget* parent);

private:
    void on_register_clicked();
    void on_recovery_clicked();
    void on_ok_clicked();

    QLineEdit* email_edit_;
    QLineEdit* password_edit_;
};

/// Registration of a new account; every field, the invite code included, is required.
class register_page : public account_page {
    Q_OBJECT
public:
    boost::signals2::signal<void()> back_clicked;
    /// (e-mail, name, password, invite code)
    boost::signals2::signal<void(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&)>
        register_requested;

    explicit register_page(QWidget* parent);

private:
    void on_ok_clicked();

    QLineEdit* email_edit_;
    QLineEdit* name_edit_;
    QLineEdit* password_edit_;
    QLineEdit* confirm_edit_;
    QLineEdit* invite_edit_;
};

/// First step of a password recovery: the address the code is mailed to.
class password_recovery_page : public account_page {
    Q_OBJECT
public:
    boost::signals2::signal<void()> back_clicked;
    /// (e-mail)
    boost::signals2::signal<void(const std::wstring&)> password_recovery_requested;

    explicit password_recovery_page(QWidget* parent);

private:
    void on_send_clicked();

    QLineEdit* email_edit_;
};

/// Second step of a password recovery: the mailed code and the new password.
class password_reset_page : public account_page {
    Q_OBJECT
public:
    boost::signals2::signal<void()> back_clicked;
    /// (recovery code, new password)
    boost::signals2::signal<void(const std::wstring&, const std::wstring&)> password_reset_requested;

    explicit password_reset_page(QWidget* parent);

private:
    void on_reset_clicked();

    QLineEdit* code_edit_;
    QLineEdit* password_edit_;
    QLineEdit* confirm_edit_;
};

} // namespace penwise::ui::acc
