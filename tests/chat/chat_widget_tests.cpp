// The chat widget and the "Chat" dock over real documents: the remembered
// splitter, "Delete chat" with its question, keys typed while the input waits
// for its assistant, the dock's title bar, the header variant, and tear-down.
#include "case_name.hpp"
#include "documents_fixture.hpp"
#include "user_input.hpp"
#include "wait.hpp"

#include "penwise/ui/chat/chat_message_log_widget.hpp"
#include "penwise/ui/panel_header_widget.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTest>
#include <QToolBar>

#include <ostream>

namespace {

using namespace penwise;
using test::selected_chat_fixture;
using strings = std::vector<std::string>;

struct chat_widget_fixture : selected_chat_fixture {
    ui::chat_widget* widget() const { return view->chat_view(); }
    QMessageBox* question() const { return widget()->findChild<QMessageBox*>(); }
    void answer(QMessageBox::StandardButton button)
    {
        QMessageBox* box = question();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Delete chat"));
        EXPECT_EQ(box->text(), QStringLiteral("Delete all chat history and start a new chat?"));
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        ASSERT_TRUE(test::answer(box, button));
        test::process_pending_events();
    }
    /// Drags the splitter handle by `dy` pixels in `steps` moves; releases when asked.
    void drag_handle(int dy, int steps, bool release)
    {
        QSplitterHandle* handle = widget()->split()->handle(1);
        const QPoint start = handle->rect().center();
        const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, handle->mapToGlobal(at), button, buttons, Qt::NoModifier);
            QApplication::sendEvent(handle, &event);
        };
        send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        for (int i = 1; i <= steps; ++i) {
            send(QEvent::MouseMove, start + QPoint(0, dy * i / steps), Qt::NoButton, Qt::LeftButton);
        }
        if (release) {
            send(QEvent::MouseButtonRelease, start + QPoint(0, dy), Qt::LeftButton, Qt::NoButton);
        }
    }
};

TEST_F(chat_widget_fixture, delete_chat_answered_yes_starts_a_new_empty_chat)
{
    document* doc = open_untitled();
    follow(true);
    agent_of(doc)->chat_log().add(std::make_unique<text::user_message>(L"history"));
    EXPECT_TRUE(widget()->delete_action->isEnabled());
    widget()->delete_action->trigger();
    EXPECT_TRUE(events.empty()); // only asked so far
    answer(QMessageBox::Yes);
    EXPECT_EQ(events, strings{"before (views empty)"});
    EXPECT_FALSE(widget()->delete_action->isEnabled()); // while the reset runs
    run();
    EXPECT_EQ(events, (strings{"before (views empty)", "after chat (views on chat)"}));
    EXPECT_TRUE(widget()->model().messages().empty());
    EXPECT_TRUE(widget()->delete_action->isEnabled());
}

TEST_F(chat_widget_fixture, delete_chat_answered_no_keeps_the_chat)
{
    document* doc = open_untitled();
    follow(true);
    agent_of(doc)->chat_log().add(std::make_unique<text::user_message>(L"history"));
    widget()->delete_action->trigger();
    answer(QMessageBox::No);
    run();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(widget()->model().messages().size(), 1u);
}

// "Delete chat" answered Yes from the chat input: while the reset runs the
// keys go neither into the log nor anywhere else, and the input has them again
// once the new chat has started, however many turns that takes.
TEST_F(chat_widget_fixture, after_a_deleted_chat_the_chat_input_has_the_keys_again)
{
    open_untitled();
    follow(true);
    ASSERT_TRUE(test::activate(view.get()));
    QPlainTextEdit* field = widget()->input_widget()->field();
    ASSERT_TRUE(test::mouse_on(field->viewport(), test::mouse_act::click));
    ASSERT_EQ(QApplication::focusWidget(), field);
    widget()->delete_action->trigger();
    answer(QMessageBox::Yes);
    ASSERT_FALSE(widget()->input_widget()->isEnabled()) << "the reset runs";
    EXPECT_NE(QApplication::focusWidget(), widget()->log());
    ASSERT_TRUE(test::activate(view.get())); // as a window manager does once the question has gone
    EXPECT_NE(QApplication::focusWidget(), widget()->log());
    run();
    ASSERT_TRUE(widget()->input_widget()->isEnabled()) << "the new chat started";
    EXPECT_EQ(QApplication::focusWidget(), field);
    ASSERT_TRUE(test::type_to_focus(QStringLiteral("word")));
    EXPECT_EQ(field->toPlainText(), QStringLiteral("word"));
}

/// What leaves the chat input without an assistant while it has the keys.
enum class input_wait { chat_deleted, current_document_closed };

struct input_wait_case {
    const char* name;
    input_wait cause;
};

void PrintTo(const input_wait_case& c, std::ostream* os) { *os << c.name; }

/// Commits `text` through the input method to the focus widget, from inside the event loop.
bool commit_to_focus(const QString& text)
{
    return test::run_from_loop(qApp, [text] {
        QInputMethodEvent commit;
        commit.setCommitString(text);
        if (QWidget* focus = QApplication::focusWidget()) {
            QApplication::sendEvent(focus, &commit);
        }
    });
}

/// Presses the first binding of `key` on the focus widget from inside the event
/// loop, as the window system delivers it: shortcuts first.
bool shortcut_on_focus(QKeySequence::StandardKey key)
{
    const QKeyCombination pressed = QKeySequence::keyBindings(key).value(0)[0];
    return test::run_from_loop(qApp, [pressed] {
        if (QWidget* focus = QApplication::focusWidget()) {
            QTest::keyClick(focus, pressed.key(), pressed.keyboardModifiers());
        }
    });
}

struct keys_while_the_input_waits : chat_widget_fixture, testing::WithParamInterface<input_wait_case> {
    /// Another field in the chat's window, below the chat.
    QPlainTextEdit* elsewhere = nullptr;

    QPlainTextEdit* field() const { return widget()->input_widget()->field(); }

    /// A document with its chat, the keys in the chat input (clicked into); then
    /// the input loses its assistant for a while: "Delete chat" answered Yes,
    /// whose reset runs on later turns, or the document closed while the next
    /// one still loads.
    void start_waiting(input_wait cause)
    {
        document* first = open_untitled();
        if (cause == input_wait::current_document_closed) {
            open_untitled(false);
            manager->set_selected_document(first);
        }
        follow(true);
        elsewhere = new QPlainTextEdit(view.get());
        view->layout()->addWidget(elsewhere);
        ASSERT_TRUE(test::activate(view.get()));
        ASSERT_TRUE(test::mouse_on(field()->viewport(), test::mouse_act::click));
        ASSERT_EQ(QApplication::focusWidget(), field());
        switch (cause) {
        case input_wait::chat_deleted:
            widget()->delete_action->trigger();
            answer(QMessageBox::Yes);
            // As a window manager does once the question has gone.
            ASSERT_TRUE(test::activate(view.get()));
            break;
        case input_wait::current_document_closed:
            ASSERT_TRUE(test::run_from_loop(view.get(), [this, first] { manager->close_document(first, true); }));
            ASSERT_NE(manager->selected_document(), nullptr);
            break;
        }
        ASSERT_FALSE(widget()->input_widget()->isEnabled()) << "the input has an assistant";
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        ASSERT_NE(QApplication::focusWidget(), field());
    }

    /// Runs the queued work (the reset, the load) from inside the event loop, as it arrives.
    bool finish_waiting()
    {
        return test::run_from_loop(view.get(), [this] { run(); }) && widget()->input_widget()->isEnabled();
    }
};

// Characters, an editing key and an input-method commit typed while the input
// waits go into it once its assistant is there, in order, with the keys; a
// shortcut pressed meanwhile acts at once and types nothing; a key typed
// afterwards follows them.
TEST_P(keys_while_the_input_waits, go_into_the_input_in_order_and_shortcuts_act)
{
    QAction save(view.get());
    save.setShortcut(QKeySequence::Save);
    save.setShortcutContext(Qt::WindowShortcut);
    int saves = 0;
    QObject::connect(&save, &QAction::triggered, [&] { ++saves; });
    ASSERT_NO_FATAL_FAILURE(start_waiting(GetParam().cause));
    view->addAction(&save);

    ASSERT_TRUE(test::type_to_focus(QStringLiteral("wox")));
    ASSERT_TRUE(test::key_click(QApplication::focusWidget(), QKeyCombination(Qt::Key_Backspace)));
    // An input method commits only to a focus that takes its input.
    QInputMethodQueryEvent query(Qt::ImEnabled);
    QApplication::sendEvent(QApplication::focusObject(), &query);
    EXPECT_TRUE(query.value(Qt::ImEnabled).toBool());
    ASSERT_TRUE(commit_to_focus(QStringLiteral("r")));
    ASSERT_TRUE(shortcut_on_focus(QKeySequence::Save));
    EXPECT_EQ(saves, 1) << "the shortcut waited";
    ASSERT_TRUE(test::type_to_focus(QStringLiteral("d")));
    EXPECT_TRUE(field()->toPlainText().isEmpty());

    ASSERT_TRUE(finish_waiting());
    EXPECT_EQ(QApplication::focusWidget(), field());
    EXPECT_EQ(field()->toPlainText(), QStringLiteral("word"));
    ASSERT_TRUE(test::type_to_focus(QStringLiteral("!")));
    EXPECT_EQ(field()->toPlainText(), QStringLiteral("word!"));
    EXPECT_EQ(saves, 1);
    view->removeAction(&save);
}

// The user clicks into another field while the input waits: what was typed
// before the click still goes into the input, what is typed after it into the
// field clicked, which keeps the keys when the input has its assistant again.
TEST_P(keys_while_the_input_waits, a_click_elsewhere_meanwhile_keeps_the_keys_there)
{
    ASSERT_NO_FATAL_FAILURE(start_waiting(GetParam().cause));
    ASSERT_TRUE(test::type_to_focus(QStringLiteral("ab")));
    ASSERT_TRUE(test::mouse_on(elsewhere->viewport(), test::mouse_act::click));
    ASSERT_EQ(QApplication::focusWidget(), elsewhere);
    ASSERT_TRUE(test::type_to_focus(QStringLiteral("cd")));

    ASSERT_TRUE(finish_waiting());
    EXPECT_EQ(QApplication::focusWidget(), elsewhere);
    EXPECT_EQ(field()->toPlainText(), QStringLiteral("ab"));
    ASSERT_TRUE(test::type_to_focus(QStringLiteral("e")));
    EXPECT_EQ(elsewhere->toPlainText(), QStringLiteral("cde"));
    EXPECT_EQ(field()->toPlainText(), QStringLiteral("ab"));
}

// A message typed and sent with Enter while the input waits goes to the
// assistant that comes, as soon as it is there.
TEST_P(keys_while_the_input_waits, a_message_sent_meanwhile_goes_to_the_next_assistant)
{
    ASSERT_NO_FATAL_FAILURE(start_waiting(GetParam().cause));
    ASSERT_TRUE(test::type_to_focus(QStringLiteral("hi\n")));
    ASSERT_TRUE(finish_waiting());
    EXPECT_TRUE(field()->toPlainText().isEmpty());
    const auto& messages = widget()->model().messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0]->type(), ui::message_type::user);
    EXPECT_EQ(messages[0]->text(), QStringLiteral("hi"));
    ASSERT_EQ(agent_of(manager->selected_document()), widget()->input_widget()->current_agent());
}

// The chat goes while the input waits: what was held goes with it.
TEST_P(keys_while_the_input_waits, are_dropped_when_the_chat_goes_first)
{
    ASSERT_NO_FATAL_FAILURE(start_waiting(GetParam().cause));
    ASSERT_TRUE(test::type_to_focus(QStringLiteral("ab")));
    ASSERT_TRUE(test::run_from_loop(qApp, [this] { view.reset(); }));
    ASSERT_TRUE(test::run_from_loop(qApp, [this] { run(); }));
    test::process_pending_events();
    if (QApplication::focusWidget() != nullptr) {
        EXPECT_TRUE(test::type_to_focus(QStringLiteral("c")));
    }
}

INSTANTIATE_TEST_SUITE_P(cases, keys_while_the_input_waits,
                         testing::Values(input_wait_case{"chat_deleted", input_wait::chat_deleted},
                                         input_wait_case{"current_document_closed", input_wait::current_document_closed}),
                         test::case_name());

TEST_F(chat_widget_fixture, delete_chat_answered_after_another_selection_resets_nothing)
{
    document* first = open_untitled();
    document* second = open_untitled();
    follow(true);
    agent_of(first)->chat_log().add(std::make_unique<text::user_message>(L"first history"));
    agent_of(second)->chat_log().add(std::make_unique<text::user_message>(L"second history"));
    widget()->delete_action->trigger();
    manager->set_selected_document(first);
    events.clear();
    answer(QMessageBox::Yes);
    run();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(agent_of(first)->chat_log().messages.size(), 1u);
    EXPECT_EQ(agent_of(second)->chat_log().messages.size(), 1u);
}

TEST_F(chat_widget_fixture, delete_chat_answered_after_its_document_closed_resets_nothing)
{
    document* first = open_untitled();
    document* second = open_untitled();
    follow(true);
    agent_of(first)->chat_log().add(std::make_unique<text::user_message>(L"first history"));
    widget()->delete_action->trigger();
    manager->close_document(second, true);
    events.clear();
    answer(QMessageBox::Yes);
    run();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(agent_of(first)->chat_log().messages.size(), 1u);
}

TEST_F(chat_widget_fixture, delete_chat_is_off_without_a_document_and_while_one_loads)
{
    follow(true);
    EXPECT_FALSE(widget()->delete_action->isEnabled());
    open_untitled(false);
    EXPECT_FALSE(widget()->delete_action->isEnabled());
    run();
    EXPECT_TRUE(widget()->delete_action->isEnabled());
}

TEST_F(chat_widget_fixture, without_saved_state_the_panes_split_in_the_default_proportion)
{
    follow(true, 1000);
    test::process_pending_events();
    const QList<int> sizes = widget()->split()->sizes();
    ASSERT_EQ(sizes.size(), 2);
    EXPECT_NEAR(static_cast<double>(sizes[0]) / sizes[1], 600.0 / 180.0, 0.3);
    EXPECT_FALSE(widget()->split()->isCollapsible(1));
}

TEST_F(chat_widget_fixture, a_moved_splitter_is_saved_when_the_move_ends_and_restored_next_time)
{
    follow(true);
    test::process_pending_events();
    const QList<int> before = widget()->split()->sizes();
    drag_handle(-60, 3, false);
    const QList<int> moved = widget()->split()->sizes();
    EXPECT_LT(moved[0], before[0] - 40);
    EXPECT_FALSE(QSettings().contains(QLatin1String(ui::chat_widget::splitter_key))); // not on every step
    drag_handle(0, 1, true);
    EXPECT_TRUE(QSettings().contains(QLatin1String(ui::chat_widget::splitter_key)));

    view.reset();
    follow(true);
    test::process_pending_events();
    EXPECT_EQ(widget()->split()->sizes(), moved);
}

TEST_F(chat_widget_fixture, unusable_saved_state_falls_back_to_the_default_split)
{
    QSettings().setValue(QLatin1String(ui::chat_widget::splitter_key), QByteArray("garbage"));
    follow(true, 1000);
    test::process_pending_events();
    const QList<int> sizes = widget()->split()->sizes();
    EXPECT_NEAR(static_cast<double>(sizes[0]) / sizes[1], 600.0 / 180.0, 0.3);
}

TEST_F(chat_widget_fixture, the_dock_shows_delete_chat_before_close_and_the_header_variant_its_title)
{
    open_untitled();
    follow(false);
    QMainWindow window;
    auto* dock = new ui::selected_chat_dock_widget(*chat, &window);
    window.addDockWidget(Qt::RightDockWidgetArea, dock);
    window.resize(600, 400);
    window.show();
    test::process_pending_events();
    EXPECT_EQ(dock->objectName(), QStringLiteral("ui/selected_chat_dock_widget"));
    EXPECT_EQ(dock->windowTitle(), QStringLiteral("Chat"));
    QStringList texts;
    for (QAction* a : dock->findChild<QToolBar*>()->actions()) {
        if (!a->text().isEmpty()) {
            texts << a->text();
        }
    }
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Delete chat"), QStringLiteral("Close")}));
    EXPECT_TRUE(dock->view()->delete_chat_action()->isEnabled());

    ui::selected_chat_widget with_header(*chat, true, nullptr);
    ui::panel_header_widget* header = nullptr;
    for (QWidget* child : with_header.findChildren<QWidget*>()) {
        header = header ? header : dynamic_cast<ui::panel_header_widget*>(child);
    }
    ASSERT_NE(header, nullptr);
    QStringList labels;
    for (QLabel* label : header->findChildren<QLabel*>()) {
        labels << label->text();
    }
    EXPECT_TRUE(labels.contains(QStringLiteral("Chat")));
    EXPECT_TRUE(header->findChild<QToolBar*>()->actions().contains(with_header.delete_chat_action()));
}

TEST_F(chat_widget_fixture, destroying_the_views_while_the_assistant_thinks_and_a_question_is_open_is_clean)
{
    open_untitled();
    follow(true);
    QTest::keyClicks(widget()->input_widget()->field(), QStringLiteral("hello"));
    QTest::keyClick(widget()->input_widget()->field(), Qt::Key_Return);
    widget()->delete_action->trigger();
    ASSERT_NE(question(), nullptr);
    view.reset();
    run(); // the answer arrives with no view left
    test::process_pending_events();
    EXPECT_TRUE(events.empty());
}

} // namespace
