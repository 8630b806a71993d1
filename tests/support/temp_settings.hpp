#pragma once

#include <QTemporaryDir>

namespace penwise::test {

/// Points the user-scope QSettings of this process at a fresh temporary folder
/// for the life of the object. Construct it before any QSettings object.
class temporary_settings_location {
public:
    temporary_settings_location();
    ~temporary_settings_location();
    temporary_settings_location(const temporary_settings_location&) = delete;
    temporary_settings_location& operator=(const temporary_settings_location&) = delete;

    [[nodiscard]] QString path() const { return dir.path(); }

private:
    QTemporaryDir dir;
};

} // namespace penwise::test
