#pragma once

#include <QFont>

namespace penwise::ui {

class qt_settings_storage;

/// Empty base of the UI settings; all of them compare equal.
class settings {
public:
    settings() = default;
    void write(qt_settings_storage& storage) const;
    void read(const qt_settings_storage& storage);
    bool operator==(const settings&) const { return true; }
};

/// The UI settings: the editor font under "editor/font".
class ui_app_settings : public settings {
public:
    QFont font;

    /// Stores the font as a typed Qt value.
    void write(qt_settings_storage& storage) const;
    /// Reads the font from its text form; a missing, empty or unparsable value
    /// gives the application's default font.
    void read(const qt_settings_storage& storage);
};

} // namespace penwise::ui
