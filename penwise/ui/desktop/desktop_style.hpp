#pragma once

#include "penwise/ui/ui_style.hpp"

namespace penwise::ui::desktop {

/// Colour of the line under a flat tab bar.
inline const QColor tab_bar_border_color{204, 204, 204};

/// The desktop application style: `ui_style`, plus flat tab bars (centred text,
/// a line under the bar, a short bar under the selected tab's text) for tab
/// bars that are not part of a QTabWidget.
class desktop_style : public ui_style {
public:
    /// Takes ownership of `base`.
    explicit desktop_style(QStyle* base);
    ~desktop_style() override;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget = nullptr) const override;
};

} // namespace penwise::ui::desktop
