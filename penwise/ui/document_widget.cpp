/*
 * Defines the page base and context menu out of line, plus the focus test for swapping pages.
 */
#include "penwise/ui/document_widget.hpp"

namespace penwise::ui {

document_widget::document_widget(document* doc, QWidget* parent) : QWidget(parent), document_(doc) {}

document_widget::~document_widget() = default;

bool focus_within_or_nowhere(const QWidget* area)
{
    // The window's own record, which holds even while the window is inactive.
    const QWidget* focus = area->window()->focusWidget();
    // `isAncestorOf` is false for the widget itself, hence the separate equality test.
    return focus == nullptr || !focus->isVisible() || focus == area || area->isAncestorOf(focus);
}

text_document_context_menu::text_document_context_menu(QWidget* parent) : QMenu(parent) {}

text_document_context_menu::~text_document_context_menu() = default;

} // namespace penwise::ui
