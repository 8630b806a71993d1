// The account views driven as a user would, against the real account manager
// and the stand-in service over loopback HTTP: sign-in, registration with the
// e-mail verification, recovery and reset, their refusals, service and
// connection errors, sign-out from the verification dialog, and the account
// settings dialog. The manager answers every request on a later turn.
#include "account_views_support.hpp"
#include "user_input.hpp"
#include "case_name.hpp"
#include "cloud_stand_in.hpp"
#include "penwise/acc/account_manager.hpp"
#include "penwise/core/memory_secret_storage.hpp"
#include "penwise/http/qt_http_client_impl.hpp"
#include "penwise/net/http_cloud_client.hpp"
#include "penwise/ui/acc/account_dialog.hpp"
#include "penwise/ui/acc/account_pages.hpp"
#include "penwise/ui/acc/email_verification_dialog.hpp"
#include "penwise/ui/acc/loading_dialog.hpp"
#include "penwise/ui/acc/login_dialog.hpp"
#include "penwise/ui/qt_settings_storage.hpp"
#include "temp_settings.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

#include <functional>
#include <string>
#include <vector>

namespace {

using penwise::test::activate_link;
using penwise::test::cloud_reply;
using penwise::test::shown_box;
using penwise::test::shown_boxes;
using penwise::test::type_into;
using penwise::test::wait_until;
using penwise::ui::acc::ui_email_verification_dialog;
using penwise::ui::acc::ui_loading_dialog;
using penwise::ui::acc::ui_login_dialog;
using penwise::ui::acc::ui_logout_dialog;

// The inverse of `narrow`: the bytes are read as UTF-8.
std::wstring wide(const std::string& text) { return QString::fromStdString(text).toStdWString(); }
std::string narrow(const std::wstring& text) { return QString::fromStdWString(text).toStdString(); }

// Uses the running application object as the event queue. The application must already exist and
// also implement `event_queue`, because the result of the cast is dereferenced directly.
penwise::async::event_queue& app_queue()
{
    return *dynamic_cast<penwise::async::event_queue*>(QCoreApplication::instance());
}

/// The account manager of the program with the real account views; its
/// messages and session steps go into `log`.
class view_account_manager : public penwise::acc::account_manager {
public:
    // The three services are kept by reference and not owned, so they have to outlive the manager.
    view_account_manager(penwise::net::cloud_client& cloud, penwise::settings_storage& settings,
                         penwise::secret_storage& secrets)
        : cloud_(cloud), settings_(settings), secrets_(secrets)
    {
    }
    ~view_account_manager() override
    {
        // The pending operation belongs to the base class, whose members are destroyed after this
        // body has run. Resetting it first ends it while the dialog windows still exist.
        pending_operation_.reset();
        // Windows that are already gone have become null in their QPointer, and deleting null does
        // nothing, so dialogs closed during the test need no special case.
        for (QPointer<QWidget>& window : windows_) {
            delete window.data();
        }
    }

    penwise::net::cloud_client& cloud_client() override { return cloud_; }
    penwise::settings_storage& sett_storage() override { return settings_; }
    penwise::secret_storage& secret_store() override { return secrets_; }
    // The four create functions share one pattern: log a word, then build, remember and show the
    // real dialog. The word is written first, so the log gives the order in which the manager
    // asked for its dialogs.
    penwise::acc::loading_dialog* create_loading_dialog() override
    {
        log.push_back("loading");
        return make<ui_loading_dialog>(loading_);
    }
    penwise::acc::login_dialog* create_login_dialog() override
    {
        log.push_back("login");
        return make<ui_login_dialog>(login_);
    }
    penwise::acc::email_verification_dialog* create_email_verification_dialog() override
    {
        log.push_back("verification");
        return make<ui_email_verification_dialog>(verification_);
    }
    penwise::acc::logout_dialog* create_logout_dialog() override
    {
        log.push_back("logout");
        return make<ui_logout_dialog>(logout_);
    }
    // Records the message as "error:Title|Text" instead of opening a box, so a test can compare
    // the exact wording and has nothing to dismiss.
    void display_error(const std::wstring& title, const std::wstring& text) override
    {
        log.push_back("error:" + narrow(title) + "|" + narrow(text));
    }
    void display_info(const std::wstring& title, const std::wstring& text) override
    {
        log.push_back("info:" + narrow(title) + "|" + narrow(text));
    }
    // Just records the step, so that its place among the other entries can be checked.
    void clear_session() override { log.push_back("clear_session"); }
    void complete_login(std::function<void()> done) override
    {
        // Logged before the base class does its part. A test that has seen this entry still has to
        // wait for effects that follow it, such as the dialogs going away.
        log.push_back("complete_login");
        account_manager::complete_login(std::move(done));
    }

    /// The dialog of that kind made last, while its window exists.
    [[nodiscard]] ui_login_dialog* login() const { return live(login_); }
    [[nodiscard]] ui_email_verification_dialog* verification() const { return live(verification_); }
    [[nodiscard]] ui_loading_dialog* loading() const { return live(loading_); }
    [[nodiscard]] ui_logout_dialog* logout_view() const { return live(logout_); }

    /// Entries logged from index `from` on that start with `prefix`.
    [[nodiscard]] std::vector<std::string> logged(const std::string& prefix, std::size_t from = 0) const
    {
        // An empty prefix matches each entry, so `logged("", mark)` returns everything since the
        // mark. With a log of "login", "loading", "complete_login" and a mark of 1 it gives the
        // last two. A start index at or past the end gives an empty result.
        std::vector<std::string> found;
        for (std::size_t i = from; i < log.size(); ++i) {
            if (log[i].starts_with(prefix)) {
                found.push_back(log[i]);
            }
        }
        return found;
    }

    // Entries are appended and not removed, so its size at some moment can serve as a mark for
    // what comes later.
    std::vector<std::string> log;

private:
    // Pairs the dialog with a QPointer to its window. The raw pointer does not notice destruction;
    // the QPointer does and tells whether the raw one may still be used.
    template <class Dialog>
    struct tracked {
        Dialog* dialog = nullptr;
        QPointer<QWidget> window;
    };
    template <class Dialog>
    Dialog* make(tracked<Dialog>& slot)
    {
        auto* dialog = new Dialog(nullptr);
        // The slot keeps just the latest dialog of its kind. An earlier one stays known through
        // `windows_`, so the destructor can still delete its window.
        slot = {dialog, dialog->widget()};
        windows_.emplace_back(dialog->widget());
        dialog->show();
        return dialog;
    }
    // Yields nullptr once the window has been destroyed. The tests poll this to see a dialog
    // appear as well as to see it go.
    template <class Dialog>
    static Dialog* live(const tracked<Dialog>& slot)
    {
        return slot.window ? slot.dialog : nullptr;
    }

    penwise::net::cloud_client& cloud_;
    penwise::settings_storage& settings_;
    penwise::secret_storage& secrets_;
    std::vector<QPointer<QWidget>> windows_;
    tracked<ui_loading_dialog> loading_;
    tracked<ui_login_dialog> login_;
    tracked<ui_email_verification_dialog> verification_;
    tracked<ui_logout_dialog> logout_;
};

// The members depend on each other in the order they are declared: the settings location is in
// place before the settings are opened, and the HTTP client before the cloud client and the
// manager. Destruction runs backwards, so the manager goes first while everything it refers to
// still exists.
struct flow_test : testing::Test {
    penwise::test::temporary_settings_location location;
    penwise::ui::qt_settings_storage settings;
    penwise::memory_secret_storage secrets{app_queue()};
    penwise::test::cloud_stand_in service;
    penwise::net::http_client http{std::make_unique<penwise::net::qt_http_client_impl>()};
    penwise::net::http_cloud_client cloud{http};
    view_account_manager manager{cloud, settings, secrets};
    std::string ann_key;

    flow_test()
    {
        cloud.set_url(wide(service.base_url()));
        ann_key = service.add_user("ann@example.com", "secret-1", "Ann");
    }
    ~flow_test() override { penwise::test::close_boxes(); }

    /// Starts without stored credentials and waits for the sign-in dialog.
    ui_login_dialog& start_signed_out()
    {
        manager.start();
        // EXPECT_TRUE instead of ASSERT_TRUE because the latter returns without a value, which a
        // function returning a reference cannot do.
        EXPECT_TRUE(wait_until([&] { return manager.login() != nullptr; }));
        return *manager.login();
    }
    /// Starts signed in as Ann and waits for the session.
    void start_signed_in()
    {
        // The user name in the settings and the key in the secret storage together make up a
        // stored sign-in. Both are written before `start`, which would otherwise ask for a
        // sign-in.
        settings.write_wstring("user", L"ann@example.com");
        secrets.write("api_key", wide(ann_key), {});
        manager.start();
        ASSERT_TRUE(wait_until([&] { return !manager.logged("complete_login").empty(); }));
    }
    // Pass a mark as `from` when an earlier step may have logged the same prefix; otherwise the
    // old entry satisfies the wait at once.
    bool wait_for_log(const std::string& prefix, std::size_t from = 0)
    {
        return wait_until([&] { return !manager.logged(prefix, from).empty(); });
    }
    // Matches texts to fields by position. There may be fewer texts than fields, in which case the
    // remaining fields are left alone, but not more.
    static void fill(penwise::ui::acc::account_page* page, const std::vector<QString>& texts)
    {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            type_into(page->fields()[i], texts[i]);
        }
    }
    /// Every byte the settings folder holds.
    [[nodiscard]] QByteArray settings_bytes()
    {
        // QSettings may hold changes back in memory. Syncing first makes sure that a value written
        // just now is in the files that are read.
        settings.qt_settings().sync();
        QByteArray all;
        QDirIterator files(location.path(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly)) {
                all += file.readAll();
            }
        }
        return all;
    }
    // Counts exact matches of method and path, so a different method on the same path is not
    // included.
    [[nodiscard]] std::size_t requests_to(const std::string& method, const std::string& path) const
    {
        std::size_t n = 0;
        for (const auto& request : service.requests()) {
            n += (request.method == method && request.path == path) ? 1U : 0U;
        }
        return n;
    }
};

// ---- sign-in ----

TEST_F(flow_test, wrong_password_then_the_right_one_signs_in_and_keeps_no_secret_in_the_settings)
{
    ui_login_dialog& dialog = start_signed_out();
    auto* page = dialog.sign_in_page();
    fill(page, {"ann@example.com", "wrong-pass"});
    ASSERT_TRUE(penwise::test::click(page->submit_button()));
    // The click has returned but the answer comes on a later turn, so the lock can be checked here
    // without a race.
    EXPECT_FALSE(page->isEnabled());
    ASSERT_TRUE(wait_until([&] { return page->isEnabled(); }));
    EXPECT_EQ(manager.logged("error:"), std::vector<std::string>{"error:Login Error|Invalid user email or password."});
    EXPECT_EQ(dialog.stack()->currentWidget(), page);
    EXPECT_EQ(page->fields()[1]->text(), QStringLiteral("wrong-pass"));

    type_into(page->fields()[1], QStringLiteral("secret-1"));
    // Taken after the failed attempt, so the comparison below covers just the second one and
    // leaves out the "login" entry and the error.
    const std::size_t mark = manager.log.size();
    ASSERT_TRUE(penwise::test::click(page->submit_button()));
    ASSERT_TRUE(wait_for_log("complete_login", mark));
    EXPECT_EQ(manager.logged("", mark), (std::vector<std::string>{"loading", "complete_login"}));
    // The session entry is written before the dialogs are necessarily destroyed, hence a separate
    // wait for both.
    EXPECT_TRUE(wait_until([&] { return manager.login() == nullptr && manager.loading() == nullptr; }))
        << "the sign-in and loading dialogs go";
    EXPECT_EQ(manager.user_name_, L"Ann");
    EXPECT_EQ(settings.read<std::wstring>("user", L""), L"ann@example.com");
    EXPECT_EQ(secrets.peek("api_key").value_or(L""), wide(ann_key));
    // The user name belongs in the settings while the key goes to the secret storage. Searching
    // the raw bytes finds a leaked password or key under whatever name it was stored.
    const QByteArray stored = settings_bytes();
    EXPECT_FALSE(stored.contains("secret-1"));
    EXPECT_FALSE(stored.contains("wrong-pass"));
    EXPECT_FALSE(stored.contains(QByteArray::fromStdString(ann_key)));
}

// ---- refusals and errors: each leaves its page on display, enabled, with the text kept ----

enum class page_kind { sign_in, registration, recovery, reset };

// One refused or failed request. `page` selects the route through the dialog, `prepare` sets up
// the failure, and `texts` fills the fields in page order.
struct failure_row {
    const char* name;
    page_kind page;
    std::function<void(flow_test&)> prepare;
    std::vector<QString> texts;
    std::string box; // "error:Title|Text" as the manager shows it; a trailing '*' matches any rest
};

class request_failures : public flow_test, public testing::WithParamInterface<failure_row> {};

TEST_P(request_failures, show_the_message_and_enable_the_page_again)
{
    const failure_row& row = GetParam();
    ui_login_dialog& dialog = start_signed_out();
    penwise::ui::acc::account_page* page = dialog.sign_in_page();
    if (row.page == page_kind::registration) {
        activate_link(page, QStringLiteral("Sign up</a>"));
        page = dialog.registration_page();
    } else if (row.page != page_kind::sign_in) {
        // The reset page has no link of its own. Its rows first make a recovery request that
        // succeeds, and continue from there.
        activate_link(page, QStringLiteral("Forgot password?"));
        page = dialog.recovery_page();
        if (row.page == page_kind::reset) {
            fill(page, {"ann@example.com"});
            ASSERT_TRUE(penwise::test::click(page->submit_button()));
            ASSERT_TRUE(wait_until([&] { return dialog.stack()->currentWidget() == dialog.reset_page(); }));
            page = dialog.reset_page();
        }
    }
    ASSERT_EQ(dialog.stack()->currentWidget(), page);
    std::vector<QString> texts = row.texts;
    // The code exists only after the recovery request, so the rows carry a placeholder that is
    // filled in here. Texts without the placeholder pass through unchanged.
    for (QString& text : texts) {
        text.replace(QStringLiteral("<code>"), QString::fromStdString(service.recovery_code("ann@example.com")));
    }
    // Runs after the navigation, so the failure hits just the request under test. Breaking the
    // connection or expiring the codes earlier would disturb the recovery request that leads to
    // the reset page.
    row.prepare(*this);
    fill(page, texts);
    const std::size_t mark = manager.log.size();
    ASSERT_TRUE(penwise::test::click(page->submit_button()));
    // Must hold before the wait that follows; a page that was never locked would satisfy that wait
    // immediately.
    ASSERT_FALSE(page->isEnabled());
    ASSERT_TRUE(wait_until([&] { return page->isEnabled(); }));

    const std::vector<std::string> errors = manager.logged("error:", mark);
    ASSERT_EQ(errors.size(), 1U);
    // For a box ending in "Login failed: *" the part before the star has to match and at least one
    // more character has to follow. A message with an empty reason therefore fails.
    if (row.box.ends_with('*')) {
        const std::string head = row.box.substr(0, row.box.size() - 1);
        EXPECT_TRUE(errors[0].starts_with(head) && errors[0].size() > head.size()) << errors[0];
    } else {
        EXPECT_EQ(errors[0], row.box);
    }
    EXPECT_EQ(manager.logged("complete_login"), std::vector<std::string>{});
    EXPECT_EQ(dialog.stack()->currentWidget(), page);
    // Compares with the texts after the placeholder was replaced, which is what was really typed.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(page->fields()[i]->text(), texts[i]) << "nothing is cleared";
    }
    EXPECT_EQ(settings.read<std::wstring>("user", L""), L"") << "nobody is signed in";
}

// The rows cover three sources of failure: replies injected into the service, refusals by the
// service's own rules, and a port where no service is expected to answer. Where the wording
// depends on the cause, the expected box ends in a star.
const failure_row failure_rows[] = {
    {"sign_in_service_error", page_kind::sign_in,
     [](flow_test& t) { t.service.inject("POST", "/api/auth/login", cloud_reply{500, R"({"code":"INTERNAL"})"}); },
     {"ann@example.com", "secret-1"}, "error:Login Failed|Login failed: *"},
    {"sign_in_connection_error", page_kind::sign_in, [](flow_test& t) { t.cloud.set_url(L"http://127.0.0.1:1"); },
     {"ann@example.com", "secret-1"}, "error:Login Failed|Login failed: *"},
    {"registration_invalid_invite", page_kind::registration, [](flow_test&) {},
     {"zoe@example.com", "Zoe", "pw12", "pw12", "NO-SUCH"}, "error:Registration Failed|*"},
    {"registration_taken_email", page_kind::registration, [](flow_test& t) { t.service.add_invite("INV-1"); },
     {"ann@example.com", "Ann", "pw12", "pw12", "INV-1"}, "error:Registration Failed|*"},
    {"recovery_service_error", page_kind::recovery,
     [](flow_test& t) {
         t.service.inject("POST", "/api/auth/password-recovery/request", cloud_reply{503, R"({"code":"DOWN"})"});
     },
     {"ann@example.com"}, "error:Password Recovery Failed|Could not send password recovery email: *"},
    {"reset_wrong_code", page_kind::reset, [](flow_test&) {}, {"000000", "new-pass", "new-pass"},
     "error:Password Reset Failed|Invalid recovery code."},
    {"reset_expired_code", page_kind::reset, [](flow_test& t) { t.service.expire_recovery_codes(); },
     {"<code>", "new-pass", "new-pass"}, "error:Password Reset Failed|Recovery code has expired. Request a new code."},
    {"reset_connection_error", page_kind::reset, [](flow_test& t) { t.cloud.set_url(L"http://127.0.0.1:1"); },
     {"<code>", "new-pass", "new-pass"}, "error:Password Reset Failed|Could not reset password: *"},
};

INSTANTIATE_TEST_SUITE_P(rest, request_failures, testing::ValuesIn(failure_rows), penwise::test::case_name{});

// ---- registration with the e-mail verification ----

TEST_F(flow_test, registration_leads_through_the_verification_with_a_wrong_code_and_a_resend)
{
    // The invite has to be known to the service beforehand, since registration with an unknown one
    // is refused.
    service.add_invite("INV-1");
    ui_login_dialog& dialog = start_signed_out();
    activate_link(dialog.sign_in_page(), QStringLiteral("Sign up</a>"));
    fill(dialog.registration_page(), {"zoe@example.com", "Zoe", "pw-zoe", "pw-zoe", "INV-1"});
    ASSERT_TRUE(penwise::test::click(dialog.registration_page()->submit_button()));
    ASSERT_TRUE(wait_until([&] { return manager.verification() != nullptr; }));
    // Checked without a further wait: by the time the verification dialog is seen, the sign-in
    // dialog must already be gone.
    EXPECT_EQ(manager.login(), nullptr);
    EXPECT_FALSE(service.email_verified("zoe@example.com"));
    // The reference is good while the dialog's window exists, which is until the right code has
    // been accepted near the end of the test.
    ui_email_verification_dialog& verify = *manager.verification();

    type_into(verify.code_field(), QStringLiteral("bad-code"));
    ASSERT_TRUE(penwise::test::click(verify.submit_button()));
    EXPECT_FALSE(verify.widget()->isEnabled());
    ASSERT_TRUE(wait_until([&] { return verify.widget()->isEnabled(); }));
    ASSERT_EQ(manager.logged("error:").size(), 1U);
    EXPECT_TRUE(manager.logged("error:")[0].starts_with("error:Email Verification Failed|Email verification failed: "));
    EXPECT_EQ(verify.code_field()->text(), QStringLiteral("bad-code"));

    // Remembered before the resend so that the new code can be shown to differ from it.
    const std::string first_code = service.verification_code("zoe@example.com");
    activate_link(verify.widget(), QStringLiteral("Resend"));
    EXPECT_FALSE(verify.widget()->isEnabled());
    ASSERT_TRUE(wait_for_log("info:"));
    // No wait here: the dialog has to be usable again by the time the message is seen.
    EXPECT_TRUE(verify.widget()->isEnabled());
    EXPECT_EQ(manager.logged("info:"),
              std::vector<std::string>{"info:Verification Email Sent|A new verification email was sent. Please check "
                                       "your email and enter the verification code."});
    EXPECT_NE(service.verification_code("zoe@example.com"), first_code);

    // The service is asked once more because the resend replaced the code remembered above.
    type_into(verify.code_field(), QString::fromStdString(service.verification_code("zoe@example.com")));
    // Submits with Enter this time; the wrong code went through the button, so both ways are
    // covered.
    QTest::keyClick(verify.code_field(), Qt::Key_Return);
    ASSERT_TRUE(wait_for_log("complete_login"));
    EXPECT_TRUE(service.email_verified("zoe@example.com"));
    EXPECT_TRUE(wait_until([&] { return manager.verification() == nullptr; }));
    EXPECT_EQ(manager.user_email_, L"zoe@example.com");
    EXPECT_FALSE(settings_bytes().contains("pw-zoe"));
}

TEST_F(flow_test, resend_failure_reenables_before_the_message)
{
    service.add_invite("INV-1");
    ui_login_dialog& dialog = start_signed_out();
    activate_link(dialog.sign_in_page(), QStringLiteral("Sign up</a>"));
    ASSERT_EQ(dialog.stack()->currentWidget(), dialog.registration_page());
    fill(dialog.registration_page(), {"zoe@example.com", "Zoe", "pw-zoe", "pw-zoe", "INV-1"});
    ASSERT_TRUE(penwise::test::click(dialog.registration_page()->submit_button()));
    ASSERT_TRUE(wait_until([&] { return manager.verification() != nullptr; }));
    ui_email_verification_dialog& verify = *manager.verification();
    // Injected once the verification dialog is up, so that it answers the resend and leaves the
    // registration undisturbed.
    service.inject("POST", "/api/auth/verification-email/resend", cloud_reply{500, R"({"code":"MAILER"})"});
    activate_link(verify.widget(), QStringLiteral("Resend"));
    ASSERT_TRUE(wait_for_log("error:"));
    // Checked right after the message is seen, with no second wait, so an unlock that arrived on a
    // later turn would fail here.
    EXPECT_TRUE(verify.widget()->isEnabled());
    EXPECT_TRUE(manager.logged("error:")[0].starts_with("error:Verification Email Failed|Could not send verification email: "));
}

TEST_F(flow_test, logout_from_the_verification_dialog_signs_out_and_asks_for_a_sign_in)
{
    service.add_invite("INV-1");
    ui_login_dialog& dialog = start_signed_out();
    activate_link(dialog.sign_in_page(), QStringLiteral("Sign up</a>"));
    fill(dialog.registration_page(), {"zoe@example.com", "Zoe", "pw-zoe", "pw-zoe", "INV-1"});
    ASSERT_TRUE(penwise::test::click(dialog.registration_page()->submit_button()));
    ASSERT_TRUE(wait_until([&] { return manager.verification() != nullptr; }));
    ui_email_verification_dialog* verify = manager.verification();
    // Watches this particular window. The manager's accessor could not tell whether it went inside
    // the signal or afterwards.
    QPointer<QWidget> verify_window = verify->widget();
    const std::size_t mark = manager.log.size();
    // Holds back the service's answer to the sign-out, which opens a window of time to look at the
    // state between the request and its reply.
    service.stall("POST", "/api/auth/logout");
    activate_link(verify->widget(), QStringLiteral("Logout"));
    EXPECT_TRUE(verify_window) << "not destroyed inside its own signal";
    EXPECT_NE(manager.logout_view(), nullptr);
    // Waiting for the request to reach the service also lets the event loop run, which is when the
    // deferred deletion of the verification window takes place.
    ASSERT_TRUE(wait_until([&] { return service.stalled_count() == 1; }));
    EXPECT_TRUE(verify_window.isNull());
    // Forgotten before the service answers: a program ended now signs nobody in.
    EXPECT_EQ(settings.read<std::wstring>("user", L"<absent>"), L"");
    // The key leaves the secret storage on a later turn, unlike the user name, which is already
    // blank at this point.
    EXPECT_TRUE(wait_until([&] { return !secrets.peek("api_key").has_value(); }));
    // While the answer is held back, no sign-in dialog is offered yet.
    EXPECT_EQ(manager.login(), nullptr);

    service.release_stalled();
    ASSERT_TRUE(wait_until([&] { return manager.login() != nullptr; }));
    // The whole sequence since the mark is compared: the session is cleared before the sign-out
    // dialog appears, and the new sign-in dialog comes last.
    EXPECT_EQ(manager.logged("", mark), (std::vector<std::string>{"clear_session", "logout", "login"}));
    ASSERT_TRUE(wait_until([&] { return manager.logout_view() == nullptr; }));
}

// ---- password recovery and reset that succeeds ----

TEST_F(flow_test, reset_with_the_mailed_code_signs_in_with_the_new_password)
{
    ui_login_dialog& dialog = start_signed_out();
    activate_link(dialog.sign_in_page(), QStringLiteral("Forgot password?"));
    ASSERT_EQ(dialog.stack()->currentWidget(), dialog.recovery_page());
    fill(dialog.recovery_page(), {"ann@example.com"});
    ASSERT_TRUE(penwise::test::click(dialog.recovery_page()->submit_button()));
    ASSERT_TRUE(wait_until([&] { return dialog.stack()->currentWidget() == dialog.reset_page(); }));
    // The code can be read as soon as the reset page is shown, because that page appears only
    // after the service accepted the recovery request.
    const QString code = QString::fromStdString(service.recovery_code("ann@example.com"));
    fill(dialog.reset_page(), {code, "brand-new", "brand-new"});
    ASSERT_TRUE(penwise::test::click(dialog.reset_page()->submit_button()));
    ASSERT_TRUE(wait_for_log("complete_login"));
    EXPECT_EQ(settings.read<std::wstring>("user", L""), L"ann@example.com");
    // The key is asked from the service at this moment instead of taken from `ann_key`, so the
    // check does not depend on whether a reset renews it.
    EXPECT_EQ(secrets.peek("api_key").value_or(L""), wide(service.api_key("ann@example.com")));
    EXPECT_FALSE(settings_bytes().contains("brand-new"));
}

// ---- account settings ----

struct settings_dialog_test : flow_test {
    // Also serves as the sign that the dialog has closed: the `finished` handler sets it to null,
    // and `settle` and the tests look at that.
    penwise::ui::account_dialog* dialog = nullptr;
    // -1 means not finished yet. The tests see 1 after a successful OK and 0 when the window was
    // closed.
    int finished = -1;

    void open()
    {
        dialog = new penwise::ui::account_dialog(manager, nullptr);
        // The handler runs inside the dialog's own signal, so deletion is deferred. The pointer is
        // cleared at once so that no test uses a dialog that is about to go.
        dialog->finished.connect([this](int result) {
            finished = result;
            dialog->delete_later();
            dialog = nullptr;
        });
        dialog->show();
        // Drops the requests made while signing in, so that the tests count only what is sent from
        // here on.
        service.clear_requests();
    }
    void TearDown() override
    {
        // A dialog that a test left open is deleted here, while the manager it was given still
        // exists; the fixture's members are destroyed after TearDown.
        if (dialog) {
            delete dialog;
        }
    }
    void ok() const
    {
        auto* box = dialog->widget()->findChild<QDialogButtonBox*>();
        ASSERT_TRUE(penwise::test::click(box->button(QDialogButtonBox::Ok)));
    }
    /// Waits until the dialog is closed or enabled again after an OK.
    bool settle() const
    {
        // The null test has to come first, since a closed dialog cannot be asked. If OK was
        // refused on the spot, as with two different passwords, the dialog was never locked and
        // this returns at once.
        return wait_until([&] { return dialog == nullptr || dialog->widget()->isEnabled(); });
    }
    // Reduces the recorded requests to short entries in the order they arrived, for example "name
    // Bea" followed by "password pass-2". Requests to other paths are left out, and a body without
    // the expected field shows up as "?".
    [[nodiscard]] std::vector<std::string> sent() const
    {
        std::vector<std::string> all;
        for (const auto& request : service.requests()) {
            if (request.path == "/api/me" && request.method == "PATCH") {
                all.push_back("name " + nlohmann::json::parse(request.body).value("name", "?"));
            } else if (request.path == "/api/auth/password") {
                all.push_back("password " + nlohmann::json::parse(request.body).value("password", "?"));
            }
        }
        return all;
    }
};

// Describes one press of OK: what is typed, which requests must result, and the text of the error
// box. A box of "*" accepts whatever text is shown.
struct apply_row {
    const char* name;
    QString name_text;
    QString password;
    QString confirm;
    std::vector<std::string> sent;
    std::string box; // empty: the dialog closes
};

class account_settings_apply : public settings_dialog_test, public testing::WithParamInterface<apply_row> {};

TEST_P(account_settings_apply, sends_what_changed_and_closes_only_on_success)
{
    const apply_row& row = GetParam();
    start_signed_in();
    open();
    // The typed text replaces the name already in the field, so typing "Ann" again amounts to no
    // change.
    type_into(dialog->name_edit(), row.name_text);
    type_into(dialog->new_password_edit(), row.password);
    type_into(dialog->confirm_password_edit(), row.confirm);
    ok();
    ASSERT_TRUE(settle());
    EXPECT_EQ(sent(), row.sent);
    // Success is a closed dialog with result 1 and no box on display. The return is needed because
    // the checks below use the dialog.
    if (row.box.empty()) {
        EXPECT_EQ(dialog, nullptr);
        EXPECT_EQ(finished, 1);
        EXPECT_TRUE(shown_boxes().empty());
        return;
    }
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->widget()->isVisible());
    EXPECT_EQ(dialog->name_edit()->text(), row.name_text) << "the typed values stay";
    // These are real message boxes raised by the dialog, whereas the manager's own messages go
    // into the log.
    const std::vector<shown_box> boxes = shown_boxes();
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0].title, "Error");
    if (row.box != "*") {
        EXPECT_EQ(boxes[0].text, row.box);
    }
}

// The mismatch row also changes the name and still expects no request, so the input is checked
// before anything is sent. When both values changed, the name goes first. Blanks are kept: " Ann "
// gives "name  Ann " with two spaces, one of them from the prefix.
INSTANTIATE_TEST_SUITE_P(
    rest, account_settings_apply,
    testing::Values(
        apply_row{"nothing_changed", "Ann", "", "", {}, ""},
        apply_row{"name_only", "Ann B.", "", "", {"name Ann B."}, ""},
        apply_row{"name_blanks_as_typed", " Ann ", "", "", {"name  Ann "}, ""},
        apply_row{"password_only", "Ann", "pass-2", "pass-2", {"password pass-2"}, ""},
        apply_row{"name_then_password", "Bea", "pass-2", "pass-2", {"name Bea", "password pass-2"}, ""},
        apply_row{"mismatch", "Bea", "pass-2", "pass-3", {}, "New passwords do not match."},
        apply_row{"password_without_confirmation", "Ann", "pass-2", "", {}, "New passwords do not match."},
        apply_row{"confirmation_without_password", "Ann", "", "pass-2", {}, "New passwords do not match."},
        apply_row{"empty_name_refused", "", "", "", {}, "The name cannot be empty."},
        apply_row{"password_refused_by_the_service", "Ann", "abc", "abc", {"password abc"}, "*"}),
    penwise::test::case_name{});

TEST_F(settings_dialog_test, a_new_name_reaches_the_cache_and_a_failed_password_is_retried_alone)
{
    start_signed_in();
    open();
    type_into(dialog->name_edit(), QStringLiteral("Bea"));
    type_into(dialog->new_password_edit(), QStringLiteral("abc")); // too short for the service
    type_into(dialog->confirm_password_edit(), QStringLiteral("abc"));
    ok();
    ASSERT_TRUE(settle());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(manager.user_name_, L"Bea") << "the accepted name stays";
    // Clears the error of the first attempt before the second OK.
    penwise::test::close_boxes();

    // The name field still says "Bea", which now equals the accepted name, so the next OK has only
    // a password to send.
    type_into(dialog->new_password_edit(), QStringLiteral("long-enough"));
    type_into(dialog->confirm_password_edit(), QStringLiteral("long-enough"));
    ok();
    ASSERT_TRUE(settle());
    EXPECT_EQ(dialog, nullptr);
    // The list spans both presses of OK. "name Bea" appears once, which shows that the accepted
    // name was not repeated.
    EXPECT_EQ(sent(), (std::vector<std::string>{"name Bea", "password abc", "password long-enough"}));
}

TEST_F(settings_dialog_test, failed_name_change_sends_no_password_and_is_sent_again)
{
    start_signed_in();
    open();
    // The injected reply is used up by the first request; the second one gets the service's normal
    // answer.
    service.inject("PATCH", "/api/me", cloud_reply{500, R"({"code":"INTERNAL"})"});
    type_into(dialog->name_edit(), QStringLiteral("Bea"));
    type_into(dialog->new_password_edit(), QStringLiteral("long-enough"));
    type_into(dialog->confirm_password_edit(), QStringLiteral("long-enough"));
    ok();
    ASSERT_TRUE(settle());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(manager.user_name_, L"Ann");
    // The password waits for the name to succeed, so a failed name change stops the sequence
    // before the password is sent.
    EXPECT_EQ(requests_to("POST", "/api/auth/password"), 0U);
    penwise::test::close_boxes();
    // Nothing is typed again: the fields kept their values, so this OK repeats the name and then
    // goes on to the password.
    ok();
    ASSERT_TRUE(settle());
    EXPECT_EQ(dialog, nullptr);
    EXPECT_EQ(requests_to("PATCH", "/api/me"), 2U);
    EXPECT_EQ(manager.user_name_, L"Bea");
}

TEST_F(settings_dialog_test, closing_while_the_name_is_pending_still_updates_the_cache)
{
    start_signed_in();
    open();
    service.stall("PATCH", "/api/me");
    type_into(dialog->name_edit(), QStringLiteral("Cleo"));
    ok();
    // Closing has to wait until the request has reached the service, so that it is really under
    // way.
    ASSERT_TRUE(wait_until([&] { return service.stalled_count() == 1; }));
    dialog->widget()->close();
    EXPECT_EQ(finished, 0);
    ASSERT_TRUE(wait_until([&] { return dialog == nullptr; }));
    // Gives the deferred deletion a chance to run, so the answer released below arrives with no
    // dialog left to receive it.
    penwise::test::process_pending_events();
    int notified = 0;
    // Declared after the counter its slot refers to, so it disconnects before the counter goes out
    // of scope.
    boost::signals2::scoped_connection c = manager.profile_updated.connect([&] { ++notified; });
    service.release_stalled();
    ASSERT_TRUE(wait_until([&] { return notified == 1; }));
    EXPECT_EQ(manager.user_name_, L"Cleo");
}

TEST_F(settings_dialog_test, header_shows_who_is_signed_in_and_sign_out_is_only_reported)
{
    start_signed_in();
    // Emptied before the dialog is opened, so that the header is built with the e-mail address
    // alone.
    manager.user_name_.clear();
    open();
    QWidget* header = nullptr;
    // Finds the header through a label whose text is fixed. If no label matches, the pointer stays
    // null and the assertion below stops the test.
    for (QLabel* label : dialog->widget()->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("(Signed in with email)")) {
            header = label->parentWidget();
        }
    }
    ASSERT_NE(dynamic_cast<penwise::ui::account_header*>(header), nullptr);
    std::vector<std::string> labels;
    for (QLabel* label : header->findChildren<QLabel*>()) {
        labels.push_back(label->text().toStdString());
    }
    // Two labels and no more: a missing name leaves no blank line in the header.
    EXPECT_EQ(labels, (std::vector<std::string>{"ann@example.com", "(Signed in with email)"}));
    EXPECT_TRUE(dialog->name_edit()->text().isEmpty());
    EXPECT_EQ(dialog->new_password_edit()->echoMode(), QLineEdit::Password);

    int sign_outs = 0;
    dialog->sign_out_requested.connect([&] { ++sign_outs; });
    // In a QDialog an auto-default button can be the one that Enter presses, so this property must
    // be off for sign-out.
    EXPECT_FALSE(dialog->sign_out_button()->autoDefault());
    dialog->name_edit()->setFocus();
    QTest::keyClick(dialog->name_edit(), Qt::Key_Return);
    EXPECT_EQ(sign_outs, 0) << "Enter in a field never signs out";
    // Enter may already have closed the dialog during the key event, in which case the pointer is
    // null and there is nothing to wait for.
    if (dialog) {
        ASSERT_TRUE(settle());
    }
    // An unchanged (empty) name and no password: Enter was OK, which closed it.
    EXPECT_EQ(dialog, nullptr);

    open();
    dialog->sign_out_requested.connect([&] { ++sign_outs; });
    // Clicked twice to show that the dialog merely emits the signal: it neither closes nor locks
    // itself, and whoever is connected decides what follows.
    ASSERT_TRUE(penwise::test::click(dialog->sign_out_button()));
    ASSERT_TRUE(penwise::test::click(dialog->sign_out_button()));
    EXPECT_EQ(sign_outs, 2);
    EXPECT_TRUE(dialog->widget()->isVisible());
    EXPECT_TRUE(dialog->widget()->isEnabled());
}

} // namespace
