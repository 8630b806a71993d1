/*
 * Delivers clicks, keys and dialog results by posting a call to the event loop and running the
 * loop until that call has been made. run_from_loop is the base of the other functions, and
 * gone_after adds a wait for the dialog's deletion. The file dialog canceller instead starts from
 * an application-wide event filter and posts its own call when a dialog shows.
 */
#include "user_input.hpp"

#include "wait.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QPointer>
#include <QTest>
#include <QWindow>

#include <memory>
#include <utility>

namespace penwise::test {

// After a timeout the call stays posted and may still run later, so `act` must not refer to the
// caller's locals. Qt drops it if `context` is destroyed first.
bool run_from_loop(QObject* context, const std::function<void()>& act, int timeout_ms)
{
    if (context == nullptr) {
        return false;
    }
    // Shared with the posted call, which may outlive this frame when the bound passes.
    auto ran = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        context,
        [ran, act] {
            *ran = true;
            // The flag is set by now, so the result is true even where the act deletes `context`.
            act();
        },
        Qt::QueuedConnection);
    const QPointer<QObject> alive(context);
    // The wait also ends when the context is gone; the second look at the flag tells the two cases
    // apart.
    return wait_until([&] { return *ran || alive.isNull(); }, timeout_ms) && *ran;
}

bool click(QAbstractButton* button, int timeout_ms)
{
    return run_from_loop(button, [button] { button->click(); }, timeout_ms);
}

bool mouse_on(QWidget* widget, mouse_act act, Qt::MouseButton button, std::optional<QPoint> at, int timeout_ms)
{
    if (widget == nullptr) {
        return false;
    }
    QWindow* window = widget->window()->windowHandle();
    // The window wants its own coordinates: the centre of a 100 by 30 widget at (10, 20) becomes
    // (59, 34). The point is fixed here, so a later layout change does not move it.
    const QPoint point = widget->mapTo(widget->window(), at.value_or(widget->rect().center()));
    return run_from_loop(
        widget,
        [window, point, act, button] {
            switch (act) {
            case mouse_act::click:
                QTest::mouseClick(window, button, Qt::NoModifier, point);
                break;
            case mouse_act::double_click:
                QTest::mouseDClick(window, button, Qt::NoModifier, point);
                break;
            case mouse_act::press:
                QTest::mousePress(window, button, Qt::NoModifier, point);
                break;
            case mouse_act::release:
                QTest::mouseRelease(window, button, Qt::NoModifier, point);
                break;
            case mouse_act::move:
                QTest::mouseMove(window, point);
                break;
            }
        },
        timeout_ms);
}

namespace {

// The box must delete itself when it ends; one that is merely hidden runs into the timeout. The
// act and the wait have separate bounds, so a call can take about twice `timeout_ms`.
bool gone_after(QDialog* box, const std::function<bool()>& act, int timeout_ms)
{
    const QPointer<QDialog> alive(box);
    // The null test comes first because the acts use the box.
    if (box == nullptr || !act()) {
        return false;
    }
    return wait_until([&] { return alive.isNull(); }, timeout_ms);
}

} // namespace

bool answer(QMessageBox* box, QMessageBox::StandardButton which, int timeout_ms)
{
    // A box without that button fails at once, with no wait.
    return gone_after(box, [&] { return box->button(which) != nullptr && click(box->button(which), timeout_ms); },
                      timeout_ms);
}

bool end_dialog(QDialog* dialog, QDialog::DialogCode result, int timeout_ms)
{
    return gone_after(
        dialog, [&] { return run_from_loop(dialog, [dialog, result] { dialog->done(result); }, timeout_ms); },
        timeout_ms);
}

bool key_click(QWidget* target, QKeyCombination key, int timeout_ms)
{
    const QPointer<QWidget> alive(target);
    return run_from_loop(
        target,
        [alive, key] {
            // Goes straight to the target, whichever widget has the focus, and carries no text;
            // type_to_focus is the one for characters.
            QKeyEvent press(QEvent::KeyPress, key.key(), key.keyboardModifiers());
            QApplication::sendEvent(alive, &press);
            // The press may have deleted the target, as Escape can in a dialog; then no release is
            // sent.
            if (alive) {
                QKeyEvent release(QEvent::KeyRelease, key.key(), key.keyboardModifiers());
                QApplication::sendEvent(alive, &release);
            }
        },
        timeout_ms);
}

bool key_click(QWidget* target, QKeySequence::StandardKey key, int timeout_ms)
{
    const QKeySequence sequence = QKeySequence::keyBindings(key).value(0);
    // False when the platform has no binding for the key. Only the first chord of a sequence is
    // sent.
    return !sequence.isEmpty() && key_click(target, sequence[0], timeout_ms);
}

bool activate(QWidget* window, int timeout_ms)
{
    const QPointer<QWidget> alive(window);
    // A window that goes away ends the wait early, and the last test turns that into false.
    return run_from_loop(window, [window] { window->activateWindow(); }, timeout_ms) &&
           wait_until([&] { return alive.isNull() || QApplication::activeWindow() == alive; }, timeout_ms) && alive;
}

bool type_to_focus(const QString& text, int timeout_ms)
{
    auto focused = std::make_shared<bool>(true);
    const bool ran = run_from_loop(
        qApp,
        [text, focused] {
            for (const QChar c : text) {
                // Looked up per character, so if a press moves the focus, the rest of the text
                // follows it.
                QWidget* target = QApplication::focusWidget();
                if (target == nullptr) {
                    *focused = false;
                    return;
                }
                const bool line_feed = c == QLatin1Char('\n');
                const char16_t upper = c.toUpper().unicode();
                // Qt's key codes for ASCII letters are the capitals' codes: "a" gives 0x41, Key_A.
                // For "é" the key is unknown and the text alone carries the character.
                Qt::Key key = upper < 0x80 ? static_cast<Qt::Key>(upper) : Qt::Key_unknown;
                if (line_feed) {
                    key = Qt::Key_Return;
                }
                const QString typed = line_feed ? QStringLiteral("\r") : QString(c);
                const QPointer<QWidget> alive(target);
                QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, typed);
                QApplication::sendEvent(target, &press);
                if (alive) {
                    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, typed);
                    QApplication::sendEvent(alive, &release);
                }
            }
        },
        timeout_ms);
    return ran && *focused;
}

bool dismiss(QMessageBox* box, int timeout_ms)
{
    // A box with no escape button ignores the key, and the wait times out.
    return gone_after(box, [&] { return key_click(box, QKeyCombination(Qt::Key_Escape), timeout_ms); }, timeout_ms);
}

file_dialog_canceller::file_dialog_canceller(std::function<void(QFileDialog*)> first) : first_(std::move(first))
{
    qApp->installEventFilter(this);
}

file_dialog_canceller::~file_dialog_canceller() { qApp->removeEventFilter(this); }

bool file_dialog_canceller::eventFilter(QObject* watched, QEvent* event)
{
    auto* dialog = event->type() == QEvent::Show ? qobject_cast<QFileDialog*>(watched) : nullptr;
    if (dialog != nullptr) {
        shown.emplace_back(dialog);
        // Queued, since the dialog is still being shown at this point. The copy of `first` keeps
        // the call independent of the canceller's life.
        QMetaObject::invokeMethod(
            dialog,
            [first = first_, dialog] {
                const QPointer<QFileDialog> alive(dialog);
                if (first) {
                    first(dialog);
                }
                // `first` may have closed or deleted the dialog, so it is looked at again only
                // through the pointer.
                auto* box = alive ? dialog->findChild<QDialogButtonBox*>() : nullptr;
                QPushButton* cancel = box != nullptr ? box->button(QDialogButtonBox::Cancel) : nullptr;
                if (cancel != nullptr) {
                    mouse_on(cancel, mouse_act::click);
                }
                // Covers a dialog that has no Cancel button or did not react to the click.
                if (alive && dialog->isVisible()) {
                    dialog->reject();
                }
            },
            Qt::QueuedConnection);
    }
    // The filter only watches: the event goes on to the dialog.
    return false;
}

} // namespace penwise::test
