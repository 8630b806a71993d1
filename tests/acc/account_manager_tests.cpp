// Account flows against the in-memory fake backend (the paths it can take)
// and against the stand-in service over real HTTP (refusals, unverified
// e-mail, expired codes, service and connection errors).
#include "account_test_support.hpp"
#include "case_name.hpp"
#include "cloud_stand_in.hpp"
#include "penwise/http/qt_http_client_impl.hpp"
#include "penwise/net/fake_cloud_client.hpp"
#include "penwise/net/http_cloud_client.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using penwise::async::async_result;
using penwise::async::operation_handle;
using penwise::net::cloud_client;
using penwise::test::account_fixture;
using penwise::test::cloud_reply;
using penwise::test::scripted_account_manager;
using penwise::test::scripted_login_dialog;

using entries = std::vector<std::string>;

std::wstring wide(const std::string& text) { return penwise::string_from_utf8(text); }

// The key expected after a password sign-in to the fake backend. Registration and password reset
// yield other keys, which their tests spell out.
constexpr char fake_login_key[] = "stub-tok-val-entry5858585858585";

// ---- fake backend ----

struct fake_account_test : account_fixture {
    penwise::net::fake_cloud_client cloud{queue};
    // Declared after the backend it refers to, so it is destroyed first and the reference stays
    // valid for the manager's whole life.
    scripted_account_manager manager{cloud, settings, secrets, log};

    /// Starts with stored credentials and waits for the session.
    void sign_in()
    {
        // The credentials are split: the address lives in the settings, the key in the secret
        // store. Both must be in place before start() reads them.
        settings.write_wstring("user", L"demo@example.com");
        secrets.write("api_key", L"stored-key", {});
        manager.start();
        // A failed ASSERT returns from this helper only, and the calling test goes on. The macro
        // also needs a function that returns void.
        ASSERT_TRUE(settle_on("complete_login"));
    }

    /// Signs out and waits for the sign-in dialog.
    void sign_out()
    {
        // Counted before the sign-out, so a sign-in dialog from an earlier sign-out can't end the
        // wait too soon.
        const std::size_t dialogs = manager.views.logins.size();
        manager.logout();
        ASSERT_TRUE(settle([&] { return manager.views.logins.size() > dialogs; }));
    }
};

TEST_F(fake_account_test, StartWithStoredCredentialsGoesStraightToTheSession)
{
    sign_in();
    // The comparison is exact, so it also proves that no "login+" appeared: stored credentials
    // skip the sign-in dialog.
    EXPECT_EQ(log.entries, (entries{"loading+", "loading.delete_later", "complete_login"}));
    EXPECT_EQ(manager.user_email_, L"demo@example.com");
    EXPECT_EQ(manager.user_name_, L"Demo User");
}

TEST_F(fake_account_test, SignOutForgetsTheCredentialsAndSignInStoresNewOnes)
{
    sign_in();
    // A mark is a position in the log; since(mark) then compares just the entries that this step
    // added.
    std::size_t mark = log.entries.size();
    sign_out();
    // The order matters: the session is saved before it is cleared, and the sign-out dialog is
    // gone before the sign-in dialog appears.
    EXPECT_EQ(log.since(mark), (entries{"save_session", "clear_session", "logout+", "logout.delete_later", "login+"}));
    EXPECT_TRUE(manager.user_email_.empty());
    EXPECT_TRUE(manager.user_name_.empty());
    // Sign-out leaves an empty value behind. A setting that was never written reads as "<absent>"
    // instead, as the error cases further down expect.
    EXPECT_EQ(setting("user"), L"");
    EXPECT_EQ(setting("api_key"), L"");
    EXPECT_EQ(stored_key(), L"<none>");

    mark = log.entries.size();
    manager.views.login()->login_requested(L"zoe@example.com", L"pw");
    // The mark is needed because sign_in() has already logged a "complete_login", which would
    // satisfy the wait at once.
    ASSERT_TRUE(settle_on("complete_login", mark));
    // A sign-in closes its dialog and then takes the same loading path as a start with stored
    // credentials.
    EXPECT_EQ(log.since(mark), (entries{"login.delete_later", "loading+", "loading.delete_later", "complete_login"}));
    EXPECT_EQ(setting("user"), L"zoe@example.com");
    EXPECT_EQ(stored_key(), wide(fake_login_key));
    EXPECT_EQ(setting("api_key"), L"") << "the key never goes to the settings";
    EXPECT_EQ(manager.views.open_count(), 0U);
}

TEST_F(fake_account_test, RegistrationStoresTheTypedEmailAndTheNewKey)
{
    sign_in();
    sign_out();
    const std::size_t mark = log.entries.size();
    manager.views.login()->register_requested(L"new@example.com", L"New", L"pw", L"");
    ASSERT_TRUE(settle_on("complete_login", mark));
    EXPECT_EQ(setting("user"), L"new@example.com");
    EXPECT_EQ(stored_key(), L"stub-tok-val-5151515151515151");
}

TEST_F(fake_account_test, PasswordResetSignsInWithTheLoginTheServiceReturns)
{
    sign_in();
    sign_out();
    scripted_login_dialog& dialog = *manager.views.login();
    std::size_t mark = log.entries.size();
    // Recovery leaves the sign-in dialog open, so the same reference serves for the reset below.
    dialog.password_recovery_requested(L"bob@example.com");
    ASSERT_TRUE(settle_on("login.password_recovery_finished(true)"));
    EXPECT_EQ(log.since(mark), (entries{"login.password_recovery_finished(true)"}));

    mark = log.entries.size();
    // The reset request carries a code and a password but no address, yet the address stored
    // afterwards must be the one named in the recovery request.
    dialog.password_reset_requested(L"any-code", L"new-password");
    ASSERT_TRUE(settle_on("complete_login", mark));
    EXPECT_EQ(log.since(mark), (entries{"login.delete_later", "loading+", "loading.delete_later", "complete_login"}));
    EXPECT_EQ(setting("user"), L"bob@example.com");
    EXPECT_EQ(stored_key(), L"stub-tok-val-renew7373737373737");
}

TEST_F(fake_account_test, CancelledSaveCancelsTheSignOut)
{
    sign_in();
    const std::size_t mark = log.entries.size();
    // Makes the scripted save answer "no", as when the user cancels it.
    manager.save_answer = false;
    manager.logout();
    // Nothing more is expected, so there is no entry to wait for. Draining lets pending work run,
    // and only then does the short log prove that the sign-out stopped.
    drain();
    EXPECT_EQ(log.since(mark), (entries{"save_session"}));
    EXPECT_EQ(manager.user_email_, L"demo@example.com");
    EXPECT_EQ(setting("user"), L"demo@example.com");
    EXPECT_EQ(stored_key(), L"stored-key");

    // A cancelled sign-out must not block the next one, so the second attempt has to run through
    // to the sign-in dialog.
    manager.save_answer = true;
    sign_out();
    EXPECT_TRUE(log.contains("clear_session"));
}

TEST_F(fake_account_test, SignOutWaitsForTheSaveAndIgnoresARepeatedRequest)
{
    sign_in();
    const std::size_t mark = log.entries.size();
    // The save now stays unanswered until the test calls held_save, which keeps the first sign-out
    // pending while the second request arrives.
    manager.hold_save = true;
    manager.logout();
    manager.logout();
    drain();
    // Two requests but one "save_session": the second is dropped, not queued. The full log below
    // confirms that it doesn't come back later.
    EXPECT_EQ(log.since(mark), (entries{"save_session"}));

    // Answers the held save with success, and the sign-out resumes from where it waited.
    manager.held_save(true);
    ASSERT_TRUE(settle_on("login+", mark));
    EXPECT_EQ(log.since(mark), (entries{"save_session", "clear_session", "logout+", "logout.delete_later", "login+"}));
}

TEST_F(fake_account_test, ProfileUpdateReplacesTheCachedUserAndNotifies)
{
    sign_in();
    int notified = 0;
    // The check sits inside the slot because a look at the cache after the call couldn't tell
    // which came first, the new name or the signal.
    manager.profile_updated.connect([&] {
        EXPECT_EQ(manager.user_name_, L"Renamed") << "the cache is replaced before the signal";
        ++notified;
    });
    std::optional<async_result<cloud_client::user_info>> answer;
    // The handle must stay alive until the answer arrives; dropping it cancels the callback, as
    // the next test shows.
    operation_handle handle =
        manager.update_profile({L"Renamed"}, [&](const async_result<cloud_client::user_info>& r) { answer = r; });
    EXPECT_FALSE(answer) << "never inside the call";
    ASSERT_TRUE(settle([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->value);
    EXPECT_EQ(answer->value->name, L"Renamed");
    // The update sends just a name, so the address in the cache must survive the replacement.
    EXPECT_EQ(manager.user_email_, L"demo@example.com");
    EXPECT_EQ(notified, 1);

    std::optional<async_result<bool>> changed;
    operation_handle password = manager.change_password(L"new", [&](const async_result<bool>& r) { changed = r; });
    ASSERT_TRUE(settle([&] { return changed.has_value(); }));
    EXPECT_TRUE(changed->succeeded());
}

TEST_F(fake_account_test, DroppedProfileHandleNeverCallsBack)
{
    sign_in();
    bool called = false;
    // The returned handle is a temporary that is destroyed at the end of this statement, before
    // the queue gets a turn to deliver the answer.
    manager.update_profile({L"Renamed"}, [&](const auto&) { called = true; });
    drain();
    EXPECT_FALSE(called);
}

TEST_F(fake_account_test, UnreachableSecretStoreWarnsOnceAndKeepsTheKeyOutOfTheSettings)
{
    secrets.set_reachable(false);
    manager.start();
    ASSERT_TRUE(settle_on("complete_login"));
    sign_out();
    manager.views.login()->login_requested(L"zoe@example.com", L"pw");
    // The first "complete_login" comes from the start, the second from this sign-in.
    ASSERT_TRUE(settle([&] { return log.count("complete_login") == 2; }));
    drain();

    std::size_t warnings = 0;
    for (const std::string& entry : log.entries) {
        // Only the start of the message is compared, because the reason after the colon comes from
        // the store.
        warnings += entry.starts_with("error:Secret Store Unavailable|Can't reach the system's secret store: ") ? 1 : 0;
    }
    // The start, the sign-out and the new sign-in all run with the store out of reach, so a
    // warning for each failed access would push the count above one.
    EXPECT_EQ(warnings, 1U) << "told once per run";
    EXPECT_EQ(setting("api_key"), L"");
    EXPECT_EQ(setting("user"), L"zoe@example.com");
}

// ---- stand-in service over HTTP ----

struct rest_account_test : account_fixture {
    // The members build on one another from here down: service, HTTP client, cloud client,
    // manager. Destruction runs in reverse, so the manager goes first and the service last.
    penwise::test::cloud_stand_in service;
    penwise::net::http_client http{std::make_unique<penwise::net::qt_http_client_impl>()};
    penwise::net::http_cloud_client cloud{http};
    scripted_account_manager manager{cloud, settings, secrets, log};
    std::string ann_key;

    rest_account_test()
    {
        // The service's address is known only at run time, so the client gets it here, before a
        // test sends its first request.
        cloud.set_url(wide(service.base_url()));
        // Keeps the key of the verified account that the tests sign in with, for comparison with
        // stored keys and request headers.
        ann_key = service.add_user("ann@example.com", "secret-1", "Ann");
    }

    // A destructor's body runs before its members are destroyed, so pending work finishes while
    // the service, the clients and the manager still exist.
    ~rest_account_test() override { drain(); }

    /// Starts without stored credentials and waits for the sign-in dialog.
    scripted_login_dialog& start_signed_out()
    {
        manager.start();
        // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value.
        EXPECT_TRUE(settle_on("login+"));
        return *manager.views.login();
    }

    /// The last request the service got for this method and path.
    [[nodiscard]] const penwise::test::cloud_request* last(const std::string& method, const std::string& path) const
    {
        const auto& all = service.requests();
        // Searches from the newest request back. After a sign-in there are two GET /api/me
        // requests, one without credentials from the start and one with the new key, and the tests
        // want the second.
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (it->method == method && it->path == path) {
                return &*it;
            }
        }
        // Callers that dereference the result without a check rely on the request having been
        // made.
        return nullptr;
    }
};

TEST_F(rest_account_test, StartWithoutCredentialsAsksTheServiceAndShowsTheSignInDialog)
{
    start_signed_out();
    EXPECT_EQ(log.entries, (entries{"loading+", "loading.delete_later", "login+"}));
    const auto* me = last("GET", "/api/me");
    ASSERT_NE(me, nullptr);
    // The fallback "<absent>" tells a missing header from an empty one: both headers must be sent,
    // with empty values.
    EXPECT_EQ(me->header("X-User-Login").value_or("<absent>"), "");
    EXPECT_EQ(me->header("X-User-Key").value_or("<absent>"), "");
}

TEST_F(rest_account_test, StoredUserAndKeyReachTheService)
{
    settings.write_wstring("user", L"ann@example.com");
    secrets.write("api_key", wide(ann_key), {});
    manager.start();
    ASSERT_TRUE(settle_on("complete_login"));
    EXPECT_EQ(manager.user_name_, L"Ann");
    const auto* me = last("GET", "/api/me");
    ASSERT_NE(me, nullptr);
    // The address comes from the settings and the key from the secret store, and the service must
    // see both in one request.
    EXPECT_EQ(me->header("X-User-Login").value_or(""), "ann@example.com");
    EXPECT_EQ(me->header("X-User-Key").value_or(""), ann_key);
}

TEST_F(rest_account_test, LegacySettingsKeyMovesIntoTheSecretStore)
{
    settings.write_wstring("user", L"ann@example.com");
    // The older layout: the key lies in the settings and the secret store is still empty.
    settings.write_wstring("api_key", wide(ann_key));
    manager.start();
    ASSERT_TRUE(settle_on("complete_login"));
    // Lets work that outlasts "complete_login" finish before the two stores are compared.
    drain();
    EXPECT_EQ(stored_key(), wide(ann_key));
    EXPECT_EQ(setting("api_key"), L"");
    // The moved key must also serve this very start, not just the next one.
    EXPECT_EQ(last("GET", "/api/me")->header("X-User-Key").value_or(""), ann_key);
}

TEST_F(rest_account_test, LegacyKeyStaysInTheSettingsWhileTheStoreIsUnreachable)
{
    secrets.set_reachable(false);
    settings.write_wstring("user", L"ann@example.com");
    settings.write_wstring("api_key", wide(ann_key));
    manager.start();
    ASSERT_TRUE(settle_on("complete_login"));
    drain();
    EXPECT_EQ(setting("api_key"), wide(ann_key)) << "not moved, so not lost";
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the entry has this prefix. The warning comes even before "loading+".
    EXPECT_EQ(log.entries.front().rfind("error:Secret Store Unavailable|", 0), 0U);
}

TEST_F(rest_account_test, ConnectionErrorShowsOnlyTheMessage)
{
    // Nothing is expected to listen on this loopback port, so the connection fails without any
    // outside network.
    cloud.set_url(L"http://127.0.0.1:1");
    manager.start();
    ASSERT_TRUE(settle([&] { return log.entries.size() == 3; }));
    drain();
    // Checked again after draining, so a late fourth entry fails the test. It also guards the
    // indexing below.
    ASSERT_EQ(log.entries.size(), 3U);
    EXPECT_EQ(log.entries[0], "loading+");
    EXPECT_EQ(log.entries[1], "loading.delete_later");
    EXPECT_EQ(log.entries[2].rfind("error:Connection Error|Can't connect to server: ", 0), 0U) << log.entries[2];
    // The reason comes from the network layer and can differ between systems, so the test asks
    // only that some text follows the prefix.
    EXPECT_GT(log.entries[2].size(), std::string("error:Connection Error|Can't connect to server: ").size());
    // The sign-in dialog must not open either: a connection error says nothing about the
    // credentials.
    EXPECT_EQ(manager.views.open_count(), 0U);
}

struct sign_in_error_row {
    const char* name;
    /// Prepares the service; may use the fixture.
    std::function<void(rest_account_test&)> prepare;
    // Makes the failing request. It also gets the fixture, for values that exist only at run time,
    // such as a recovery code.
    std::function<void(scripted_login_dialog&, rest_account_test&)> act;
    // The log entries the request must add, in this order and with no others.
    entries expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name in its messages
// instead of the row's raw bytes.
void PrintTo(const sign_in_error_row& row, std::ostream* out) { *out << row.name; }

// The fixture already derives from the GoogleTest base class, so the parameter comes in through
// the separate interface.
struct sign_in_errors : rest_account_test, testing::WithParamInterface<sign_in_error_row> {};

TEST_P(sign_in_errors, ShowTheMessageAndLeaveTheDialogUsable)
{
    const sign_in_error_row& row = GetParam();
    scripted_login_dialog& dialog = start_signed_out();
    // A row with nullptr has an empty function here, and calling that would throw.
    if (row.prepare) {
        row.prepare(*this);
    }
    // Taken after the preparation, which may log entries of its own, as the row with the expired
    // code does.
    const std::size_t mark = log.entries.size();
    row.act(dialog, *this);
    // Waits for a number of entries, so a wrong text shows up in the comparison below and not as a
    // timeout. Draining then catches surplus entries.
    ASSERT_TRUE(settle([&] { return log.entries.size() >= mark + row.expected.size(); }));
    drain();
    EXPECT_EQ(log.since(mark), row.expected);
    EXPECT_FALSE(dialog.ended());
    EXPECT_EQ(setting("user"), L"<absent>") << "nothing stored after an error";
    EXPECT_EQ(stored_key(), L"<none>");
}

// In each row the message comes before the call that tells the dialog its request has ended. Rows
// without a preparation rely on how the service normally answers.
const sign_in_error_row sign_in_error_rows[] = {
    {"wrong_password", nullptr,
     [](scripted_login_dialog& d, rest_account_test&) { d.login_requested(L"ann@example.com", L"wrong"); },
     {"error:Login Error|Invalid user email or password.", "login.login_finished"}},
    {"login_service_error",
     [](rest_account_test& t) {
         // The password in this row is right, so only the injected 503 can make the sign-in fail.
         // Such an error gets the "Login failed: " prefix, which a wrong password doesn't.
         t.service.inject("POST", "/api/auth/login", cloud_reply{503, R"({"code":"SERVICE_UNAVAILABLE"})"});
     },
     [](scripted_login_dialog& d, rest_account_test&) { d.login_requested(L"ann@example.com", L"secret-1"); },
     {"error:Login Failed|Login failed: Service unavailable", "login.login_finished"}},
    {"registration_conflict_shows_the_text_alone", nullptr,
     [](scripted_login_dialog& d, rest_account_test&) {
         // The fixture has already registered this address, so the service itself reports the
         // conflict.
         d.register_requested(L"ann@example.com", L"Ann", L"pw", L"");
     },
     {"error:Registration Failed|An account with this email address already exists. Please log in with your "
      "password, or use password recovery if you forgot it.",
      "login.register_finished"}},
    {"recovery_mail_error",
     [](rest_account_test& t) {
         // This reply holds just a code, and the manager shows a readable text for it. The flag
         // false tells the dialog that no mail went out.
         t.service.inject("POST", "/api/auth/password-recovery/request",
                          cloud_reply{500, R"({"code":"EMAIL_SEND_FAILED"})"});
     },
     [](scripted_login_dialog& d, rest_account_test&) { d.password_recovery_requested(L"ann@example.com"); },
     {"error:Password Recovery Failed|Could not send password recovery email: Could not send email",
      "login.password_recovery_finished(false)"}},
    {"invalid_recovery_code", nullptr,
     [](scripted_login_dialog& d, rest_account_test&) { d.password_reset_requested(L"no-such-code", L"pw-2"); },
     {"error:Password Reset Failed|Invalid recovery code.", "login.password_reset_finished"}},
    {"expired_recovery_code",
     [](rest_account_test& t) {
         // A code has to exist before it can expire, so the row first runs a full recovery through
         // the open dialog.
         t.manager.views.login()->password_recovery_requested(L"ann@example.com");
         // Expiring the codes before the service has answered could miss the new one.
         ASSERT_TRUE(t.settle_on("login.password_recovery_finished(true)"));
         t.service.expire_recovery_codes();
     },
     [](scripted_login_dialog& d, rest_account_test& t) {
         // Read when the request is made, since the preparation has only just created the code.
         d.password_reset_requested(wide(t.service.recovery_code("ann@example.com")), L"pw-2");
     },
     {"error:Password Reset Failed|Recovery code has expired. Request a new code.",
      "login.password_reset_finished"}},
    {"reset_service_error",
     [](rest_account_test& t) {
         // This reply has a message and no code, and its text is shown as it is, after the prefix.
         t.service.inject("POST", "/api/auth/password-recovery/reset",
                          cloud_reply{500, R"({"message":"Disk on fire"})"});
     },
     [](scripted_login_dialog& d, rest_account_test&) { d.password_reset_requested(L"code", L"pw-2"); },
     {"error:Password Reset Failed|Could not reset password: Disk on fire", "login.password_reset_finished"}},
};

INSTANTIATE_TEST_SUITE_P(rest, sign_in_errors, testing::ValuesIn(sign_in_error_rows), penwise::test::case_name{});

TEST_F(rest_account_test, SignInWithTheRightPasswordStoresTheCredentials)
{
    scripted_login_dialog& dialog = start_signed_out();
    dialog.login_requested(L"ann@example.com", L"secret-1");
    ASSERT_TRUE(settle_on("complete_login"));
    EXPECT_EQ(setting("user"), L"ann@example.com");
    EXPECT_EQ(stored_key(), wide(ann_key));
    // Picks the request made after the sign-in; the one from the start carried an empty key.
    EXPECT_EQ(last("GET", "/api/me")->header("X-User-Key").value_or(""), ann_key);
}

TEST_F(rest_account_test, PasswordResetWithAValidCodeSignsIn)
{
    scripted_login_dialog& dialog = start_signed_out();
    dialog.password_recovery_requested(L"ann@example.com");
    ASSERT_TRUE(settle_on("login.password_recovery_finished(true)"));
    // Taken straight from the service, in place of the mail that a user would read.
    dialog.password_reset_requested(wide(service.recovery_code("ann@example.com")), L"fresh-pw");
    ASSERT_TRUE(settle_on("complete_login"));
    EXPECT_EQ(setting("user"), L"ann@example.com");
    // The service is asked again because the reset has replaced the key held in ann_key.
    EXPECT_EQ(stored_key(), wide(service.api_key("ann@example.com")));
    EXPECT_NE(service.api_key("ann@example.com"), ann_key) << "the reset gave a new key";
}

/// Registers a new, unverified account and waits for the verification dialog.
struct verification_test : rest_account_test {
    const std::string email = "new@example.com";

    verification_test()
    {
        scripted_login_dialog& dialog = start_signed_out();
        dialog.register_requested(wide(email), L"Nia", L"pw-1", L"");
        // A constructor can't use ASSERT, so a failure here is recorded and the test body still
        // runs.
        EXPECT_TRUE(settle_on("verification+"));
    }
};

TEST_F(verification_test, CredentialsAreKeptWhileTheAddressIsUnverified)
{
    // Registration already closes the sign-in dialog and loads the user; only then does the
    // unverified address lead to the verification dialog instead of the session.
    EXPECT_EQ(log.entries, (entries{"loading+", "loading.delete_later", "login+", "login.delete_later", "loading+",
                                    "loading.delete_later", "verification+"}));
    // The address and key are stored although "complete_login" hasn't happened yet.
    EXPECT_EQ(setting("user"), wide(email));
    EXPECT_EQ(stored_key(), wide(service.api_key(email)));
}

TEST_F(verification_test, WrongCodeResendAndRightCodeLeadToTheSession)
{
    auto& dialog = *manager.views.verification();
    std::size_t mark = log.entries.size();
    dialog.verification_requested(L"wrong");
    ASSERT_TRUE(settle_on("verification.verification_completed"));
    // On a wrong code the message comes first and the dialog is released after it. The dialog
    // stays open, and the next steps use it again.
    EXPECT_EQ(log.since(mark), (entries{"error:Email Verification Failed|Email verification failed: Invalid "
                                        "verification code",
                                        "verification.verification_completed"}));

    mark = log.entries.size();
    dialog.verification_resend_requested();
    // Waits for both entries, because the message follows the dialog's own entry.
    ASSERT_TRUE(settle([&] { return log.entries.size() == mark + 2; }));
    EXPECT_EQ(log.since(mark), (entries{"verification.verification_resend_completed",
                                        "info:Verification Email Sent|A new verification email was sent. Please "
                                        "check your email and enter the verification code."}));

    mark = log.entries.size();
    dialog.verification_requested(wide(service.verification_code(email)));
    ASSERT_TRUE(settle_on("complete_login"));
    // A right code logs no "verification_completed": the dialog is deleted and the user is loaded
    // again, which leads to the session.
    EXPECT_EQ(log.since(mark),
              (entries{"verification.delete_later", "loading+", "loading.delete_later", "complete_login"}));
    EXPECT_EQ(manager.user_email_, wide(email));
    EXPECT_EQ(manager.user_name_, L"Nia");
}

TEST_F(verification_test, ResendErrorEnablesTheDialogBeforeTheMessage)
{
    service.inject("POST", "/api/auth/verification-email/resend", cloud_reply{500, R"({"message":"Mail relay down"})"});
    const std::size_t mark = log.entries.size();
    manager.views.verification()->verification_resend_requested();
    ASSERT_TRUE(settle([&] { return log.entries.size() == mark + 2; }));
    // The order is the reverse of a failed verification: here the dialog is released first and the
    // message follows.
    EXPECT_EQ(log.since(mark), (entries{"verification.verification_resend_completed",
                                        "error:Verification Email Failed|Could not send verification email: Mail "
                                        "relay down"}));
}

TEST_F(verification_test, SecondRequestCancelsTheFirst)
{
    auto& dialog = *manager.views.verification();
    dialog.verification_requested(L"bad-1");
    // Sent before the event loop gets a turn, so the first request is still running when the
    // second replaces it.
    dialog.verification_requested(L"bad-2");
    ASSERT_TRUE(settle_on("verification.verification_completed"));
    drain();
    // Two completed requests would give a count of two. Draining first gives a late answer to the
    // cancelled one time to show up.
    EXPECT_EQ(log.count("verification.verification_completed"), 1U);

    dialog.verification_resend_requested();
    // Resending follows the same rule as verifying: a new request replaces the running one.
    dialog.verification_resend_requested();
    ASSERT_TRUE(settle_on("verification.verification_resend_completed"));
    drain();
    EXPECT_EQ(log.count("verification.verification_resend_completed"), 1U);
}

TEST_F(verification_test, LogoutCancelsTheRunningVerification)
{
    // Makes the service hold back its answer, so the verification is certain to be still running
    // at the sign-out.
    service.stall("POST", "/api/auth/verify-email");
    auto& dialog = *manager.views.verification();
    // The code is the right one on purpose: if its answer got through after the sign-out, it would
    // start a session and show in the log.
    dialog.verification_requested(wide(service.verification_code(email)));
    // Waits until the request has really reached the service; otherwise the sign-out might come
    // before it was sent.
    ASSERT_TRUE(settle([&] { return service.stalled_count() == 1; }));

    const std::size_t mark = log.entries.size();
    dialog.logout_requested();
    ASSERT_TRUE(settle_on("login+", mark));
    // Released only after the sign-out is complete, to offer the late answer to a manager that
    // must ignore it.
    service.release_stalled();
    drain();
    EXPECT_EQ(log.since(mark), (entries{"verification.delete_later", "save_session", "clear_session", "logout+",
                                        "logout.delete_later", "login+"}));
    EXPECT_EQ(setting("user"), L"");
    EXPECT_EQ(stored_key(), L"<none>");
}

TEST_F(rest_account_test, FailedServiceSignOutStillForgetsTheCredentials)
{
    settings.write_wstring("user", L"ann@example.com");
    secrets.write("api_key", wide(ann_key), {});
    manager.start();
    ASSERT_TRUE(settle_on("complete_login"));

    // The service refuses the sign-out, but the local part must go on as if it had succeeded.
    service.inject("POST", "/api/auth/logout", cloud_reply{500, R"({"code":"INTERNAL_ERROR"})"});
    const std::size_t mark = log.entries.size();
    manager.logout();
    // Needs no mark: this start went straight to the session, so no earlier "login+" is in the
    // log.
    ASSERT_TRUE(settle_on("login+"));
    drain();
    // The same entries as for a successful sign-out, with no error message among them.
    EXPECT_EQ(log.since(mark), (entries{"save_session", "clear_session", "logout+", "logout.delete_later", "login+"}));
    EXPECT_EQ(setting("user"), L"");
    EXPECT_EQ(setting("api_key"), L"");
    EXPECT_EQ(stored_key(), L"<none>");
    EXPECT_TRUE(manager.user_email_.empty());
}

TEST_F(rest_account_test, FailedProfileUpdateChangesNothingButStillAnswers)
{
    settings.write_wstring("user", L"ann@example.com");
    secrets.write("api_key", wide(ann_key), {});
    manager.start();
    ASSERT_TRUE(settle_on("complete_login"));

    service.inject("PATCH", "/api/me", cloud_reply{500, R"({"message":"Profile store down"})"});
    int notified = 0;
    manager.profile_updated.connect([&] { ++notified; });
    std::optional<async_result<cloud_client::user_info>> answer;
    operation_handle handle =
        manager.update_profile({L"Renamed"}, [&](const async_result<cloud_client::user_info>& r) { answer = r; });
    ASSERT_TRUE(settle([&] { return answer.has_value(); }));
    // A failure still reaches the callback, with no value and with the service's message as the
    // error text.
    EXPECT_FALSE(answer->value);
    EXPECT_EQ(answer->error, L"Profile store down");
    // The cached user changes only on success, so the old name stays and the signal isn't sent.
    EXPECT_EQ(manager.user_name_, L"Ann");
    EXPECT_EQ(manager.user_email_, L"ann@example.com");
    EXPECT_EQ(notified, 0);
}

TEST_F(rest_account_test, SignedInUserWithUnverifiedAddressGetsTheVerificationDialog)
{
    // The injected reply answers the request that the start makes, so no stored credentials are
    // needed.
    service.inject("GET", "/api/me",
                   cloud_reply{200, R"({"user":{"id":7,"email":"ann@example.com","name":"Ann","provider":"email",)"
                                    R"("role":"user","emailVerified":false}})"});
    manager.start();
    ASSERT_TRUE(settle_on("verification+"));
    // The sign-in dialog is skipped: the service knows the user, and only the address is
    // unconfirmed.
    EXPECT_EQ(log.entries, (entries{"loading+", "loading.delete_later", "verification+"}));
    // The reply names the address, but the manager doesn't take it over before the session begins.
    EXPECT_TRUE(manager.user_email_.empty());
}

} // namespace
