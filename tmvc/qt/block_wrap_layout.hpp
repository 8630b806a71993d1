#pragma once

// The document layout of the editor's text widget: QPlainTextEdit's own, with
// the wrap mode chosen for each block.

#include <QPlainTextDocumentLayout>
#include <QRectF>
#include <QStringView>
#include <QTextBlock>
#include <QTextOption>

class QTextDocument;

namespace tmvc::qt::impl {

/// A QPlainTextDocumentLayout that lays out a block holding more than
/// `long_run` UTF-16 units in a row without a line break opportunity (minified
/// data, base64, hexadecimal) in `QTextOption::WrapAnywhere`, and every other
/// block in the document's wrap mode, when that mode is
/// `QTextOption::WrapAtWordBoundaryOrAnywhere`. The opportunities are Qt's
/// own (after spaces, hyphens and slashes, between ideographs...), so prose
/// of any script keeps wrapping as Qt wraps it.
///
/// That mode breaks a visual line inside such a run only after measuring the
/// run to its end (it looks for an opportunity first), so a block costs the
/// square of its longest run: minutes for a line of a million characters
/// without a space. Any other document wrap mode applies to every block.
///
/// QPlainTextDocumentLayout takes each block's option from the document's
/// default whenever it lays the block out, in `documentChanged` (a change
/// inside one block) and `blockBoundingRect` (a block not laid out yet): both
/// lay such a block out with the document's default set to WrapAnywhere for
/// the duration, and ignore the document's own notification of that change.
/// `ensureBlockLayout`, which is not virtual, lays out in the base's way:
/// Qt's widgets do not call it; neither should their users.
///
/// While every line wraps within the text width (the document's mode is
/// WrapAtWordBoundaryOrAnywhere or WrapAnywhere), blocks are laid out here
/// as the base lays them out, lines, positions and line counts alike, but
/// without its search for the widest line: the base, whenever the widest
/// block it knows of narrows, measures every block of the document again
/// (creating a layout for each), so that an edit narrowing one line cost
/// time growing with the document. No line is wider than the text width in
/// these modes, and the base's widest width stays that width (its
/// `documentSize`). In the other modes the base lays out as it does.
class block_wrap_layout : public QPlainTextDocumentLayout {
public:
    /// The longest run without a line break opportunity that a block may hold and still wrap at words.
    static constexpr int long_run = 1000;

    explicit block_wrap_layout(QTextDocument* document);

    /// True when `text` holds more than `long_run` UTF-16 units in a row without a line break opportunity.
    [[nodiscard]] static bool has_long_run(QStringView text);

    [[nodiscard]] QRectF blockBoundingRect(const QTextBlock& block) const override;

protected:
    void documentChanged(int from, int chars_removed, int chars_added) override;

private:
    /// Calls `lay_out` with the document's wrap mode set for `block` while it runs.
    template <class F>
    auto in_block_wrap_mode(const QTextBlock& block, F lay_out) const;

    void set_document_option(const QTextOption& option) const;

    /// Every line wraps within the text width: blocks are laid out here, not by the base.
    [[nodiscard]] bool wraps_within_width() const;
    /// Lays `block` out as the base does, in the document's option now, and
    /// announces the document's new size when its count of visual lines changed.
    void lay_out_block(const QTextBlock& block);
    /// The base's handling of a change inside one block that kept the number of blocks.
    void block_changed(const QTextBlock& block);

    /// Inside `in_block_wrap_mode`: the mode is chosen, nested calls pass through.
    mutable bool choosing = false;
    /// Inside `set_document_option`: the document's notification is ignored.
    mutable bool switching = false;
    /// Inside the announcement of a new document size: blocks laid out meanwhile announce none.
    bool announcing = false;
    /// The number of blocks after the last change, as the base counts them (one at first).
    int block_count = 1;
};

} // namespace tmvc::qt::impl
