#include "penwise/ui/chat/chat_state_object.hpp"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPen>
#include <QTextDocument>

#include <algorithm>

namespace penwise::ui {

chat_state_object::chat_state_object(const QString& text, QObject* parent) : QObject(parent), text(text) {}

chat_state_object::~chat_state_object() = default;

QSizeF chat_state_object::intrinsicSize(QTextDocument* doc, int /*pos_in_document*/, const QTextFormat& /*format*/)
{
    const QFont font = doc ? doc->defaultFont() : QFont();
    const QFontMetricsF metrics(font);
    return {metrics.horizontalAdvance(text), metrics.height()};
}

void chat_state_object::drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc,
                                   int /*pos_in_document*/, const QTextFormat& /*format*/)
{
    if (!painter) {
        return;
    }
    const QFont font = doc ? doc->defaultFont() : painter->font();
    painter->setFont(font);
    const QFontMetricsF metrics(font);
    const QPointF baseline(rect.x(), rect.y() + rect.height() - metrics.descent());

    const QPointF start(rect.x() - rect.width(), rect.y());
    QLinearGradient gradient(start, QPointF(rect.x() + 2 * rect.width(), rect.y()));
    gradient.setSpread(QGradient::RepeatSpread);
    const double p = animation_phase;
    const QColor dark(0x5F, 0x5F, 0x5F);
    gradient.setColorAt(std::max(p - 0.2, 0.0), dark);
    gradient.setColorAt(p, QColor(0xDC, 0xDC, 0xDC));
    gradient.setColorAt(std::min(p + 0.2, 1.0), dark);

    painter->setBrushOrigin(static_cast<int>(start.x()), static_cast<int>(start.y()));
    painter->setPen(QPen(QBrush(gradient), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter->drawText(baseline, text);
}

void chat_state_object::move_next_animation_step()
{
    animation_phase += 0.05;
    if (animation_phase > 1.0) {
        animation_phase -= 1.0;
    }
}

} // namespace penwise::ui
