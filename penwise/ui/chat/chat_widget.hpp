#pragma once

#include "penwise/ui/chat/chat_message_log_model.hpp"
#include "penwise/ui/dock_widget.hpp"

#include <boost/signals2/connection.hpp>

#include <QWidget>

#include <memory>

class QAction;
class QSplitter;

namespace penwise::ai {
class agent;
}

namespace penwise::ui {

class chat_input_widget;
class chat_message_log_widget;
class panel_header_widget;
class selected_ai_chat;

/// The chat of one assistant: the log above the input in a vertical splitter
/// whose position is kept in the settings, and the "Delete chat" action.
class chat_widget : public QWidget {
public:
    /// Key of the saved splitter state.
    static const char* const splitter_key;

    chat_widget(selected_ai_chat& selected_chat, QWidget* parent);
    /// Destroys the log and the input before the model they show.
    ~chat_widget() override;

    /// Shows `agent`'s chat in the log and the input; null shows none.
    void set_chat(ai::agent* agent);
    /// Enabled exactly while the selected chat exists.
    void update_delete_chat_action();
    [[nodiscard]] QSize sizeHint() const override;

    [[nodiscard]] chat_message_log_widget* log() const { return log_widget; }
    [[nodiscard]] chat_input_widget* input_widget() const { return input; }
    [[nodiscard]] QSplitter* split() const { return splitter; }
    [[nodiscard]] const chat_message_log_model& model() const { return log_model; }

    QAction* delete_action = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ask_delete_chat();
    void save_splitter_state();

    selected_ai_chat& selected_chat;
    chat_message_log_model log_model;
    QSplitter* splitter = nullptr;
    chat_message_log_widget* log_widget = nullptr;
    chat_input_widget* input = nullptr;
    boost::signals2::scoped_connection before_connection;
    boost::signals2::scoped_connection after_connection;
    bool splitter_moved = false;
    /// No usable saved state: the default proportion is applied once the splitter has its height.
    bool default_split_pending = false;
};

/// A chat widget that always shows the chat of the selected document,
/// optionally under a header bar titled "Chat".
class selected_chat_widget : public QWidget {
public:
    selected_chat_widget(selected_ai_chat& selected_chat, bool with_header, QWidget* parent);
    ~selected_chat_widget() override;

    [[nodiscard]] QAction* delete_chat_action() const;
    [[nodiscard]] std::unique_ptr<panel_header_widget> create_toolbar();
    void on_before_chat_selected();
    void on_after_chat_selected();

    [[nodiscard]] chat_widget* chat_view() const { return chat; }

private:
    selected_ai_chat& selected_chat;
    chat_widget* chat = nullptr;
    boost::signals2::scoped_connection before_connection;
    boost::signals2::scoped_connection after_connection;
};

/// The "Chat" dock of the main window; "Delete chat" sits in its title bar.
class selected_chat_dock_widget : public dock_widget {
public:
    selected_chat_dock_widget(selected_ai_chat& selected_chat, QWidget* parent);
    ~selected_chat_dock_widget() override;

    void setup_toolbar(QToolBar* toolbar) override;

    [[nodiscard]] selected_chat_widget* view() const { return chat_view; }

private:
    selected_chat_widget* chat_view = nullptr;
};

} // namespace penwise::ui
