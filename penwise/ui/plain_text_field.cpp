#include "penwise/ui/plain_text_field.hpp"

#include <QMimeData>

namespace penwise::ui {

plain_text_field::plain_text_field(QWidget* parent) : QPlainTextEdit(parent) {}

void plain_text_field::insertFromMimeData(const QMimeData* source)
{
    if (source == nullptr || !source->hasText()) {
        return;
    }
    // Handed on as text alone: the field's own insertion (the selection
    // replaced, one undo step, the caret kept in view) with no other format
    // in front of it.
    QMimeData text;
    text.setText(source->text());
    QPlainTextEdit::insertFromMimeData(&text);
}

} // namespace penwise::ui
