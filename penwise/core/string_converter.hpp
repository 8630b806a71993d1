#pragma once

#include <string>

namespace penwise {

/// Converts between wide text (one code point per wchar_t) and narrow text.
/// One instance is installed for the life of the program; the free functions
/// below go through it. Calling them with none installed is a programming error.
class string_converter {
public:
    string_converter();
    virtual ~string_converter();
    string_converter(const string_converter&) = delete;
    string_converter& operator=(const string_converter&) = delete;

    virtual std::wstring string_from_utf8(const std::string& text) const = 0;
    virtual std::wstring string_from_locale(const std::string& text) const = 0;
    virtual std::string string_to_utf8(const std::wstring& text) const = 0;

    static string_converter* instance();

private:
    static string_converter* instance_;
};

std::wstring string_from_utf8(const std::string& text);
std::wstring string_from_locale(const std::string& text);
std::string string_to_utf8(const std::wstring& text);

} // namespace penwise
