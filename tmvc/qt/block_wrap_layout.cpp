#include "tmvc/qt/block_wrap_layout.hpp"

#include <QFontMetrics>
#include <QPointF>
#include <QScopeGuard>
#include <QString>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextLine>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace tmvc::qt::impl {

block_wrap_layout::block_wrap_layout(QTextDocument* document) : QPlainTextDocumentLayout(document) {}

namespace {

constexpr qsizetype stretch = block_wrap_layout::long_run + 1;

/// True when `run` holds `stretch` units in a row without a line break
/// opportunity, as Qt's line breaking finds them. Windows of `window_stretches`
/// stretches, each starting one stretch before the previous one ends, so that
/// a stretch lies wholly inside one: a run without any opportunity is told
/// from its first window. A window's ends count as opportunities, which only
/// shortens the gaps seen at its edges.
bool has_unbreakable_stretch(QStringView run)
{
    constexpr qsizetype window_stretches = 16;
    for (qsizetype from = 0; from + stretch <= run.size(); from += (window_stretches - 1) * stretch) {
        const QStringView window = run.mid(from, std::min(window_stretches * stretch, run.size() - from));
        QTextBoundaryFinder finder(QTextBoundaryFinder::Line, window);
        qsizetype last = 0;
        for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary()) {
            if (at - last >= stretch) {
                return true;
            }
            last = at;
        }
    }
    return false;
}

} // namespace

bool block_wrap_layout::has_long_run(QStringView text)
{
    // Spaces and tabs first: most text has one often enough to need no closer look.
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u' ' && text[i] != u'\t') {
            continue;
        }
        if (i - start >= stretch && has_unbreakable_stretch(text.sliced(start, i - start))) {
            return true;
        }
        start = i + 1;
    }
    return false;
}

void block_wrap_layout::set_document_option(const QTextOption& option) const
{
    switching = true;
    const auto done = qScopeGuard([this] { switching = false; });
    document()->setDefaultTextOption(option);
}

template <class F>
auto block_wrap_layout::in_block_wrap_mode(const QTextBlock& block, F lay_out) const
{
    if (choosing) {
        return lay_out();
    }
    choosing = true;
    const auto done = qScopeGuard([this] { choosing = false; });
    const QTextOption normal = document()->defaultTextOption();
    // A block no longer than a run needs no look at its text.
    if (normal.wrapMode() != QTextOption::WrapAtWordBoundaryOrAnywhere || !block.isValid() ||
        block.length() <= stretch || !has_long_run(block.text())) {
        return lay_out();
    }
    QTextOption anywhere = normal;
    anywhere.setWrapMode(QTextOption::WrapAnywhere);
    set_document_option(anywhere);
    const auto restore = qScopeGuard([&] { set_document_option(normal); });
    return lay_out();
}

bool block_wrap_layout::wraps_within_width() const
{
    const QTextOption::WrapMode mode = document()->defaultTextOption().wrapMode();
    return mode == QTextOption::WrapAtWordBoundaryOrAnywhere || mode == QTextOption::WrapAnywhere;
}

void block_wrap_layout::lay_out_block(const QTextBlock& block)
{
    QTextDocument* doc = document();
    const qreal margin = doc->documentMargin();
    QTextLayout* layout = block.layout();
    const QTextOption option = doc->defaultTextOption();
    layout->setTextOption(option);
    int extra_margin = 0;
    if (option.flags().testFlag(QTextOption::AddSpaceForLineAndParagraphSeparators)) {
        extra_margin = QFontMetrics(block.charFormat().font()).horizontalAdvance(QChar(0x21B5));
    }
    // The base's text width is its own; its frame is as wide as that, or as its
    // widest line where that is wider, which it never is while lines wrap
    // within the width (and none is laid out by the base then).
    qreal available = frameBoundingRect(nullptr).width();
    if (available <= 0) {
        available = qreal(INT_MAX); // no width yet: the base does not wrap either
    }
    available -= 2 * margin + extra_margin;
    qreal height = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(available);
        line.setPosition(QPointF(margin, height));
        height += line.height();
        if (line.leading() < 0) {
            height += std::ceil(line.leading());
        }
    }
    layout->endLayout();
    const int lines_before = doc->lineCount();
    QTextBlock counted = block;
    counted.setLineCount(block.isVisible() ? layout->lineCount() : 0);
    // The widget answers by measuring blocks from the end, which lays out more
    // of them: their counts are part of that answer, not news of their own.
    if (doc->lineCount() != lines_before && !announcing) {
        announcing = true;
        const auto done = qScopeGuard([this] { announcing = false; });
        Q_EMIT documentSizeChanged(documentSize());
    }
}

void block_wrap_layout::block_changed(const QTextBlock& block)
{
    if (block.isValid() && block.length() > 0) {
        const QRectF before = blockBoundingRect(block);
        lay_out_block(block);
        if (blockBoundingRect(block).height() == before.height()) {
            Q_EMIT updateBlock(block);
            return;
        }
    }
    Q_EMIT update(QRectF(0., -document()->documentMargin(), 1000000000., 1000000000.));
}

QRectF block_wrap_layout::blockBoundingRect(const QTextBlock& block) const
{
    // Laid out already: the base only measures.
    if (!block.isValid() || block.layout()->lineCount() > 0) {
        return QPlainTextDocumentLayout::blockBoundingRect(block);
    }
    return in_block_wrap_mode(block, [&] {
        if (wraps_within_width()) {
            const_cast<block_wrap_layout*>(this)->lay_out_block(block);
        }
        return QPlainTextDocumentLayout::blockBoundingRect(block);
    });
}

void block_wrap_layout::documentChanged(int from, int chars_removed, int chars_added)
{
    if (switching) {
        return; // the document telling of the option set around one block's layout
    }
    const int blocks_before = std::exchange(block_count, document()->blockCount());
    // The base lays a block out here only for a change inside that one block
    // that kept the number of blocks; any other change only drops layouts.
    const QTextDocument* doc = document();
    const QTextBlock first = doc->findBlock(from);
    const int last_changed = from + std::max(chars_removed + chars_added - 1, 0);
    if (first.isValid() && first.contains(last_changed)) {
        in_block_wrap_mode(first, [&] {
            if (wraps_within_width() && block_count == blocks_before) {
                block_changed(first);
            } else {
                QPlainTextDocumentLayout::documentChanged(from, chars_removed, chars_added);
            }
            return 0;
        });
        return;
    }
    QPlainTextDocumentLayout::documentChanged(from, chars_removed, chars_added);
}

} // namespace tmvc::qt::impl
