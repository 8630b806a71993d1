/*
 * Converts between code-point columns and UTF-16 offsets within one text block. Both directions
 * clamp their input, return it directly when the block has no surrogate pairs, and otherwise walk
 * character by character from the closest known point, leaving the point reached in `hint` for the
 * next call. Results depend on the pair count kept in the block's user state and on `hint` still
 * matching the text.
 */
#include "tmvc/qt/block_columns.hpp"

#include <QTextDocument>

#include <algorithm>
#include <cstdlib>

namespace tmvc::qt::impl {

namespace {

int units_of(const QTextBlock& block) { return std::max(block.length() - 1, 0); }

} // namespace

int block_columns::wide_count(const QTextBlock& block)
{
    // Qt reports -1 for a state never set; the text is then scanned once and the count stored.
    int count = block.userState();
    if (count < 0) {
        const QString text = block.text();
        count = static_cast<int>(std::count_if(text.begin(), text.end(), [](QChar c) { return c.isHighSurrogate(); }));
        set_wide_count(block, count);
    }
    return count;
}

template <class Distance>
block_columns::point block_columns::nearest(const QTextBlock& block, int units, std::size_t chars,
                                            Distance distance) const
{
    point best{block.blockNumber(), 0, 0};
    const point end{best.block, chars, units};
    if (distance(end) < distance(best)) {
        best = end;
    }
    // A hint beyond the block's present end is ignored; on a tie the start or end wins.
    if (hint.block == best.block && hint.column <= chars && hint.offset <= units && distance(hint) < distance(best)) {
        best = hint;
    }
    return best;
}

int block_columns::offset(const QTextBlock& block, std::size_t column) const
{
    const int units = units_of(block);
    // The cap keeps `chars` from going negative if the stored count is too large.
    const int wide = std::min(wide_count(block), units / 2);
    const auto chars = static_cast<std::size_t>(units - wide);
    column = std::min(column, chars);
    if (wide == 0) {
        return static_cast<int>(column);
    }
    point p = nearest(block, units, chars, [column](const point& q) {
        return q.column > column ? q.column - column : column - q.column;
    });
    const int base = block.position();
    while (p.column < column) {
        p.offset += doc->characterAt(base + p.offset).isHighSurrogate() ? 2 : 1;
        ++p.column;
    }
    // In "a😀b" (4 units, 3 characters), column 2 starts from the end (3, 4) and steps back over
    // "b" to offset 3.
    while (p.column > column) {
        p.offset -= doc->characterAt(base + p.offset - 1).isLowSurrogate() ? 2 : 1;
        --p.column;
    }
    hint = p;
    return p.offset;
}

std::size_t block_columns::column(const QTextBlock& block, int offset) const
{
    const int units = units_of(block);
    const int wide = std::min(wide_count(block), units / 2);
    const auto chars = static_cast<std::size_t>(units - wide);
    offset = std::clamp(offset, 0, units);
    if (wide == 0) {
        return static_cast<std::size_t>(offset);
    }
    point p = nearest(block, units, chars, [offset](const point& q) { return std::abs(q.offset - offset); });
    const int base = block.position();
    while (p.offset < offset) {
        const int width = doc->characterAt(base + p.offset).isHighSurrogate() ? 2 : 1;
        if (p.offset + width > offset) {
            break; // inside a pair: its column
        }
        p.offset += width;
        ++p.column;
    }
    // Stepping back over a pair may pass an offset inside it, which again yields the pair's
    // column.
    while (p.offset > offset) {
        p.offset -= doc->characterAt(base + p.offset - 1).isLowSurrogate() ? 2 : 1;
        --p.column;
    }
    hint = p;
    return p.column;
}

void count_wide_per_line(const QString& text, std::vector<int>& counts)
{
    // Empty text still gives one entry, and "a\n" gives two.
    counts.assign(1, 0);
    for (const QChar c : text) {
        if (c == u'\n') {
            counts.push_back(0);
        } else if (c.isHighSurrogate()) {
            ++counts.back();
        }
    }
}

} // namespace tmvc::qt::impl
