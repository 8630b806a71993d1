#pragma once

#include "penwise/ui/dialog_impl.hpp"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <QMetaObject>

#include <memory>
#include <string>

class QString;
class QWidget;

namespace penwise::ui {

/// Toolkit-neutral modal dialog (not a QObject). Owns its back end and with it
/// the Qt window; reports its end once through `finished`.
///
/// The window is a Qt child of the parent given at construction. When that
/// parent is destroyed first, the window goes with it and no `finished` is
/// reported: the dialog then deletes itself, exactly once (at once, or after
/// its own handler on the stack has returned), and never touches the window
/// again. Such a dialog must therefore be owned by no one else, which holds for
/// every dialog that ends through `delete_later`. Destructors of subclasses
/// must not use the widgets of the window.
class dialog {
public:
    /// Values 0 to 3 as in `dialog_impl::buttons`; every other value is `cancel`.
    enum class buttons { none = 0, ok = 1, ok_cancel = 2, ok_cancel_apply = 3, cancel = 4 };

    /// 1 when the dialog was accepted, 0 when it was rejected; the last thing
    /// the dialog does, so a handler may dispose of it with `delete_later`.
    boost::signals2::signal<void(int)> finished;

    dialog(buttons buttons, QWidget* parent, bool framed);
    virtual ~dialog();

    dialog(const dialog&) = delete;
    dialog& operator=(const dialog&) = delete;

    /// The Qt window, usable as a parent.
    QWidget* widget();
    void set_title(const QString& title);
    /// Shows the window modally; returns at once. Subclasses that prepare the
    /// window as it opens (the focus, say) override it and call this first.
    virtual void show();
    void set_body_widget(QWidget* body);
    void accept();
    void set_enabled(bool enabled);
    void set_apply_enabled(bool enabled);
    void set_close_enabled(bool enabled);

    /// Deletes this dialog from a zero-delay single-shot timer, after control
    /// has returned to the event loop. Repeated calls delete it once. A timer
    /// that fires in a loop nested inside one of the dialog's own handlers does
    /// not delete it: the deletion is posted again once they have returned.
    void delete_later();
    /// Shows the window through the most derived `show` and deletes this dialog
    /// once it has finished, whatever the result, through `delete_later`: `finished` is emitted from inside the
    /// toolkit's own closing, which reads the dialog afterwards. The dialog then
    /// belongs to no one but itself.
    void show_self_disposing();

protected:
    /// OK was clicked; true lets the dialog accept at once. Default: true.
    virtual bool on_accept_clicked();
    /// Apply was clicked. Default: nothing.
    virtual void on_apply_clicked();
    /// The dialog was rejected, just before `finished`(0). Default: nothing.
    virtual void on_rejected();

private:
    class dispatch_guard;

    void on_window_destroyed();

    std::unique_ptr<dialog_impl> impl_;
    boost::signals2::scoped_connection accept_clicked_connection_;
    boost::signals2::scoped_connection accepted_connection_;
    boost::signals2::scoped_connection rejected_connection_;
    boost::signals2::scoped_connection apply_clicked_connection_;
    QMetaObject::Connection window_destroyed_connection_;
    // Shared with the deferred deletion, which does nothing once it is false.
    std::shared_ptr<bool> alive_;
    bool delete_scheduled_ = false;
    // Handlers of this dialog on the stack; an orphaned dialog, and a deletion
    // that came due meanwhile, wait for them.
    int dispatch_depth_ = 0;
    bool orphaned_ = false;
    bool delete_due_ = false;
};

/// A dialog whose OK and Apply start asynchronous work (`apply`); OK closes the
/// dialog only after the work has succeeded.
class async_dialog : public dialog {
public:
    async_dialog(buttons buttons, QWidget* parent);

protected:
    bool on_accept_clicked() override;
    void on_apply_clicked() override;
    /// Starts the work of OK or Apply, with the dialog disabled. Its completion
    /// enables the dialog, shows a failure with the theme's `show_critical`
    /// (no parent, title tr("Error")), and on success accepts when
    /// `close_after_apply` is set.
    virtual void apply() = 0;
    /// The completion described at `apply`; `error` is shown when it did not succeed.
    /// Accepting is its last act: the opener may destroy the dialog then.
    void end_apply(bool succeeded, const std::wstring& error);

    /// true when OK started the running `apply`, false when Apply started it.
    bool close_after_apply = false;
};

} // namespace penwise::ui
