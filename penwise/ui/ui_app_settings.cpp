/*
 * Saves the editor font as a typed value and loads it back through its text form; the base class
 * stores nothing.
 */
#include "penwise/ui/ui_app_settings.hpp"

#include "penwise/ui/qt_settings_storage.hpp"

#include <QApplication>

namespace penwise::ui {

namespace {

const QString font_key = QStringLiteral("editor/font");

} // namespace

void settings::write(qt_settings_storage&) const {}

void settings::read(const qt_settings_storage&) {}

void ui_app_settings::write(qt_settings_storage& storage) const
{
    settings::write(storage);
    storage.qt_settings().setValue(font_key, QVariant::fromValue(font));
}

void ui_app_settings::read(const qt_settings_storage& storage)
{
    settings::read(storage);
    // A stored QFont converts to the same string form that `fromString` parses.
    const QString text = storage.qt_settings().value(font_key, QString()).toString();
    QFont parsed;
    font = (!text.isEmpty() && parsed.fromString(text)) ? parsed : QApplication::font();
}

} // namespace penwise::ui
