#pragma once

#include "penwise/ui/dialog_impl.hpp"

#include <QColor>
#include <QFont>
#include <QMessageBox>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QApplication;
class QLayout;
class QStyle;
class QWidget;

namespace penwise::ui {

class form_widget_impl;
class list_edit_layout_widget;

/// The active look and the toolkit back ends of the views: fonts, colours,
/// dialog, form and list editor back ends, non-blocking boxes and the
/// application style. Fonts and colours are computed anew on every call.
class ui_theme {
public:
    /// The active theme; set once by main before the application object exists.
    /// Read it at each use; keep no copy of the pointer.
    static std::unique_ptr<ui_theme> theme_;

    virtual ~ui_theme();

    virtual bool is_web() const;
    virtual std::unique_ptr<dialog_impl> make_dialog(dialog_impl::type type, dialog_impl::buttons buttons,
                                                     QWidget* parent, bool framed) = 0;
    /// Shows a modal font box and returns at once; `callback` (never empty) gets
    /// the selected font when the box is accepted, nothing when it is cancelled.
    virtual void show_font_dialog(const QFont& initial, QWidget* parent,
                                  const std::function<void(const QFont&)>& callback) = 0;
    /// The boxes below return at once; the box deletes itself when closed.
    virtual void show_critical(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void show_information(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void show_critical(QWidget* parent, const QString& title, const QString& text,
                               const std::function<void()>& callback) = 0;
    /// Texts that replace the standard labels of some of a box's buttons.
    using button_texts = std::vector<std::pair<QMessageBox::StandardButton, QString>>;
    /// `callback` (may be empty) receives the standard button that closed the box.
    void show_question(QWidget* parent, const QString& title, const QString& text,
                       QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button,
                       const std::function<void(QMessageBox::StandardButton)>& callback);
    /// The same with the buttons of `texts` labelled with their texts; the callback
    /// still receives the standard button.
    virtual void show_question(QWidget* parent, const QString& title, const QString& text,
                               QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button,
                               const button_texts& texts,
                               const std::function<void(QMessageBox::StandardButton)>& callback) = 0;
    virtual QFont x_large_text_font() const;
    virtual QFont large_header_text_font() const;
    virtual QFont large_text_font() const;
    virtual QFont small_text_font() const;
    virtual QFont panel_header_font() const;
    virtual QColor header_panel_color() const;
    virtual QColor border_color() const;
    virtual QColor section_header_color() const;
    virtual QColor section_header_line_color() const;
    virtual void set_tab_content_margins(QLayout* layout);
    virtual std::unique_ptr<form_widget_impl> create_form(QWidget* parent) = 0;
    virtual std::unique_ptr<list_edit_layout_widget> make_list_edit_layout(QWidget* editor) = 0;
    virtual std::unique_ptr<QStyle> create_app_style() const = 0;
    virtual void init_app(QApplication& app);
};

} // namespace penwise::ui
