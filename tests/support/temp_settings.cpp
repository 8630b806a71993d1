/*
 * Redirects native and INI user-scope settings to one temporary folder, which is deleted together
 * with the object.
 */
#include "temp_settings.hpp"

#include <QSettings>

namespace penwise::test {

temporary_settings_location::temporary_settings_location()
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
}

temporary_settings_location::~temporary_settings_location() = default;

} // namespace penwise::test
