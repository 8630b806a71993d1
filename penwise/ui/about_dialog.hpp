#pragma once

#include "penwise/ui/dialog.hpp"

namespace penwise::ui {

/// The About box: the full product name in a framed OK dialog.
class about_dialog : public dialog {
public:
    explicit about_dialog(QWidget* parent);
};

} // namespace penwise::ui
