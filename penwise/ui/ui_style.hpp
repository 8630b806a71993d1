#pragma once

#include <QColor>
#include <QProxyStyle>

class QAbstractScrollArea;

namespace penwise::ui {

/// Thumb colour of a scroll bar under the pointer.
inline const QColor scrollbar_thumb_hover_color{111, 111, 111, 204};
/// Thumb colour of a pressed scroll bar.
inline const QColor scrollbar_thumb_pressed_color{85, 85, 85, 221};

/// Application style over a base style: scroll bars drawn as a rounded thumb
/// only (no groove, arrows or background), faded by the scroll bar's dynamic
/// property "penwise-scrollbar-opacity", with fixed scroll bar and layout metrics.
class ui_style : public QProxyStyle {
public:
    /// Takes ownership of `base`.
    explicit ui_style(QStyle* base);
    ~ui_style() override;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub_control,
                         const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};

/// Keeps both scroll bars of `area` invisible until the user scrolls or
/// touches them, and fades them out 700 ms after the last activity, over
/// 180 ms. Installs once per area; a null area is ignored.
void install_auto_hide_scrollbars(QAbstractScrollArea* area);

} // namespace penwise::ui
