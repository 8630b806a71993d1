#include "penwise/ui/docs/open_file_dialog.hpp"

#include "penwise/ui/closed_file_dialog.hpp"

#include <QAbstractItemView>
#include <QCompleter>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QUrl>
#include <QWindow>

#include <memory>

namespace penwise::ui {

open_file_dialog::open_file_dialog(QWidget* window, const QString& caption) : QFileDialog(window, caption)
{
    // As the static QFileDialog::getOpenFileName: one existing local file.
    setFileMode(QFileDialog::ExistingFile);
    setSupportedSchemes({QStringLiteral("file")});
    end_folder_work_when_finished(*this);
}

open_file_dialog::~open_file_dialog() = default;

void open_file_dialog::choose(QWidget* window, const QString& caption, const std::function<void(const QString&)>& open)
{
    if (window != nullptr) {
        // One kept since the last choice, the keyboard never back at the
        // window (no window manager gave it back, nor a click). By its C++
        // type: the class has no meta-object of its own.
        const QObjectList children = window->children();
        for (QObject* child : children) {
            delete dynamic_cast<open_file_dialog*>(child);
        }
    }
    const QPointer<open_file_dialog> dialog = new open_file_dialog(window, caption);
    const bool chosen = dialog->exec() == QDialog::Accepted && dialog;
    QString path;
    if (chosen) {
        // What the static function answers.
        const QUrl url = dialog->selectedUrls().value(0);
        path = url.isLocalFile() || url.isEmpty() ? url.toLocalFile() : url.toString();
    }
    if (!path.isEmpty()) {
        open(path);
    }
    if (!dialog) {
        return;
    }
    dialog->hand_over();
    if (window == nullptr) {
        dialog->deleteLater(); // no window to take its keys
        return;
    }
    dialog->leave_once_keyboard_is_back();
}

void open_file_dialog::done(int result)
{
    QFileDialog::done(result);
    // Closed for good, as if it were gone: nothing in it takes the focus, and
    // its completer's list no longer shows (it would once the folder's listing
    // came in, and take every key, as a popup does).
    setEnabled(false);
    for (QLineEdit* edit : findChildren<QLineEdit*>()) {
        if (QCompleter* completer = edit->completer(); completer != nullptr && completer->popup() != nullptr) {
            completer->popup()->hide();
        }
    }
    watch_after_close();
}

void open_file_dialog::watch_after_close()
{
    if (phase_ != phase::open) {
        return;
    }
    phase_ = phase::closed;
    // Keys reach a window before its focus widget: the dialog's own and the
    // list of its file name's completer, which takes the keyboard while it shows.
    QList<QWindow*> windows{windowHandle()};
    for (QLineEdit* edit : findChildren<QLineEdit*>()) {
        if (QCompleter* completer = edit->completer(); completer != nullptr && completer->popup() != nullptr) {
            windows.append(completer->popup()->windowHandle());
        }
    }
    for (QWindow* window : windows) {
        if (window != nullptr) {
            window->installEventFilter(this);
            watched_.append(window);
        }
    }
}

bool open_file_dialog::eventFilter(QObject* watched, QEvent* event)
{
    const bool key = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
    if (key && phase_ != phase::open && !isVisible() && watched_.contains(qobject_cast<QWindow*>(watched))) {
        if (phase_ == phase::closed) {
            held_.hold(*event);
        } else {
            const std::unique_ptr<QEvent> copy(event->clone());
            pass_on(copy.get());
        }
        return true;
    }
    return QFileDialog::eventFilter(watched, event);
}

void open_file_dialog::hand_over()
{
    watch_after_close();
    phase_ = phase::handed_over;
    const QPointer<open_file_dialog> self(this);
    held_.give([this, &self](const input_events& held) {
        for (const auto& event : held) {
            if (!self) {
                return;
            }
            pass_on(event.get());
        }
    });
}

void open_file_dialog::leave_once_keyboard_is_back()
{
    // Until then the window system may still send keys to its windows: to its
    // completer's list, whose grab of the keyboard ends after the dialog is
    // off the screen, before it gives the keyboard to another window. Those
    // come in first.
    const auto elsewhere = [this](QWindow* focus) { return focus != nullptr && !watched_.contains(focus); };
    if (elsewhere(QGuiApplication::focusWindow())) {
        deleteLater();
        return;
    }
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this, elsewhere](QWindow* focus) {
        if (elsewhere(focus)) {
            deleteLater();
        }
    });
}

void open_file_dialog::pass_on(QEvent* event)
{
    QWidget* window = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    QWidget* target = window != nullptr ? window->focusWidget() : nullptr;
    if (target != nullptr) {
        QCoreApplication::sendEvent(target, event);
    }
}

} // namespace penwise::ui
