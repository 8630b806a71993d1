#pragma once

#include "penwise/core/event_queue.hpp"

#include <Qt>

namespace penwise::ui {

class ui_application;

/// Event-queue back end on the Qt event loop: immediate actions travel as posted
/// events to the application object, delayed ones through single-shot timers
/// bound to it, so both are dropped with the application object.
class qt_event_queue_impl : public async::event_queue_impl {
public:
    explicit qt_event_queue_impl(ui_application& app);

    void post_action(const std::function<void()>& action) override;
    void post_action_delayed(std::chrono::milliseconds delay, const std::function<void()>& action) override;

    /// Precise under two seconds, coarse from two seconds up.
    static Qt::TimerType timer_type_for(std::chrono::milliseconds delay);

private:
    ui_application& app;
};

} // namespace penwise::ui
