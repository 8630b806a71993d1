#pragma once

// Input delivered as a user's arrives: posted to the event loop and handled
// from inside it, never from a test's own stack outside any loop, where a
// nested loop would run deletions that a real click never sees.
#include <QDialog>
#include <QFileDialog>
#include <QKeySequence>
#include <QMessageBox>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QObject;
class QWidget;

namespace penwise::test {

/// Posts `act` with `context` and runs the event loop until it has run, within
/// `timeout_ms`. False when `context` went away first or the bound passed.
bool run_from_loop(QObject* context, const std::function<void()>& act, int timeout_ms = 10000);

/// Clicks `button` from inside the event loop. What the click posts runs later.
/// No mouse press: the keyboard focus does not move as it does for a user's
/// click (see `mouse_on`).
bool click(QAbstractButton* button, int timeout_ms = 10000);

/// What the mouse does in `mouse_on`.
enum class mouse_act { click, double_click, press, release, move };

/// A mouse act from inside the event loop, as the window system delivers it,
/// at `at` in `widget` (its centre by default): the window finds the widget
/// under the pointer, and a press moves the keyboard focus as the toolkit does
/// for a user's. False when `widget` is null or went away first.
bool mouse_on(QWidget* widget, mouse_act act, Qt::MouseButton button = Qt::LeftButton,
              std::optional<QPoint> at = std::nullopt, int timeout_ms = 10000);

/// Clicks the standard button `which` of `box` from inside the event loop, then
/// runs the loop until the box is gone (its callback has run by then).
bool answer(QMessageBox* box, QMessageBox::StandardButton which, int timeout_ms = 10000);

/// Ends the self-deleting `dialog` with `result` from inside the event loop, as
/// its OK or Cancel would, then runs the loop until it is gone.
bool end_dialog(QDialog* dialog, QDialog::DialogCode result, int timeout_ms = 10000);

/// Presses and releases `key` on `target` from inside the event loop.
bool key_click(QWidget* target, QKeyCombination key, int timeout_ms = 10000);

/// Presses the first key binding of `key` on `target` from inside the event loop.
bool key_click(QWidget* target, QKeySequence::StandardKey key, int timeout_ms = 10000);

/// Activates `window` as a window manager does a newly shown one (none runs
/// under offscreen or a bare X server), and runs the loop until it is the
/// active window.
bool activate(QWidget* window, int timeout_ms = 10000);

/// Types `text` as a user does, from inside the event loop: each character's
/// key press and release go to the application's focus widget of that moment;
/// a line feed is Return. False when no widget had the focus.
bool type_to_focus(const QString& text, int timeout_ms = 10000);

/// Presses Escape in `box` from inside the event loop, then runs the loop until
/// the box is gone.
bool dismiss(QMessageBox* box, int timeout_ms = 10000);

/// While it lives, answers each file dialog that shows with a press on its
/// Cancel button, from inside the dialog's own loop as the user's click
/// arrives, and keeps it. `first`, where given, gets each dialog before that.
class file_dialog_canceller : public QObject {
public:
    explicit file_dialog_canceller(std::function<void(QFileDialog*)> first = {});
    ~file_dialog_canceller() override;
    file_dialog_canceller(const file_dialog_canceller&) = delete;
    file_dialog_canceller& operator=(const file_dialog_canceller&) = delete;

    /// The dialogs shown, in order; null once one is gone.
    std::vector<QPointer<QFileDialog>> shown;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(QFileDialog*)> first_;
};

} // namespace penwise::test
