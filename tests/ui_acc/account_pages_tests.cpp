// The pages of the sign-in dialog on their own: when Submit is enabled, what
// a submit sends and how it locks the page, the password match rule with its
// box and focus, the show/hide toggle of password fields and the provider button.
#include "account_views_support.hpp"
#include "case_name.hpp"
#include "penwise/ui/acc/account_pages.hpp"
#include "penwise/ui/acc/google_button.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <functional>
#include <memory>
#include <vector>

namespace {

using penwise::test::shown_box;
using penwise::test::shown_boxes;
using penwise::test::type_into;
using penwise::ui::acc::account_page;
using penwise::ui::acc::google_button;
using penwise::ui::acc::login_page;
using penwise::ui::acc::password_recovery_page;
using penwise::ui::acc::password_reset_page;
using penwise::ui::acc::register_page;
using requests = std::vector<std::vector<std::wstring>>;

// Selects which page a test builds. The tables below rely on the field order of the pages: sign-in
// has email and password; registration has email, name, password, confirmation and invite;
// recovery has the email alone; reset has code, password and confirmation.
enum class kind { login, registration, recovery, reset };

/// A page of one kind with every request it emits recorded.
struct page_under_test {
    // Declared first and so destroyed last: the connections are cut and the record is gone before
    // the page itself is deleted.
    std::unique_ptr<account_page> page;
    // One inner vector per emitted request, holding the signal's arguments in the order the signal
    // passes them.
    requests sent;
    // The slots capture `this`, so the object must stay where it was built; moving it would leave
    // them writing to the old address.
    std::vector<boost::signals2::scoped_connection> connections;

    // Builds the concrete page through a typed pointer, because the request signals belong to the
    // derived classes, and then hands it to `page`, through which the tests use what all kinds
    // share. The page is shown at the end, which the visibility checks on its children depend on.
    explicit page_under_test(kind which)
    {
        switch (which) {
        case kind::login: {
            auto* p = new login_page(nullptr);
            connections.emplace_back(p->login_requested.connect(
                [this](const std::wstring& email, const std::wstring& password) { sent.push_back({email, password}); }));
            page.reset(p);
            break;
        }
        case kind::registration: {
            auto* p = new register_page(nullptr);
            connections.emplace_back(
                p->register_requested.connect([this](const std::wstring& email, const std::wstring& name,
                                                      const std::wstring& password, const std::wstring& invite) {
                    // Four values come from five fields: the confirmation takes part in the match
                    // rule but is not sent.
                    sent.push_back({email, name, password, invite});
                }));
            page.reset(p);
            break;
        }
        case kind::recovery: {
            auto* p = new password_recovery_page(nullptr);
            connections.emplace_back(
                p->password_recovery_requested.connect([this](const std::wstring& email) { sent.push_back({email}); }));
            page.reset(p);
            break;
        }
        case kind::reset: {
            auto* p = new password_reset_page(nullptr);
            connections.emplace_back(p->password_reset_requested.connect(
                [this](const std::wstring& code, const std::wstring& password) { sent.push_back({code, password}); }));
            page.reset(p);
            break;
        }
        }
        page->show();
    }

    [[nodiscard]] QLineEdit* field(std::size_t index) const { return page->fields().at(index); }
    [[nodiscard]] QPushButton* submit() const { return page->submit_button(); }
    // Types the texts from field 0 on, through key events, so the page reacts as it does to a
    // user. `type_into` first deletes what a field holds, so an empty string empties the field.
    // There must be no more texts than the page has fields.
    void fill(const std::vector<QString>& texts) const
    {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            type_into(field(i), texts[i]);
        }
    }
};

class page_test : public testing::Test {
protected:
    // Message boxes are looked up among all top-level windows of the application, so one left open
    // by a mismatch would be counted by the next test that calls `shown_boxes`.
    void TearDown() override { penwise::test::close_boxes(); }
};

// ---- enabling of Submit ----

struct enabling_row {
    const char* name;
    kind page;
    std::vector<QString> texts; // per field in form order; "" leaves it empty
    bool enabled;
};

class submit_enabling : public page_test, public testing::WithParamInterface<enabling_row> {};

// Checks the button twice, before and after typing, so a row that expects it enabled also proves
// that the typing is what enabled it.
TEST_P(submit_enabling, follows_whether_every_field_holds_text)
{
    page_under_test p(GetParam().page);
    // Stops the test before `fill` could run past the last field, and makes a row name a text for
    // each field: a page that gains a field fails here until its rows are extended.
    ASSERT_EQ(p.page->fields().size(), GetParam().texts.size());
    EXPECT_FALSE(p.submit()->isEnabled()) << "disabled at construction";
    p.fill(GetParam().texts);
    EXPECT_EQ(p.submit()->isEnabled(), GetParam().enabled);
}

// Each row that expects a disabled button leaves exactly one field empty, so a failure points to
// that field. The blank rows show that " " counts as text, and "x" as a recovery email shows that
// the format of the address plays no part in the enabling.
INSTANTIATE_TEST_SUITE_P(
    rows, submit_enabling,
    testing::Values(enabling_row{"sign_in_email_only", kind::login, {"a@b.c", ""}, false},
                    enabling_row{"sign_in_password_only", kind::login, {"", "p"}, false},
                    enabling_row{"sign_in_both", kind::login, {"a@b.c", "p"}, true},
                    enabling_row{"sign_in_blanks_count", kind::login, {" ", " "}, true},
                    enabling_row{"register_all", kind::registration, {"a@b.c", "Ann", "pw", "pw", "inv"}, true},
                    enabling_row{"register_without_invite", kind::registration, {"a@b.c", "Ann", "pw", "pw", ""},
                                 false},
                    enabling_row{"register_without_name", kind::registration, {"a@b.c", "", "pw", "pw", "inv"},
                                 false},
                    enabling_row{"register_without_confirmation", kind::registration,
                                 {"a@b.c", "Ann", "pw", "", "inv"}, false},
                    enabling_row{"recovery_email", kind::recovery, {"x"}, true},
                    enabling_row{"recovery_blank_email", kind::recovery, {" "}, true},
                    enabling_row{"recovery_empty", kind::recovery, {""}, false},
                    enabling_row{"reset_all", kind::reset, {"code", "pw", "pw"}, true},
                    enabling_row{"reset_without_code", kind::reset, {"", "pw", "pw"}, false},
                    enabling_row{"reset_without_confirmation", kind::reset, {"code", "pw", ""}, false}),
    penwise::test::case_name{});

TEST_F(page_test, deleting_the_last_character_disables_submit_again)
{
    page_under_test p(kind::login);
    p.fill({"a@b.c", "x"});
    ASSERT_TRUE(p.submit()->isEnabled());
    // The cursor stands behind the typed "x", so one Backspace empties the password while the
    // email keeps its text.
    QTest::keyClick(p.field(1), Qt::Key_Backspace);
    EXPECT_FALSE(p.submit()->isEnabled());
}

// ---- submitting ----

struct submit_row {
    const char* name;
    kind page;
    std::vector<QString> texts;
    // The expected signal arguments, without the confirmation: registration types five texts and
    // sends four, reset types three and sends two.
    std::vector<std::wstring> sent;
};

class submitting : public page_test, public testing::WithParamInterface<submit_row> {};

// Follows one submit from the click through the locked page to `unlock`. The record is read
// straight after the click, so the page has to emit its request during the click and not from a
// later event.
TEST_P(submitting, sends_the_fields_as_typed_and_locks_the_whole_page)
{
    page_under_test p(GetParam().page);
    p.fill(GetParam().texts);
    p.submit()->click();
    EXPECT_EQ(p.sent, requests{GetParam().sent});
    EXPECT_FALSE(p.page->isEnabled());
    // The search covers the whole tree below the page. Qt disables children together with their
    // parent, so locking the page is enough to make its link labels unresponsive.
    for (QLabel* label : p.page->findChildren<QLabel*>()) {
        EXPECT_FALSE(label->isEnabled()) << "links are locked too: " << label->text().toStdString();
    }
    for (std::size_t i = 0; i < GetParam().texts.size(); ++i) {
        EXPECT_EQ(p.field(i)->text(), GetParam().texts[i]) << "fields are never cleared";
    }
    // A locked page ignores a second submit.
    p.submit()->click();
    // `click()` does nothing on a disabled button, and the button is disabled through its page, so
    // the count stays at 1.
    EXPECT_EQ(p.sent.size(), 1U);

    // Since the fields kept their texts, unlocking has to bring back an enabled Submit without any
    // further typing.
    p.page->unlock();
    EXPECT_TRUE(p.page->isEnabled());
    EXPECT_TRUE(p.submit()->isEnabled());
}

// Leading, trailing and inner blanks must arrive unchanged, as in " 12 ab ". The name "Zoë Ö" has
// characters outside ASCII, which `type_into` sends as bare key events with text; the row also
// checks that they survive the conversion to a wide string.
INSTANTIATE_TEST_SUITE_P(
    rows, submitting,
    testing::Values(
        submit_row{"sign_in", kind::login, {"ann@example.com", "secret"}, {L"ann@example.com", L"secret"}},
        submit_row{"sign_in_blanks_untrimmed", kind::login, {" ann ", " pw "}, {L" ann ", L" pw "}},
        submit_row{"registration_in_form_order",
                   kind::registration,
                   {"zoe@example.com", "Zoë Ö", "pw1", "pw1", "INV-7"},
                   {L"zoe@example.com", L"Zoë Ö", L"pw1", L"INV-7"}},
        submit_row{"recovery", kind::recovery, {"  ann@example.com"}, {L"  ann@example.com"}},
        submit_row{"reset_code_as_typed", kind::reset, {" 12 ab ", "new", "new"}, {L" 12 ab ", L"new"}}),
    penwise::test::case_name{});

// ---- the password match rule ----

struct match_row {
    const char* name;
    kind page;
    QString password;
    QString confirm;
    // True when the two texts match and one request is expected; false when the message box is
    // expected instead.
    bool sent;
};

class password_match : public page_test, public testing::WithParamInterface<match_row> {};

// A match sends the request and locks the page without a box. A mismatch sends nothing and leaves
// the page usable, so the user can correct the confirmation at once.
TEST_P(password_match, is_exact_and_a_mismatch_shows_the_box_and_focuses_the_confirmation)
{
    const match_row& row = GetParam();
    page_under_test p(row.page);
    // Registration has email and name before the password, hence 2; reset has only the code before
    // it, hence 1. The confirmation follows directly in both, so it is always at this index plus
    // one.
    const std::size_t password_index = row.page == kind::registration ? 2 : 1;
    // The other fields need some text, or Submit would stay disabled and the click would do
    // nothing. For registration the texts become "x", "x", password, confirmation, "x".
    std::vector<QString> texts(p.page->fields().size(), QStringLiteral("x"));
    texts[password_index] = row.password;
    texts[password_index + 1] = row.confirm;
    p.fill(texts);
    // Puts the focus on a field that is not the confirmation, so the focus check further down can
    // pass only if the submit moved it.
    p.field(0)->setFocus();
    p.submit()->click();

    EXPECT_EQ(p.sent.size(), row.sent ? 1U : 0U);
    if (row.sent) {
        EXPECT_TRUE(shown_boxes().empty());
        EXPECT_FALSE(p.page->isEnabled());
        return;
    }
    const char* title = row.page == kind::registration ? "Registration Failed" : "Password Reset Failed";
    EXPECT_EQ(shown_boxes(), (std::vector<shown_box>{{title, "Passwords do not match."}}));
    EXPECT_TRUE(p.page->isEnabled());
    // Asks the page's window for its focus widget instead of asking the field whether it has the
    // focus: the window remembers it even while the message box is the active window.
    EXPECT_EQ(p.page->window()->focusWidget(), p.field(password_index + 1));
    EXPECT_EQ(p.field(password_index + 1)->text(), row.confirm) << "nothing is cleared";
}

// Each mismatch row defeats one kind of loose comparison: "Secret" one that ignores case, "secret
// " one that trims, and "secre" one that compares only the common length.
INSTANTIATE_TEST_SUITE_P(
    rows, password_match,
    testing::Values(match_row{"register_equal", kind::registration, "Secret 1", "Secret 1", true},
                    match_row{"register_case_differs", kind::registration, "secret", "Secret", false},
                    match_row{"register_trailing_blank", kind::registration, "secret", "secret ", false},
                    match_row{"register_prefix", kind::registration, "secret", "secre", false},
                    match_row{"reset_equal", kind::reset, "n3w", "n3w", true},
                    match_row{"reset_differs", kind::reset, "n3w", "n3W", false}),
    penwise::test::case_name{});

// ---- navigation signals ----

TEST_F(page_test, every_link_reaches_its_signal_whatever_its_target)
{
    login_page sign_in(nullptr);
    register_page registration(nullptr);
    password_recovery_page recovery(nullptr);
    password_reset_page reset(nullptr);
    std::vector<std::string> log;
    sign_in.register_clicked.connect([&] { log.push_back("register"); });
    sign_in.recovery_clicked.connect([&] { log.push_back("recovery"); });
    registration.back_clicked.connect([&] { log.push_back("registration back"); });
    recovery.back_clicked.connect([&] { log.push_back("recovery back"); });
    reset.back_clicked.connect([&] { log.push_back("reset back"); });

    // Emits the label's signal with a target of "#elsewhere", so a page that chose its reaction by
    // the link's target would fail. The fragments include markup such as "</a>" to find the link
    // itself and not plain text with the same words. A missing label is reported as a failure, not
    // skipped.
    auto activate = [](QWidget& page, const QString& fragment) {
        for (QLabel* label : page.findChildren<QLabel*>()) {
            if (label->text().contains(fragment)) {
                Q_EMIT label->linkActivated(QStringLiteral("#elsewhere"));
                return;
            }
        }
        ADD_FAILURE() << "no link " << fragment.toStdString();
    };
    activate(sign_in, QStringLiteral("Sign up</a>"));
    activate(sign_in, QStringLiteral("Forgot password?"));
    activate(registration, QStringLiteral("Sign in</a>"));
    activate(registration, QStringLiteral(">Back<"));
    activate(recovery, QStringLiteral("Sign in</a>"));
    activate(recovery, QStringLiteral(">Back<"));
    activate(reset, QStringLiteral("Sign in</a>"));
    activate(reset, QStringLiteral(">Back<"));
    // "Sign in" and "Back" lead to the same signal, so the registration, recovery and reset pages
    // each log their entry twice.
    EXPECT_EQ(log, (std::vector<std::string>{"register", "recovery", "registration back", "registration back",
                                             "recovery back", "recovery back", "reset back", "reset back"}));
}

TEST_F(page_test, tab_order_runs_through_the_fields_then_submit)
{
    page_under_test p(kind::registration);
    std::vector<QWidget*> expected(p.page->fields().begin(), p.page->fields().end());
    expected.push_back(p.submit());
    // Compares neighbours: five fields and Submit make six entries and so five pairs.
    for (std::size_t i = 0; i + 1 < expected.size(); ++i) {
        QWidget* next = expected[i]->nextInFocusChain();
        // Qt's focus chain also holds widgets that Tab passes over, such as plain labels, so those
        // without a focus policy are skipped. Any other widget between two expected ones ends the
        // loop and fails the comparison.
        while (next != expected[i + 1] && next->focusPolicy() == Qt::NoFocus) {
            next = next->nextInFocusChain();
        }
        EXPECT_EQ(next, expected[i + 1]) << "after field " << i;
    }
}

// ---- password field and provider button ----

TEST_F(page_test, the_eye_toggles_masking_and_back)
{
    page_under_test p(kind::login);
    QLineEdit* password = p.field(1);
    ASSERT_EQ(password->actions().size(), 1);
    QAction* eye = password->actions().front();
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(p.field(0)->echoMode(), QLineEdit::Normal);
    // The cache key identifies the icon's content, so a different key after the toggle shows that
    // the picture changed along with the masking.
    const qint64 masked_icon = eye->icon().cacheKey();
    eye->trigger();
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    EXPECT_NE(eye->icon().cacheKey(), masked_icon);
    eye->trigger();
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // Masked is the unchecked state, so the action must return to it together with the echo mode.
    EXPECT_FALSE(eye->isChecked());
}

TEST_F(page_test, provider_buttons_are_shown_but_unavailable)
{
    for (kind which : {kind::login, kind::registration}) {
        page_under_test p(which);
        google_button* provider = p.page->provider_button();
        ASSERT_NE(provider, nullptr);
        // A child counts as visible only while its parents are shown, which the constructor of
        // `page_under_test` takes care of.
        EXPECT_TRUE(provider->isVisible());
        EXPECT_FALSE(provider->isEnabled());
        EXPECT_TRUE(provider->toolTip().contains(QStringLiteral("not available")));
    }
    for (kind which : {kind::recovery, kind::reset}) {
        // The temporary page lives until the end of the full expression, long enough for the call
        // on it.
        EXPECT_EQ(page_under_test(which).page->provider_button(), nullptr);
    }
}

class google_button_test : public testing::Test {
protected:
    google_button button{QStringLiteral("Sign in with Google"), nullptr};
    int clicks = 0;
    // Declared after `button` and `clicks`, which it uses; it is therefore destroyed first and
    // disconnects while both still exist.
    boost::signals2::scoped_connection counter = button.clicked.connect([this] { ++clicks; });

    void SetUp() override
    {
        // The mouse positions in the tests depend on this size: (20, 20) lies inside, while (300,
        // 20) is beyond the width of 240.
        button.resize(240, 40);
        button.show();
    }
    // Renders the button and reads one pixel near its left edge at half height, here (4, 20). That
    // spot has to show the bare face, clear of border, icon and text.
    [[nodiscard]] QRgb face() { return button.grab().toImage().pixel(4, button.height() / 2); }
    // Sends the enter or leave event straight to the button, so the result does not depend on
    // where the real pointer is.
    void hover(bool inside)
    {
        if (inside) {
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QApplication::sendEvent(&button, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(&button, &leave);
        }
    }
};

// The left click counts once, the right click adds nothing, and a left press released at x = 300
// clears the pressed state without counting.
TEST_F(google_button_test, clicks_on_a_left_release_inside_only)
{
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(clicks, 1);
    QTest::mouseClick(&button, Qt::RightButton, {}, QPoint(20, 20));
    EXPECT_EQ(clicks, 1) << "right button";
    EXPECT_FALSE(button.pressed());
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(button.pressed());
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(300, 20));
    EXPECT_EQ(clicks, 1) << "released outside";
    EXPECT_FALSE(button.pressed());
}

// The keys are sent directly to the button, so it needs no focus here. Qt has separate codes for
// the main Return key and the keypad's Enter, and only the former clicks. The focus policy lets
// Tab reach the button while a mouse click does not give it the focus.
TEST_F(google_button_test, return_and_space_click_but_keypad_enter_does_not)
{
    QTest::keyClick(&button, Qt::Key_Return);
    QTest::keyClick(&button, Qt::Key_Space);
    EXPECT_EQ(clicks, 2);
    QTest::keyClick(&button, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(clicks, 2);
    EXPECT_FALSE(button.pressed()) << "keys give no pressed look";
    EXPECT_EQ(button.focusPolicy(), Qt::TabFocus);
}

// Walks one button through its states in order, each step building on the one before. Pressed is
// lighter than hovered in every channel: 248 against 240, 249 against 243 and 250 against 249.
TEST_F(google_button_test, face_is_white_lighter_when_pressed_than_when_hovered)
{
    EXPECT_EQ(face(), qRgb(255, 255, 255));
    hover(true);
    EXPECT_EQ(face(), qRgb(0xF0, 0xF3, 0xF9));
    // The hover from the step before is still on, so this also shows that the pressed colour takes
    // precedence over it.
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(face(), qRgb(0xF8, 0xF9, 0xFA));
    hover(false);
    EXPECT_FALSE(button.pressed()) << "leaving ends the press";
    EXPECT_EQ(face(), qRgb(255, 255, 255));
    // The release lies inside the button, but leaving has already ended the press, so the position
    // alone must not make it a click.
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(clicks, 0) << "a press that left the button is no click";
}

} // namespace
