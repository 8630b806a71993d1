/*
 * Fits long names and paths into tips, boxes and menus by cutting out the middle, flattening line
 * breaks and wrapping. A name is first cut by character count, then put on one line, then elided
 * by measured width, so the font measuring sees only a bounded text. The tip then wraps that
 * result into lines. The functions share no state and work from their arguments and a font.
 */
#include "penwise/ui/text_segments.hpp"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QToolTip>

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
    // Minus one marks an advance not measured yet, since zero is a real advance.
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
        // A space never causes a break, so it may hang past the width. The loop can run twice: at
        // width 10, after a space of 1 and text of 9, a piece of 3 breaks after the space (10 +
        // 3), leaving 9, then again before itself (9 + 3). At `used` 0 it stops, so a piece wider
        // than the line still gets placed.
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
    // The low half of this pair would fall into the middle, so its high half is left out too.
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

// Replaces character for character, so the size stays the same, which `quotes_whole` relies on; a
// CR LF pair gives two spaces.
QString one_line(QString text)
{
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n' || u == u'\r' || u == u'\t' || u == u'\v' || u == u'\f' || u == 0x85 || u == 0x2028 ||
            u == 0x2029) {
            c = QLatin1Char(' ');
        }
    }
    return text;
}

QString quoted_name(const QString& name, const QFontMetrics& metrics, int characters)
{
    const int width = std::max(metrics.averageCharWidth() * characters, 0);
    // Only the ends that the elision measures are put on one line.
    return elided_middle(one_line(ends_of(name, width, QString(QChar(0x2026)))), metrics, width);
}

// Equal sizes are not enough: an ellipsis in place of a single character keeps the size, so the
// contents are compared too.
bool quotes_whole(const QString& quoted, const QString& name)
{
    // The sizes first: a huge name, elided, is not put on one line whole.
    return quoted.size() == name.size() && quoted == one_line(name);
}

QString box_quoted_name(const QString& name)
{
    return quoted_name(name, QFontMetrics(QApplication::font("QMessageBox")), name_lines_characters);
}

QString menu_quoted_name(const QString& name)
{
    return quoted_name(name, QFontMetrics(QApplication::font("QMenu")), name_line_characters);
}

QString name_tip(const QString& name, int line_width)
{
    const QFontMetrics metrics(QToolTip::font());
    // Zero or less asks for the default of 64 average characters a line, so a full 320 take about
    // five lines.
    if (line_width <= 0) {
        line_width = metrics.averageCharWidth() * name_line_characters;
    }
    return wrapped(quoted_name(name, metrics, name_lines_characters), metrics, line_width);
}

} // namespace penwise::ui
