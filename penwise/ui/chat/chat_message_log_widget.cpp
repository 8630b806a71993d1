/*
 * Shows the log model's document in a read-only text edit and paints the user bubbles beneath the
 * text. Choosing an agent cuts the old connections, empties the model, replays the agent's log
 * into it and then follows new entries and the thinking flag through signals. Painting finds the
 * visible blocks, goes from their data to the message records and asks for each message's area,
 * which is cached until the document, its size or its text width changes. A timer advances the
 * thinking animation and repaints just that line.
 */
#include "penwise/ui/chat/chat_message_log_widget.hpp"

#include "penwise/text/simple_log.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/ui/ui_style.hpp"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>

namespace penwise::ui {

namespace {

constexpr qreal bubble_padding = 10;
constexpr qreal bubble_radius = 10;
// Used both as the document's margin and for the right edge of the bubbles, which therefore ends
// where the text area does.
constexpr qreal document_margin = 20;

/// The last block whose top lies at or above `y` (document coordinates), else
/// the first block. A binary search: Qt's hit test walks every block before.
QTextBlock block_at_y(const QTextDocument& doc, qreal y)
{
    const QAbstractTextDocumentLayout* layout = doc.documentLayout();
    int low = 0;
    int high = doc.blockCount() - 1;
    while (low < high) {
        // Rounds up so that the range shrinks in each round: with low 3 and high 4, mid is 4.
        // Rounded down it would be 3, and `low = mid` would repeat forever.
        const int mid = low + (high - low + 1) / 2;
        if (layout->blockBoundingRect(doc.findBlockByNumber(mid)).top() <= y) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    return doc.findBlockByNumber(low);
}

} // namespace

chat_message_log_widget::chat_message_log_widget(chat_message_log_model& model) : QTextEdit(nullptr), model(model)
{
    // Comes first, because the later calls on document() must reach the model's document and not
    // the one QTextEdit created itself.
    setDocument(model.document());
    setBackgroundRole(QPalette::AlternateBase);
    setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::AlternateBase);
    viewport()->setAutoFillBackground(true);
    setReadOnly(true);
    // Read-only, it shows no caret: it takes the focus from a click (for
    // selecting and copying), never from Tab or Shift+Tab, where the keys
    // typed next would vanish without a sign.
    setFocusPolicy(Qt::ClickFocus);
    setFrameShape(QFrame::NoFrame);
    // The model's own edits would otherwise pile up on the undo stack.
    document()->setUndoRedoEnabled(false);
    // Breaks even a long word or link within the width, so no line runs out of its bubble.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    install_auto_hide_scrollbars(this);

    animation_timer = new QTimer(this);
    animation_timer->setInterval(animation_interval_ms);
    connect(animation_timer, &QTimer::timeout, this, [this] { on_animation_tick(); });

    document()->setDocumentMargin(document_margin);

    QScrollBar* bar = verticalScrollBar();
    // Remembers whether the view is at the bottom before the log grows. If the maximum goes from
    // 300 to 340 while the value is 300, the flag is still true when the range changes, and the
    // view moves to 340. A user who had scrolled to 200 stays there.
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { stick_to_bottom = value == bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (stick_to_bottom) {
            bar->setValue(maximum);
        }
    });

    // An edit can move later messages, and a removed record's address may be reused by a new one,
    // so cached areas must not outlive a change.
    connect(document(), &QTextDocument::contentsChange, this, [this](int, int, int) { forget_layout(); });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this](const QSizeF&) { forget_layout(); });
}

chat_message_log_widget::~chat_message_log_widget()
{
    // Cut here, before the members go: rect_cache is declared after the connections and would be
    // destroyed first, while a signal could still reach this widget.
    thinking_connection.disconnect();
    log_connection.disconnect();
}

void chat_message_log_widget::set_agent(text::text_agent* agent)
{
    // Disconnected before clearing, so the former agent can't add to the log that is about to be
    // filled.
    thinking_connection.disconnect();
    log_connection.disconnect();
    clear();
    if (!agent) {
        return;
    }
    {
        // The whole log in one edit: the document is laid out once, not per message.
        QTextCursor edit(model.document());
        // Each added message opens an edit block of its own inside this one; the change is
        // reported when the outermost block ends.
        edit.beginEditBlock();
        for (const auto& entry : agent->chat_log().messages) {
            add_log_message(entry.get());
        }
        edit.endEditBlock();
    }
    log_connection = agent->chat_log().after_add.connect([this](const text::log_message* m) { add_log_message(m); });
    thinking_connection = agent->thinking_changed.connect([this](bool on) { set_thinking_enabled(on); });
    // The agent may already be thinking when it is chosen. Doing this after the replay adds the
    // line once, instead of moving it behind every replayed message.
    set_thinking_enabled(agent->thinking());
}

void chat_message_log_widget::add_message(message_type type, const QString& text) { model.add_message(type, text); }

void chat_message_log_widget::add_log_message(const text::log_message* message)
{
    // A cast of null gives null, so a null entry falls through both branches just like an entry of
    // another kind.
    if (const auto* user = dynamic_cast<const text::user_message*>(message)) {
        add_message(message_type::user, QString::fromStdWString(user->text));
    } else if (const auto* answer = dynamic_cast<const text::agent_response*>(message)) {
        add_message(message_type::agent, QString::fromStdWString(answer->text));
    }
}

void chat_message_log_widget::set_thinking_enabled(bool enabled)
{
    model.set_thinking_enabled(enabled);
    if (enabled) {
        // Runs only while the line is shown; at 70 ms it wakes about 14 times a second.
        animation_timer->start();
    } else {
        animation_timer->stop();
    }
    viewport()->update();
}

// Hides QTextEdit::clear, which would empty the document but leave the model's records. Turning
// thinking off is left to the model, so the timer is stopped here.
void chat_message_log_widget::clear()
{
    animation_timer->stop();
    model.clear();
    viewport()->update();
}

// What to add to document coordinates to get viewport coordinates: scrolled down by 300, the
// offset is -300, and a block at 350 appears at 50.
QPointF chat_message_log_widget::viewport_offset() const
{
    const QScrollBar* h = horizontalScrollBar();
    const QScrollBar* v = verticalScrollBar();
    return {h->isVisible() ? -h->value() : 0.0, v->isVisible() ? -v->value() : 0.0};
}

QRectF chat_message_log_widget::text_block_rect(const QTextLayout* layout) const
{
    const int count = layout->lineCount();
    // A block that has not been laid out has no lines and contributes an empty area.
    if (count == 0) {
        return {};
    }
    const QRectF first = layout->lineAt(0).naturalTextRect();
    const QRectF last = layout->lineAt(count - 1).naturalTextRect();
    QRectF result(first.topLeft(), last.bottomRight());
    for (int i = 0; i + 1 < count; ++i) {
        const QRectF line = layout->lineAt(i).naturalTextRect();
        if (line.left() < result.left()) {
            result.setLeft(line.left());
        }
        if (line.right() > result.right()) {
            result.setRight(line.right());
        }
    }
    return result;
}

QRectF chat_message_log_widget::message_rect(const chat_message* message) const
{
    const QTextDocument* doc = model.document();
    // Another width wraps the lines differently, so none of the stored areas holds any more.
    if (doc->textWidth() != cached_text_width) {
        rect_cache.clear();
        cached_text_width = doc->textWidth();
    }
    if (const auto found = rect_cache.find(message); found != rect_cache.end()) {
        return found->second;
    }
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    const QTextBlock first = message->begin_block();
    // Line positions are relative to their block, so they are shifted by the block's place in the
    // document.
    QRectF result = text_block_rect(first.layout()).translated(layout->blockBoundingRect(first).topLeft());
    const QTextBlock last = message->end_block();
    if (first != last) {
        for (QTextBlock block = first.next(); block.isValid(); block = block.next()) {
            result |= text_block_rect(block.layout()).translated(layout->blockBoundingRect(block).topLeft());
            if (block == last) {
                break;
            }
        }
    }
    rect_cache.emplace(message, result);
    return result;
}

void chat_message_log_widget::paint_message(QPainter& painter, const chat_message* message)
{
    if (message->type() != message_type::user) {
        return;
    }
    const QRectF r = message_rect(message);
    const QPointF o = viewport_offset();
    const qreal left = o.x() + r.left() - bubble_padding;
    const qreal top = o.y() + r.top() - bubble_padding;
    // The right edge is fixed and only the left one follows the text. Unscrolled, with a text
    // width of 500 and text at left 150, top 40 and height 30, the bubble spans 140 to 480 across
    // and 30 to 80 down.
    const qreal right = o.x() + model.document()->textWidth() - document_margin;
    const QRectF bubble(left, top, right - left, r.height() + 2 * bubble_padding);
    painter.setBrush(chat_message_log_model::user_bubble_color);
    painter.drawRoundedRect(bubble, bubble_radius, bubble_radius, Qt::AbsoluteSize);
}

QRect chat_message_log_widget::thinking_line_rect() const
{
    if (!model.thinking_enabled() || model.messages().empty()) {
        return {};
    }
    // While thinking is on, the model keeps the line's record last.
    const QTextBlock block = model.messages().back()->begin_block();
    const QRectF area = model.document()->documentLayout()->blockBoundingRect(block).translated(viewport_offset());
    // Rounds outwards, so a partly covered pixel row is repainted too.
    return area.toAlignedRect();
}

void chat_message_log_widget::paintEvent(QPaintEvent* event)
{
    // The visible range in document coordinates: scrolled by 300 in a viewport 400 high, it runs
    // from 300 to 699.
    const qreal top = -viewport_offset().y();
    const QTextBlock first = block_at_y(*model.document(), top);
    const QTextBlock last = block_at_y(*model.document(), top + viewport()->height() - 1);
    {
        // The scope ends this painter before QTextEdit opens its own on the same viewport, as only
        // one may be active there. Painting the bubbles first puts the text on top.
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const int last_number = last.blockNumber();
        QTextBlock block = first;
        while (block.isValid() && block.blockNumber() <= last_number) {
            const auto* data = dynamic_cast<const chat_message_block_data*>(block.userData());
            if (data && data->message()) {
                paint_message(painter, data->message());
                const QTextBlock after = data->message()->end_block().next();
                // Jumps past the message's remaining blocks when another block follows it, else
                // steps by one. Either way the block number grows, so the loop ends.
                block = after.isValid() && after.blockNumber() > block.blockNumber() ? after : block.next();
            } else {
                block = block.next();
            }
        }
    }
    QTextEdit::paintEvent(event);
}

void chat_message_log_widget::on_animation_tick()
{
    model.move_state_animation();
    // Only the thinking line changes between two frames.
    const QRect area = thinking_line_rect();
    if (!area.isEmpty()) {
        viewport()->update(area);
    }
}

// Areas are computed again on demand, so only the messages that get painted cost anything.
void chat_message_log_widget::forget_layout() { rect_cache.clear(); }

} // namespace penwise::ui
