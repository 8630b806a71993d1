#include "penwise/ui/ui_application.hpp"

#include "penwise/core/log.hpp"
#include "penwise/ui/callback_event.hpp"

#include <exception>

namespace penwise::ui {

ui_application::ui_application(int& argc, char** argv) : QApplication(argc, argv) {}

ui_application::~ui_application() = default;

void ui_application::post(const std::function<void()>& function)
{
    QCoreApplication::postEvent(this, new callback_event(function), Qt::NormalEventPriority);
}

bool ui_application::event(QEvent* event)
{
    if (event->type() == callback_event::event_type) {
        if (auto* callback = dynamic_cast<callback_event*>(event)) {
            run_guarded(callback->function);
            return true;
        }
    }
    return QApplication::event(event);
}

void ui_application::run_guarded(const std::function<void()>& function)
{
    if (!function) {
        return;
    }
    try {
        function();
    } catch (const std::exception& e) {
        PENWISE_LOG_ERROR(log::get_logger("ui"), "posted action failed: {}", e.what());
    } catch (...) {
        PENWISE_LOG_ERROR(log::get_logger("ui"), "posted action failed with an unknown exception");
    }
}

} // namespace penwise::ui
