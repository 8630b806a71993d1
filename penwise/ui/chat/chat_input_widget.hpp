#pragma once

#include "penwise/core/async_operation.hpp"
#include "penwise/text/text_agent_impl.hpp"
#include "penwise/ui/held_input.hpp"

#include <boost/signals2/connection.hpp>

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

class QPlainTextEdit;

namespace penwise::ai {
class agent;
}

namespace penwise::ui {

class chat_message_log_model;
class chat_widget_toolbar;

/// The message box of the chat: a plain-text field over the chat toolbar.
/// Enter (with or without Ctrl) sends the trimmed text to the current assistant,
/// Shift+Enter breaks the line; Up and Down with an empty field walk through
/// the user's earlier messages in the log model; the toolbar's access choice
/// goes into the current text agent.
///
/// Each assistant has at most one send in flight. Send is usable exactly when
/// there is an assistant that is neither thinking nor waiting for a send of
/// this input, and the field holds more than white space; a send whose
/// assistant is gone is dropped, so Send never stays off for the other chats.
class chat_input_widget : public QWidget {
public:
    chat_input_widget(chat_message_log_model& log_model, QWidget* parent);
    /// Cancels every send still in flight: none calls back afterwards.
    ~chat_input_widget() override;

    /// Switches to another assistant or to none; sends in flight go on. The
    /// input is disabled without one. Where it held the keyboard focus, the
    /// focus waits on the input's parent meanwhile, and comes back with the
    /// next assistant (the chat following another document, a deleted chat
    /// started again) unless the user has moved it. Key presses and
    /// input-method commits typed while it waits are held (shortcuts act at
    /// once) and go into the input with the next assistant, in order, before
    /// any later key, also where the user has moved the focus meanwhile; they
    /// are dropped if the input goes first.
    void set_agent(ai::agent* new_agent);
    void update_send_enabled();

    bool eventFilter(QObject* watched, QEvent* event) override;

    [[nodiscard]] QPlainTextEdit* field() const { return edit; }
    [[nodiscard]] chat_widget_toolbar* tools() const { return toolbar; }
    [[nodiscard]] ai::agent* current_agent() const { return agent; }
    /// True while a send of this input to `target` has not completed.
    [[nodiscard]] bool is_sending_to(const ai::agent* target);

private:
    struct pending_send {
        const ai::agent* target;
        std::weak_ptr<ai::agent*> alive;
        std::uint64_t id;
        async::operation_handle handle;
    };

    void on_text_changed();
    void send();
    void on_send_completed(std::uint64_t id, const async::async_result<std::wstring>& result);
    void on_access_mode_selected(text::doc_access_mode mode);
    /// Forgets the sends of assistants that no longer exist.
    void drop_gone_sends();
    [[nodiscard]] bool agent_thinking() const;
    bool walk_up();
    bool walk_down();
    void show_history_message(int index);
    /// Lets the focus wait on `parking`, which holds what is typed meanwhile.
    void park_focus(QWidget* parking);
    /// Lets the parked widget be as it was.
    void unpark_focus();

    ai::agent* agent = nullptr;
    chat_message_log_model& log_model;
    QPlainTextEdit* edit = nullptr;
    chat_widget_toolbar* toolbar = nullptr;
    std::vector<pending_send> sends;
    std::uint64_t next_send_id = 0;
    int history_index = -1;
    bool navigating_history = false;
    boost::signals2::scoped_connection thinking_connection;
    /// The widget of this input that held the focus when the input was last
    /// disabled, until the next assistant comes.
    QPointer<QWidget> focus_before_switch;
    /// Where the focus waits meanwhile: the input's parent.
    QPointer<QWidget> focus_parked;
    bool parking_had_input_method = false;
    /// Typed while the focus waited, for the input.
    held_input held;
};

} // namespace penwise::ui
