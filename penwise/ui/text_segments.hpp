#pragma once

#include <QString>
#include <QTextBoundaryFinder>

class QFontMetrics;

namespace penwise::ui {

/// Calls `visit` with each piece of `text` between two consecutive boundaries
/// of `type` (graphemes, line-break opportunities...), in order; together the
/// pieces are the whole text.
template <class Visit>
void for_each_segment(const QString& text, QTextBoundaryFinder::BoundaryType type, Visit&& visit)
{
    QTextBoundaryFinder boundaries(type, text);
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype next = boundaries.toNextBoundary();
        const qsizetype end = next <= start ? text.size() : next;
        visit(text.mid(start, end - start));
        start = end;
    }
}

/// `text` whole, in lines (a line feed between them) no wider than `width` for
/// `metrics`: broken after a space where the line has one, else between two
/// characters. Linear in the length, however long a word. For tool tips of
/// long names and paths.
QString wrapped(const QString& text, const QFontMetrics& metrics, int width);

} // namespace penwise::ui
