#pragma once

#include <QPlainTextEdit>

class QMimeData;

namespace penwise::ui {

/// A plain-text input field that takes only the plain text of what is pasted or
/// dropped into it, and nothing when that holds no text. Every way in (the
/// paste keys, the context menu's Paste, a middle click, a drop, `paste()`)
/// reaches `insertFromMimeData`. Qt's own reads the first of the data's formats
/// without looking for one, and the X11 clipboard or selection without an
/// owner offers none: such data never reaches it.
class plain_text_field : public QPlainTextEdit {
public:
    explicit plain_text_field(QWidget* parent = nullptr);

protected:
    void insertFromMimeData(const QMimeData* source) override;
};

} // namespace penwise::ui
