/*
 * Takes the user's message, sends it to the current assistant and brings earlier messages back
 * with the arrow keys. Enter goes to the toolbar's send trigger, and the toolbar's signal calls
 * `send`, which keeps a record in `sends` until the answer or an error arrives.
 * `update_send_enabled` derives the button's state from the agent, those records, the agent's
 * thinking state and the text, and runs after each of them changes. When the assistant goes away,
 * `set_agent` parks the focus on the parent widget and holds the keys typed there until another
 * one comes.
 */
#include "penwise/ui/chat/chat_input_widget.hpp"

#include "penwise/ai/agent.hpp"
#include "penwise/text/text_agent.hpp"
#include "penwise/ui/chat/chat_message_log_model.hpp"
#include "penwise/ui/chat/chat_widget_toolbar.hpp"
#include "penwise/ui/plain_text_field.hpp"
#include "penwise/ui/ui_theme.hpp"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace penwise::ui {

namespace {

QString translated(const char* text) { return QCoreApplication::translate("penwise::ui::chat_input_widget", text); }

} // namespace

chat_input_widget::chat_input_widget(chat_message_log_model& log_model, QWidget* parent)
    : QWidget(parent), log_model(log_model)
{
    setObjectName(QStringLiteral("chat_input_widget"));
    const int spacing = style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);
    // A plain `QWidget` subclass paints the style sheet's border and background only with this
    // attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#chat_input_widget { border: 1px solid %1; border-radius: %2px; "
                                 "background-color: palette(base)}")
                      .arg(ui_theme::theme_->border_color().name(QColor::HexRgb))
                      .arg(spacing));

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    // One pixel is left free at the sides and bottom, so the children do not cover the border.
    layout->setContentsMargins(1, spacing, 1, 1);

    edit = new plain_text_field;
    layout->addWidget(edit);
    edit->setPlaceholderText(translated("Type message"));
    edit->setFrameShape(QFrame::NoFrame);
    QPalette field_palette = edit->palette();
    // All three colour groups get the active base colour, so the field keeps its background when
    // the input is disabled or its window is inactive.
    const QBrush base(palette().color(QPalette::Active, QPalette::Base));
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        field_palette.setBrush(group, QPalette::Base, base);
    }
    edit->setPalette(field_palette);
    edit->viewport()->setPalette(field_palette);

    connect(edit, &QPlainTextEdit::textChanged, this, [this] { on_text_changed(); });
    edit->installEventFilter(this);

    toolbar = new chat_widget_toolbar;
    layout->addWidget(toolbar);
    toolbar->send_triggered.connect([this] { send(); });
    toolbar->access_mode_selected.connect([this](text::doc_access_mode mode) { on_access_mode_selected(mode); });
}

chat_input_widget::~chat_input_widget()
{
    thinking_connection.disconnect();
    // The completion callbacks hold a bare `this`; their handles are dropped while the members
    // they use still exist.
    sends.clear();
    // What was typed while the focus waited has no input to go to. The
    // parked widget may be going too (the input's parent): left as it is.
    if (focus_parked) {
        focus_parked->removeEventFilter(this);
    }
}

void chat_input_widget::set_agent(ai::agent* new_agent)
{
    thinking_connection.disconnect();
    agent = new_agent;
    // -1 means that no earlier message is being shown; any other value is an index into the log's
    // messages.
    history_index = -1;
    drop_gone_sends();
    QWidget* focused = window()->focusWidget();
    // The check for an enabled input matters when the agent is set to null twice in a row: the
    // second call must not overwrite the remembered focus widget.
    if (agent == nullptr && isEnabled() && focused != nullptr && isAncestorOf(focused) && parentWidget() != nullptr) {
        // Disabled, the input would give the focus to the next widget of the
        // window's chain (the log, a page's editor). It waits beside the input
        // instead, until the next assistant comes: at once when the chat
        // follows another document, later when a deleted chat starts again.
        // What is typed meanwhile is held for the input.
        focus_before_switch = focused;
        park_focus(parentWidget());
    }
    setEnabled(agent != nullptr);
    // Kept apart because `focus_before_switch` is reset below, while the held keys are delivered
    // only at the end. It turns null if the widget is deleted.
    const QPointer<QWidget> typed_for = focus_before_switch;
    if (agent != nullptr) {
        // Taken back unless the user has moved it meanwhile.
        const bool waiting = focus_parked && window()->focusWidget() == focus_parked;
        unpark_focus();
        if (waiting && focus_before_switch) {
            focus_before_switch->setFocus(Qt::OtherFocusReason);
        }
        focus_before_switch = nullptr;
    }
    auto* text_agent = dynamic_cast<text::text_agent*>(agent);
    // Only a text agent has a thinking state and an access mode; the cast also yields null when
    // there is no agent.
    if (text_agent) {
        thinking_connection = text_agent->thinking_changed.connect([this](bool) { update_send_enabled(); });
    }
    update_send_enabled();
    if (agent) {
        if (text_agent) {
            toolbar->update_access_mode(text_agent->access_mode, true);
        } else {
            toolbar->update_access_mode(text::doc_access_mode::none, false);
        }
    }
    // Done last, so that the field is enabled and the send state is current when the held keys
    // arrive.
    if (agent != nullptr) {
        // Where the keys were typed for, wherever the focus is now, as if
        // typed there now: before any later key.
        held.give_to(typed_for ? typed_for.data() : edit);
    }
}

void chat_input_widget::park_focus(QWidget* parking)
{
    focus_parked = parking;
    // The parking widget belongs to others, so its own setting is remembered and put back by
    // `unpark_focus`.
    parking_had_input_method = parking->testAttribute(Qt::WA_InputMethodEnabled);
    // An input method commits to the focus widget only where it is enabled.
    parking->setAttribute(Qt::WA_InputMethodEnabled);
    parking->installEventFilter(this);
    parking->setFocus(Qt::OtherFocusReason);
}

void chat_input_widget::unpark_focus()
{
    if (focus_parked) {
        focus_parked->removeEventFilter(this);
        focus_parked->setAttribute(Qt::WA_InputMethodEnabled, parking_had_input_method);
    }
    focus_parked = nullptr;
}

bool chat_input_widget::is_sending_to(const ai::agent* target)
{
    // Records of destroyed agents go first. A new agent could be created at the same address, and
    // the pointer comparison would then take an old send for its own.
    drop_gone_sends();
    return std::any_of(sends.begin(), sends.end(), [target](const pending_send& s) { return s.target == target; });
}

bool chat_input_widget::agent_thinking() const
{
    const auto* text_agent = dynamic_cast<const text::text_agent*>(agent);
    return text_agent && text_agent->thinking();
}

void chat_input_widget::update_send_enabled()
{
    // Text of blanks alone does not count. A send still under way to another agent does not block
    // this one.
    const bool ready = agent && !is_sending_to(agent) && !agent_thinking() && !edit->toPlainText().trimmed().isEmpty();
    toolbar->set_send_enabled(ready);
}

void chat_input_widget::drop_gone_sends()
{
    std::erase_if(sends, [](const pending_send& s) { return s.alive.expired(); });
}

void chat_input_widget::on_text_changed()
{
    // An edit by the user ends the walk through the history. Changes made by the walk itself also
    // arrive here, but with the flag set, so they keep the position.
    if (!navigating_history) {
        history_index = -1;
    }
    update_send_enabled();
}

bool chat_input_widget::eventFilter(QObject* watched, QEvent* event)
{
    // An event that `held` does not take continues through the normal handling.
    if (focus_parked && watched == focus_parked.data() &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::InputMethod) && held.hold(*event)) {
        // Before the widget's own handling, which would move the focus on Tab.
        return true;
    }
    if (watched != edit || event->type() != QEvent::KeyPress) {
        return QWidget::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    // Shift+Enter is let through and starts a new line. Plain Enter is consumed even if nothing
    // can be sent, so it never adds one.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        !key->modifiers().testFlag(Qt::ShiftModifier)) {
        toolbar->trigger_send();
        return true;
    }
    // Up starts a walk only from a blank field, leaving the key to the cursor in typed text. Once
    // a walk is under way, both arrows continue it.
    const bool may_walk = edit->toPlainText().trimmed().isEmpty() || history_index != -1;
    if (key->key() == Qt::Key_Up && may_walk) {
        return walk_up();
    }
    if (key->key() == Qt::Key_Down && history_index != -1) {
        return walk_down();
    }
    return QWidget::eventFilter(watched, event);
}

bool chat_input_widget::walk_up()
{
    const auto& messages = log_model.messages();
    if (messages.empty()) {
        return true;
    }
    // With user messages at 0 and 2 and replies at 1 and 3, the first Up starts at 3 and shows 2,
    // the next starts at 1 and shows 0. A third finds nothing and leaves 0 in place.
    const int start = history_index == -1 ? static_cast<int>(messages.size()) - 1 : history_index - 1;
    for (int i = start; i >= 0; --i) {
        if (messages[static_cast<std::size_t>(i)]->type() == message_type::user) {
            show_history_message(i);
            return true;
        }
    }
    return true;
}

bool chat_input_widget::walk_down()
{
    const auto& messages = log_model.messages();
    if (messages.empty()) {
        history_index = -1;
        return true;
    }
    // In the same log, Down from 0 shows 2. Another Down finds no later user message, so the field
    // is emptied and the walk ends.
    for (int i = history_index + 1; i < static_cast<int>(messages.size()); ++i) {
        if (messages[static_cast<std::size_t>(i)]->type() == message_type::user) {
            show_history_message(i);
            return true;
        }
    }
    navigating_history = true;
    edit->clear();
    navigating_history = false;
    history_index = -1;
    return true;
}

void chat_input_widget::show_history_message(int index)
{
    navigating_history = true;
    edit->setPlainText(log_model.messages()[static_cast<std::size_t>(index)]->text());
    navigating_history = false;
    history_index = index;
    // Setting the text leaves the cursor at the start; it is moved to the end so that typing
    // continues the message.
    QTextCursor cursor = edit->textCursor();
    cursor.movePosition(QTextCursor::End, QTextCursor::MoveAnchor);
    edit->setTextCursor(cursor);
}

void chat_input_widget::send()
{
    // Checked again here, so that a send does not rely on the button's state alone.
    if (!agent || is_sending_to(agent) || agent_thinking()) {
        return;
    }
    const QString text = edit->toPlainText().trimmed();
    if (text.isEmpty()) {
        return;
    }
    const std::uint64_t id = next_send_id++;
    // The record exists before the call, because the completion may run before `send_message`
    // returns. It also blocks a second send to the same agent.
    sends.push_back(pending_send{agent, agent->lifetime_token(), id, {}});
    update_send_enabled();
    edit->clear();
    async::operation_handle handle = agent->send_message(
        text.toStdWString(), [this, id](const async::async_result<std::wstring>& result) { on_send_completed(id, result); });
    // If the completion has already removed the record, there is nothing left to keep the handle
    // for. The lookup goes by id, since `sends` may have changed during the call.
    const auto entry = std::find_if(sends.begin(), sends.end(), [id](const pending_send& s) { return s.id == id; });
    if (entry != sends.end()) {
        entry->handle = std::move(handle);
    }
}

void chat_input_widget::on_send_completed(std::uint64_t id, const async::async_result<std::wstring>& result)
{
    // The handle goes inside its own completion, which its operation allows.
    std::erase_if(sends, [id](const pending_send& s) { return s.id == id; });
    // Success and failure both free the agent for the next message. The record was matched by id,
    // so this is right even after a switch to another agent.
    update_send_enabled();
    if (!result.value) {
        ui_theme::theme_->show_critical(this, translated("Chat Error"),
                                        translated("Failed to send message: %1").arg(QString::fromStdWString(result.error)));
    }
}

void chat_input_widget::on_access_mode_selected(text::doc_access_mode mode)
{
    auto* text_agent = dynamic_cast<text::text_agent*>(agent);
    if (!text_agent) {
        return;
    }
    // The mode is stored in the agent, so each keeps its own and `set_agent` shows it again on
    // return.
    text_agent->access_mode = mode;
    toolbar->update_access_mode(mode, true);
}

} // namespace penwise::ui
