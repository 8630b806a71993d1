// The chat log document: blocks, margins, user states and block data of the
// messages, the thinking line coming and going, the animation phase.
#include "penwise/ui/chat/chat_message_log_model.hpp"
#include "penwise/ui/chat/chat_state_object.hpp"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QTextBlock>

#include <vector>

namespace {

using penwise::ui::chat_message;
using penwise::ui::chat_message_block_data;
using penwise::ui::chat_message_log_model;
using penwise::ui::message_type;

// The message a block belongs to, or null for a block without user data or with data of another
// type.
const chat_message* message_of(const QTextBlock& block)
{
    const auto* data = dynamic_cast<const chat_message_block_data*>(block.userData());
    return data ? data->message() : nullptr;
}

/// Block by block: text, user state, margins and the message its data points to.
struct block_shape {
    QString text;
    // Qt's value for an unset state is -1. The tests expect 1, 2 or 3 on the first block of a
    // user, agent or thinking message, and -1 on its further blocks.
    int state;
    qreal left, right, top, bottom;
    // Compared by address and not owned, so two messages with equal text still differ.
    const chat_message* message;
    bool operator==(const block_shape&) const = default;
};

// A text document keeps at least one block, so the result is not empty even for an empty log.
std::vector<block_shape> shape_of(const chat_message_log_model& model)
{
    std::vector<block_shape> shape;
    for (QTextBlock b = model.document()->firstBlock(); b.isValid(); b = b.next()) {
        const QTextBlockFormat f = b.blockFormat();
        shape.push_back({b.text(), b.userState(), f.leftMargin(), f.rightMargin(), f.topMargin(), f.bottomMargin(),
                         message_of(b)});
    }
    return shape;
}

// The side margins 120 and 10 repeat on each paragraph, while the outer 20 is split: top on the
// first, bottom on the last. Otherwise gaps would open inside the message.
TEST(chat_log_model, a_user_message_of_three_paragraphs_is_one_indented_run_with_outer_margins)
{
    chat_message_log_model model;
    model.add_message(message_type::user, QStringLiteral("one\ntwo\nthree"));
    ASSERT_EQ(model.messages().size(), 1u);
    const chat_message* m = model.messages()[0].get();
    const std::vector<block_shape> expected{
        {QStringLiteral("one"), 1, 120, 10, 20, 0, m},
        {QStringLiteral("two"), -1, 120, 10, 0, 0, m},
        {QStringLiteral("three"), -1, 120, 10, 0, 20, m},
    };
    EXPECT_EQ(shape_of(model), expected);
    // The blocks are joined again with line breaks, so the text comes back as it was added.
    EXPECT_EQ(m->text(), QStringLiteral("one\ntwo\nthree"));
    EXPECT_EQ(m->begin_block().blockNumber(), 0);
    EXPECT_EQ(m->end_block().blockNumber(), 2);
}

// Four paragraphs in three messages give exactly four blocks: the first message takes the block a
// new document already has, and the others add no spacer. A user message of one paragraph is first
// and last at once, so it carries both margins of 20.
TEST(chat_log_model, messages_follow_each_other_without_empty_paragraphs)
{
    chat_message_log_model model;
    model.add_message(message_type::user, QStringLiteral("hi"));
    model.add_message(message_type::agent, QStringLiteral("hello\nthere"));
    model.add_message(message_type::user, QStringLiteral("bye"));
    const auto& ms = model.messages();
    const std::vector<block_shape> expected{
        {QStringLiteral("hi"), 1, 120, 10, 20, 20, ms[0].get()},
        {QStringLiteral("hello"), 2, 0, 0, 0, 0, ms[1].get()},
        {QStringLiteral("there"), -1, 0, 0, 0, 0, ms[1].get()},
        {QStringLiteral("bye"), 1, 120, 10, 20, 20, ms[2].get()},
    };
    EXPECT_EQ(shape_of(model), expected);
    // Each text ends at its own last block and takes nothing from its neighbours.
    EXPECT_EQ(ms[1]->text(), QStringLiteral("hello\nthere"));
    EXPECT_EQ(ms[2]->text(), QStringLiteral("bye"));
}

TEST(chat_log_model, clear_empties_the_log_and_the_next_message_takes_the_first_block)
{
    chat_message_log_model model;
    model.add_message(message_type::agent, QStringLiteral("old"));
    // Clearing happens with the thinking line present, so both the line and its flag have to go.
    // If the flag stayed on, the log would claim a line it no longer has.
    model.set_thinking_enabled(true);
    model.clear();
    EXPECT_TRUE(model.messages().empty());
    EXPECT_FALSE(model.thinking_enabled());
    model.add_message(message_type::user, QStringLiteral("new"));
    // A single block shows that clear leaves no empty paragraph in front and that no margin or
    // state of the old message remains.
    EXPECT_EQ(shape_of(model), (std::vector<block_shape>{{QStringLiteral("new"), 1, 120, 10, 20, 20,
                                                          model.messages()[0].get()}}));
}

TEST(chat_log_model, thinking_on_and_off_after_messages_leaves_the_document_as_it_was)
{
    chat_message_log_model model;
    model.add_message(message_type::agent, QStringLiteral("answer"));
    model.add_message(message_type::user, QStringLiteral("question\nmore"));
    // The snapshot includes margins, states and message addresses, so the comparison at the end
    // also catches a change to the formatting or block data of the last real message.
    const std::vector<block_shape> before = shape_of(model);

    model.set_thinking_enabled(true);
    model.set_thinking_enabled(true); // once only
    // The thinking line is a message of its own at the end of the list. Two calls to switch it on
    // raise the count from 2 to 3, not to 4.
    ASSERT_EQ(model.messages().size(), 3u);
    EXPECT_EQ(model.messages().back()->type(), message_type::thinking);
    std::vector<block_shape> thinking = shape_of(model);
    ASSERT_EQ(thinking.size(), before.size() + 1);
    // The line holds a single placeholder character instead of words, with state 3 and a margin of
    // 10 above and below.
    EXPECT_EQ(thinking.back(),
              (block_shape{QString(QChar::ObjectReplacementCharacter), 3, 0, 0, 10, 10, model.messages().back().get()}));
    // The object type in the character format is what Qt uses to find the handler that sizes and
    // draws the placeholder.
    EXPECT_EQ(model.document()->lastBlock().begin().fragment().charFormat().objectType(),
              chat_message_log_model::thinking_object_type);

    model.set_thinking_enabled(false);
    model.set_thinking_enabled(false); // nothing
    EXPECT_EQ(shape_of(model), before);
    EXPECT_EQ(model.messages().size(), 2u);
}

// A document cannot go below one block, so removing the only line leaves an empty one. It must
// lose its state and its data, or it would still pass for part of the removed message.
TEST(chat_log_model, thinking_alone_leaves_an_empty_block_without_state_that_the_next_message_reuses)
{
    chat_message_log_model model;
    model.set_thinking_enabled(true);
    EXPECT_EQ(model.document()->blockCount(), 1);
    model.set_thinking_enabled(false);
    EXPECT_EQ(shape_of(model).size(), 1u);
    EXPECT_EQ(shape_of(model)[0].text, QString());
    EXPECT_EQ(shape_of(model)[0].state, -1);
    EXPECT_EQ(shape_of(model)[0].message, nullptr);
    EXPECT_TRUE(model.messages().empty());

    model.add_message(message_type::agent, QStringLiteral("a"));
    // One block again: the message fills the empty one instead of starting a second paragraph.
    EXPECT_EQ(shape_of(model), (std::vector<block_shape>{{QStringLiteral("a"), 2, 0, 0, 0, 0,
                                                          model.messages()[0].get()}}));
}

// The empty message counts in the list but puts no text into the document, so the next one writes
// into the same block. Both then begin there, while the block's data and margins belong to the
// later message: left margin 0, not the 120 of a user message.
TEST(chat_log_model, an_empty_first_message_leaves_its_block_to_the_next_one)
{
    chat_message_log_model model;
    model.add_message(message_type::user, QString());
    model.add_message(message_type::agent, QStringLiteral("b"));
    ASSERT_EQ(model.messages().size(), 2u);
    EXPECT_EQ(model.document()->blockCount(), 1);
    EXPECT_EQ(model.messages()[0]->begin_block(), model.messages()[1]->begin_block());
    EXPECT_EQ(message_of(model.document()->firstBlock()), model.messages()[1].get());
    EXPECT_EQ(model.document()->firstBlock().blockFormat().leftMargin(), 0);
}

// The new message goes before the thinking line in the list as well as in the document, so the
// line stays last in both.
TEST(chat_log_model, a_message_added_while_thinking_goes_before_the_thinking_line)
{
    chat_message_log_model model;
    model.add_message(message_type::user, QStringLiteral("first"));
    model.set_thinking_enabled(true);
    model.add_message(message_type::user, QStringLiteral("second\nline"));

    const auto& ms = model.messages();
    ASSERT_EQ(ms.size(), 3u);
    EXPECT_EQ(ms.back()->type(), message_type::thinking);
    EXPECT_EQ(ms[1]->text(), QStringLiteral("second\nline"));
    EXPECT_EQ(model.document()->lastBlock().userState(), 3);

    // With the line gone, the blocks must look as if the second message had been added without it:
    // no empty paragraph between or after, and the outer margins in place.
    model.set_thinking_enabled(false);
    const std::vector<block_shape> expected{
        {QStringLiteral("first"), 1, 120, 10, 20, 20, ms[0].get()},
        {QStringLiteral("second"), 1, 120, 10, 20, 0, ms[1].get()},
        {QStringLiteral("line"), -1, 120, 10, 0, 20, ms[1].get()},
    };
    EXPECT_EQ(shape_of(model), expected);
    model.add_message(message_type::agent, QStringLiteral("answer"));
    EXPECT_EQ(shape_of(model).back().text, QStringLiteral("answer"));
    // One block for "first", two for "second\nline" and one for the answer, which is appended at
    // the end again.
    EXPECT_EQ(shape_of(model).size(), 4u);
}

TEST(chat_state_object, the_phase_moves_a_twentieth_per_step_and_wraps_past_one)
{
    chat_message_log_model model;
    model.move_state_animation();
    EXPECT_NEAR(model.state().phase(), 0.05, 1e-9);
    model.move_state_animation();
    EXPECT_NEAR(model.state().phase(), 0.10, 1e-9);
    // Two steps are done and 19 more make 21, so the sum is 21 * 0.05 = 1.05 and the phase comes
    // out at 0.05. The tolerance is wider because rounding errors add up over the steps.
    for (int i = 0; i < 19; ++i) {
        model.move_state_animation();
    }
    EXPECT_NEAR(model.state().phase(), 0.05, 1e-6); // 1.05 wrapped
}

TEST(chat_state_object, answers_to_the_text_object_interface_by_both_names_and_sizes_its_text)
{
    penwise::ui::chat_state_object state(QStringLiteral("Thinking..."), nullptr);
    // Qt finds an interface through qt_metacast, by class name or by interface id; qobject_cast
    // uses the id. If that lookup gave null, the document layout could not use the object as a
    // handler.
    EXPECT_NE(state.qt_metacast("QTextObjectInterface"), nullptr);
    EXPECT_NE(state.qt_metacast("org.qt-project.Qt.QTextObjectInterface"), nullptr);
    QTextDocument doc;
    const QSizeF size = state.intrinsicSize(&doc, 0, QTextFormat());
    // The expected size is measured with the document's own default font, so the test does not
    // depend on which fonts the platform has.
    const QFontMetricsF metrics(doc.defaultFont());
    EXPECT_DOUBLE_EQ(size.width(), metrics.horizontalAdvance(QStringLiteral("Thinking...")));
    EXPECT_DOUBLE_EQ(size.height(), metrics.height());
}

} // namespace
