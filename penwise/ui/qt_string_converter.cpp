#include "penwise/ui/qt_string_converter.hpp"

#include "penwise/core/utf8.hpp"

#include <QString>

namespace penwise {

std::wstring qt_string_converter::string_from_utf8(const std::string& text) const
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdWString();
}

std::wstring qt_string_converter::string_from_locale(const std::string& text) const { return string_from_utf8(text); }

std::string qt_string_converter::string_to_utf8(const std::wstring& text) const
{
    // Not through QString::fromUcs4, which would drop a leading U+FEFF as a byte-order mark.
    return to_utf8_lossy(text);
}

} // namespace penwise
