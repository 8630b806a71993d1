#pragma once

#include "penwise/ui/dialog.hpp"

class QLabel;

namespace penwise::ui {

/// The busy dialog: a spinner and a caption, without buttons; ended by `accept`.
class progress_dialog : public dialog {
public:
    explicit progress_dialog(QWidget* parent);

    /// Shows `text` on one line, elided in the middle when it is longer than
    /// about 64 characters (it may quote a name of any length).
    void set_caption(const QString& text);

private:
    QLabel* caption_label_ = nullptr;
};

} // namespace penwise::ui
