#include "tmvc/qt/block_wrap_layout.hpp"

#include <QScopeGuard>
#include <QString>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

namespace tmvc::qt::impl {

block_wrap_layout::block_wrap_layout(QTextDocument* document) : QPlainTextDocumentLayout(document) {}

bool block_wrap_layout::has_long_run(QStringView text)
{
    if (text.size() <= long_run) {
        return false;
    }
    int run = 0;
    for (const QChar c : text) {
        if (c == u' ' || c == u'\t') {
            run = 0;
        } else if (!c.isLowSurrogate() && ++run > long_run) {
            return true;
        }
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
        block.length() <= long_run + 1 || !has_long_run(block.text())) {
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
