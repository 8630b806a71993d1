// The chat widget and the "Chat" dock over real documents: the remembered
// splitter, "Delete chat" with its question, the dock's title bar, the header
// variant, and tear-down.
#include "documents_fixture.hpp"
#include "user_input.hpp"
#include "wait.hpp"

#include "penwise/ui/chat/chat_message_log_widget.hpp"
#include "penwise/ui/panel_header_widget.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QToolBar>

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
