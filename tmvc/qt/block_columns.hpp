#pragma once

// Columns (code points) and UTF-16 offsets inside the blocks of a text widget's
// document whose characters are written by `put_utf16`, so a surrogate pair
// there is always one model character of two units.

#include <QString>
#include <QTextBlock>

#include <cstddef>
#include <vector>

class QTextDocument;

namespace tmvc::qt::impl {

/// Maps between model columns and offsets in a block without reading the
/// block's whole text. Each block keeps the number of its two-unit characters
/// in its user state (written by the widget after every change); a block
/// without any (pure Basic Multilingual Plane text) maps in constant time.
/// Otherwise the walk starts from the nearest known point: the block's start,
/// its end, or the last point mapped (usually the caret), so mapping next to
/// an edit reads only the characters between.
class block_columns {
public:
    explicit block_columns(const QTextDocument& document) : doc(&document) {}

    /// Two-unit characters of `block`; counted from its text when unknown.
    [[nodiscard]] static int wide_count(const QTextBlock& block);
    static void set_wide_count(QTextBlock block, int count) { block.setUserState(count); }

    /// Offset in `block` of `column`, clamped to the block's end.
    [[nodiscard]] int offset(const QTextBlock& block, std::size_t column) const;
    /// The column of `offset` in `block`: an offset inside a surrogate pair
    /// gives the pair's column; clamped to the block's end.
    [[nodiscard]] std::size_t column(const QTextBlock& block, int offset) const;

    /// Records a point known to be right for the document as it is now; forgets the previous one.
    void remember(int block_number, std::size_t column, int offset) const { hint = {block_number, column, offset}; }
    /// Forgets the last point (after the whole text was replaced).
    void forget() const { hint = {}; }

private:
    struct point {
        int block = -1;
        std::size_t column = 0;
        int offset = 0;
    };

    /// The known point of `block` nearest to `target`, measured by `distance`.
    template <class Distance>
    point nearest(const QTextBlock& block, int units, std::size_t chars, Distance distance) const;

    const QTextDocument* doc;
    mutable point hint;
};

/// Two-unit characters (surrogate pairs) of each line of `text`, lines split at '\n'.
void count_wide_per_line(const QString& text, std::vector<int>& counts);

} // namespace tmvc::qt::impl
