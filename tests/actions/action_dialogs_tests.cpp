// The single-action dialogs and the "Edit Actions" dialog against the
// in-memory fake and, for failures and held replies, over real HTTP against
// the stand-in service: what is sent, what is refused, what stays.
#include "actions_support.hpp"
#include "case_name.hpp"
#include "cloud_stand_in.hpp"
#include "penwise/app/application.hpp"
#include "penwise/core/string_converter.hpp"
#include "penwise/net/http_cloud_client.hpp"
#include "penwise/ui/actions/action_dialogs.hpp"
#include "penwise/ui/actions/action_edit_widget.hpp"
#include "penwise/ui/actions/actions_edit_widget.hpp"
#include "user_input.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>

#include <optional>
#include <ostream>

namespace {

using penwise::text_action_info;
using penwise::test::box_texts;
using penwise::test::dialog_button;
using penwise::test::wait_until;
using penwise::ui::dialog;

/// Opens `d` as the commands do and records how it finished.
struct opened {
    dialog* d;
    // Becomes null when the widget is destroyed, which is how closed() learns that the dialog is
    // gone; d itself must not be used after that.
    QPointer<QWidget> window;
    // One entry per finished signal, so a dialog that finished twice would show up as two values.
    std::vector<int> results;

    // Connects before showing, so that a finish brought about by the showing is recorded too. The
    // slot captures this, so the object has to stay in place until the dialog has finished.
    explicit opened(dialog* made) : d(made), window(made->widget())
    {
        d->finished.connect([this](int result) { results.push_back(result); });
        d->show_self_disposing();
    }
    // A failed assertion here leaves just this helper; the test goes on and fails at its next
    // check.
    void ok() { ASSERT_TRUE(penwise::test::click(dialog_button(*d, QDialogButtonBox::Ok))); }
    void cancel() { ASSERT_TRUE(penwise::test::click(dialog_button(*d, QDialogButtonBox::Cancel))); }
    /// Waits until the dialog has finished and is gone.
    bool closed() { return wait_until([&] { return window.isNull(); }); }
};

// The list starts with three actions, which the tests address by index: 0 is "Check Grammar", 1
// "Improve Text" and 2 "Enrich Text".
struct fake_dialogs : testing::Test {
    penwise::test::fake_list_env env;
};

TEST_F(fake_dialogs, NewActionIsAddedAndTheDialogCloses)
{
    auto* made = new penwise::ui::new_action_dialog(env.list, nullptr);
    made->form()->set_info(text_action_info{L"Shorten", L"Make it short", std::nullopt, L"Ctrl+Shift+K", true});
    opened run(made);
    run.ok();
    EXPECT_FALSE(run.window->isEnabled()) << "disabled while the request runs";
    ASSERT_TRUE(run.closed());
    // A single finish with 1, the result of an accepted dialog; a cancelled one gives 0.
    EXPECT_EQ(run.results, (std::vector<int>{1}));
    EXPECT_EQ(env.names().back(), L"Shorten");
    EXPECT_EQ(env.list.actions().back()->shortcut(), L"Ctrl+Shift+K");
    // The action has to arrive on both sides: in the local list above and in what the fake service
    // holds.
    EXPECT_EQ(env.served().back().name, L"Shorten");
    EXPECT_TRUE(box_texts().empty());
}

// One input for the new-action form with its expected outcome. Either typed_shortcut or command
// supplies the shortcut, and command wins when it is set.
struct refusal_row {
    const char* name; // the message must contain `refusal`
    const wchar_t* action_name;
    const wchar_t* prompt;
    const wchar_t* typed_shortcut;
    const char* refusal; // start of the message; empty when the action is accepted
    std::optional<QKeySequence::StandardKey> command = std::nullopt; // the shortcut, when set

    [[nodiscard]] std::wstring shortcut() const
    {
        // Standard keys differ between platforms, so the first binding is looked up when the test
        // runs, not while the static table is initialised. It needs a platform that binds the key
        // at all.
        return command ? QKeySequence::keyBindings(*command).first().toString(QKeySequence::PortableText).toStdWString()
                       : std::wstring(typed_shortcut);
    }
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of its raw bytes.
void PrintTo(const refusal_row& row, std::ostream* out) { *out << row.name; }

struct new_action_input : fake_dialogs, testing::WithParamInterface<refusal_row> {};

TEST_P(new_action_input, IsRefusedWithTheInputKeptOrAdded)
{
    const refusal_row& row = GetParam();
    auto* made = new penwise::ui::new_action_dialog(env.list, nullptr);
    made->form()->set_info(text_action_info{row.action_name, row.prompt, std::nullopt, row.shortcut(), true});
    opened run(made);
    run.ok();
    // An accepted row ends here: the three initial actions have become four. The rest of the test
    // handles refusals.
    if (std::string(row.refusal).empty()) {
        ASSERT_TRUE(run.closed());
        EXPECT_EQ(env.names().size(), 4U);
        return;
    }
    const auto texts = box_texts();
    ASSERT_EQ(texts.size(), 1U);
    // A search limited to position 0 is a prefix test, so the box must be titled "Error".
    EXPECT_EQ(texts[0].rfind("Error|", 0), 0U) << texts[0];
    // Looks for the text anywhere, since the rows for Save and Copy leave out the
    // platform-dependent shortcut that precedes it.
    EXPECT_NE(texts[0].find(row.refusal), std::string::npos) << texts[0];
    EXPECT_TRUE(run.window->isVisible());
    EXPECT_TRUE(run.window->isEnabled());
    EXPECT_EQ(made->form()->info().name, row.action_name) << "the input stays";
    EXPECT_EQ(made->form()->info().shortcut, row.shortcut());
    // Gives a request sent by mistake the chance to reach the fake before the count is compared
    // with the initial three.
    penwise::test::process_pending_events();
    EXPECT_EQ(env.served().size(), 3U) << "nothing was sent";
    EXPECT_TRUE(run.results.empty());
    // The refused dialog is still open and has to be closed by hand; the check above shows that it
    // had not finished by itself.
    run.cancel();
    ASSERT_TRUE(run.closed());
}

const refusal_row refusal_rows[] = {
    {"blank_name", L"  ", L"Prompt", L"", "Every action needs a name."},
    {"blank_prompt", L"Name", L" \n ", L"", "The action \"Name\" needs a prompt."},
    {"shortcut_of_another_action", L"Name", L"Prompt", L"Ctrl+G",
     "The shortcut Ctrl+G is already used by the action \"Check Grammar\"."},
    {"shortcut_of_save", L"Name", L"Prompt", L"", "is already used by the command \"Save\".", QKeySequence::Save},
    {"shortcut_of_copy", L"Name", L"Prompt", L"", "is already used by the command \"Copy\".", QKeySequence::Copy},
    {"letter_alone", L"Name", L"Prompt", L"A", "The shortcut A is needed for typing."},
    {"shifted_letter", L"Name", L"Prompt", L"Shift+B", "The shortcut Shift+B is needed for typing."},
    {"return_key", L"Name", L"Prompt", L"Return", "The shortcut Return is needed for typing."},
    {"backspace_key", L"Name", L"Prompt", L"Backspace", "The shortcut Backspace is needed for typing."},
    {"function_key_is_accepted", L"Name", L"Prompt", L"F5", ""},
    {"other_chord_is_accepted", L"Name", L"Prompt", L"Ctrl+Shift+G", ""},
};

INSTANTIATE_TEST_SUITE_P(actions, new_action_input, testing::ValuesIn(refusal_rows), penwise::test::case_name{});

// The edited action already owns its shortcut in the list, so the check for duplicates must leave
// out the action itself. Nothing is changed in the form, and Ok still has to succeed.
TEST_F(fake_dialogs, EditKeepsItsOwnShortcutAndSendsUnchangedFields)
{
    const auto* first = env.list.actions()[0].get();
    const std::wstring shortcut = first->shortcut();
    opened run(new penwise::ui::edit_action_dialog(env.list, first, nullptr));
    run.ok();
    ASSERT_TRUE(run.closed());
    EXPECT_EQ(run.results, (std::vector<int>{1}));
    EXPECT_EQ(env.list.actions()[0]->shortcut(), shortcut);
    EXPECT_TRUE(box_texts().empty());
}

TEST_F(fake_dialogs, ActionDeletedElsewhereIsReportedAndNothingIsSent)
{
    // The id is noted so that the action can be looked up again for the deletion below, after both
    // dialogs were made from it.
    const int id = env.list.actions()[0]->id();
    auto* edit = new penwise::ui::edit_action_dialog(env.list, env.list.actions()[0].get(), nullptr);
    // Both dialogs are open before the action disappears, so each has to notice on Ok that the
    // list no longer holds it.
    auto* remove = new penwise::ui::delete_action_dialog(env.list, env.list.actions()[0].get(), nullptr);
    opened edit_run(edit);
    opened delete_run(remove);

    bool deleted = false;
    penwise::async::operation_handle gone =
        env.list.delete_action(env.list.find_action(id), [&](const auto&) { deleted = true; });
    ASSERT_TRUE(wait_until([&] { return deleted; }));
    // Taken after the deletion, so that a later difference in size could come only from the two
    // dialogs.
    const auto before = env.served();

    edit->form()->name_field()->setText(QStringLiteral("Renamed"));
    edit_run.ok();
    delete_run.ok();
    penwise::test::process_pending_events();
    const auto texts = box_texts();
    ASSERT_EQ(texts.size(), 2U);
    EXPECT_EQ(texts[0], "Error|The action \"Check Grammar\" no longer exists.");
    // Editing and deleting a vanished action give the same message.
    EXPECT_EQ(texts[1], texts[0]);
    EXPECT_EQ(env.served().size(), before.size());
    EXPECT_EQ(env.names().size(), 2U);
    EXPECT_TRUE(edit_run.window->isEnabled());
    // The refusal must not cost the user the typed name.
    EXPECT_EQ(edit->form()->name_field()->text(), QStringLiteral("Renamed"));
    edit_run.cancel();
    delete_run.cancel();
    EXPECT_TRUE(edit_run.closed());
    EXPECT_TRUE(delete_run.closed());
}

TEST_F(fake_dialogs, DeleteAsksWithTheQuotedNameThenDeletes)
{
    auto* made = new penwise::ui::delete_action_dialog(env.list, env.list.actions()[1].get(), nullptr);
    opened run(made);
    auto* label = run.window->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Are you sure you want to delete action \"Improve Text\"?"));
    EXPECT_TRUE(label->wordWrap());
    run.ok();
    ASSERT_TRUE(run.closed());
    EXPECT_EQ(env.names(), (std::vector<std::wstring>{L"Check Grammar", L"Enrich Text"}));
}

/// An action name of 100,000 characters: its two ends and a long middle.
const std::wstring huge_head = L"Head of the name ";
// The ends differ from each other and from the filler, so finding both in a shortened text proves
// that it was cut in the middle.
const std::wstring huge_tail = L" tail of the name";
// 17 characters of head, 100,000 of filler and 17 of tail, 100,034 in all.
std::wstring huge_name() { return huge_head + std::wstring(100'000, L'n') + huge_tail; }

/// Whether `window` fits the screen it is on with every button on it.
void expect_on_screen(QWidget* window)
{
    // The available geometry leaves out space reserved by the desktop, such as task bars, and the
    // frame geometry below includes the window's title bar and borders.
    const QRect screen = window->screen()->availableGeometry();
    EXPECT_LE(window->frameGeometry().width(), screen.width());
    EXPECT_LE(window->frameGeometry().height(), screen.height());
    const auto buttons = window->findChildren<QAbstractButton*>();
    for (QAbstractButton* button : buttons) {
        // Buttons may sit in nested containers, so the position is mapped to the window before
        // testing that the whole rectangle lies inside it.
        const QRect in_window(button->mapTo(window, QPoint(0, 0)), button->size());
        EXPECT_TRUE(window->rect().contains(in_window)) << button->text().toStdString();
    }
}

/// Whether `shown` quotes the huge name by its ends, with an ellipsis between.
void expect_huge_name_shortened(const QString& shown)
{
    const QString text = QString(shown).remove(QChar(0x200B)); // a box's break points in a long word
    // The limit covers the sentence around the name as well, against 100,034 characters for the
    // full name.
    EXPECT_LT(text.size(), 1000) << "no more of the name than a few lines show";
    EXPECT_TRUE(text.contains(QString::fromStdWString(huge_head))) << text.left(200).toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdWString(huge_tail))) << text.right(200).toStdString();
    // Exactly one ellipsis character: the name is cut once. The three plain dots that end the
    // update dialog's text are different characters and do not count.
    EXPECT_EQ(text.count(QChar(0x2026)), 1);
}

// The dialogs and boxes that quote an action's name fit the screen with their
// buttons however long the name.
TEST_F(fake_dialogs, AHugeNameIsShortenedInTheDialogsAndBoxes)
{
    bool saved = false;
    // The blocks below share this one action. Their order matters: the update may replace the
    // object and the last block deletes it.
    penwise::async::operation_handle handle = env.list.save_actions(
        {text_action_info{huge_name(), L"Prompt", std::nullopt, L"Ctrl+Shift+H", true}},
        [&](const auto&) { saved = true; });
    ASSERT_TRUE(wait_until([&] { return saved; }));
    const penwise::text_action* action = env.list.actions().front().get();

    {
        SCOPED_TRACE("delete");
        opened run(new penwise::ui::delete_action_dialog(env.list, action, nullptr));
        penwise::test::process_pending_events();
        auto* label = run.window->findChild<QLabel*>();
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->text().startsWith(QStringLiteral("Are you sure you want to delete action \"")));
        EXPECT_TRUE(label->text().endsWith(QStringLiteral("\"?")));
        expect_huge_name_shortened(label->text());
        expect_on_screen(run.window);
        run.cancel();
        ASSERT_TRUE(run.closed());
    }
    {
        SCOPED_TRACE("new action with a taken shortcut");
        auto* made = new penwise::ui::new_action_dialog(env.list, nullptr);
        // Uses the shortcut of the huge action on purpose, so that the refusal has to quote that
        // action's name.
        made->form()->set_info(text_action_info{L"Other", L"Prompt", std::nullopt, L"Ctrl+Shift+H", true});
        opened run(made);
        run.ok();
        const auto boxes = penwise::test::visible_boxes();
        ASSERT_EQ(boxes.size(), 1U);
        EXPECT_TRUE(boxes[0]->text().startsWith(QStringLiteral("The shortcut ")));
        expect_huge_name_shortened(boxes[0]->text());
        expect_on_screen(boxes[0]);
        penwise::test::close_boxes();
        run.cancel();
        ASSERT_TRUE(run.closed());
    }
    {
        SCOPED_TRACE("update");
        // Repeats the action's current fields and changes the last one alone, the display in the
        // toolbar.
        text_action_info hidden{action->name(), action->prompt(), action->icon(), action->shortcut(), false};
        auto* made = new penwise::ui::update_action_dialog(env.list, action, hidden, nullptr);
        // The label is read before the dialog is shown, because this dialog starts its request and
        // closes without a click.
        auto* label = made->widget()->findChild<QLabel*>();
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->text().startsWith(QStringLiteral("Updating action \"")));
        EXPECT_TRUE(label->text().endsWith(QStringLiteral("\"...")));
        expect_huge_name_shortened(label->text());
        opened run(made);
        // Measured straight after showing, before events are processed that could finish the
        // dialog and null the pointer.
        expect_on_screen(run.window);
        ASSERT_TRUE(run.closed());
    }
    {
        SCOPED_TRACE("gone");
        // Fetched again, since the update in the block before may have replaced the object the old
        // pointer referred to.
        action = env.list.actions().front().get();
        auto* made = new penwise::ui::edit_action_dialog(env.list, action, nullptr);
        opened run(made);
        bool deleted = false;
        // Deletes through the list behind the dialog's back, so Ok meets an action that is gone
        // and the box quotes the huge name.
        penwise::async::operation_handle gone =
            env.list.delete_action(env.list.actions().front().get(), [&](const auto&) { deleted = true; });
        ASSERT_TRUE(wait_until([&] { return deleted; }));
        run.ok();
        penwise::test::process_pending_events();
        const auto boxes = penwise::test::visible_boxes();
        ASSERT_EQ(boxes.size(), 1U);
        EXPECT_TRUE(boxes[0]->text().startsWith(QStringLiteral("The action \"")));
        EXPECT_TRUE(boxes[0]->text().endsWith(QStringLiteral("\" no longer exists.")));
        expect_huge_name_shortened(boxes[0]->text());
        expect_on_screen(boxes[0]);
        penwise::test::close_boxes();
        run.cancel();
        ASSERT_TRUE(run.closed());
    }
}

TEST_F(fake_dialogs, UpdateStartsAtOnceAndClosesItself)
{
    const auto& action = *env.list.actions()[2];
    // An independent copy with the toolbar flag cleared. The checks at the end compare with it and
    // with a fresh look at the list, not with the reference taken above.
    text_action_info hidden{action.name(), action.prompt(), action.icon(), action.shortcut(), false};
    auto* made = new penwise::ui::update_action_dialog(env.list, &action, hidden, nullptr);
    EXPECT_EQ(dialog_button(*made, QDialogButtonBox::Ok), nullptr) << "Cancel alone";
    // No button is clicked: showing the dialog is enough to send the update.
    opened run(made);
    ASSERT_TRUE(run.closed());
    EXPECT_EQ(run.results, (std::vector<int>{1}));
    EXPECT_FALSE(env.list.actions()[2]->display_in_toolbar());
    // Shortcut and icon travel with the request and must come back unchanged although just the
    // flag was altered.
    EXPECT_EQ(env.list.actions()[2]->shortcut(), hidden.shortcut);
    EXPECT_EQ(env.list.actions()[2]->icon(), hidden.icon);
}

TEST_F(fake_dialogs, UnchangedListClosesOnALaterTurnWithoutARequest)
{
    auto* made = new penwise::ui::actions_edit_dialog(env.list, nullptr);
    // An opener that disposes of the dialog as soon as it finishes.
    QPointer<QWidget> window = made->widget();
    std::vector<int> results;
    // Asks for deletion from inside the finished signal. A finish raised within the click would
    // put that request in the middle of the dialog's own handler, hence the check for a later
    // turn.
    made->finished.connect([&results, made](int result) {
        results.push_back(result);
        made->delete_later();
    });
    // Plain show, not the self-disposing variant, because here the slot above takes care of the
    // deletion.
    made->show();
    const std::size_t before = env.served().size();
    ASSERT_TRUE(penwise::test::click(dialog_button(*made, QDialogButtonBox::Ok)));
    EXPECT_TRUE(results.empty()) << "never inside the click";
    ASSERT_TRUE(wait_until([&] { return window.isNull(); }));
    EXPECT_EQ(results, (std::vector<int>{1}));
    // Ok on an untouched list still counts as accepted, but the service must not hear of it.
    EXPECT_EQ(env.served().size(), before);
}

// ---- the stand-in service ----

struct service_dialogs : testing::Test {
    // Members are built in this order and destroyed in reverse, so the temporary location exists
    // before the settings are opened and outlasts them.
    penwise::test::temporary_settings_location location;
    penwise::ui::qt_settings_storage settings;
    penwise::test::cloud_stand_in service;
    // The test program must have created a penwise::application; with another application type the
    // cast gives null and the dereference is invalid.
    penwise::net::http_cloud_client client{*dynamic_cast<penwise::application*>(QCoreApplication::instance())};
    // Held by pointer so that it can be made after the client has its address and account, and
    // dropped before the other members.
    std::unique_ptr<penwise::text_action_list> list;

    service_dialogs()
    {
        client.set_url(penwise::string_from_utf8(service.base_url()));
        client.set_user(L"ann@example.com");
        client.set_api_key(penwise::string_from_utf8(service.add_user("ann@example.com", "pw", "Ann")));
        list = std::make_unique<penwise::text_action_list>(client, settings);
        bool saved = false;
        // The handle stays in scope until the wait is over, as dropping it would suppress the
        // callback. Each test thus begins with the single action "Mine".
        penwise::async::operation_handle seeded = list->save_actions(
            {text_action_info{L"Mine", L"my prompt", std::nullopt, L"Ctrl+M", false}},
            [&](const auto&) { saved = true; });
        wait_until([&] { return saved; });
    }
    ~service_dialogs() override
    {
        // Held replies are let go first, then boxes and the list are removed, and last the
        // remaining events run while client, service and settings still exist.
        service.release_stalled();
        penwise::test::close_boxes();
        list.reset();
        penwise::test::process_pending_events();
    }
};

TEST_F(service_dialogs, FailureShowsTheErrorAndKeepsTheInputForAnotherTry)
{
    // The prepared reply is used up by the first POST; the second attempt below gets the regular
    // answer.
    service.inject("POST", "/api/actions", penwise::test::cloud_reply{500, R"({"message":"service down"})"});
    auto* made = new penwise::ui::new_action_dialog(*list, nullptr);
    made->form()->set_info(text_action_info{L"Second", L"two", std::nullopt, L"", true});
    opened run(made);
    run.ok();
    ASSERT_TRUE(wait_until([&] { return !box_texts().empty(); }));
    const auto texts = box_texts();
    ASSERT_EQ(texts.size(), 1U);
    EXPECT_EQ(texts[0].rfind("Error|", 0), 0U);
    EXPECT_NE(texts[0].find("service down"), std::string::npos) << texts[0];
    EXPECT_TRUE(run.window->isEnabled());
    EXPECT_EQ(made->form()->info().name, L"Second");
    // The failed action must not appear locally: just the seeded one is there.
    EXPECT_EQ(list->actions().size(), 1U);
    penwise::test::close_boxes();

    // Clicks Ok again without touching the form, so success proves that the kept input is complete
    // enough to be sent.
    run.ok();
    ASSERT_TRUE(run.closed());
    EXPECT_EQ(list->actions().size(), 2U);
}

TEST_F(service_dialogs, CancelWhileHeldStillAppliesTheServicesAnswer)
{
    // Holds the reply to this action's update, which keeps the request running for as long as the
    // test needs.
    service.stall("PUT", "/api/actions/" + std::to_string(list->actions()[0]->id()));
    auto* made = new penwise::ui::edit_action_dialog(*list, list->actions()[0].get(), nullptr);
    made->form()->name_field()->setText(QStringLiteral("Renamed"));
    opened run(made);
    run.ok();
    // Waits until the request has reached the service, so that closing the window interrupts a
    // running operation and not one still to be sent.
    ASSERT_TRUE(wait_until([&] { return service.stalled_count() == 1; }));
    // The window is disabled while the request runs; Escape still rejects it.
    run.d->widget()->close();
    ASSERT_TRUE(run.closed());
    EXPECT_EQ(run.results, (std::vector<int>{0}));

    service.release_stalled();
    // The dialog is already gone, so the new name can come only from the list handling the late
    // answer on its own.
    ASSERT_TRUE(wait_until([&] { return list->actions()[0]->name() == L"Renamed"; }));
    // The answer is written to the settings as well, not just to the list in memory.
    EXPECT_EQ(settings.read<std::string>("text_actions/0/name", ""), "Renamed");
    penwise::test::process_pending_events();
    EXPECT_TRUE(box_texts().empty()) << "the dialog's own notice is dropped";
}

} // namespace
