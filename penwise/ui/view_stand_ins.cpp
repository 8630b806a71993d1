/*
 * Defers work to the event loop, so the caller returns before it runs.
 */
#include "penwise/ui/view_stand_ins.hpp"

#include <QCoreApplication>
#include <QTimer>

namespace penwise::ui {

void run_on_next_turn(std::function<void()> function)
{
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(function));
}

} // namespace penwise::ui
