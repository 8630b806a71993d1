#pragma once

#include "penwise/acc/loading_dialog.hpp"
#include "penwise/acc/logout_dialog.hpp"
#include "penwise/ui/dialog.hpp"

namespace penwise::ui::acc {

/// Shown while the account manager checks the sign-in with the service: the
/// product's icon and name and "Signing in…" in a window without frame, with an
/// "Exit" link that quits at once. It refuses to close (window close and
/// Escape alike) and ends only through `delete_later`.
class ui_loading_dialog : public dialog, public penwise::acc::loading_dialog {
public:
    explicit ui_loading_dialog(QWidget* parent);
    ~ui_loading_dialog() override;

    void delete_later() override;
};

/// "Signing Out": shown while the service signs the user out. It refuses to
/// close (window close and Escape alike) and ends only through `delete_later`.
class ui_logout_dialog : public dialog, public penwise::acc::logout_dialog {
public:
    explicit ui_logout_dialog(QWidget* parent);
    ~ui_logout_dialog() override;

    void delete_later() override;
};

} // namespace penwise::ui::acc
