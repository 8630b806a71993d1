#pragma once

#include "penwise/text/text_document.hpp"
#include "tmvc/qt/text_view_impl.hpp"

#include <QPlainTextEdit>

namespace penwise::ui {

/// The editor's text widget over one text document's model, selection and
/// controller: `text_view view(doc.controller, doc.selection, doc.model);
/// view.init();`. A QPlainTextEdit, so that a change costs what it touches
/// (see `tmvc::qt::native::text_view_impl` for its contract). For the text
/// column of the editor page use `setViewportMargins`; highlights go through
/// `setExtraSelections`, not a QSyntaxHighlighter setting block states or user
/// data: each block's user state holds the widget's count of its two-unit
/// characters, and the caret's block carries the widget's user data.
/// `qt_position` and `tmvc::qt::impl::get_qt_cursor_for_selection` place
/// cursors (for `cursorRect`) at model positions.
using text_view = tmvc::qt::native::text_view_impl<QPlainTextEdit, text::text_model, text::selection_model,
                                                   text::edit_controller>;

} // namespace penwise::ui

extern template class tmvc::qt::native::text_view_impl<QPlainTextEdit, penwise::text::text_model,
                                                       penwise::text::selection_model, penwise::text::edit_controller>;
