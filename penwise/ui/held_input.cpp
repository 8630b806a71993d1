/*
 * Stores clones of key presses and input-method commits and replays them later in order. hold
 * filters through worth_holding; give empties the store before delivering, and give_to builds on
 * it to send the events to the end of the target's focus proxy chain.
 */
#include "penwise/ui/held_input.hpp"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

#include <utility>

namespace penwise::ui {

bool held_input::worth_holding(const QEvent& event)
{
    if (event.type() == QEvent::InputMethod) {
        const auto& input = static_cast<const QInputMethodEvent&>(event);
        // A replacement length without commit text still counts, because it deletes existing text.
        return !input.commitString().isEmpty() || input.replacementLength() != 0;
    }
    if (event.type() != QEvent::KeyPress) {
        return false;
    }
    switch (static_cast<const QKeyEvent&>(event).key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
        return false;
    default:
        return true;
    }
}

bool held_input::hold(const QEvent& event)
{
    if (!worth_holding(event)) {
        return false;
    }
    // The caller's event may end with its handler, so a clone is kept.
    held_.push_back(std::unique_ptr<QEvent>(event.clone()));
    return true;
}

void held_input::give(const std::function<void(const input_events&)>& deliver)
{
    // Moving the events into a local lets `deliver` call hold or destroy this object without
    // disturbing the loop over them.
    const input_events held = std::exchange(held_, {});
    if (!held.empty()) {
        deliver(held);
    }
}

void held_input::give_to(QWidget* target)
{
    // Without a target the input is dropped, not kept for a later call; key_target needs a
    // non-null widget.
    if (target == nullptr) {
        clear();
        return;
    }
    // A replayed key may destroy the receiver, so the guarded pointer is tested before each event.
    const QPointer<QWidget> receiver(key_target(target));
    give([&receiver](const input_events& held) {
        for (const auto& input : held) {
            if (!receiver) {
                return;
            }
            // sendEvent takes no ownership; the events are freed with the local list in give.
            QCoreApplication::sendEvent(receiver, input.get());
        }
    });
}

// Returns `widget` itself when it has no focus proxy. `widget` must not be null.
QWidget* key_target(QWidget* widget)
{
    QWidget* target = widget;
    while (target->focusProxy() != nullptr) {
        target = target->focusProxy();
    }
    return target;
}

} // namespace penwise::ui
