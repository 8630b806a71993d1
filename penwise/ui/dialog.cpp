/*
 * Wraps a theme-made back end, which holds the Qt window, in a dialog that is not a QObject. The
 * constructor routes the back end's four signals to virtual hooks and to `finished`; calls in the
 * other direction are forwarded while the back end exists. A dialog can go through `delete_later`
 * or because its Qt parent destroyed the window, and both wait while one of its handlers is on the
 * stack. The asynchronous variant holds OK back until `end_apply` reports the outcome, while the
 * about and progress dialogs mainly fill in a body.
 */
#include "penwise/ui/dialog.hpp"

#include "penwise/core/version.hpp"
#include "penwise/ui/about_dialog.hpp"
#include "penwise/ui/circular_spinner_widget.hpp"
#include "penwise/ui/progress_dialog.hpp"
#include "penwise/ui/text_segments.hpp"
#include "penwise/ui/ui_theme.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace penwise::ui {

namespace {

dialog_impl::buttons to_impl_buttons(dialog::buttons buttons)
{
    // Switching on the integer also covers values that are no enumerator: 4 and 7 both end in
    // `cancel`.
    switch (static_cast<int>(buttons)) {
    case 0:
        return dialog_impl::buttons::none;
    case 1:
        return dialog_impl::buttons::ok;
    case 2:
        return dialog_impl::buttons::ok_cancel;
    case 3:
        return dialog_impl::buttons::ok_cancel_apply;
    default:
        return dialog_impl::buttons::cancel;
    }
}

} // namespace

dialog_impl::~dialog_impl() = default;

// Counts the dialog's own handlers on the stack; the outermost one carries out
// a self-deletion that the destruction of the window asked for meanwhile, and
// posts again a deletion that came due meanwhile.
class dialog::dispatch_guard {
public:
    // Holds its own reference to the flag, which therefore outlives a dialog deleted by the
    // handler.
    explicit dispatch_guard(dialog& owner) : owner_(owner), alive_(owner.alive_) { ++owner_.dispatch_depth_; }
    ~dispatch_guard()
    {
        // The flag has to be tested first: the depth is a member of the dialog and may be gone. An
        // inner guard that takes the depth from 2 to 1 leaves the cleanup to the outer one.
        if (!*alive_ || --owner_.dispatch_depth_ != 0) {
            return;
        }
        // Being orphaned takes precedence, since deleting now also settles a deletion that is due.
        if (owner_.orphaned_) {
            delete &owner_;
        } else if (owner_.delete_due_) {
            // Both flags are cleared before posting, because `delete_later` returns at once while
            // a deletion counts as scheduled.
            owner_.delete_due_ = false;
            owner_.delete_scheduled_ = false;
            owner_.delete_later();
        }
    }

    dispatch_guard(const dispatch_guard&) = delete;
    dispatch_guard& operator=(const dispatch_guard&) = delete;

private:
    dialog& owner_;
    std::shared_ptr<bool> alive_;
};

dialog::dialog(buttons buttons, QWidget* parent, bool framed)
    : impl_(ui_theme::theme_->make_dialog(dialog_impl::type::normal, to_impl_buttons(buttons), parent, framed)),
      alive_(std::make_shared<bool>(true))
{
    // If the back end emits `accepted` from within `accept`, the handler below runs nested at
    // depth 2, and the dialog still exists when control returns here.
    accept_clicked_connection_ = impl_->accept_clicked.connect([this] {
        dispatch_guard guard(*this);
        if (on_accept_clicked()) {
            accept();
        }
    });
    accepted_connection_ = impl_->accepted.connect([this] {
        dispatch_guard guard(*this);
        finished(1);
    });
    rejected_connection_ = impl_->rejected.connect([this] {
        dispatch_guard guard(*this);
        on_rejected();
        finished(0);
    });
    apply_clicked_connection_ = impl_->apply_clicked.connect([this] {
        dispatch_guard guard(*this);
        on_apply_clicked();
    });
    // This connection has no receiver object that would end it, so it must be cut by hand before
    // the dialog goes.
    window_destroyed_connection_ =
        QObject::connect(impl_->widget(), &QObject::destroyed, [this] { on_window_destroyed(); });
}

dialog::~dialog()
{
    *alive_ = false;
    // Cut before the back end is reset: a window destroyed by that reset would otherwise call
    // `on_window_destroyed` and delete the dialog a second time.
    QObject::disconnect(window_destroyed_connection_);
    accept_clicked_connection_.disconnect();
    accepted_connection_.disconnect();
    rejected_connection_.disconnect();
    apply_clicked_connection_.disconnect();
    impl_.reset();
}

void dialog::on_window_destroyed()
{
    // The window is being destroyed by its parent: it is not ours to delete.
    QObject::disconnect(window_destroyed_connection_);
    accept_clicked_connection_.disconnect();
    accepted_connection_.disconnect();
    rejected_connection_.disconnect();
    apply_clicked_connection_.disconnect();
    // Gives up the pointer without deleting the back end. From here on `widget` returns null and
    // the forwarding methods do nothing.
    static_cast<void>(impl_.release());
    orphaned_ = true;
    // With a handler running, deletion is left to the outermost guard, as the handler still uses
    // the members.
    if (dispatch_depth_ == 0) {
        delete this;
    }
}

QWidget* dialog::widget()
{
    return impl_ ? impl_->widget() : nullptr;
}

void dialog::set_title(const QString& title)
{
    if (impl_) {
        impl_->set_title(title);
    }
}

void dialog::show()
{
    if (impl_) {
        impl_->show();
    }
}

void dialog::set_body_widget(QWidget* body)
{
    if (impl_) {
        impl_->set_widget(body);
    }
}

void dialog::accept()
{
    if (impl_) {
        impl_->accept();
    }
}

void dialog::set_enabled(bool enabled)
{
    if (impl_) {
        impl_->set_enabled(enabled);
    }
}

void dialog::set_apply_enabled(bool enabled)
{
    if (impl_) {
        impl_->set_apply_enabled(enabled);
    }
}

void dialog::set_close_enabled(bool enabled)
{
    if (impl_) {
        impl_->set_close_enabled(enabled);
    }
}

void dialog::delete_later()
{
    if (delete_scheduled_) {
        return;
    }
    delete_scheduled_ = true;
    // The timer holds a copy of the flag and reads it before touching `this`, so it may fire after
    // the dialog was deleted some other way.
    QTimer::singleShot(0, [this, alive = alive_] {
        if (!*alive) {
            return;
        }
        if (dispatch_depth_ > 0) {
            delete_due_ = true;
            return;
        }
        delete this;
    });
}

void dialog::show_self_disposing()
{
    // Connected before showing, so that a dialog that finishes during `show` is disposed of too.
    finished.connect([this](int) { delete_later(); });
    show();
}

bool dialog::on_accept_clicked()
{
    return true;
}

void dialog::on_apply_clicked() {}

void dialog::on_rejected() {}

async_dialog::async_dialog(buttons buttons, QWidget* parent) : dialog(buttons, parent, true) {}

// Returning false keeps the base class from accepting now; `end_apply` does so later if the work
// succeeds.
bool async_dialog::on_accept_clicked()
{
    // Set before `apply`, which may complete within the call and have `end_apply` read it.
    close_after_apply = true;
    set_enabled(false);
    apply();
    return false;
}

void async_dialog::on_apply_clicked()
{
    close_after_apply = false;
    set_enabled(false);
    apply();
}

void async_dialog::end_apply(bool succeeded, const std::wstring& error)
{
    // Enabled on success and failure alike, so a dialog that stays open can be used again. After a
    // failure neither OK nor Apply closes it.
    set_enabled(true);
    if (!succeeded) {
        ui_theme::theme_->show_critical(nullptr, QCoreApplication::translate("penwise::ui::async_dialog", "Error"),
                                        QString::fromStdWString(error));
        return;
    }
    if (close_after_apply) {
        accept();
    }
}

about_dialog::about_dialog(QWidget* parent) : dialog(buttons::ok, parent, true)
{
    set_title(QCoreApplication::translate("penwise::ui::about_dialog", "About ") +
              QString::fromStdWString(product_name()));
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QString::fromStdWString(full_product_name()) + QLatin1Char('\n'));
    label->setAlignment(Qt::AlignCenter);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                   Qt::LinksAccessibleByKeyboard);
    // The layout belongs to `body`, so adding the label makes `body` its parent and owner.
    layout->addWidget(label);
    set_body_widget(body);
}

progress_dialog::progress_dialog(QWidget* parent) : dialog(buttons::none, parent, true)
{
    auto* body = new QWidget;
    auto* layout = new QHBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new circular_spinner_widget(body));
    caption_label_ = new QLabel(body);
    caption_label_->setAlignment(Qt::AlignCenter);
    layout->addWidget(caption_label_);
    set_body_widget(body);
}

void progress_dialog::set_caption(const QString& text)
{
    // The label goes with the window, so its pointer must not be used once `widget` returns null.
    if (widget()) {
        // The caption may quote a name: on one line of a bounded width.
        caption_label_->setText(quoted_name(text, caption_label_->fontMetrics(), name_line_characters));
    }
}

} // namespace penwise::ui
