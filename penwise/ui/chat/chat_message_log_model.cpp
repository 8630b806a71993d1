/*
 * Holds the chat log as one QTextDocument plus a list of records that say where each message lies
 * in it. Adding a message writes blocks at the document's end, marks them with a state and with
 * data pointing to the record, and stores cursors around the text. The thinking line is handled as
 * a last message holding a single object character, drawn by the registered state object. Document
 * and list change together and keep the same order, so the thinking line is taken off before a
 * message is appended and put back afterwards.
 */
#include "penwise/ui/chat/chat_message_log_model.hpp"

#include "penwise/ui/chat/chat_state_object.hpp"

#include <QAbstractTextDocumentLayout>
#include <QBrush>
#include <QTextBlock>

namespace penwise::ui {

namespace {

const QString thinking_state_text = QStringLiteral("Thinking...");

// These marks go on the first block of an item only; further paragraphs of a message are
// recognised by their block data.
constexpr int user_first_block_state = 1;
constexpr int message_first_block_state = 2;
constexpr int thinking_block_state = 3;
constexpr qreal user_left_margin = 120;
// Equals the widget's bubble padding, so the longest lines still keep that distance from the
// bubble's right edge.
constexpr qreal user_right_margin = 10;
constexpr qreal user_outer_margin = 20;
constexpr qreal thinking_margin = 10;

// A QTextDocument never has zero blocks, so empty means a single block without text.
bool is_empty_document(const QTextDocument& doc)
{
    return doc.blockCount() == 1 && doc.firstBlock().text().isEmpty();
}

QTextBlockFormat message_block_format(message_type type)
{
    QTextBlockFormat format;
    format.setAlignment(Qt::AlignLeft);
    const bool user = type == message_type::user;
    format.setLeftMargin(user ? user_left_margin : 0);
    format.setRightMargin(user ? user_right_margin : 0);
    format.setTopMargin(0);
    format.setBottomMargin(0);
    return format;
}

QTextCharFormat message_char_format()
{
    QTextCharFormat format;
    // A brush without a style sets no colour, so the text takes the view's; the transparent
    // background lets the bubble painted beneath show through.
    format.setForeground(QBrush());
    format.setBackground(QBrush(Qt::transparent));
    return format;
}

QTextBlockFormat thinking_block_format()
{
    QTextBlockFormat format;
    format.setAlignment(Qt::AlignLeft);
    format.setLeftMargin(0);
    format.setRightMargin(0);
    format.setTopMargin(thinking_margin);
    format.setBottomMargin(thinking_margin);
    return format;
}

QTextCharFormat thinking_char_format()
{
    QTextCharFormat format;
    // The object type makes the layout pass the character to the handler registered for it instead
    // of drawing a glyph.
    format.setObjectType(chat_message_log_model::thinking_object_type);
    return format;
}

// The copy stays put when text is inserted at its position, while the original moves on. With both
// at 0, inserting five characters leaves the copy at 0 and the original at 5.
QTextCursor keeping_copy(const QTextCursor& cursor)
{
    QTextCursor copy(cursor);
    copy.setKeepPositionOnInsert(true);
    return copy;
}

/// Puts `cursor` on the block that a new item starts in: the empty document's
/// only block, else a new block at the end; gives it `format`.
void start_block(QTextDocument& doc, QTextCursor& cursor, const QTextBlockFormat& format)
{
    if (is_empty_document(doc)) {
        cursor.select(QTextCursor::BlockUnderCursor);
        cursor.setBlockFormat(format);
        // The callers insert at this cursor next, and insertText replaces a selection, so it is
        // handed back without one.
        cursor.clearSelection();
    } else {
        cursor.insertBlock(format);
    }
}

// Gives null for a block without data as well as for data of another type.
chat_message* message_of(const QTextBlock& block)
{
    const auto* data = dynamic_cast<const chat_message_block_data*>(block.userData());
    return data ? data->message() : nullptr;
}

} // namespace

const QColor chat_message_log_model::user_bubble_color(0xEC, 0xEE, 0xF2);

// ---- chat_message ----

chat_message::chat_message(message_type type, const QTextCursor& begin, const QTextCursor& end)
    : kind(type), begin(begin), end(end)
{
}

chat_message::~chat_message() = default;

QTextBlock chat_message::begin_block() const { return begin.block(); }

QTextBlock chat_message::end_block() const { return end.block(); }

QString chat_message::text() const
{
    QTextBlock block = begin_block();
    QString result = block.text();
    const int last = end_block().blockNumber();
    // The bound is the number of the last block: for a message in blocks 2 to 4, block 2 is
    // already in the result and 3 and 4 follow, each after a line feed. A message of one block
    // skips the loop.
    for (block = block.next(); block.isValid() && block.blockNumber() <= last; block = block.next()) {
        result += QLatin1Char('\n') + block.text();
    }
    return result;
}

// ---- chat_message_log_model ----

chat_message_log_model::chat_message_log_model()
    : state_object(std::make_unique<chat_state_object>(thinking_state_text, nullptr))
{
    // The layout doesn't own the handler. The document is declared after state_object and so is
    // destroyed before it.
    text_document.documentLayout()->registerHandler(thinking_object_type, state_object.get());
}

// Defined here because the header only forward-declares chat_state_object, which the unique_ptr
// must see complete to delete.
chat_message_log_model::~chat_message_log_model() = default;

void chat_message_log_model::add_message(message_type type, const QString& text)
{
    QTextCursor edit(&text_document);
    // Groups the steps, so that views see one change and never a log without its thinking line.
    edit.beginEditBlock();
    if (thinking) {
        // The thinking line stays last: it goes, the message follows the log, the line comes back.
        remove_thinking_line();
        // The line's record has been popped too, so pushing the message and then the line again
        // keeps the list in document order.
        append_message(type, text);
        add_thinking_line();
    } else {
        append_message(type, text);
    }
    edit.endEditBlock();
}

void chat_message_log_model::append_message(message_type type, const QString& text)
{
    QTextCursor cursor(&text_document);
    cursor.movePosition(QTextCursor::End);
    start_block(text_document, cursor, message_block_format(type));
    // Must precede the insertion: line feeds in the text start new blocks and carry the cursor
    // away from the first one.
    cursor.block().setUserState(type == message_type::user ? user_first_block_state : message_first_block_state);

    const QTextCursor begin = keeping_copy(cursor);
    cursor.insertText(text, message_char_format());
    const QTextCursor end = keeping_copy(cursor);

    message_list.push_back(std::make_unique<chat_message>(type, begin, end));
    chat_message* message = message_list.back().get();

    const QTextBlock first = message->begin_block();
    const QTextBlock last = message->end_block();
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        if (type == message_type::user) {
            QTextBlockFormat format = block.blockFormat();
            // The outer margin goes only to the ends of the message. Three paragraphs get
            // top/bottom margins of 20/0, 0/0 and 0/20; a single one gets 20/20.
            format.setTopMargin(block == first ? user_outer_margin : 0);
            format.setBottomMargin(block == last ? user_outer_margin : 0);
            QTextCursor(block).setBlockFormat(format);
        }
        // Each block needs its own object, since the document deletes the data block by block.
        block.setUserData(new chat_message_block_data(message));
        if (block == last) {
            break;
        }
    }
}

void chat_message_log_model::set_thinking_enabled(bool enabled)
{
    // Keeps the two helpers from running twice in a row: a second removal would take a real
    // message for the thinking line.
    if (enabled == thinking) {
        return;
    }
    QTextCursor edit(&text_document);
    edit.beginEditBlock();
    if (enabled) {
        add_thinking_line();
    } else {
        remove_thinking_line();
    }
    edit.endEditBlock();
}

void chat_message_log_model::add_thinking_line()
{
    thinking = true;
    QTextCursor cursor(&text_document);
    cursor.movePosition(QTextCursor::End);
    start_block(text_document, cursor, thinking_block_format());
    cursor.block().setUserState(thinking_block_state);

    const QTextCursor begin = keeping_copy(cursor);
    cursor.insertText(QString(QChar::ObjectReplacementCharacter), thinking_char_format());
    const QTextCursor end = keeping_copy(cursor);

    message_list.push_back(std::make_unique<chat_message>(message_type::thinking, begin, end));
    cursor.block().setUserData(new chat_message_block_data(message_list.back().get()));
}

// Requires the thinking line to be the last block and its record the last in the list.
void chat_message_log_model::remove_thinking_line()
{
    thinking = false;
    const QTextBlock last = text_document.lastBlock();
    const QTextBlock prev = last.previous();
    // Qt's merge of two blocks gives the survivor the state of the removed one: restore it after.
    const int prev_state = prev.isValid() ? prev.userState() : -1;
    const QTextBlockFormat prev_format = prev.isValid() ? prev.blockFormat() : QTextBlockFormat();
    chat_message* prev_message = prev.isValid() ? message_of(prev) : nullptr;

    QTextCursor cursor(last);
    // The selection includes the separator before the block, so the removal merges it into the
    // previous block. Without a previous block, one empty block remains.
    cursor.select(QTextCursor::BlockUnderCursor);
    cursor.removeSelectedText();
    message_list.pop_back();

    QTextBlock survivor = text_document.lastBlock();
    if (prev.isValid()) {
        survivor.setUserState(prev_state);
        if (survivor.blockFormat() != prev_format) {
            QTextCursor(survivor).setBlockFormat(prev_format);
        }
        if (message_of(survivor) != prev_message) {
            // Setting user data deletes the block's former data, so a new object is made around
            // the record, which the list still owns.
            survivor.setUserData(prev_message ? new chat_message_block_data(prev_message) : nullptr);
        }
    } else {
        survivor.setUserState(-1);
        // The remaining block would otherwise keep data pointing to the record just destroyed. Its
        // leftover format is replaced when start_block reuses it.
        survivor.setUserData(nullptr);
    }
}

void chat_message_log_model::move_state_animation() { state_object->move_next_animation_step(); }

void chat_message_log_model::clear()
{
    // Has to come first: removing the line pops the last record, which an already emptied list
    // would not have.
    set_thinking_enabled(false);
    message_list.clear();
    text_document.clear();
}

} // namespace penwise::ui
