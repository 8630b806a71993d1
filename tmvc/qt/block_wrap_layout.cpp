#include "tmvc/qt/block_wrap_layout.hpp"

#include <QScopeGuard>
#include <QString>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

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

QRectF block_wrap_layout::blockBoundingRect(const QTextBlock& block) const
{
    // Laid out already: the base only measures.
    if (!block.isValid() || block.layout()->lineCount() > 0) {
        return QPlainTextDocumentLayout::blockBoundingRect(block);
    }
    return in_block_wrap_mode(block, [&] { return QPlainTextDocumentLayout::blockBoundingRect(block); });
}

void block_wrap_layout::documentChanged(int from, int chars_removed, int chars_added)
{
    if (switching) {
        return; // the document telling of the option set around one block's layout
    }
    // The base lays a block out here only for a change inside that one block.
    const QTextDocument* doc = document();
    const QTextBlock first = doc->findBlock(from);
    const int last_changed = from + std::max(chars_removed + chars_added - 1, 0);
    if (first.isValid() && first.contains(last_changed)) {
        in_block_wrap_mode(first, [&] {
            QPlainTextDocumentLayout::documentChanged(from, chars_removed, chars_added);
            return 0;
        });
        return;
    }
    QPlainTextDocumentLayout::documentChanged(from, chars_removed, chars_added);
}

} // namespace tmvc::qt::impl
