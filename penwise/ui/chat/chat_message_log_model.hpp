#pragma once

#include <QColor>
#include <QTextBlockUserData>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>
#include <vector>

namespace penwise::ui {

class chat_state_object;

enum class message_type {
    user = 0,     ///< a message the user sent
    agent = 1,    ///< an answer of the assistant
    thinking = 2, ///< the animated line shown while the assistant works
};

/// One message of the chat log: where it lies in the log document. Both
/// cursors keep their position when text is inserted exactly at it.
class chat_message {
public:
    chat_message(message_type type, const QTextCursor& begin, const QTextCursor& end);
    virtual ~chat_message();
    chat_message(const chat_message&) = delete;
    chat_message& operator=(const chat_message&) = delete;

    [[nodiscard]] message_type type() const { return kind; }
    [[nodiscard]] QTextBlock begin_block() const;
    /// The message's last block.
    [[nodiscard]] QTextBlock end_block() const;
    /// The message's paragraphs joined by "\n".
    [[nodiscard]] QString text() const;

    message_type kind;
    QTextCursor begin;
    QTextCursor end;
};

/// Attached to every block of a message; the document owns it, not the message.
class chat_message_block_data : public QTextBlockUserData {
public:
    explicit chat_message_block_data(chat_message* message) : msg(message) {}
    [[nodiscard]] chat_message* message() const { return msg; }

private:
    chat_message* msg;
};

/// The chat as one rich-text document: each message a run of blocks (user
/// messages indented for their bubble, answers full width), and while the
/// assistant works a last "Thinking..." line drawn by `chat_state_object`.
/// Knows nothing of the assistant.
class chat_message_log_model {
public:
    /// Fill of the user bubbles.
    static const QColor user_bubble_color;
    /// Text object type of the thinking line.
    static constexpr int thinking_object_type = QTextFormat::UserObject + 1;

    chat_message_log_model();
    ~chat_message_log_model();
    chat_message_log_model(const chat_message_log_model&) = delete;
    chat_message_log_model& operator=(const chat_message_log_model&) = delete;

    [[nodiscard]] QTextDocument* document() { return &text_document; }
    [[nodiscard]] const QTextDocument* document() const { return &text_document; }
    /// In the order added; indices stay valid until `clear`. While the thinking
    /// line is shown, its record is the last one.
    [[nodiscard]] const std::vector<std::unique_ptr<chat_message>>& messages() const { return message_list; }
    [[nodiscard]] bool thinking_enabled() const { return thinking; }

    /// Appends a message as one edit of the document. While the thinking line
    /// is shown, the message goes before it and the line stays last.
    void add_message(message_type type, const QString& text);
    /// Adds the thinking line at the end, or removes it; nothing when unchanged.
    void set_thinking_enabled(bool enabled);
    /// Advances the thinking animation by one step; the caller repaints.
    void move_state_animation();
    /// Removes every message and the thinking line.
    void clear();

    [[nodiscard]] const chat_state_object& state() const { return *state_object; }

private:
    void append_message(message_type type, const QString& text);
    void add_thinking_line();
    void remove_thinking_line();

    std::vector<std::unique_ptr<chat_message>> message_list;
    std::unique_ptr<chat_state_object> state_object;
    QTextDocument text_document;
    bool thinking = false;
};

} // namespace penwise::ui
