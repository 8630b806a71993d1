// The chat of the selected document over real documents: the multi-document
// manager with local documents whose assistants run on the in-memory cloud.
// Checks the order of the before/after notices, and that the views hold no
// assistant between them.
#include "documents_fixture.hpp"
#include "wait.hpp"

#include "penwise/ui/chat/chat_message_log_widget.hpp"

#include <gtest/gtest.h>

#include <QMessageBox>

namespace {

using namespace penwise;
using test::selected_chat_fixture;
using strings = std::vector<std::string>;

// A document opened with open_untitled(false) is selected while it still loads. Selecting it gives
// the before notice at once, and the after notice has to wait for run(), when there is an
// assistant to attach to.
TEST_F(selected_chat_fixture, constructed_with_nothing_selected_then_a_loading_document_gives_after_once_loaded)
{
    follow(true);
    EXPECT_EQ(chat->chat(), nullptr);
    document* doc = open_untitled(false);
    EXPECT_EQ(events, strings{"before (views empty)"});
    EXPECT_EQ(chat->chat(), nullptr);
    run();
    EXPECT_EQ(events, (strings{"before (views empty)", "after chat (views on chat)"}));
    EXPECT_EQ(chat->chat(), agent_of(doc));
}

TEST_F(selected_chat_fixture, selecting_another_document_moves_the_views_to_its_assistant)
{
    document* first = open_untitled();
    document* second = open_untitled();
    follow(true);
    // The document opened last is the selected one. Following it records no events, so the list
    // below starts with the change of selection.
    EXPECT_EQ(view->chat_view()->input_widget()->current_agent(), agent_of(second));
    manager->set_selected_document(first);
    EXPECT_EQ(events, (strings{"before (views empty)", "after chat (views on chat)"}));
    EXPECT_EQ(chat->chat(), agent_of(first));
}

TEST_F(selected_chat_fixture, closing_the_selected_document_lets_go_of_its_assistant_before_it_goes)
{
    document* first = open_untitled();
    document* second = open_untitled();
    follow(true);
    agent_of(second)->chat_log().add(std::make_unique<text::user_message>(L"kept until closed"));
    bool alive_at_before = false;
    // The flag is read inside the before notice, when the manager still has the closing document
    // selected. A null agent there would mean that the views were told too late to let go of it.
    auto probe = chat->before_chat_selected.connect([&] { alive_at_before = agent_of(manager->selected_document()) != nullptr; });
    manager->close_document(second, true);
    EXPECT_TRUE(alive_at_before);
    EXPECT_EQ(events, (strings{"before (views empty)", "after chat (views on chat)"}));
    EXPECT_EQ(chat->chat(), agent_of(first));

    events.clear();
    // No document is left to select, so the after notice still comes but carries no assistant.
    manager->close_document(first, true);
    EXPECT_EQ(events, (strings{"before (views empty)", "after none (views empty)"}));
    EXPECT_EQ(chat->chat(), nullptr);
}

TEST_F(selected_chat_fixture, a_load_that_ends_after_another_selection_announces_nothing)
{
    document* ready = open_untitled();
    follow(true);
    open_untitled(false);
    // The events come in this order: opening the second document gives the first before, and going
    // back gives the second before with its after at once, since this document is loaded. The load
    // that run() then finishes belongs to an unselected document and adds nothing.
    manager->set_selected_document(ready);
    run();
    EXPECT_EQ(events, (strings{"before (views empty)", "before (views empty)", "after chat (views on chat)"}));
    EXPECT_EQ(chat->chat(), agent_of(ready));
}

TEST_F(selected_chat_fixture, a_reset_lets_go_at_once_and_attaches_to_the_new_empty_assistant)
{
    document* doc = open_untitled();
    follow(true);
    agent_of(doc)->chat_log().add(std::make_unique<text::user_message>(L"old history"));
    ASSERT_EQ(view->chat_view()->model().messages().size(), 1u);
    // The token does not keep the assistant alive. That it has expired after run() proves that the
    // old assistant was destroyed, not just emptied.
    const auto old_life = agent_of(doc)->lifetime_token();

    // Each call gives its own before notice, but the two end in a single after, once run() has
    // brought the new assistant.
    chat->reset_chat();
    chat->reset_chat(); // the document keeps the second
    EXPECT_EQ(events, (strings{"before (views empty)", "before (views empty)"}));
    run();
    EXPECT_EQ(events, (strings{"before (views empty)", "before (views empty)", "after chat (views on chat)"}));
    EXPECT_TRUE(old_life.expired());
    EXPECT_TRUE(agent_of(doc)->chat_log().messages.empty());
    EXPECT_TRUE(view->chat_view()->model().messages().empty());
}

TEST_F(selected_chat_fixture, a_reset_finishing_after_another_selection_announces_nothing)
{
    document* first = open_untitled();
    open_untitled();
    follow(false);
    chat->reset_chat();
    // Gives the second before and the only after, for a document that is ready. The reset of the
    // other document ends during run() and stays silent, as its document is no longer selected.
    manager->set_selected_document(first);
    run();
    EXPECT_EQ(events, (strings{"before", "before", "after chat"}));
}

TEST_F(selected_chat_fixture, a_document_selected_again_while_its_reset_runs_waits_for_the_new_assistant)
{
    document* first = open_untitled();
    document* second = open_untitled();
    follow(true);
    const auto old_life = agent_of(second)->lifetime_token();
    chat->reset_chat();
    manager->set_selected_document(first);
    // Back on the document whose reset is still running, so only a before is given, the fourth
    // event. The fifth, its after, comes when run() finishes the reset.
    manager->set_selected_document(second);
    // The old assistant is about to be replaced: the views stay off it.
    EXPECT_EQ(events, (strings{"before (views empty)", "before (views empty)", "after chat (views on chat)",
                               "before (views empty)"}));
    run();
    EXPECT_TRUE(old_life.expired());
    EXPECT_EQ(events, (strings{"before (views empty)", "before (views empty)", "after chat (views on chat)",
                               "before (views empty)", "after chat (views on chat)"}));
    EXPECT_EQ(view->chat_view()->input_widget()->current_agent(), agent_of(second));
}

// Without a document not even the before notice is given, and run() finds nothing that would add
// one.
TEST_F(selected_chat_fixture, reset_without_a_selected_document_does_nothing)
{
    follow(false);
    chat->reset_chat();
    run();
    EXPECT_TRUE(events.empty());
}

TEST_F(selected_chat_fixture, a_send_in_flight_when_its_document_closes_leaves_send_usable_in_the_next_chat)
{
    open_untitled();
    document* second = open_untitled();
    follow(true);
    type_and_send(QStringLiteral("are you there?"));
    EXPECT_FALSE(send_enabled());
    ASSERT_EQ(view->chat_view()->model().messages().size(), 2u); // the message and the thinking line

    // Closes the document with its send unanswered. The selection moves to the first document,
    // whose input must not stay disabled by a send that belonged to the other chat.
    manager->close_document(second, true);
    QTest::keyClicks(view->chat_view()->input_widget()->field(), QStringLiteral("hello"));
    EXPECT_TRUE(send_enabled());
    QTest::keyClick(view->chat_view()->input_widget()->field(), Qt::Key_Return);
    run();
    // The fake assistant's answer arrives in the remaining chat.
    const auto& messages = view->chat_view()->model().messages();
    // The question and its answer, with the thinking line gone again. The text sent in the closed
    // chat is not among them.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]->text(), QStringLiteral("hello"));
    EXPECT_EQ(messages[1]->type(), ui::message_type::agent);
    EXPECT_FALSE(messages[1]->text().isEmpty());
    // The send cut off by the closing is not reported to the user as an error.
    EXPECT_EQ(view->findChild<QMessageBox*>(), nullptr);
}

} // namespace
