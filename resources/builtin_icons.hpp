#pragma once

#include <string_view>

namespace penwise::resources {

/// The Base64 text (standard alphabet, padded, no line breaks) of the built-in
/// SVG icon ":/images/<name>.svg", byte for byte the file compiled into the
/// program; empty for a name that is not embedded here. Embedded:
/// "spell-check-blue-16", "edit-arrow-up-blue-16", "auto-awesome-blue-16".
std::string_view builtin_icon_base64(std::string_view name);

} // namespace penwise::resources
