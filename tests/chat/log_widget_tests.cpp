// The chat log widget following an assistant on a scripted back end: replay,
// new entries, the thinking line and its animation, scrolling, bubbles.
#include "chat_support.hpp"
#include "wait.hpp"

#include "penwise/ui/chat/chat_message_log_widget.hpp"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPaintEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

using namespace penwise;
using ui::message_type;

/// The model's messages as "user: text", "agent: text", "thinking".
std::vector<std::string> lines_of(const ui::chat_message_log_model& model)
{
    // A message of a type outside the three cases adds no line, so the result can be shorter than
    // the model's list.
    std::vector<std::string> lines;
    for (const auto& m : model.messages()) {
        switch (m->type()) {
        case message_type::user:
            lines.push_back("user: " + m->text().toStdString());
            break;
        case message_type::agent:
            lines.push_back("agent: " + m->text().toStdString());
            break;
        case message_type::thinking:
            lines.push_back("thinking");
            break;
        }
    }
    return lines;
}

using lines = std::vector<std::string>;

/// A log entry of a kind the view does not show.
class note_entry : public text::log_message {};

// The queue is declared first and so outlives the assistant built on it, and the view comes after
// the model it refers to. Nothing is shown on screen here: the tests of this fixture read the
// model and the animation timer.
struct log_widget_fixture : testing::Test {
    test::manual_event_queue queue;
    test::scripted_assistant assistant{queue};
    ui::chat_message_log_model model;
    std::unique_ptr<ui::chat_message_log_widget> view = std::make_unique<ui::chat_message_log_widget>(model);

    // Runs before any member is destroyed, so the view is gone before handles is. By declaration
    // order alone handles would go first, and whatever dropping an unfinished send does to the
    // assistant would happen with a view still following it.
    ~log_widget_fixture() override { view.reset(); }

    // Stores the handle for the rest of the test. An operation_handle dropped before its action's
    // turn cancels the action, so throwing the return value away could end the send before reply()
    // or fail() answers it. The completion callback is empty because the tests look at the log and
    // the view instead.
    void send(const std::wstring& text)
    {
        handles.push_back(assistant.agent->send_message(text, [](const auto&) {}));
    }
    std::vector<async::operation_handle> handles;
};

TEST_F(log_widget_fixture, replays_the_log_then_follows_new_entries_and_the_thinking_flag)
{
    assistant.log_user(L"hello");
    // Lies between two shown entries, so the replay has to step over an unknown kind and still
    // reach the answer after it.
    assistant.agent->chat_log().add(std::make_unique<note_entry>());
    assistant.log_answer(L"hi there\nhow can I help?");
    view->set_agent(assistant.agent.get());
    EXPECT_EQ(lines_of(model), (lines{"user: hello", "agent: hi there\nhow can I help?"}));
    EXPECT_FALSE(view->animation()->isActive());

    send(L"fix my text");
    // One send gives two messages: the user's text from the log and the thinking line, which
    // stands for the working state and not for a log entry.
    EXPECT_EQ(lines_of(model), (lines{"user: hello", "agent: hi there\nhow can I help?", "user: fix my text", "thinking"}));
    EXPECT_TRUE(view->animation()->isActive());

    ASSERT_TRUE(assistant.reply(L"done"));
    EXPECT_EQ(lines_of(model), (lines{"user: hello", "agent: hi there\nhow can I help?", "user: fix my text", "agent: done"}));
    EXPECT_FALSE(view->animation()->isActive());
    // One block per paragraph: "hello" 1, the two-line answer 2, "fix my text" 1, "done" 1, which
    // makes 5. A block left behind by the removed thinking line would make it 6.
    EXPECT_EQ(model.document()->blockCount(), 5);
}

TEST_F(log_widget_fixture, a_chat_selected_while_its_assistant_works_shows_the_thinking_line_last)
{
    assistant.log_answer(L"earlier");
    // Sent before the view follows the assistant, so the view has to read the working state on
    // attaching; it gets no notice of a change.
    send(L"question");
    view->set_agent(assistant.agent.get());
    EXPECT_EQ(lines_of(model), (lines{"agent: earlier", "user: question", "thinking"}));
    EXPECT_TRUE(view->animation()->isActive());
    // A failure takes the thinking line away and adds nothing to the log, while the question
    // stays.
    ASSERT_TRUE(assistant.fail(L"offline"));
    EXPECT_EQ(lines_of(model), (lines{"agent: earlier", "user: question"}));
    EXPECT_FALSE(view->animation()->isActive());
}

TEST_F(log_widget_fixture, following_nothing_empties_the_view_and_hears_no_more_of_the_old_assistant)
{
    assistant.log_user(L"hello");
    send(L"question");
    view->set_agent(assistant.agent.get());
    view->set_agent(nullptr);
    EXPECT_TRUE(model.messages().empty());
    EXPECT_FALSE(view->animation()->isActive());
    // The assertion shows that the send was still open: leaving the assistant did not cancel it.
    // The answer therefore really arrives, and the empty list below means that the view no longer
    // listens.
    ASSERT_TRUE(assistant.reply(L"answer"));
    assistant.log_user(L"later");
    EXPECT_TRUE(model.messages().empty());
    // The document is checked as well as the message list, since the two are separate and text
    // could be left in one of them.
    EXPECT_EQ(model.document()->toPlainText(), QString());
}

TEST_F(log_widget_fixture, switching_assistants_never_mixes_logs)
{
    test::scripted_assistant other{queue};
    other.log_user(L"other chat");
    assistant.log_user(L"first chat");
    view->set_agent(assistant.agent.get());
    view->set_agent(other.agent.get());
    EXPECT_EQ(lines_of(model), lines{"user: other chat"});
    assistant.log_user(L"not shown");
    other.log_answer(L"shown");
    EXPECT_EQ(lines_of(model), (lines{"user: other chat", "agent: shown"}));
    // other is local to this test and is destroyed before the fixture's destructor resets the
    // view. Letting go here keeps the view from following an assistant that is already gone.
    view->set_agent(nullptr);
}

// Shows the view at a fixed size and handles the pending events first, so that the text has a
// width to wrap at and the viewport can be grabbed before a test adds messages.
struct shown_log_fixture : log_widget_fixture {
    shown_log_fixture()
    {
        view->resize(400, 300);
        view->show();
        test::process_pending_events();
    }

    QImage viewport_image() { return view->viewport()->grab().toImage(); }
    // Compares for the exact colour, so the point has to lie on plain background: on a glyph or
    // its smoothed edge the colour differs even inside a bubble.
    bool bubble_at(const QImage& image, QPointF point)
    {
        return image.pixelColor(point.toPoint()) == ui::chat_message_log_model::user_bubble_color;
    }
    /// A point of the message's area inside its bubble but off its text: left of the text, half-way down.
    QPointF beside_text(const ui::chat_message* m)
    {
        // message_rect() is in document coordinates; adding viewport_offset() turns it into the
        // viewport coordinates that the grabbed image uses.
        const QRectF r = view->message_rect(m).translated(view->viewport_offset());
        return {r.left() - 5, r.center().y()};
    }
};

TEST_F(shown_log_fixture, user_messages_sit_on_one_bubble_each_and_answers_on_none)
{
    assistant.log_user(L"first paragraph\nsecond paragraph\nthird");
    assistant.log_answer(L"an answer");
    view->set_agent(assistant.agent.get());
    test::process_pending_events();
    const QImage image = viewport_image();
    const auto& ms = model.messages();
    const QRectF user = view->message_rect(ms[0].get());
    const QRectF answer = view->message_rect(ms[1].get());

    // The three paragraphs are one area; its bubble covers them and reaches the right margin.
    EXPECT_GT(user.height(), 2.5 * QFontMetricsF(model.document()->defaultFont()).height());
    EXPECT_TRUE(bubble_at(image, beside_text(ms[0].get())));
    const QPointF o = view->viewport_offset();
    // Together with the next check this fixes the bubble's right edge to between 15 and 25 pixels
    // from the end of the text width. With a width of 380, x = 355 must be inside and x = 365
    // outside.
    EXPECT_TRUE(bubble_at(image, QPointF(o.x() + model.document()->textWidth() - 25, o.y() + user.center().y())));
    EXPECT_FALSE(bubble_at(image, QPointF(o.x() + model.document()->textWidth() - 15, o.y() + user.center().y())));
    EXPECT_FALSE(bubble_at(image, QPointF(answer.left() + 2, answer.center().y()) + o));
    EXPECT_FALSE(bubble_at(image, QPointF(answer.right() + 5, answer.center().y()) + o));
}

TEST_F(shown_log_fixture, a_bubble_starting_above_the_viewport_is_still_painted)
{
    std::wstring tall;
    for (int i = 0; i < 40; ++i) {
        tall += L"line " + std::to_wstring(i) + L"\n";
    }
    assistant.log_user(tall + L"end");
    view->set_agent(assistant.agent.get());
    test::process_pending_events();
    QScrollBar* bar = view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // Half of the scroll range puts the middle of the viewport at about the middle of the
    // document, which is this single message of 41 paragraphs. Both its ends are then out of view,
    // and the assertion on r.top() confirms it for the upper one.
    bar->setValue(bar->maximum() / 2);
    test::process_pending_events();
    const QRectF r = view->message_rect(model.messages()[0].get()).translated(view->viewport_offset());
    ASSERT_LT(r.top(), 0);
    EXPECT_TRUE(bubble_at(viewport_image(), QPointF(r.left() - 5, view->viewport()->height() / 2.0)));
}

TEST_F(shown_log_fixture, every_bubble_in_the_viewport_is_painted_at_any_scroll_position)
{
    for (int i = 0; i < 40; ++i) {
        // Every third question, from 0 to 39, gets a second paragraph, so bubbles of two heights
        // are mixed.
        assistant.log_user(L"question " + std::to_wstring(i) + (i % 3 == 0 ? L"\nwith a second paragraph" : L""));
        assistant.log_answer(L"answer " + std::to_wstring(i));
    }
    view->set_agent(assistant.agent.get());
    test::process_pending_events();
    QScrollBar* bar = view->verticalScrollBar();
    const int height = view->viewport()->height();
    ASSERT_GT(bar->maximum(), 2 * height);

    // Positions where a bubble is cut by the top or the bottom edge, plus both ends.
    std::vector<int> values{0, bar->maximum()};
    // Questions and answers alternate, so the even indexes are the user messages, the ones with
    // bubbles.
    for (std::size_t i = 0; i < model.messages().size(); i += 2) {
        const QRectF r = view->message_rect(model.messages()[i].get());
        // Scrolls the message's top 3 pixels above the upper edge, or leaves only its first 3
        // pixels above the lower edge. With a top of 900 and a height of 300 the values are 903
        // and 603; at 603 the viewport ends with row 902.
        values.push_back(static_cast<int>(r.top()) + 3);
        values.push_back(static_cast<int>(r.top()) - height + 3);
    }
    for (const int value : values) {
        // The first messages give negative values and the last ones values past the maximum. The
        // bar would clamp these to its ends, which are in the list already.
        if (value < 0 || value > bar->maximum()) {
            continue;
        }
        SCOPED_TRACE(value);
        bar->setValue(value);
        test::process_pending_events();
        const QImage image = viewport_image();
        int seen = 0;
        for (const auto& m : model.messages()) {
            if (m->type() != ui::message_type::user) {
                continue;
            }
            // A point of the bubble beside the part of the text inside the viewport.
            const QRectF r = view->message_rect(m.get()).translated(view->viewport_offset());
            // Clips the text's area to the viewport rows 0 to height - 1. Text from -12 to 20
            // gives 0 to 20 and is sampled at y = 10; if bottom ends up less than top, the message
            // is wholly out of view.
            const qreal top = std::max(r.top(), 0.0);
            const qreal bottom = std::min(r.bottom(), height - 1.0);
            if (bottom < top) {
                continue;
            }
            ++seen;
            EXPECT_TRUE(bubble_at(image, QPointF(r.left() - 5, (top + bottom) / 2)));
        }
        // Without this, a position where every message was skipped would pass with nothing
        // checked.
        EXPECT_GT(seen, 0);
    }
}

TEST_F(shown_log_fixture, new_messages_scroll_into_view_until_the_user_scrolls_away_from_the_bottom)
{
    for (int i = 0; i < 30; ++i) {
        assistant.log_answer(L"answer " + std::to_wstring(i));
    }
    view->set_agent(assistant.agent.get());
    test::process_pending_events();
    QScrollBar* bar = view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    assistant.log_answer(L"one more");
    test::process_pending_events();
    EXPECT_EQ(bar->value(), bar->maximum());

    // No events are handled between this and the next line, so the view has to note the change
    // within the setValue() call.
    bar->setValue(10);
    EXPECT_FALSE(view->sticks_to_bottom());
    assistant.log_answer(L"while away");
    test::process_pending_events();
    EXPECT_EQ(bar->value(), 10);

    // Going back to the end by hand is enough to turn the following on again.
    bar->setValue(bar->maximum());
    assistant.log_answer(L"back at the bottom");
    test::process_pending_events();
    EXPECT_EQ(bar->value(), bar->maximum());
    // Confirms that 10 and the bottom are different places; otherwise staying at 10 and following
    // the end would look the same.
    EXPECT_GT(bar->maximum(), 10);
}

/// Records the areas of the viewport's paint events.
class paint_recorder : public QObject {
public:
    std::vector<QRect> areas;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            areas.push_back(static_cast<QPaintEvent*>(event)->rect());
        }
        // The base class returns false, so the paint event still reaches the viewport and drawing
        // goes on as usual.
        return QObject::eventFilter(watched, event);
    }
};

TEST_F(shown_log_fixture, the_animation_repaints_only_the_thinking_line)
{
    for (int i = 0; i < 5; ++i) {
        assistant.log_user(L"question " + std::to_wstring(i));
        assistant.log_answer(L"answer " + std::to_wstring(i));
    }
    send(L"more");
    view->set_agent(assistant.agent.get());
    test::process_pending_events();
    const QRect line = view->thinking_line_rect();
    ASSERT_FALSE(line.isEmpty());
    ASSERT_TRUE(view->viewport()->rect().contains(line.center()));

    paint_recorder recorder;
    // Installed after the pending events are handled, so the full repaints caused by showing and
    // filling the view are not recorded.
    view->viewport()->installEventFilter(&recorder);
    QSignalSpy ticks(view->animation(), &QTimer::timeout);
    // Waits for at least one recorded paint besides the three ticks, because the loop below would
    // pass on an empty list.
    ASSERT_TRUE(test::wait_until([&] { return ticks.count() >= 3 && !recorder.areas.empty(); }));
    for (const QRect& area : recorder.areas) {
        EXPECT_TRUE(line.contains(area)) << area.y() << "+" << area.height() << " outside the line";
    }
    view->viewport()->removeEventFilter(&recorder);
}

} // namespace
