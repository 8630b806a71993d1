#pragma once

#include <filesystem>
#include <string>

namespace penwise {

// The one conversion between file paths and text. A path's bytes are UTF-8
// text, whatever the C++ global locale says; the conversion goes through the
// installed string converter and never through the locale-dependent wide
// constructors and accessors of std::filesystem::path. Bytes that are not
// UTF-8 read as U+FFFD.

/// The path whose bytes are the UTF-8 form of `text`.
std::filesystem::path path_from_text(const std::wstring& text);
/// The path's bytes read as UTF-8.
std::wstring path_to_text(const std::filesystem::path& path);

} // namespace penwise
