// The chat input and its toolbar: keys, history walk, sending with its
// completion and errors, Send's state per assistant, the access mode.
#include "case_name.hpp"
#include "chat_support.hpp"
#include "wait.hpp"

#include "penwise/ui/chat/chat_input_widget.hpp"
#include "penwise/ui/chat/chat_message_log_model.hpp"
#include "penwise/ui/chat/chat_widget_toolbar.hpp"
#include "penwise/ui/icons.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

#include <vector>

namespace {

using namespace penwise;
using text::doc_access_mode;
using ui::message_type;

// ---------------------------------------------------------------------------
// Toolbar

bool same_icon(const QIcon& a, const char* name)
{
    // Two icons loaded apart have no useful equality of their own, so both are rendered at 16
    // pixels and compared pixel by pixel.
    return a.pixmap(16).toImage() == ui::load_icon(QString::fromLatin1(name)).pixmap(16).toImage();
}

// One row of the access table: the mode handed to the toolbar, then what its button must show. The
// icon is given by its load name and turned into pixels by same_icon.
struct access_case {
    const char* name;
    doc_access_mode mode;
    const char* icon;
    const char* text;
    const char* tooltip;
};

class toolbar_access_modes : public testing::TestWithParam<access_case> {};

TEST_P(toolbar_access_modes, show_their_icon_text_and_tooltip)
{
    const access_case& row = GetParam();
    ui::chat_widget_toolbar bar;
    // Write with an enabled button is the state that the second call has to replace. For none and
    // read this proves that icon, text and tooltip really change, and for the unknown value it is
    // exactly what must remain.
    bar.update_access_mode(doc_access_mode::write, true); // start elsewhere
    bar.update_access_mode(row.mode, false);
    // Holds in the unknown row too: the enabled flag is applied even when the mode leaves the rest
    // of the button alone.
    EXPECT_FALSE(bar.access()->isEnabled());
    EXPECT_EQ(bar.access()->text(), QString::fromUtf8(row.text));
    EXPECT_EQ(bar.access()->toolTip(), QString::fromUtf8(row.tooltip));
    EXPECT_TRUE(same_icon(bar.access()->icon(), row.icon));
}

// The 7 in the last row matches none of the three modes above it. Its expected icon and texts are
// those of write because the test body sets write first.
INSTANTIATE_TEST_SUITE_P(
    chat_toolbar, toolbar_access_modes,
    testing::Values(access_case{"none", doc_access_mode::none, "document-off", "No document access", "Document access: No"},
                    access_case{"read", doc_access_mode::read, "document-16", "Read document", "Document access: Read"},
                    access_case{"write", doc_access_mode::write, "document-edit-16", "Write document",
                                "Document access: Write"},
                    access_case{"unknown_keeps_what_is_shown", static_cast<doc_access_mode>(7), "document-edit-16",
                                "Write document", "Document access: Write"}),
    test::case_name{});

TEST(chat_toolbar, starts_with_no_access_and_a_disabled_send_that_does_not_trigger)
{
    ui::chat_widget_toolbar bar;
    EXPECT_EQ(bar.access()->text(), QStringLiteral("No document access"));
    EXPECT_EQ(bar.access()->toolTip(), QStringLiteral("Document access: No"));
    int sends = 0;
    // Counts how often the signal gets through. trigger_send checks the button's enabled state, so
    // the call before set_send_enabled leaves the count at 0 and the one after it makes it 1.
    bar.send_triggered.connect([&] { ++sends; });
    EXPECT_FALSE(bar.send()->isEnabled());
    bar.trigger_send();
    EXPECT_EQ(sends, 0);
    bar.set_send_enabled(true);
    bar.trigger_send();
    EXPECT_EQ(sends, 1);
}

TEST(chat_toolbar, the_menu_offers_no_access_and_read_and_reports_every_choice)
{
    ui::chat_widget_toolbar bar;
    // The lookup goes by type through the button's child objects, so the menu has to be owned by
    // the access button to be found.
    auto* menu = bar.access()->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (QAction* a : menu->actions()) {
        texts << a->text();
    }
    // Write is not among the choices, though update_access_mode can still show it.
    EXPECT_EQ(texts, (QStringList{QStringLiteral("No document access"), QStringLiteral("Read document")}));
    std::vector<doc_access_mode> chosen;
    // Collects the reported modes in order. Choosing the mode that is already shown counts as
    // well, so two clicks give two entries.
    bar.access_mode_selected.connect([&](doc_access_mode m) { chosen.push_back(m); });
    menu->actions()[0]->trigger(); // the mode already shown
    menu->actions()[1]->trigger();
    EXPECT_EQ(chosen, (std::vector{doc_access_mode::none, doc_access_mode::read}));
    EXPECT_EQ(bar.access()->text(), QStringLiteral("No document access")); // only update_access_mode changes it
}

// ---------------------------------------------------------------------------
// Input

struct input_fixture : testing::Test {
    // Members are destroyed in reverse order, so the queue outlives the assistant that works on
    // it, and the model outlives the input that was built on it.
    test::manual_event_queue queue;
    test::scripted_assistant assistant{queue};
    ui::chat_message_log_model model;
    // Held by pointer so that a test can destroy the input early, while the assistant and the
    // model live on.
    std::unique_ptr<ui::chat_input_widget> input = std::make_unique<ui::chat_input_widget>(model, nullptr);

    // The caret rows move by laid-out lines, which depend on the field's width, so the widget gets
    // a fixed size and is shown, and pending events are handled before the first key.
    input_fixture()
    {
        input->resize(300, 120);
        input->show();
        test::process_pending_events();
    }
    // The input goes first and takes the boxes it owns with it. The loop then deletes message
    // boxes that are still top-level, so none is left for a later test that scans those widgets.
    // The list is a copy, so deleting while walking it is fine.
    ~input_fixture() override
    {
        input.reset();
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox*>(w)) {
                delete w;
            }
        }
    }

    QPlainTextEdit* field() const { return input->field(); }
    bool send_enabled() const { return input->tools()->send()->isEnabled(); }
    void type(const QString& text) { QTest::keyClicks(field(), text); }
    // The texts of the message requests in the order the backend received them. Requests of other
    // kinds are recorded in the same list and are filtered out here.
    std::vector<std::wstring> sent() const
    {
        std::vector<std::wstring> texts;
        for (const auto& r : assistant.backend->requests) {
            if (r.is_message) {
                texts.push_back(r.text);
            }
        }
        return texts;
    }
    // Searches the input's child objects, so it finds a box only if the input is its ancestor, and
    // gives null if there is none.
    QMessageBox* error_box() const { return input->findChild<QMessageBox*>(); }
};

// One row: the field before, the keys pressed in order, and what must have been sent and be left
// in the field with its caret.
struct key_case {
    const char* name;
    const char* text; // the field before the keys
    int caret;        // -1: at the end
    std::vector<std::pair<int, Qt::KeyboardModifiers>> keys;
    const char* sent;   // null: nothing sent
    const char* result; // the field afterwards
    int result_caret;   // -1: at the end
    // Replaces the usual four-message log with a single answer, so that the history holds nothing
    // of the user's to recall.
    bool answers_only = false;
};

class input_keys : public input_fixture, public testing::WithParamInterface<key_case> {};

// The log ends with an answer and has another between the two user messages, so a walk upwards has
// to pass over answers both at its start and in the middle: first "two\nlines", then "one".
TEST_P(input_keys, act_on_the_field_and_the_history)
{
    const key_case& row = GetParam();
    if (row.answers_only) {
        model.add_message(message_type::agent, QStringLiteral("only an answer"));
    } else {
        model.add_message(message_type::user, QStringLiteral("one"));
        model.add_message(message_type::agent, QStringLiteral("reply"));
        model.add_message(message_type::user, QStringLiteral("two\nlines"));
        model.add_message(message_type::agent, QStringLiteral("another reply"));
    }
    input->set_agent(assistant.agent.get());
    field()->setPlainText(QString::fromUtf8(row.text));
    // setPlainText puts the caret at the start, so it is placed by hand. textCursor returns a
    // copy, and the move only takes effect through setTextCursor.
    QTextCursor cursor = field()->textCursor();
    cursor.setPosition(row.caret < 0 ? field()->toPlainText().size() : row.caret);
    field()->setTextCursor(cursor);

    for (const auto& [key, modifiers] : row.keys) {
        QTest::keyClick(field(), static_cast<Qt::Key>(key), modifiers);
    }

    // A row with text expects exactly one message, so a second send by the same keys would fail as
    // well. A null row expects none.
    if (row.sent) {
        EXPECT_EQ(sent(), std::vector<std::wstring>{QString::fromUtf8(row.sent).toStdWString()});
    } else {
        EXPECT_TRUE(sent().empty());
    }
    const QString result = QString::fromUtf8(row.result);
    EXPECT_EQ(field()->toPlainText(), result);
    EXPECT_EQ(field()->textCursor().position(), row.result_caret < 0 ? result.size() : row.result_caret);
}

using keys = std::vector<std::pair<int, Qt::KeyboardModifiers>>;
const Qt::KeyboardModifiers no_mod = Qt::NoModifier;

// Caret positions count the line break as one character. In "ab\ncd" the end is 5, and Up goes
// from column 2 of the second line to 2; Down from 0 lands on 3, just behind the break. In
// "two\nlinesx" the caret stands at column 6, but the first line has three characters, so Up stops
// at 3. Had the walk still been on, that Up would have recalled "one". Trimming touches only the
// outer blanks: the break and the space inside "hello\n world" stay.
INSTANTIATE_TEST_SUITE_P(
    chat_input, input_keys,
    testing::Values(
        key_case{"enter_sends_the_trimmed_text", "  hello\n world  \n", -1, keys{{Qt::Key_Return, no_mod}},
                 "hello\n world", "", -1},
        key_case{"ctrl_enter_sends", "hi", -1, keys{{Qt::Key_Return, Qt::ControlModifier}}, "hi", "", -1},
        key_case{"keypad_enter_sends", "hi", -1, keys{{Qt::Key_Enter, Qt::KeypadModifier}}, "hi", "", -1},
        key_case{"shift_enter_breaks_the_line", "hi", -1, keys{{Qt::Key_Return, Qt::ShiftModifier}}, nullptr, "hi\n", -1},
        key_case{"blank_enter_sends_nothing_and_adds_no_line", "  \n ", -1, keys{{Qt::Key_Return, no_mod}}, nullptr,
                 "  \n ", -1},
        key_case{"up_on_an_empty_field_shows_the_newest_user_message", "", -1, keys{{Qt::Key_Up, no_mod}}, nullptr,
                 "two\nlines", -1},
        key_case{"up_on_blank_text_starts_a_walk", "  ", -1, keys{{Qt::Key_Up, no_mod}}, nullptr, "two\nlines", -1},
        key_case{"up_again_skips_answers_to_the_older_one", "", -1, keys{{Qt::Key_Up, no_mod}, {Qt::Key_Up, no_mod}},
                 nullptr, "one", -1},
        key_case{"up_stops_at_the_oldest", "", -1,
                 keys{{Qt::Key_Up, no_mod}, {Qt::Key_Up, no_mod}, {Qt::Key_Up, no_mod}}, nullptr, "one", -1},
        key_case{"down_goes_back_to_the_newer_one", "", -1,
                 keys{{Qt::Key_Up, no_mod}, {Qt::Key_Up, no_mod}, {Qt::Key_Down, no_mod}}, nullptr, "two\nlines", -1},
        key_case{"down_past_the_newest_clears_the_field", "", -1, keys{{Qt::Key_Up, no_mod}, {Qt::Key_Down, no_mod}},
                 nullptr, "", -1},
        key_case{"a_recalled_message_can_be_sent", "", -1, keys{{Qt::Key_Up, no_mod}, {Qt::Key_Return, no_mod}},
                 "two\nlines", "", -1},
        key_case{"up_in_typed_text_moves_the_caret", "ab\ncd", -1, keys{{Qt::Key_Up, no_mod}}, nullptr, "ab\ncd", 2},
        key_case{"down_without_a_walk_moves_the_caret", "ab\ncd", 0, keys{{Qt::Key_Down, no_mod}}, nullptr, "ab\ncd", 3},
        key_case{"typing_ends_the_walk_so_up_moves_the_caret", "", -1,
                 keys{{Qt::Key_Up, no_mod}, {Qt::Key_X, no_mod}, {Qt::Key_Up, no_mod}}, nullptr, "two\nlinesx", 3},
        key_case{"up_without_user_messages_changes_nothing", "", -1, keys{{Qt::Key_Up, no_mod}}, nullptr, "", -1, true}),
    test::case_name{});

TEST_F(input_fixture, without_an_assistant_everything_is_disabled)
{
    // Enabled first, so that the checks after set_agent(nullptr) prove a change and not just the
    // starting state.
    input->set_agent(assistant.agent.get());
    EXPECT_TRUE(field()->isEnabled());
    EXPECT_TRUE(input->tools()->access()->isEnabled());
    input->set_agent(nullptr);
    EXPECT_FALSE(field()->isEnabled());
    EXPECT_FALSE(input->tools()->access()->isEnabled());
    EXPECT_FALSE(send_enabled());
}

TEST_F(input_fixture, send_is_off_while_its_send_runs_and_while_the_assistant_thinks)
{
    input->set_agent(assistant.agent.get());
    // An assistant alone is not enough: with an empty field Send stays off until text is typed.
    EXPECT_FALSE(send_enabled());
    type(QStringLiteral("hello"));
    EXPECT_TRUE(send_enabled());
    input->tools()->trigger_send();
    // The field is emptied when the send starts, not when the reply comes, so the next message can
    // be typed meanwhile.
    EXPECT_EQ(field()->toPlainText(), QString());
    type(QStringLiteral("next"));
    EXPECT_FALSE(send_enabled());
    // The Return key obeys the same hold as the button: nothing is sent, and "next" stays in the
    // field.
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_EQ(sent(), std::vector<std::wstring>{L"hello"});
    EXPECT_EQ(field()->toPlainText(), QStringLiteral("next"));

    ASSERT_TRUE(assistant.reply(L"hi"));
    EXPECT_TRUE(send_enabled());

    // A message sent to the assistant from elsewhere: it thinks, so Send waits too.
    auto other = assistant.agent->send_message(L"from elsewhere", [](const auto&) {});
    // The field still holds "next" and the input has no send of its own running, so only the
    // thinking assistant can turn Send off here.
    EXPECT_FALSE(send_enabled());
    ASSERT_TRUE(assistant.reply(L"ok"));
    EXPECT_TRUE(send_enabled());
    EXPECT_EQ(error_box(), nullptr);
}

TEST_F(input_fixture, a_failed_send_shows_its_error_and_keeps_the_text_gone)
{
    input->set_agent(assistant.agent.get());
    type(QStringLiteral("hello"));
    QTest::keyClick(field(), Qt::Key_Return);
    ASSERT_TRUE(assistant.fail(L"Connection refused"));
    // The box is already there when fail returns, so it must be opened without waiting for an
    // answer; one that waited would hold the test inside fail.
    QMessageBox* box = error_box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Chat Error"));
    EXPECT_EQ(box->text(), QStringLiteral("Failed to send message: Connection refused"));
    EXPECT_EQ(field()->toPlainText(), QString());
    // Off only because the field is empty. The failed send is over, so typing "again" is enough to
    // turn it on.
    EXPECT_FALSE(send_enabled());
    type(QStringLiteral("again"));
    EXPECT_TRUE(send_enabled());
}

TEST_F(input_fixture, each_assistant_has_its_own_send_and_a_failure_is_shown_after_a_switch)
{
    test::scripted_assistant other{queue};
    input->set_agent(assistant.agent.get());
    type(QStringLiteral("to the first"));
    QTest::keyClick(field(), Qt::Key_Return);

    input->set_agent(other.agent.get());
    // This text is never sent. It stays in the field through the switches below, so Send's state
    // there depends on the assistant and not on an empty field.
    type(QStringLiteral("to the second"));
    EXPECT_TRUE(send_enabled());

    input->set_agent(assistant.agent.get());
    // Back at the first assistant, its running send holds the button again.
    EXPECT_FALSE(send_enabled());

    input->set_agent(other.agent.get());
    // The failure belongs to the assistant that is not shown now. Its box still appears at once,
    // and it ends the hold that is checked after switching back.
    ASSERT_TRUE(assistant.fail(L"offline"));
    ASSERT_NE(error_box(), nullptr);
    EXPECT_EQ(error_box()->text(), QStringLiteral("Failed to send message: offline"));
    input->set_agent(assistant.agent.get());
    EXPECT_TRUE(send_enabled());
}

TEST_F(input_fixture, a_send_whose_assistant_is_gone_no_longer_holds_send)
{
    input->set_agent(assistant.agent.get());
    type(QStringLiteral("hello"));
    QTest::keyClick(field(), Qt::Key_Return);
    // Kept only as an address to ask about; the assistant behind it is destroyed below.
    const ai::agent* gone = assistant.agent.get();
    ASSERT_TRUE(input->is_sending_to(gone));
    // The input lets go of the assistant before it is destroyed. The send itself is still running
    // at this point.
    input->set_agent(nullptr);
    assistant.agent.reset(); // its document closed
    // No completion has come, so the end of the assistant alone must end its send. An entry left
    // under the old address could hold back a new assistant placed there.
    EXPECT_FALSE(input->is_sending_to(gone));

    // A new assistant, possibly at the same address, is free to send at once.
    test::scripted_assistant next{queue};
    input->set_agent(next.agent.get());
    type(QStringLiteral("again"));
    EXPECT_TRUE(send_enabled());
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_EQ(next.backend->requests.size(), 1u);
    // Runs what is still queued, so a late completion of the lost send would show its error box
    // before the check.
    queue.manual().run_all();
    EXPECT_EQ(error_box(), nullptr);
}

TEST_F(input_fixture, the_access_choice_goes_into_the_text_agent)
{
    // Set before set_agent, so the toolbar has to take the mode from the assistant when it is
    // attached.
    assistant.agent->access_mode = doc_access_mode::write;
    input->set_agent(assistant.agent.get());
    EXPECT_EQ(input->tools()->access()->text(), QStringLiteral("Write document"));
    // Emits the signal directly, as a menu choice would. The toolbar does not change its own
    // button on a choice, so the new text shows that the input stored the mode and then updated
    // the toolbar.
    input->tools()->access_mode_selected(doc_access_mode::none);
    EXPECT_EQ(assistant.agent->access_mode, doc_access_mode::none);
    EXPECT_EQ(input->tools()->access()->text(), QStringLiteral("No document access"));
}

TEST_F(input_fixture, an_assistant_of_another_kind_shows_no_access_and_ignores_choices)
{
    // Shared with the backend, which moves into the agent, so the test can still read the requests
    // afterwards.
    auto record = std::make_shared<test::backend_record>();
    ai::agent plain(std::make_unique<test::scripted_backend>(record));
    input->set_agent(&plain);
    EXPECT_FALSE(input->tools()->access()->isEnabled());
    EXPECT_EQ(input->tools()->access()->text(), QStringLiteral("No document access"));
    // Emitted although the button is disabled, so the input itself has to ignore a choice that
    // this assistant has no place for.
    input->tools()->access_mode_selected(doc_access_mode::read);
    EXPECT_EQ(input->tools()->access()->text(), QStringLiteral("No document access"));
    type(QStringLiteral("plain"));
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_EQ(record->requests.size(), 1u);
    // The plain agent is a local and dies before the fixture destroys the input, so the input must
    // drop its pointer first.
    input->set_agent(nullptr);
}

TEST_F(input_fixture, destroying_the_input_during_a_send_shows_nothing_later)
{
    input->set_agent(assistant.agent.get());
    type(QStringLiteral("hello"));
    QTest::keyClick(field(), Qt::Key_Return);
    input.reset();
    EXPECT_FALSE(assistant.fail(L"offline")); // its handle went with the input
    test::process_pending_events();
    // The input is gone, so error_box cannot be used; the search covers the top-level widgets
    // instead.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        EXPECT_EQ(qobject_cast<QMessageBox*>(w), nullptr);
    }
}

} // namespace
