#pragma once

#include "penwise/ui/dialog_impl.hpp"

#include <QDialog>

class QDialogButtonBox;
class QVBoxLayout;

namespace penwise::ui::desktop {

/// Qt back end of `dialog`: a modal QDialog with the body above a button box.
class desktop_dialog : public virtual dialog_impl, public QDialog {
public:
    desktop_dialog(type dialog_type, buttons button_set, QWidget* parent, bool framed);
    ~desktop_dialog() override;

    QWidget* widget() override;
    void set_title(const QString& title) override;
    void show() override;
    void set_widget(QWidget* body) override;
    void accept() override;
    void reject() override;
    void set_enabled(bool enabled) override;
    void set_apply_enabled(bool enabled) override;
    void set_close_enabled(bool enabled) override;
    void set_center_buttons(bool center) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    /// Escape is refused like a close request while closing is disabled.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QVBoxLayout* layout_ = nullptr;
    QDialogButtonBox* button_box_ = nullptr;
    bool close_enabled_ = true;
};

} // namespace penwise::ui::desktop
