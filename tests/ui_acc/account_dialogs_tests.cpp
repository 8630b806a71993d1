// The account dialogs on their own, answered by the test as the account
// manager would: the sign-in dialog's pages and their re-enabling, the e-mail
// verification dialog, and the loading and sign-out dialogs that refuse to close.
#include "account_views_support.hpp"
#include "user_input.hpp"
#include "penwise/ui/acc/account_pages.hpp"
#include "penwise/ui/acc/email_verification_dialog.hpp"
#include "penwise/ui/acc/loading_dialog.hpp"
#include "penwise/ui/acc/login_dialog.hpp"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using penwise::test::press;
using penwise::test::type_into;
using penwise::ui::acc::ui_email_verification_dialog;
using penwise::ui::acc::ui_loading_dialog;
using penwise::ui::acc::ui_login_dialog;
using penwise::ui::acc::ui_logout_dialog;
using log_entries = std::vector<std::string>;

// Converts through QString, so characters outside ASCII end up as UTF-8 and the log entries can be
// compared with plain string literals.
std::string narrow(const std::wstring& text) { return QString::fromStdWString(text).toStdString(); }

// Returns the first visible match, or nullptr. The comparison runs on the label's raw text with
// its markup, so a fragment such as ">Back<" matches the words inside a link tag. The visibility
// test keeps labels on hidden pages of a stack from being found.
QLabel* label_with(QWidget* root, const QString& fragment)
{
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (label->text().contains(fragment) && label->isVisible()) {
            return label;
        }
    }
    return nullptr;
}

// Hides the support helper of the same name behind a check, so a missing link is reported with its
// fragment. ASSERT_NE leaves just this function and the calling test runs on, which is why callers
// check the current page afterwards.
void activate_link(QWidget* root, const QString& fragment)
{
    ASSERT_NE(label_with(root, fragment), nullptr) << fragment.toStdString();
    penwise::test::activate_link(root, fragment);
}

/// A shown sign-in dialog whose requests go into `log`; ended with `delete_later`.
class login_dialog_test : public testing::Test {
protected:
    // A raw pointer because the dialog ends itself through `delete_later` in TearDown. googletest
    // builds a new fixture for each test, so no page state carries over.
    ui_login_dialog* dialog = new ui_login_dialog(nullptr);
    log_entries log;

    void SetUp() override
    {
        dialog->login_requested.connect(
            [this](const std::wstring& e, const std::wstring& p) { log.push_back("login " + narrow(e) + " " + narrow(p)); });
        dialog->register_requested.connect(
            [this](const std::wstring& e, const std::wstring& n, const std::wstring& p, const std::wstring& i) {
                // The entry holds e-mail, name, password and invite in the order the signal passes
                // them. The repeated password of the page is not an argument.
                log.push_back("register " + narrow(e) + " " + narrow(n) + " " + narrow(p) + " " + narrow(i));
            });
        dialog->password_recovery_requested.connect(
            [this](const std::wstring& e) { log.push_back("recovery " + narrow(e)); });
        dialog->password_reset_requested.connect(
            [this](const std::wstring& c, const std::wstring& p) { log.push_back("reset " + narrow(c) + " " + narrow(p)); });
        dialog->show();
    }
    void TearDown() override
    {
        penwise::test::close_boxes();
        // The window is tracked by a QPointer taken before `delete_later`, because the dialog must
        // not be touched once deletion is scheduled. The pointer turns null when the widget is
        // destroyed.
        QPointer<QWidget> window = dialog->widget();
        dialog->delete_later();
        EXPECT_TRUE(window) << "destroyed only after the current event";
        EXPECT_TRUE(penwise::test::wait_until([&] { return window.isNull(); }));
    }
    [[nodiscard]] QWidget* current() const { return dialog->stack()->currentWidget(); }
};

TEST_F(login_dialog_test, starts_on_the_sign_in_page_at_least_35_characters_wide)
{
    EXPECT_EQ(dialog->widget()->windowTitle(), QStringLiteral("Login"));
    EXPECT_EQ(current(), dialog->sign_in_page());
    EXPECT_EQ(dialog->stack()->count(), 4);
    // The cast drops the fraction: an average character width of 7.25 gives 253.75, so the bound
    // is 253 pixels.
    const int minimum = static_cast<int>(QFontMetricsF(QApplication::font()).averageCharWidth() * 35);
    EXPECT_GE(dialog->stack()->parentWidget()->minimumWidth(), minimum);
    EXPECT_GE(dialog->stack()->width(), minimum);
}

TEST_F(login_dialog_test, links_move_between_pages_and_typed_text_stays)
{
    // The search starts at the current page, so a link with the same words on another page cannot
    // be taken. The closing tag in the fragment ties the match to the end of the link text.
    activate_link(current(), QStringLiteral("Sign up</a>"));
    ASSERT_EQ(current(), dialog->registration_page());
    // Index 1 is the name. The registration fields run e-mail, name, password, repeated password,
    // invite.
    type_into(dialog->registration_page()->fields()[1], QStringLiteral("Ann"));
    activate_link(current(), QStringLiteral(">Back<"));
    EXPECT_EQ(current(), dialog->sign_in_page());
    activate_link(current(), QStringLiteral("Sign up</a>"));
    EXPECT_EQ(dialog->registration_page()->fields()[1]->text(), QStringLiteral("Ann"));
    // The registration page has two links to the sign-in page, "Back" and "Sign in", and both are
    // followed here.
    activate_link(current(), QStringLiteral("Sign in</a>"));
    EXPECT_EQ(current(), dialog->sign_in_page());

    activate_link(current(), QStringLiteral("Forgot password?"));
    ASSERT_EQ(current(), dialog->recovery_page());
    activate_link(current(), QStringLiteral(">Back<"));
    EXPECT_EQ(current(), dialog->sign_in_page());
    EXPECT_TRUE(log.empty());
}

TEST_F(login_dialog_test, failed_sign_in_enables_the_page_again_with_the_text_and_focus_kept)
{
    type_into(dialog->sign_in_page()->fields()[0], QStringLiteral("ann@example.com"));
    QLineEdit* password = dialog->sign_in_page()->fields()[1];
    type_into(password, QStringLiteral("wrong"));
    // The focus is put on the password first because Qt takes it away from a widget that gets
    // disabled. The last expectation of this test therefore shows that `login_finished` brings it
    // back.
    password->setFocus();
    QTest::keyClick(password, Qt::Key_Return);
    EXPECT_EQ(log, log_entries{"login ann@example.com wrong"}) << "Enter presses the default button";
    EXPECT_FALSE(dialog->sign_in_page()->isEnabled());
    EXPECT_TRUE(dialog->registration_page()->isEnabled()) << "only the requesting page is locked";
    EXPECT_EQ(current(), dialog->sign_in_page());

    // Carries no result: it unlocks the page and stays on it. After a successful sign-in the
    // dialog goes away instead.
    dialog->login_finished();
    EXPECT_TRUE(dialog->sign_in_page()->isEnabled());
    EXPECT_EQ(current(), dialog->sign_in_page());
    EXPECT_EQ(password->text(), QStringLiteral("wrong"));
    EXPECT_EQ(dialog->widget()->focusWidget(), password);
}

TEST_F(login_dialog_test, enter_with_a_field_empty_sends_nothing)
{
    QLineEdit* email = dialog->sign_in_page()->fields()[0];
    type_into(email, QStringLiteral("ann@example.com"));
    email->setFocus();
    QTest::keyClick(email, Qt::Key_Return);
    EXPECT_TRUE(log.empty());
    // A request would have locked the page, so an enabled page confirms that none was started.
    EXPECT_TRUE(dialog->sign_in_page()->isEnabled());
}

TEST_F(login_dialog_test, recovery_reaches_the_reset_page_only_after_success_and_reset_leads_back_to_sign_in)
{
    activate_link(current(), QStringLiteral("Forgot password?"));
    type_into(dialog->recovery_page()->fields()[0], QStringLiteral("ann@example.com"));
    ASSERT_TRUE(penwise::test::click(dialog->recovery_page()->submit_button()));
    EXPECT_EQ(log, log_entries{"recovery ann@example.com"});
    EXPECT_FALSE(dialog->recovery_page()->isEnabled());

    // A failed recovery keeps the page and its text, so the next click sends the same address
    // again without retyping.
    dialog->password_recovery_finished(false);
    EXPECT_EQ(current(), dialog->recovery_page());
    EXPECT_TRUE(dialog->recovery_page()->isEnabled());

    ASSERT_TRUE(penwise::test::click(dialog->recovery_page()->submit_button()));
    dialog->password_recovery_finished(true);
    // The recovery page is unlocked even though it is no longer the current one; otherwise a later
    // visit would find it disabled.
    EXPECT_TRUE(dialog->recovery_page()->isEnabled());
    ASSERT_EQ(current(), dialog->reset_page());
    EXPECT_EQ(dialog->widget()->focusWidget(), dialog->reset_page()->fields()[0]);

    auto* reset = dialog->reset_page();
    // The reset fields are the code, the new password and its repetition. The request carries the
    // password once, hence "reset C0DE n".
    type_into(reset->fields()[0], QStringLiteral("C0DE"));
    type_into(reset->fields()[1], QStringLiteral("n"));
    type_into(reset->fields()[2], QStringLiteral("n"));
    ASSERT_TRUE(penwise::test::click(reset->submit_button()));
    // Two recovery entries are already in the log, so just the last entry is compared.
    EXPECT_EQ(log.back(), "reset C0DE n");
    // Like `login_finished`, this has no result argument and leaves the page where it is, unlocked
    // for another try.
    dialog->password_reset_finished();
    EXPECT_TRUE(reset->isEnabled());
    EXPECT_EQ(current(), reset);

    activate_link(current(), QStringLiteral(">Back<"));
    EXPECT_EQ(current(), dialog->sign_in_page()) << "not back to the recovery page";
}

TEST_F(login_dialog_test, registration_request_and_its_failure)
{
    activate_link(current(), QStringLiteral("Sign up</a>"));
    auto* page = dialog->registration_page();
    // "pw" stands twice because the fourth field repeats the password; the logged request shows it
    // once.
    const std::vector<QString> texts{"zoe@example.com", "Zoe", "pw", "pw", "INV"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        type_into(page->fields()[i], texts[i]);
    }
    ASSERT_TRUE(penwise::test::click(page->submit_button()));
    EXPECT_EQ(log, log_entries{"register zoe@example.com Zoe pw INV"});
    EXPECT_FALSE(page->isEnabled());
    dialog->register_finished();
    EXPECT_TRUE(page->isEnabled());
    EXPECT_EQ(current(), page);
}

TEST_F(login_dialog_test, closing_the_window_only_hides_it)
{
    press(dialog->widget(), QKeySequence::Cancel);
    EXPECT_FALSE(dialog->widget()->isVisible());
    EXPECT_TRUE(log.empty());
    dialog->widget()->show();
    // `close` returns true because the request is accepted, yet the widget is still there to be
    // asked on the next line. TearDown remains responsible for destroying it.
    EXPECT_TRUE(dialog->widget()->close());
    EXPECT_FALSE(dialog->widget()->isVisible());
}

// ---- e-mail verification ----

class verification_dialog_test : public testing::Test {
protected:
    ui_email_verification_dialog* dialog = new ui_email_verification_dialog(nullptr);
    log_entries log;

    void SetUp() override
    {
        dialog->verification_requested.connect([this](const std::wstring& code) { log.push_back("verify " + narrow(code)); });
        dialog->verification_resend_requested.connect([this] { log.push_back("resend"); });
        dialog->logout_requested.connect([this] { log.push_back("logout"); });
        dialog->show();
    }
    void TearDown() override
    {
        // Same order as in the sign-in fixture: take the QPointer, schedule the deletion, then
        // wait until the window is gone.
        QPointer<QWidget> window = dialog->widget();
        dialog->delete_later();
        EXPECT_TRUE(penwise::test::wait_until([&] { return window.isNull(); }));
    }
};

TEST_F(verification_dialog_test, submit_follows_the_code_and_sends_it_as_typed)
{
    EXPECT_EQ(dialog->widget()->windowTitle(), QStringLiteral("Email verification"));
    EXPECT_FALSE(dialog->submit_button()->isEnabled());
    // The blanks around 42 must survive. The expected entry "verify  42 " has two spaces in the
    // middle, one from the log prefix and one from the typed code.
    type_into(dialog->code_field(), QStringLiteral(" 42 "));
    EXPECT_TRUE(dialog->submit_button()->isEnabled());
    QTest::keyClick(dialog->code_field(), Qt::Key_Return);
    EXPECT_EQ(log, log_entries{"verify  42 "});
    // Here the whole window is locked, whereas the sign-in dialog locks a single page.
    EXPECT_FALSE(dialog->widget()->isEnabled());

    dialog->verification_completed();
    EXPECT_TRUE(dialog->widget()->isEnabled());
    EXPECT_EQ(dialog->code_field()->text(), QStringLiteral(" 42 "));
    // Clearing the field disables the button again, so the button follows the text in both
    // directions.
    type_into(dialog->code_field(), QString());
    EXPECT_FALSE(dialog->submit_button()->isEnabled());
}

TEST_F(verification_dialog_test, resend_and_logout_lock_the_whole_dialog)
{
    activate_link(dialog->widget(), QStringLiteral("Resend"));
    EXPECT_EQ(log, log_entries{"resend"});
    EXPECT_FALSE(dialog->widget()->isEnabled());
    // Qt reports a child of a disabled widget as disabled, so the field shows that the lock
    // reaches the contents.
    EXPECT_FALSE(dialog->code_field()->isEnabled());
    dialog->verification_resend_completed();
    EXPECT_TRUE(dialog->widget()->isEnabled());

    activate_link(dialog->widget(), QStringLiteral("Logout"));
    EXPECT_EQ(log, (log_entries{"resend", "logout"}));
    EXPECT_FALSE(dialog->widget()->isEnabled());
}

// ---- loading and sign-out ----

struct waiting_dialog_test : testing::Test {
    // Takes the common dialog base, so both waiting dialogs go through the same checks. The dialog
    // is shown first and is still visible on return.
    void expect_unclosable(penwise::ui::dialog& d)
    {
        d.show();
        // Without this hint the title bar offers no close button. A close request can still arrive
        // by other means, which is why `close` is tried as well.
        EXPECT_FALSE(d.widget()->windowFlags() & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(d.widget()->close()) << "a close request is refused";
        press(d.widget(), QKeySequence::Cancel);
        EXPECT_TRUE(d.widget()->isVisible()) << "Escape is refused too";
    }
};

TEST_F(waiting_dialog_test, loading_dialog_is_frameless_unclosable_and_shows_the_product)
{
    // Lives on the stack since nothing in this test deletes it from inside one of its own signals.
    ui_loading_dialog d(nullptr);
    // Counts `finished` so that a refused close which still reported an end would be noticed.
    int finished = 0;
    d.finished.connect([&](int) { ++finished; });
    expect_unclosable(d);
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(d.widget()->windowFlags() & Qt::FramelessWindowHint);
    QLabel* name = label_with(d.widget(), QStringLiteral("Quorvel"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->font().pixelSize(), 36);
    EXPECT_NE(label_with(d.widget(), QStringLiteral("Signing in\u2026")), nullptr);
    EXPECT_NE(label_with(d.widget(), QStringLiteral(">Exit</a>")), nullptr);
    bool icon_found = false;
    // The longer side must be exactly 128 pixels and neither side may exceed it: 128 by 96 passes,
    // 96 by 96 fails. The flag makes the test fail when no label has a picture at all.
    for (QLabel* label : d.widget()->findChildren<QLabel*>()) {
        if (!label->pixmap().isNull()) {
            icon_found = true;
            EXPECT_LE(label->pixmap().width(), 128);
            EXPECT_LE(label->pixmap().height(), 128);
            EXPECT_EQ(std::max(label->pixmap().width(), label->pixmap().height()), 128);
        }
    }
    EXPECT_TRUE(icon_found);
}

TEST_F(waiting_dialog_test, sign_out_dialog_has_a_title_but_cannot_be_closed)
{
    ui_logout_dialog d(nullptr);
    expect_unclosable(d);
    EXPECT_EQ(d.widget()->windowTitle(), QStringLiteral("Signing Out"));
    // Unlike the loading dialog this one keeps its frame, so its title can be seen.
    EXPECT_FALSE(d.widget()->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_NE(label_with(d.widget(), QStringLiteral("Signing out...")), nullptr);
}

} // namespace
