#include "penwise/ui/text_segments.hpp"

#include <QFontMetrics>

namespace penwise::ui {

QString wrapped(const QString& text, const QFontMetrics& metrics, int width)
{
    QString out;
    out.reserve(text.size() + text.size() / 32);
    qsizetype line_start = 0;
    qsizetype last_space_end = -1; // in `out`, just after the last space of the line
    int used = 0;
    int used_to_space = 0;
    for_each_segment(text, QTextBoundaryFinder::Grapheme, [&](const QString& piece) {
        const bool space = piece.front().isSpace();
        const int advance = piece.size() == 1 ? metrics.horizontalAdvance(piece.front()) : metrics.horizontalAdvance(piece);
        while (!space && used > 0 && used + advance > width) {
            if (last_space_end > line_start) {
                out.insert(last_space_end, QLatin1Char('\n'));
                line_start = last_space_end + 1;
                used -= used_to_space;
            } else {
                out += QLatin1Char('\n');
                line_start = out.size();
                used = 0;
            }
            last_space_end = -1;
        }
        out += piece;
        used += advance;
        if (space) {
            last_space_end = out.size();
            used_to_space = used;
        }
    });
    return out;
}

} // namespace penwise::ui
