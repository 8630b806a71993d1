/*
 * Shows the document manager's operation texts and falls back to the ready text whenever the bar
 * would go empty. Both operation handlers drop the running expiry before they show their own text.
 * A finished text also arms a delayed clear on the event queue; that clear empties the bar, and
 * the messageChanged slot then puts the ready text back.
 */
#include "penwise/ui/main_status_bar.hpp"

#include "penwise/core/event_queue.hpp"
#include "penwise/documents/document_manager.hpp"
#include "penwise/ui/text_segments.hpp"
#include "penwise/ui/ui_theme.hpp"

namespace penwise::ui {

namespace {

QString ready_text() { return QStatusBar::tr("Ready."); }

} // namespace

main_status_bar::main_status_bar(document_manager& manager, async::event_queue& clock, QWidget* parent)
    : QStatusBar(parent), clock_(clock)
{
    setStyleSheet(QStringLiteral(".QStatusBar { border-top: 1px solid %1; }")
                      .arg(ui_theme::theme_->border_color().name()));
    showMessage(ready_text(), 0);
    connect(this, &QStatusBar::messageChanged, this, [this](const QString& message) {
        // Whatever replaces a timed text ends its time.
        if (expiry_ && message != timed_message_) {
            expiry_.reset();
        }
        if (message.isEmpty()) {
            // This emits messageChanged once more, now with the ready text, so the nested call
            // stops here.
            showMessage(ready_text(), 0);
        }
    });
    started_connection_ =
        manager.operation_started.connect([this](const std::wstring& text) { on_operation_started(text); });
    finished_connection_ =
        manager.operation_finished.connect([this](const std::wstring& text) { on_operation_finished(text); });
}

main_status_bar::~main_status_bar()
{
    // The delayed action and both slots capture this, so they are cut off before any member goes.
    expiry_.reset();
    started_connection_.disconnect();
    finished_connection_.disconnect();
}

QString main_status_bar::shown_text(const std::wstring& text) const
{
    // A message may quote a document's name: on one line no wider than a window.
    return quoted_name(QString::fromStdWString(text), fontMetrics(), name_wide_line_characters);
}

void main_status_bar::on_operation_started(const std::wstring& text)
{
    expiry_.reset();
    showMessage(shown_text(text), 0);
}

void main_status_bar::on_operation_finished(const std::wstring& text)
{
    expiry_.reset();
    // Kept in its shortened form, because messageChanged reports the text as shown and the slot
    // compares against that.
    timed_message_ = shown_text(text);
    showMessage(timed_message_, 0);
    expiry_ = clock_.post_action_delayed(std::chrono::milliseconds(finished_timeout_ms), [this] {
        expiry_.reset(); // a posted action may drop its own handle
        clearMessage();
    });
}

} // namespace penwise::ui
