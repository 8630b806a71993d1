#pragma once

// Characters between the text model (one column per code point) and Qt's text
// widgets (UTF-16 units). Every model character takes a fixed number of units:
// two for a supplementary code point, one otherwise. Characters that Qt's text
// document would take as block separators (U+2029, U+FDD0, U+FDD1) and values
// that are no Unicode scalar value show as one U+FFFD, so one model line is
// always exactly one widget block.

#include "tmvc/position.hpp"
#include "tmvc/text_model.hpp"
#include "tmvc/utf16_units.hpp"

#include <QString>

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace tmvc::qt::impl {

using tmvc::impl::code_point;
using tmvc::impl::is_wide;
using tmvc::impl::utf16_length;

/// True for the code points that Qt's text document treats as block separators.
constexpr bool is_block_separator(char32_t c) { return c == 0x2029 || c == 0xFDD0 || c == 0xFDD1; }

/// Writes the UTF-16 form of one character at `out`; returns the end.
template <class C>
QChar* put_utf16(C ch, QChar* out)
{
    const char32_t c = code_point(ch);
    if (is_wide(c)) {
        *out++ = QChar(QChar::highSurrogate(c));
        *out++ = QChar(QChar::lowSurrogate(c));
    } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || is_block_separator(c)) {
        *out++ = QChar(QChar::ReplacementCharacter);
    } else {
        *out++ = QChar(static_cast<char16_t>(c));
    }
    return out;
}

/// Writes the UTF-16 form of the characters [first, last) at `out`; returns the end.
template <class C>
QChar* put_utf16(const C* first, const C* last, QChar* out)
{
    for (; first != last; ++first) {
        out = put_utf16(*first, out);
    }
    return out;
}

/// Appends the UTF-16 form of the characters [first, last) to `text`.
template <class C>
void append_utf16(QString& text, const C* first, const C* last)
{
    const qsizetype at = text.size();
    text.resize(at + utf16_length(first, last));
    put_utf16(first, last, text.data() + at);
}

/// The characters as the widget shows them (see the file's comment).
QString chars_to_qstring(std::span<const wchar_t> chars);
inline QString chars_to_qstring(const std::vector<wchar_t>& chars) { return chars_to_qstring(std::span<const wchar_t>(chars)); }

/// The characters of [first, last) of a model, a line end as '\n'. Counted
/// first, then written into one allocation.
template <class Model>
QString chars_to_qstring(text_data_characters_const_iterator<Model> first, text_data_characters_const_iterator<Model> last)
{
    int units = 0;
    for (auto it = first; it != last; ++it) {
        units += is_wide(code_point(*it)) ? 2 : 1;
    }
    QString result(units, Qt::Uninitialized);
    QChar* out = result.data();
    for (auto it = first; it != last; ++it) {
        out = put_utf16(*it, out);
    }
    return result;
}

/// The characters of a normalised range of a model, a line end as '\n'; the
/// same text as the iterator form, built line by line.
template <class Model>
QString range_to_qstring(const Model& model, const range& r)
{
    if (r.empty()) {
        return {};
    }
    int units = 0;
    for (std::size_t l = r.start.line; l <= r.end.line; ++l) {
        const auto& chars = model.line(l);
        const std::size_t from = l == r.start.line ? r.start.column : 0;
        const std::size_t to = l == r.end.line ? r.end.column : chars.size();
        units += utf16_length(chars.data() + from, chars.data() + to) + (l == r.end.line ? 0 : 1);
    }
    QString result(units, Qt::Uninitialized);
    QChar* out = result.data();
    for (std::size_t l = r.start.line; l <= r.end.line; ++l) {
        const auto& chars = model.line(l);
        const std::size_t from = l == r.start.line ? r.start.column : 0;
        const std::size_t to = l == r.end.line ? r.end.column : chars.size();
        out = put_utf16(chars.data() + from, chars.data() + to, out);
        if (l != r.end.line) {
            *out++ = QChar(u'\n');
        }
    }
    return result;
}

/// Text from Qt as model characters: one per code point, an unpaired surrogate
/// as U+FFFD.
std::wstring qstring_to_chars(const QString& text);

} // namespace tmvc::qt::impl
