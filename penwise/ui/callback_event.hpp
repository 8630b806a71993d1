#pragma once

#include <QEvent>

#include <functional>

namespace penwise::ui {

/// Carries a function posted to the application object; run when delivered.
class callback_event : public QEvent {
public:
    static constexpr QEvent::Type event_type = QEvent::User;

    explicit callback_event(std::function<void()> fn) : QEvent(event_type), function(std::move(fn)) {}

    std::function<void()> function;
};

} // namespace penwise::ui
