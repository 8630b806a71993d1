/*
 * Runs event-queue actions on the Qt event loop, handing immediate ones to the application object
 * and delayed ones to single-shot timers.
 */
#include "penwise/ui/qt_event_queue_impl.hpp"

#include "penwise/ui/ui_application.hpp"

#include <QTimer>

#include <limits>

namespace penwise::ui {

qt_event_queue_impl::qt_event_queue_impl(ui_application& application) : app(application) {}

void qt_event_queue_impl::post_action(const std::function<void()>& action) { app.post(action); }

Qt::TimerType qt_event_queue_impl::timer_type_for(std::chrono::milliseconds delay)
{
    return delay < std::chrono::milliseconds(2000) ? Qt::PreciseTimer : Qt::CoarseTimer;
}

void qt_event_queue_impl::post_action_delayed(std::chrono::milliseconds delay, const std::function<void()>& action)
{
    // The timer takes an int: a delay of -5 ms becomes 0, and one beyond the int range is held at
    // its maximum.
    const auto count = std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, std::numeric_limits<int>::max());
    QTimer::singleShot(static_cast<int>(count), timer_type_for(delay), &app,
                       [action] { ui_application::run_guarded(action); });
}

} // namespace penwise::ui
