#include "penwise/ui/qt_string_converter.hpp"

#include <QString>

namespace penwise {

std::wstring qt_string_converter::string_from_utf8(const std::string& text) const
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdWString();
}

std::wstring qt_string_converter::string_from_locale(const std::string& text) const { return string_from_utf8(text); }

std::string qt_string_converter::string_to_utf8(const std::wstring& text) const
{
    static_assert(sizeof(wchar_t) == sizeof(char32_t));
    // Encoded here: QString::fromUcs4 would drop a leading U+FEFF as a byte-order mark.
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        auto code = static_cast<char32_t>(c);
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            code = U'\uFFFD';
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

} // namespace penwise
