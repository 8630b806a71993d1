#pragma once

#include <boost/signals2/signal.hpp>

class QString;
class QWidget;

namespace penwise::ui {

/// Toolkit side of a dialog: a window with a title, a body above a button box,
/// and four signals that tell the owning `dialog` what happened.
class dialog_impl {
public:
    enum class type { normal = 0, notice = 1 };
    enum class buttons { none = 0, ok = 1, ok_cancel = 2, ok_cancel_apply = 3, cancel = 4 };

    /// OK of a `normal` dialog was clicked.
    boost::signals2::signal<void()> accept_clicked;
    /// The dialog closed with the result Accepted.
    boost::signals2::signal<void()> accepted;
    /// The dialog closed with the result Rejected (Cancel, Escape, window close).
    boost::signals2::signal<void()> rejected;
    /// A button with the Apply role was clicked.
    boost::signals2::signal<void()> apply_clicked;

    virtual ~dialog_impl();

    virtual QWidget* widget() = 0;
    virtual void set_title(const QString& title) = 0;
    virtual void show() = 0;
    /// Puts `body` above the buttons, replacing a body set before (not deleted).
    virtual void set_widget(QWidget* body) = 0;
    virtual void accept() = 0;
    virtual void reject() = 0;
    virtual void set_enabled(bool enabled) = 0;
    virtual void set_apply_enabled(bool enabled) = 0;
    /// false: no close button in the title bar, and close requests and Escape are ignored.
    virtual void set_close_enabled(bool enabled) = 0;
    virtual void set_center_buttons(bool center) = 0;
};

} // namespace penwise::ui
