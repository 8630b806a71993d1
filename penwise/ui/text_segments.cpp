#include "penwise/ui/text_segments.hpp"

#include <QFontMetrics>

#include <algorithm>
#include <array>

namespace penwise::ui {

QString wrapped(const QString& text, const QFontMetrics& metrics, int width)
{
    QString out;
    out.reserve(text.size() + text.size() / 32);
    qsizetype line_start = 0;
    qsizetype last_space_end = -1; // in `out`, just after the last space of the line
    int used = 0;
    int used_to_space = 0;
    // The advances of the Latin-1 characters met so far: a long name repeats few of them.
    std::array<int, 256> latin1_advances{};
    latin1_advances.fill(-1);
    const auto advance_of = [&](QStringView piece) {
        if (piece.size() != 1) {
            return metrics.horizontalAdvance(piece.toString());
        }
        const char16_t c = piece.front().unicode();
        if (c >= latin1_advances.size()) {
            return metrics.horizontalAdvance(piece.front());
        }
        int& known = latin1_advances[c];
        if (known < 0) {
            known = metrics.horizontalAdvance(piece.front());
        }
        return known;
    };
    for_each_segment(text, QTextBoundaryFinder::Grapheme, [&](QStringView piece) {
        const bool space = piece.front().isSpace();
        const int advance = advance_of(piece);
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

QString ends_of(const QString& text, qsizetype count, const QString& between)
{
    count = std::max<qsizetype>(count, 0);
    if (text.size() <= 2 * count) {
        return text;
    }
    qsizetype head = count;
    if (head > 0 && text.at(head - 1).isHighSurrogate()) {
        --head;
    }
    qsizetype tail = count;
    if (tail > 0 && text.at(text.size() - tail).isLowSurrogate()) {
        --tail;
    }
    return text.left(head) + between + text.right(tail);
}

QString elided_middle(const QString& text, const QFontMetrics& metrics, int width)
{
    // What is left out is marked even where the ends alone would fit (characters without width).
    return metrics.elidedText(ends_of(text, std::max(width, 0), QString(QChar(0x2026))), Qt::ElideMiddle, width);
}

} // namespace penwise::ui
