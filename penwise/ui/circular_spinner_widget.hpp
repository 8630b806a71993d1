#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace penwise::ui {

/// Busy indicator: a 100-degree arc that turns from construction until destruction.
class circular_spinner_widget : public QWidget {
public:
    explicit circular_spinner_widget(QWidget* parent);
    ~circular_spinner_widget() override;

    /// Starts the timer when it is not running.
    void start();
    /// Degrees per tick, at least 1.
    void set_speed(int degrees);
    /// Milliseconds per tick, at least 1.
    void set_interval(int ms);
    /// Pen width in pixels, at least 1; repaints.
    void set_thickness(int px);

    QSize sizeHint() const override;

    int angle() const { return angle_; }
    int speed() const { return speed_; }
    int interval() const { return timer_.interval(); }
    int thickness() const { return thickness_; }
    /// The square the arc is drawn in, for the current size.
    QRectF arc_rect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void tick();

    QTimer timer_;
    int angle_ = 0;
    int speed_ = 8;
    int thickness_ = 6;
    QColor color_{53, 132, 228};
};

} // namespace penwise::ui
