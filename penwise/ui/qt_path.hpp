#pragma once

#include <QString>

#include <filesystem>

namespace penwise::ui {

// Paths at the Qt edge: QString and std::filesystem::path meet only here, and
// through the core's one path conversion (UTF-8 bytes), so that a name typed,
// picked in a file dialog or stored in the settings names the same file as the
// core's paths and texts do.

/// The path named by the text; an empty text gives an empty path.
std::filesystem::path path_from_qstring(const QString& text);
/// The path's text.
QString qstring_from_path(const std::filesystem::path& path);

} // namespace penwise::ui
