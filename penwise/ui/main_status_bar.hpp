#pragma once

#include "penwise/core/async_operation.hpp"

#include <boost/signals2/connection.hpp>

#include <QStatusBar>

#include <string>

namespace penwise {
class document_manager;
}

namespace penwise::async {
class event_queue;
}

namespace penwise::ui {

/// The main window's status bar: "Ready." while nothing is reported, a started
/// save until something replaces it, a finished save for five seconds. No
/// meta-object of its own, so style sheets and translations see a QStatusBar.
/// The five seconds are counted by the event queue, not by QStatusBar's timer.
class main_status_bar : public QStatusBar {
public:
    /// `clock` times the finished texts and must outlive the bar.
    main_status_bar(document_manager& manager, async::event_queue& clock, QWidget* parent);
    ~main_status_bar() override;

    void on_operation_started(const std::wstring& text);
    void on_operation_finished(const std::wstring& text);

    static constexpr int finished_timeout_ms = 5000;

private:
    /// `text` as the bar shows it: one line, a long name in it elided in the middle.
    [[nodiscard]] QString shown_text(const std::wstring& text) const;

    async::event_queue& clock_;
    /// The pending end of the finished text on show; empty when none is timed.
    async::operation_handle expiry_;
    QString timed_message_;
    boost::signals2::scoped_connection started_connection_;
    boost::signals2::scoped_connection finished_connection_;
};

} // namespace penwise::ui
