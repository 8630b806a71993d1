/*
 * Converts whole strings between wide model characters and Qt's UTF-16, replacing what has no
 * valid counterpart with U+FFFD.
 */
#include "tmvc/qt/chars.hpp"

namespace tmvc::qt::impl {

QString chars_to_qstring(std::span<const wchar_t> chars)
{
    // The buffer starts uninitialised, so this length must equal exactly what `put_utf16` writes.
    QString result(utf16_length(chars.data(), chars.data() + chars.size()), Qt::Uninitialized);
    put_utf16(chars.data(), chars.data() + chars.size(), result.data());
    return result;
}

std::wstring qstring_to_chars(const QString& text)
{
    std::wstring result;
    // An upper bound: a pair of units becomes one character.
    result.reserve(static_cast<std::size_t>(text.size()));
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            result.push_back(static_cast<wchar_t>(QChar::surrogateToUcs4(c, text[i + 1])));
            // Skips the low half already consumed.
            ++i;
        } else if (c.isSurrogate()) {
            result.push_back(static_cast<wchar_t>(QChar::ReplacementCharacter));
        } else {
            result.push_back(static_cast<wchar_t>(c.unicode()));
        }
    }
    return result;
}

} // namespace tmvc::qt::impl
