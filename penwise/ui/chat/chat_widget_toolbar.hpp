#pragma once

#include "penwise/text/text_agent_impl.hpp"

#include <boost/signals2/signal.hpp>

#include <QWidget>

class QAction;
class QToolButton;

namespace penwise::ui {

/// The strip under the chat input: the access-mode button with its menu on the
/// left, Send on the right. Holds no chat state; the chat input tells it what
/// to show and hears the user's choices through the two signals.
class chat_widget_toolbar : public QWidget {
public:
    /// The Send action triggered (never while it is disabled).
    boost::signals2::signal<void()> send_triggered;
    /// The user picked an entry of the access menu, even the mode already shown.
    boost::signals2::signal<void(text::doc_access_mode)> access_mode_selected;

    chat_widget_toolbar();
    ~chat_widget_toolbar() override;

    void set_send_enabled(bool enabled);
    /// Triggers Send; nothing happens while it is disabled.
    void trigger_send();
    /// Enables the access button, then shows `mode`; an unknown mode changes nothing shown.
    void update_access_mode(text::doc_access_mode mode, bool enabled);

    [[nodiscard]] QAction* send() const { return send_action; }
    [[nodiscard]] QToolButton* access() const { return access_button; }

private:
    QAction* send_action = nullptr;
    QToolButton* access_button = nullptr;
};

} // namespace penwise::ui
