/*
 * Draws and runs a push button made from a plain widget. The mouse and key handlers keep two
 * flags, hovered_ and pressed_, and ask for a repaint when they change them; paintEvent turns the
 * flags into a face colour. A left press arms the button and its release emits the signal, while a
 * key emits it at once.
 */
#include "penwise/ui/acc/google_button.hpp"

#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace penwise::ui::acc {

google_button::google_button(const QString& text, QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::TabFocus);
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addStretch(1);
    auto* logo = new QLabel(this);
    logo->setPixmap(QIcon(QStringLiteral(":/images/google.svg")).pixmap(QSize(20, 20), QIcon::Normal, QIcon::Off));
    layout->addWidget(logo);
    layout->addSpacing(10);
    auto* caption = new QLabel(text, this);
    caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(caption);
    layout->addStretch(1);
}

google_button::~google_button() = default;

void google_button::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    pressed_ = true;
    update();
}

void google_button::mouseReleaseEvent(QMouseEvent* event)
{
    // Ignores a release without an armed press, such as one that follows a leave event.
    if (event->button() != Qt::LeftButton || !pressed_) {
        return;
    }
    // Cleared before the signal, so a handler already finds the button released.
    pressed_ = false;
    update();
    // Qt sends the release to the widget that took the press, even when the pointer has been
    // dragged outside.
    if (rect().contains(event->position().toPoint())) {
        clicked();
    }
}

void google_button::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Space) {
        clicked();
        return;
    }
    QWidget::keyPressEvent(event);
}

void google_button::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    update();
    QWidget::enterEvent(event);
}

void google_button::leaveEvent(QEvent* event)
{
    hovered_ = false;
    pressed_ = false;
    update();
    QWidget::leaveEvent(event);
}

void google_button::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset centres the 1-pixel border on whole pixels: at width 100 the path runs
    // from 0.5 to 99.5, and the line covers 0 to 1 and 99 to 100.
    path.addRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 4, 4, Qt::AbsoluteSize);
    QColor fill(Qt::white);
    // Tested first because a button pressed with the mouse is normally hovered as well.
    if (pressed_) {
        fill = QColor(0xF8, 0xF9, 0xFA);
    } else if (hovered_) {
        fill = QColor(0xF0, 0xF3, 0xF9);
    }
    painter.fillPath(path, fill);
    painter.strokePath(path, QPen(QColor(0xDA, 0xDC, 0xE0), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
}

} // namespace penwise::ui::acc
