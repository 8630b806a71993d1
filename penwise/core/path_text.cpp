/*
 * Converts between paths and wide text through the string converter, taking a path's native bytes
 * as UTF-8.
 */
#include "penwise/core/path_text.hpp"

#include "penwise/core/string_converter.hpp"

namespace penwise {

std::filesystem::path path_from_text(const std::wstring& text) { return std::filesystem::path(string_to_utf8(text)); }

std::wstring path_to_text(const std::filesystem::path& path) { return string_from_utf8(path.native()); }

} // namespace penwise
