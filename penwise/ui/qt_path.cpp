/*
 * Converts between QString and filesystem paths by way of std::wstring, leaving the path encoding
 * to the core.
 */
#include "penwise/ui/qt_path.hpp"

#include "penwise/core/path_text.hpp"

namespace penwise::ui {

std::filesystem::path path_from_qstring(const QString& text) { return path_from_text(text.toStdWString()); }

QString qstring_from_path(const std::filesystem::path& path) { return QString::fromStdWString(path_to_text(path)); }

} // namespace penwise::ui
