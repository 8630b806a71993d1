#pragma once

#include <QApplication>

#include <functional>

namespace penwise::ui {

/// The process's QApplication: carrier of every function posted to the event queue.
class ui_application : public QApplication {
    Q_OBJECT

public:
    ui_application(int& argc, char** argv);
    ~ui_application() override;

    /// Runs a copy of `function` on a later turn of the event loop, in posting
    /// order with other posted events. Events still pending when the application
    /// object is destroyed are discarded unrun.
    void post(const std::function<void()>& function);

    bool event(QEvent* event) override;

    /// Calls `function`; an exception it throws is logged and does not reach the event loop.
    static void run_guarded(const std::function<void()>& function);
};

} // namespace penwise::ui
