#pragma once

#include "penwise/ui/held_input.hpp"

#include <QFileDialog>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>

class QEvent;
class QWindow;

namespace penwise::ui {

/// The modal dialog that picks an existing file to open, set up as
/// `QFileDialog::getOpenFileName` sets up its own.
///
/// Keys typed right after its Return (or Escape) may still be sent to its
/// window (and to its completer's list) by the window system: they come in
/// before the dialog is off the screen and the keyboard is back at the
/// window. Those go to the window's focus widget: the presses that came
/// before the chosen file was opened once it is open (its loading page holds
/// them), in order, and later keys as they come. Closed, its folder model
/// does no more work (`end_folder_work_when_finished`); once the keyboard is
/// at another window, it is deleted, its folder's listing with it.
class open_file_dialog : public QFileDialog {
public:
    /// Shows a new dialog over `window` and waits for the choice; with a file
    /// chosen, calls `open` with its path. Then what was typed into the closed
    /// dialog goes to `window`'s focus widget; the dialog goes once the
    /// keyboard is back, or with the next one.
    static void choose(QWidget* window, const QString& caption, const std::function<void(const QString&)>& open);

    ~open_file_dialog() override;
    open_file_dialog(const open_file_dialog&) = delete;
    open_file_dialog& operator=(const open_file_dialog&) = delete;

    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    open_file_dialog(QWidget* window, const QString& caption);

    /// Watches the windows that keys typed after the close may still reach.
    void watch_after_close();
    /// Gives the keys held so far to the window's focus widget; later ones go there as they come.
    void hand_over();
    /// Deletes the dialog once the keyboard is at another window than its
    /// own: no key comes to it any more.
    void leave_once_keyboard_is_back();
    void pass_on(QEvent* event);

    enum class phase { open, closed, handed_over };
    phase phase_ = phase::open;
    /// Key presses that reached the closed dialog before the open.
    held_input held_;
    QList<QPointer<QWindow>> watched_;
};

} // namespace penwise::ui
