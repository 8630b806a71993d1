/*
 * Builds a modal QDialog with a body above optional standard buttons and passes what the user does
 * on to dialog_impl. QDialog's accepted and rejected signals report the outcome, while Apply, and
 * OK in a dialog that is not a notice, only send apply_clicked and accept_clicked. A dialog made
 * without buttons keeps a null button_box_, which the button setters check. The close_enabled_
 * flag holds back close requests and Escape, but not the Cancel button or a direct accept() or
 * reject().
 */
#include "penwise/ui/desktop/desktop_dialog.hpp"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace penwise::ui::desktop {

namespace {

QDialogButtonBox::StandardButtons standard_buttons(dialog_impl::buttons buttons)
{
    switch (buttons) {
    case dialog_impl::buttons::ok:
        return QDialogButtonBox::Ok;
    case dialog_impl::buttons::ok_cancel:
        return QDialogButtonBox::Ok | QDialogButtonBox::Cancel;
    case dialog_impl::buttons::ok_cancel_apply:
        return QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply;
    case dialog_impl::buttons::cancel:
        return QDialogButtonBox::Cancel;
    case dialog_impl::buttons::none:
        break;
    }
    return QDialogButtonBox::NoButton;
}

} // namespace

desktop_dialog::desktop_dialog(type dialog_type, buttons button_set, QWidget* parent, bool framed) : QDialog(parent)
{
    setModal(true);
    if (!framed) {
        setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    }
    layout_ = new QVBoxLayout(this);
    // The qualifier is needed because QDialog and dialog_impl both have a member named accepted;
    // the same holds for rejected.
    connect(this, &QDialog::accepted, this, [this] { dialog_impl::accepted(); });
    connect(this, &QDialog::rejected, this, [this] { dialog_impl::rejected(); });

    if (button_set == buttons::none) {
        return;
    }
    button_box_ = new QDialogButtonBox(standard_buttons(button_set), this);
    layout_->addWidget(button_box_);
    button_box_->setCenterButtons(dialog_type == type::notice);
    // OK closes a notice at once; another dialog stays open after the click unless accept_clicked
    // leads to accept().
    if (dialog_type == type::notice) {
        connect(button_box_, &QDialogButtonBox::accepted, this, [this] { accept(); });
    } else {
        connect(button_box_, &QDialogButtonBox::accepted, this, [this] { accept_clicked(); });
    }
    connect(button_box_, &QDialogButtonBox::rejected, this, [this] { QDialog::reject(); });
    // An Apply button makes the box emit neither accepted nor rejected, so it has to be picked out
    // of clicked by its role.
    connect(button_box_, &QDialogButtonBox::clicked, this, [this](QAbstractButton* button) {
        if (button_box_->buttonRole(button) == QDialogButtonBox::ApplyRole) {
            apply_clicked();
        }
    });
}

desktop_dialog::~desktop_dialog() = default;

QWidget* desktop_dialog::widget()
{
    return this;
}

void desktop_dialog::set_title(const QString& title)
{
    setWindowTitle(title);
}

void desktop_dialog::show()
{
    QDialog::show();
}

void desktop_dialog::set_widget(QWidget* body)
{
    if (layout_->count() != 1) {
        delete layout_->takeAt(0); // the item only; its widget stays a child of the dialog
    }
    // Index 0 puts the body above the button box, which the constructor has already added.
    layout_->insertWidget(0, body);
}

void desktop_dialog::accept()
{
    QDialog::accept();
}

void desktop_dialog::reject()
{
    QDialog::reject();
}

void desktop_dialog::set_enabled(bool enabled)
{
    setEnabled(enabled);
}

void desktop_dialog::set_apply_enabled(bool enabled)
{
    if (button_box_) {
        if (auto* apply = button_box_->button(QDialogButtonBox::Apply)) {
            apply->setEnabled(enabled);
        }
    }
}

// Qt hides a visible window when its flags change, so a dialog already on screen needs show()
// again after this call.
void desktop_dialog::set_close_enabled(bool enabled)
{
    close_enabled_ = enabled;
    if (enabled) {
        setWindowFlags(windowFlags() | Qt::WindowCloseButtonHint);
    } else {
        // Without CustomizeWindowHint Qt would put the close button back.
        setWindowFlags((windowFlags() | Qt::CustomizeWindowHint) & ~Qt::WindowCloseButtonHint);
    }
}

void desktop_dialog::set_center_buttons(bool center)
{
    if (button_box_) {
        button_box_->setCenterButtons(center);
    }
}

void desktop_dialog::closeEvent(QCloseEvent* event)
{
    if (!close_enabled_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void desktop_dialog::keyPressEvent(QKeyEvent* event)
{
    // QDialog turns Escape into reject() without a close event, so the check in closeEvent would
    // not catch it.
    if (!close_enabled_ && event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace penwise::ui::desktop
