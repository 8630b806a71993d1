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
    // Qt passes surrogates and values above U+10FFFF through as '?'; make them U+FFFD.
    std::u32string scalars;
    scalars.reserve(text.size());
    for (wchar_t c : text) {
        const auto code = static_cast<char32_t>(c);
        const bool scalar = code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        scalars.push_back(scalar ? code : U'\uFFFD');
    }
    const QByteArray bytes = QString::fromUcs4(scalars.data(), static_cast<qsizetype>(scalars.size())).toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace penwise
