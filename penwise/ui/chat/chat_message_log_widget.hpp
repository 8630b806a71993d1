#pragma once

#include "penwise/ui/chat/chat_message_log_model.hpp"

#include <boost/signals2/connection.hpp>

#include <QRectF>
#include <QTextEdit>

#include <unordered_map>

class QTextLayout;
class QTimer;

namespace penwise::text {
class log_message;
class text_agent;
} // namespace penwise::text

namespace penwise::ui {

/// The chat log on screen: a read-only view of the log model's document with
/// a rounded bubble behind each user message and the animated thinking line.
/// Follows one assistant at a time: replays its log, appends its new entries,
/// mirrors its thinking flag, and stays at the newest message unless the user
/// scrolled away from the bottom. It takes the keyboard focus only from a click.
///
/// The model must outlive the widget.
class chat_message_log_widget : public QTextEdit {
public:
    /// Interval of the thinking animation.
    static constexpr int animation_interval_ms = 70;

    explicit chat_message_log_widget(chat_message_log_model& model);
    ~chat_message_log_widget() override;

    /// Shows `agent`'s log from the start and follows it; null empties the view.
    void set_agent(text::text_agent* agent);
    void add_message(message_type type, const QString& text);
    /// Appends a user message or an answer; other entries and null are skipped.
    void add_log_message(const text::log_message* message);
    void set_thinking_enabled(bool enabled);
    void clear();

    [[nodiscard]] QPointF viewport_offset() const;
    /// The area the lines of one block cover, in the block layout's coordinates.
    [[nodiscard]] QRectF text_block_rect(const QTextLayout* layout) const;
    /// The area of a message's text in document coordinates; kept until the layout changes.
    [[nodiscard]] QRectF message_rect(const chat_message* message) const;
    void paint_message(QPainter& painter, const chat_message* message);

    [[nodiscard]] bool sticks_to_bottom() const { return stick_to_bottom; }
    [[nodiscard]] const QTimer* animation() const { return animation_timer; }
    /// The viewport area the thinking line occupies; empty when it is not shown.
    [[nodiscard]] QRect thinking_line_rect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void on_animation_tick();
    void forget_layout();

    chat_message_log_model& model;
    bool stick_to_bottom = true;
    QTimer* animation_timer = nullptr;
    boost::signals2::scoped_connection log_connection;
    boost::signals2::scoped_connection thinking_connection;
    /// Message areas computed since the layout last changed.
    mutable std::unordered_map<const chat_message*, QRectF> rect_cache;
    mutable qreal cached_text_width = -1;
};

} // namespace penwise::ui
