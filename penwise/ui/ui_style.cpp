/*
 * Draws thin scroll bar thumbs without arrows and lets them appear on activity and fade out
 * afterwards. A controller per scroll area listens to its bars and viewport and writes the current
 * opacity into a dynamic property of each bar; the style reads that property when it paints. Bars
 * without the property are painted at full opacity. Painting and hit testing take their rectangles
 * from the same geometry computation, so the thumb that is seen is where the thumb is grabbed.
 */
#include "penwise/ui/ui_style.hpp"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>

namespace penwise::ui {

namespace {

const QColor scrollbar_thumb_color{138, 138, 138, 176};
const char* const opacity_property = "penwise-scrollbar-opacity";
const char* const controller_property = "penwise-auto-hide-scrollbar-controller";
constexpr int thumb_thickness = 6;

// The track and thumb of a scroll bar, along its axis; see `scrollbar_geometry`.
struct scrollbar_geometry {
    bool horizontal = false;
    QRect bar;
    // Positions are in the coordinates of `bar`, not counted from its start.
    int track_start = 0;
    int track_length = 0;
    bool has_thumb = false;
    int thumb_start = 0;
    int thumb_length = 0;

    // A rectangle from `start` of `length` pixels along the bar, across its full width.
    QRect along(int start, int length) const
    {
        return horizontal ? QRect(start, bar.top(), length, bar.height())
                          : QRect(bar.left(), start, bar.width(), length);
    }
};

scrollbar_geometry compute_geometry(const QStyle& style, const QStyleOptionSlider& option, const QWidget* widget)
{
    scrollbar_geometry g;
    g.horizontal = option.orientation == Qt::Horizontal;
    g.bar = option.rect;
    const int bar_start = g.horizontal ? g.bar.left() : g.bar.top();
    const int bar_length = g.horizontal ? g.bar.width() : g.bar.height();
    // Two pixels stay free at each end: a bar of 200 has a track of 196.
    g.track_start = bar_start + 2;
    g.track_length = bar_length - 4;
    g.has_thumb = g.track_length >= 1 && option.maximum > option.minimum;
    if (!g.has_thumb) {
        return g;
    }
    // At least 1, so that the divisor below stays above zero.
    const long long page = std::max(option.pageStep, 1);
    // Widened before subtracting, because the span between two ints can exceed an int.
    const long long range = static_cast<long long>(option.maximum) - option.minimum;
    // The thumb takes the share of the track that a page has of the whole content: with a track of
    // 196, a range of 300 and a page of 100 it is 196 * 100 / 400 = 49.
    long long thumb = g.track_length * page / (range + page);
    thumb = std::max<long long>(thumb, style.pixelMetric(QStyle::PM_ScrollBarSliderMin, &option, widget));
    // The minimum must not outgrow a short track: a bar of 20 has a track of 16, so a minimum of
    // 24 is cut to 16.
    g.thumb_length = static_cast<int>(std::min<long long>(thumb, g.track_length));
    // The thumb travels only over the track left beside it, 196 - 49 = 147, so at the maximum its
    // end meets the end of the track.
    g.thumb_start = g.track_start + QStyle::sliderPositionFromValue(option.minimum, option.maximum,
                                                                   option.sliderPosition,
                                                                   g.track_length - g.thumb_length,
                                                                   option.upsideDown);
    return g;
}

double clamped_opacity(const QVariant& value)
{
    return std::clamp(value.toDouble(), 0.0, 1.0);
}

// Shows the scroll bars of one area on activity and fades them out afterwards.
class auto_hide_scrollbar_controller : public QObject {
public:
    // The area owns the controller, which owns the timer and the animation, so all of them end
    // with the area. Bars stay fully visible for 700 ms after the last activity and are gone 180
    // ms later.
    explicit auto_hide_scrollbar_controller(QAbstractScrollArea* area)
        : QObject(area), area_(area), hide_timer_(new QTimer(this)), fade_(new QVariantAnimation(this))
    {
        hide_timer_->setSingleShot(true);
        hide_timer_->setInterval(700);
        fade_->setDuration(180);
        fade_->setStartValue(1.0);
        fade_->setEndValue(0.0);
        connect(hide_timer_, &QTimer::timeout, this, [this] { on_timeout(); });
        connect(fade_, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { set_opacity(clamped_opacity(value)); });
    }

    void setup_bar(QScrollBar* bar)
    {
        if (!bar) {
            return;
        }
        (bar->orientation() == Qt::Vertical ? vertical_ : horizontal_) = bar;
        bar->installEventFilter(this);
        bar->setProperty(opacity_property, 0.0);
        // A changed value counts as activity whatever moved it, so scrolling by keyboard or by
        // code shows the bars too.
        connect(bar, &QScrollBar::valueChanged, this, [this] { on_activity(); });
        connect(bar, &QScrollBar::rangeChanged, this, [this] { on_range_changed(); });
        connect(bar, &QScrollBar::sliderPressed, this, [this] { on_slider_pressed(); });
        connect(bar, &QScrollBar::sliderReleased, this, [this] { on_slider_released(); });
    }

    void watch_viewport(QWidget* viewport)
    {
        if (viewport) {
            viewport_ = viewport;
            viewport->installEventFilter(this);
        }
    }

    // Hides both bars at once, so that a change of content alone does not show them; also gives
    // them their first state on installation.
    void on_range_changed()
    {
        if (!can_scroll()) {
            hide_timer_->stop();
            fade_->stop();
        }
        set_opacity(0.0);
    }

protected:
    // Only watches: the events are passed on to the base and still reach their targets.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool on_bar = watched == vertical_ || watched == horizontal_;
        const bool on_area = watched == area_ || watched == viewport_;
        switch (event->type()) {
        case QEvent::Wheel:
            if (on_area) {
                on_activity();
            }
            break;
        case QEvent::MouseButtonPress:
        case QEvent::Enter:
        case QEvent::MouseMove:
            if (on_bar) {
                on_activity();
            }
            break;
        case QEvent::Leave:
            // During a drag the pointer may leave the bar; the release starts the timer then.
            if (on_bar && !dragging_) {
                if (can_scroll()) {
                    hide_timer_->start();
                } else {
                    set_opacity(0.0);
                }
            }
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // qobject_cast: a bar in the middle of its destruction is no QScrollBar any more.
    static QScrollBar* as_bar(const QPointer<QWidget>& bar) { return qobject_cast<QScrollBar*>(bar.data()); }

    static bool bar_can_scroll(const QPointer<QWidget>& widget)
    {
        const QScrollBar* bar = as_bar(widget);
        return bar && bar->minimum() < bar->maximum();
    }

    bool can_scroll() const
    {
        return bar_can_scroll(vertical_) || bar_can_scroll(horizontal_);
    }

    // Both bars share one opacity. One that has nothing to scroll stays unseen all the same, as
    // its geometry has no thumb.
    void set_opacity(double opacity)
    {
        for (QScrollBar* bar : {as_bar(vertical_), as_bar(horizontal_)}) {
            if (bar) {
                bar->setProperty(opacity_property, opacity);
                // Setting a dynamic property does not repaint a bar by itself.
                bar->update();
            }
        }
    }

    void on_activity()
    {
        if (!can_scroll()) {
            return;
        }
        hide_timer_->stop();
        // The fade must stop before the opacity is set, or its next step would overwrite the 1.0.
        fade_->stop();
        set_opacity(1.0);
        if (!dragging_) {
            hide_timer_->start();
        }
    }

    void on_slider_pressed()
    {
        dragging_ = true;
        hide_timer_->stop();
        fade_->stop();
        set_opacity(1.0);
    }

    void on_slider_released()
    {
        dragging_ = false;
        if (can_scroll()) {
            hide_timer_->start();
        } else {
            set_opacity(0.0);
        }
    }

    void on_timeout()
    {
        if (dragging_) {
            return;
        }
        // The fade starts from the opacity in effect, not from 1.0: bars that a range change has
        // hidden while the timer ran would otherwise flash up. The vertical bar speaks for both.
        double start = 1.0;
        if (const QScrollBar* bar = as_bar(vertical_)) {
            const QVariant value = bar->property(opacity_property);
            if (value.isValid()) {
                start = clamped_opacity(value);
            }
        }
        fade_->stop();
        fade_->setStartValue(start);
        fade_->setEndValue(0.0);
        fade_->start();
    }

    // The parent of this object; used only to compare with the watched object.
    QAbstractScrollArea* area_;
    // The bars and viewport as installed; guarded, so that events sent while
    // the area tears its children down never reach a destroyed one.
    QPointer<QWidget> vertical_;
    QPointer<QWidget> horizontal_;
    QPointer<QWidget> viewport_;
    QTimer* hide_timer_;
    QVariantAnimation* fade_;
    bool dragging_ = false;
};

} // namespace

// The proxy style takes ownership of `base`.
ui_style::ui_style(QStyle* base) : QProxyStyle(base) {}

ui_style::~ui_style() = default;

void ui_style::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                  const QWidget* widget) const
{
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !slider) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    double opacity = 1.0;
    if (widget) {
        const QVariant value = widget->property(opacity_property);
        if (value.isValid()) {
            opacity = clamped_opacity(value);
        }
    }
    // A hidden bar paints nothing at all, not even a groove, so what lies behind it shows.
    if (opacity <= 0.0) {
        return;
    }
    // Goes through `proxy()` so that a style wrapped around this one can change the minimum thumb
    // length.
    const scrollbar_geometry g = compute_geometry(*proxy(), *slider, widget);
    if (!g.has_thumb) {
        return;
    }
    QRect thumb;
    if (g.horizontal) {
        // Centred across the bar: in the extent of 10 a thumb of 6 leaves 2 pixels on each side.
        thumb = QRect(g.thumb_start, g.bar.top() + (g.bar.height() - thumb_thickness) / 2, g.thumb_length,
                      thumb_thickness);
    } else {
        thumb = QRect(g.bar.left() + (g.bar.width() - thumb_thickness) / 2, g.thumb_start, thumb_thickness,
                      g.thumb_length);
    }
    QColor color = scrollbar_thumb_color;
    if (slider->activeSubControls & SC_ScrollBarSlider) {
        color = scrollbar_thumb_hover_color;
    }
    // Tested after the hover, so the pressed colour wins when both hold.
    if (slider->state & State_Sunken) {
        color = scrollbar_thumb_pressed_color;
    }
    // Scales the colour's own alpha: 176 of 255 is about 0.69, which at opacity 0.5 gives about
    // 0.35.
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    painter->setBrush(color);
    // The radius is half of `thumb_thickness`, which makes the ends round; change the two
    // together.
    painter->drawRoundedRect(QRectF(thumb.left(), thumb.top(), thumb.width(), thumb.height()), 3, 3,
                             Qt::AbsoluteSize);
    painter->restore();
}

// Takes no account of the opacity, so a hidden bar can still be clicked and dragged. The parts
// span the full width of the bar, more than the painted thumb.
QRect ui_style::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub_control,
                               const QWidget* widget) const
{
    if (control != CC_ScrollBar) {
        return QProxyStyle::subControlRect(control, option, sub_control, widget);
    }
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (!slider) {
        return QRect();
    }
    const scrollbar_geometry g = compute_geometry(*proxy(), *slider, widget);
    if (sub_control == SC_ScrollBarGroove) {
        return g.along(g.track_start, g.track_length);
    }
    if (!g.has_thumb) {
        return QRect();
    }
    switch (sub_control) {
    case SC_ScrollBarSlider:
        return g.along(g.thumb_start, g.thumb_length);
    // The two page areas and the thumb fill the track without gaps: with a track of 196 from 2 and
    // a thumb of 49 at 50, they take 48, 49 and 99.
    case SC_ScrollBarSubPage:
        return g.thumb_length > 0 ? g.along(g.track_start, g.thumb_start - g.track_start) : QRect();
    case SC_ScrollBarAddPage: {
        const int start = g.thumb_start + g.thumb_length;
        return g.thumb_length > 0 ? g.along(start, g.track_start + g.track_length - start) : QRect();
    }
    // The arrow buttons and the other parts get an empty rectangle, so they cannot be hit.
    default:
        return QRect();
    }
}

int ui_style::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    switch (metric) {
    case PM_ScrollBarExtent:
        return 10;
    // Read back by `compute_geometry` as the shortest thumb.
    case PM_ScrollBarSliderMin:
        return 24;
    case PM_LayoutHorizontalSpacing:
    case PM_LayoutVerticalSpacing:
        return 10;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

void install_auto_hide_scrollbars(QAbstractScrollArea* area)
{
    // The property marks an area that has its controller; a second one would run its own timer and
    // fade on the same bars.
    if (!area || area->property(controller_property).isValid()) {
        return;
    }
    auto* controller = new auto_hide_scrollbar_controller(area);
    // Takes the bars and the viewport that the area has now; ones set on it later are not
    // followed.
    controller->setup_bar(area->verticalScrollBar());
    controller->setup_bar(area->horizontalScrollBar());
    controller->watch_viewport(area->viewport());
    area->installEventFilter(controller);
    controller->on_range_changed();
    area->setProperty(controller_property, true);
}

} // namespace penwise::ui
