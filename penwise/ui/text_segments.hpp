#pragma once

#include <QString>
#include <QStringView>
#include <QTextBoundaryFinder>

class QFontMetrics;

namespace penwise::ui {

/// Calls `visit` with each piece of `text` between two consecutive boundaries
/// of `type` (graphemes, line-break opportunities...), in order, as a view into
/// `text`; together the pieces are the whole text.
template <class Visit>
void for_each_segment(const QString& text, QTextBoundaryFinder::BoundaryType type, Visit&& visit)
{
    QTextBoundaryFinder boundaries(type, text);
    const QStringView whole(text);
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype next = boundaries.toNextBoundary();
        const qsizetype end = next <= start ? text.size() : next;
        visit(whole.mid(start, end - start));
        start = end;
    }
}

/// `text` whole, in lines (a line feed between them) no wider than `width` for
/// `metrics`: broken after a space where the line has one, else between two
/// characters. Linear in the length, however long a word. For tool tips of
/// long names and paths.
QString wrapped(const QString& text, const QFontMetrics& metrics, int width);

/// `text` with no more than `count` characters from each end and `between` in
/// place of the middle (a surrogate pair is never split); `text` itself when it
/// is no longer.
QString ends_of(const QString& text, qsizetype count, const QString& between = {});

/// `text` elided in the middle to `width` for `metrics`. No more characters
/// from each end are measured than `width` has pixels, so a huge text costs no
/// more than one that fills the width.
QString elided_middle(const QString& text, const QFontMetrics& metrics, int width);

} // namespace penwise::ui
