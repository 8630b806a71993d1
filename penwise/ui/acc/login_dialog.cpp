/*
 * Keeps four account pages in one stack and connects them to the dialog's own requests. Navigation
 * signals of the pages switch the stack, while request signals are passed on with their values
 * unchanged. A page locks itself when it submits, and the matching finished method unlocks it once
 * the owner reports the end of the request.
 */
#include "penwise/ui/acc/login_dialog.hpp"

#include "penwise/ui/acc/account_pages.hpp"

#include <QApplication>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace penwise::ui::acc {

ui_login_dialog::ui_login_dialog(QWidget* parent) : dialog(buttons::none, parent, true)
{
    set_title(QObject::tr("Login"));
    auto* body = new QWidget;
    // Scales with the application font: an average character width of 6.5 gives 227.5, cut to 227
    // pixels.
    body->setMinimumWidth(static_cast<int>(QFontMetricsF(QApplication::font()).averageCharWidth() * 35));
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(body);
    layout->addWidget(stack_);

    // Created without a parent; addWidget below makes the stack their parent, and so their owner.
    login_page_ = new login_page(nullptr);
    register_page_ = new register_page(nullptr);
    recovery_page_ = new password_recovery_page(nullptr);
    reset_page_ = new password_reset_page(nullptr);
    stack_->addWidget(login_page_);
    stack_->addWidget(register_page_);
    stack_->addWidget(recovery_page_);
    stack_->addWidget(reset_page_);
    stack_->setCurrentWidget(login_page_);
    set_body_widget(body);

    auto to_sign_in = [this] { show_page(login_page_); };
    // The handlers capture this, so their connections are kept in links_. As a member it is
    // destroyed before the base class deletes the child widgets, which cuts the links while the
    // pages still exist.
    links_.emplace_back(login_page_->register_clicked.connect([this] { show_page(register_page_); }));
    links_.emplace_back(login_page_->recovery_clicked.connect([this] { show_page(recovery_page_); }));
    links_.emplace_back(login_page_->login_requested.connect(
        [this](const std::wstring& email, const std::wstring& password) { login_requested(email, password); }));
    links_.emplace_back(register_page_->back_clicked.connect(to_sign_in));
    links_.emplace_back(register_page_->register_requested.connect(
        [this](const std::wstring& email, const std::wstring& name, const std::wstring& password,
               const std::wstring& invite_code) { register_requested(email, name, password, invite_code); }));
    links_.emplace_back(recovery_page_->back_clicked.connect(to_sign_in));
    links_.emplace_back(recovery_page_->password_recovery_requested.connect(
        [this](const std::wstring& email) { password_recovery_requested(email); }));
    links_.emplace_back(reset_page_->back_clicked.connect(to_sign_in));
    links_.emplace_back(reset_page_->password_reset_requested.connect(
        [this](const std::wstring& code, const std::wstring& password) { password_reset_requested(code, password); }));
}

ui_login_dialog::~ui_login_dialog() = default;

void ui_login_dialog::show_page(QWidget* page) { stack_->setCurrentWidget(page); }

void ui_login_dialog::login_finished() { login_page_->unlock(); }

void ui_login_dialog::register_finished() { register_page_->unlock(); }

void ui_login_dialog::password_recovery_finished(bool ok)
{
    // Unlocked whatever the result, so the page is usable when the user returns to it. It also
    // moves the focus within its own page, so it has to run before the reset page takes the focus.
    recovery_page_->unlock();
    if (ok) {
        stack_->setCurrentWidget(reset_page_);
        // The reset page is made current first, so its field is visible when it gets the focus.
        // front() relies on the page having at least one field.
        reset_page_->fields().front()->setFocus(Qt::OtherFocusReason);
    }
}

void ui_login_dialog::password_reset_finished() { reset_page_->unlock(); }

void ui_login_dialog::delete_later() { dialog::delete_later(); }

} // namespace penwise::ui::acc
