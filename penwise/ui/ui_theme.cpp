/*
 * Holds the active theme object and the defaults that a concrete theme may override: fonts based
 * on the application's default font, fixed greys, and two hooks that do nothing. The question box
 * without button texts forwards to the overload that takes them, so a theme implements that box
 * once.
 */
#include "penwise/ui/ui_theme.hpp"

#include "penwise/ui/form_widget.hpp"
#include "penwise/ui/list_edit_widget.hpp"

#include <QStyle>

namespace penwise::ui {

std::unique_ptr<ui_theme> ui_theme::theme_;

ui_theme::~ui_theme() = default;

void ui_theme::show_question(QWidget* parent, const QString& title, const QString& text,
                             QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button,
                             const std::function<void(QMessageBox::StandardButton)>& callback)
{
    // The empty text list selects the pure virtual overload and leaves the buttons with their
    // standard labels.
    show_question(parent, title, text, buttons, default_button, {}, callback);
}

bool ui_theme::is_web() const
{
    return false;
}

QFont ui_theme::x_large_text_font() const
{
    QFont font;
    // Set in pixels, so unlike the fonts below it doesn't follow the default font's size.
    font.setPixelSize(36);
    return font;
}

QFont ui_theme::large_header_text_font() const
{
    QFont font;
    font.setWeight(QFont::Weight(700));
    // A default font of 10 points gives 14 here.
    font.setPointSize(font.pointSize() + 4);
    return font;
}

QFont ui_theme::large_text_font() const
{
    QFont font;
    font.setPointSize(font.pointSize() + 4);
    return font;
}

QFont ui_theme::small_text_font() const
{
    QFont font;
    font.setPointSize(font.pointSize() - 2);
    return font;
}

QFont ui_theme::panel_header_font() const
{
    QFont font;
    font.setPointSize(font.pointSize() - 3);
    return font;
}

QColor ui_theme::header_panel_color() const
{
    return QColor(QStringLiteral("#f3f3f3"));
}

QColor ui_theme::border_color() const
{
    return QColor(QStringLiteral("#CCCCCC"));
}

QColor ui_theme::section_header_color() const
{
    return QColor(QStringLiteral("#888888"));
}

QColor ui_theme::section_header_line_color() const
{
    return QColor(QStringLiteral("#AAAAAA"));
}

void ui_theme::set_tab_content_margins(QLayout* /*layout*/) {}

void ui_theme::init_app(QApplication& /*app*/) {}

} // namespace penwise::ui
