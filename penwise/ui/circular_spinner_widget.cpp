#include "penwise/ui/circular_spinner_widget.hpp"

#include <QPainter>
#include <QPen>

#include <algorithm>

namespace penwise::ui {

circular_spinner_widget::circular_spinner_widget(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(32, 32);
    set_speed(8);
    set_interval(16);
    set_thickness(6);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    start();
}

circular_spinner_widget::~circular_spinner_widget() = default;

void circular_spinner_widget::start()
{
    if (!timer_.isActive()) {
        timer_.start();
    }
}

void circular_spinner_widget::set_speed(int degrees)
{
    speed_ = std::max(1, degrees);
}

void circular_spinner_widget::set_interval(int ms)
{
    timer_.setInterval(std::max(1, ms));
}

void circular_spinner_widget::set_thickness(int px)
{
    thickness_ = std::max(1, px);
    update();
}

QSize circular_spinner_widget::sizeHint() const
{
    return QSize(32, 32);
}

void circular_spinner_widget::tick()
{
    angle_ = (angle_ + speed_) % 360;
    update();
}

QRectF circular_spinner_widget::arc_rect() const
{
    const int side = std::min(width(), height());
    const int margin = thickness_ / 2 + 2;
    return QRectF((width() - side) * 0.5 + margin, (height() - side) * 0.5 + margin, side - 2 * margin,
                  side - 2 * margin);
}

void circular_spinner_widget::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QBrush(color_), thickness_, Qt::SolidLine);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.drawArc(arc_rect(), angle_ * 16, 1600);
}

} // namespace penwise::ui
