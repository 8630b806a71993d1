/*
 * Compiles the editor view template here once, matching the header's extern declaration.
 */
#include "penwise/ui/editor/text_view.hpp"

template class tmvc::qt::native::text_view_impl<QPlainTextEdit, penwise::text::text_model,
                                                penwise::text::selection_model, penwise::text::edit_controller>;
