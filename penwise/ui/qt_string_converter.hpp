#pragma once

#include "penwise/core/string_converter.hpp"

namespace penwise {

/// String conversion through Qt: malformed input becomes U+FFFD, never an error.
/// Decoding drops a byte-order mark at the very start, as Qt does; encoding
/// keeps every character, a leading U+FEFF included.
class qt_string_converter : public string_converter {
public:
    std::wstring string_from_utf8(const std::string& text) const override;
    std::wstring string_from_locale(const std::string& text) const override;
    std::string string_to_utf8(const std::wstring& text) const override;
};

} // namespace penwise
