/*
 * Declares the desktop implementation of the theme that main installs globally before it
 * constructs the application object. The factory methods return newly made parts as `unique_ptr`,
 * so the caller owns them, while the box methods return nothing and report through a callback
 * where they take one.
 */
#pragma once

#include "penwise/ui/ui_theme.hpp"

namespace penwise::ui::desktop {

/// The desktop theme: Qt dialogs, forms and list editors, non-blocking message
/// and font boxes, and the desktop application style over "Fusion".
class desktop_ui_theme : public ui_theme {
public:
    desktop_ui_theme();
    ~desktop_ui_theme() override;

    std::unique_ptr<dialog_impl> make_dialog(dialog_impl::type type, dialog_impl::buttons buttons, QWidget* parent,
                                             bool framed) override;
    void show_font_dialog(const QFont& initial, QWidget* parent,
                          const std::function<void(const QFont&)>& callback) override;
    void show_critical(QWidget* parent, const QString& title, const QString& text) override;
    void show_information(QWidget* parent, const QString& title, const QString& text) override;
    void show_critical(QWidget* parent, const QString& title, const QString& text,
                       const std::function<void()>& callback) override;
    using ui_theme::show_question;
    // The chosen button arrives only through `callback`, so work that depends on the answer
    // belongs there and not after the call. The using-declaration above keeps the base's other
    // overloads callable, which this override would otherwise hide.
    void show_question(QWidget* parent, const QString& title, const QString& text,
                       QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button,
                       const button_texts& texts,
                       const std::function<void(QMessageBox::StandardButton)>& callback) override;
    std::unique_ptr<form_widget_impl> create_form(QWidget* parent) override;
    std::unique_ptr<list_edit_layout_widget> make_list_edit_layout(QWidget* editor) override;
    std::unique_ptr<QStyle> create_app_style() const override;
    void init_app(QApplication& app) override;
};

} // namespace penwise::ui::desktop
