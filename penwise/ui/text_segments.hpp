#pragma once

#include <QString>
#include <QTextBoundaryFinder>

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

} // namespace penwise::ui
