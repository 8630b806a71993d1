/*
 * Paints and sizes flat tab bars itself and leaves nearly everything else to ui_style. A bar
 * counts as flat when its parent is not a QTabWidget; the drawing and size overrides combine that
 * test with the element or contents type, and both must match before ui_style is bypassed.
 */
#include "penwise/ui/desktop/desktop_style.hpp"

#include <QPainter>
#include <QStyleOptionTab>
#include <QStyleOptionToolButton>
#include <QTabWidget>
#include <QWidget>

namespace penwise::ui::desktop {

namespace {

// Tab bars of the main window (document and dock tabs), not those of tab widgets.
bool is_flat_tab_bar(const QWidget* widget)
{
    // The widget's own type is not checked, so callers also test for a tab bar element; a null
    // widget counts as not flat.
    return widget && !qobject_cast<const QTabWidget*>(widget->parentWidget());
}

} // namespace

desktop_style::desktop_style(QStyle* base) : ui_style(base) {}

desktop_style::~desktop_style() = default;

void desktop_style::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const
{
    if (element == PE_FrameTabBarBase && is_flat_tab_bar(widget)) {
        const QRect& r = option->rect;
        painter->save();
        painter->setPen(QPen(tab_bar_border_color, 1));
        painter->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        painter->restore();
        return;
    }
    ui_style::drawPrimitive(element, option, painter, widget);
}

void desktop_style::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                const QWidget* widget) const
{
    const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
    // For a flat tab ui_style draws nothing, so no frame or icon appears, only the text and the
    // bar under it.
    if (element != CE_TabBarTab || !tab || !is_flat_tab_bar(widget)) {
        ui_style::drawControl(element, option, painter, widget);
        return;
    }
    const QRect& r = tab->rect;
    const QColor text_color = tab->palette.color(QPalette::ButtonText);
    painter->save();
    painter->setPen(text_color);
    painter->drawText(r, Qt::AlignCenter, tab->text);
    if (tab->state & State_Selected) {
        const QFontMetrics metrics = painter->fontMetrics();
        const int w = metrics.horizontalAdvance(tab->text);
        const int h = metrics.height();
        const int cx = (r.left() + r.right()) / 2;
        const int cy = (r.top() + r.bottom()) / 2;
        const int x = cx - w / 2;
        painter->setPen(Qt::NoPen);
        // Both corners are inclusive. For text 40 wide and 16 high in a tab spanning x 0 to 99 and
        // y 0 to 27, cx is 49, cy 13 and x 29, so the bar covers x 27 to 70 and y 22 to 23, two
        // pixels beyond the text on each side.
        painter->fillRect(QRect(QPoint(x - 2, cy + h / 2 + 1), QPoint(x + w + 1, cy + h / 2 + 2)), text_color);
    }
    painter->restore();
}

int desktop_style::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    if (metric == PM_LayoutHorizontalSpacing || metric == PM_LayoutVerticalSpacing) {
        return 10;
    }
    return ui_style::pixelMetric(metric, option, widget);
}

QSize desktop_style::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                      const QWidget* widget) const
{
    if (type != CT_TabBarTab || !is_flat_tab_bar(widget)) {
        return ui_style::sizeFromContents(type, option, size, widget);
    }
    const QStyleOptionToolButton tool_button;
    // Gives tabs the height of a tool bar with 16-pixel icons: a button 22 high with both metrics
    // at 1 makes 22 + 2 + 2 = 26. Going through proxy() lets the overrides of an outer style
    // count.
    const int height = proxy()->sizeFromContents(CT_ToolButton, &tool_button, QSize(16, 16), nullptr).height() +
                       2 * proxy()->pixelMetric(PM_ToolBarItemMargin, option, widget) +
                       2 * proxy()->pixelMetric(PM_ToolBarFrameWidth, option, widget);
    return QSize(size.width(), height);
}

} // namespace penwise::ui::desktop
