/*
 * Converts between wide strings and UTF-8, taking each wide character as one whole code point.
 * Reading goes through `decode_one`, which classifies the sequence at a position and says how many
 * bytes it covers; its callers differ in what they do with a failure. The strict conversions throw
 * `std::range_error` on invalid input, the lossy ones put U+FFFD in its place, and `is_utf8` only
 * answers yes or no. Writing goes through `put_utf8`, which relies on its callers to have checked
 * the value with `is_scalar`.
 */
#include "penwise/ai/utf.hpp"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace penwise::ai {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

// `truncated` means the input ended while every byte so far still fitted, so more bytes could
// complete the sequence; `invalid` means none could.
enum class decode_status { ok, invalid, truncated };

struct decoded {
    decode_status status;
    char32_t code_point;
    std::size_t length; // bytes consumed (ok) or bytes of the offending prefix (invalid)
};

bool is_continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF)
{
    return byte >= low && byte <= high;
}

// Decodes the sequence starting at `pos`. The range of the second byte depends
// on the lead byte (no overlong forms, no surrogates, nothing above U+10FFFF).
decoded decode_one(std::string_view bytes, std::size_t pos)
{
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80) {
        return {decode_status::ok, lead, 1};
    }
    std::size_t length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    char32_t value = 0;
    // C0 and C1 could only start overlong forms of ASCII, so the two-byte leads begin at C2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        if (lead == 0xE0) {
            // E0 9F BF would give 0x7FF, which fits in two bytes.
            second_low = 0xA0;
        } else if (lead == 0xED) {
            // ED A0 80 would give 0xD800, the first surrogate.
            second_high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        if (lead == 0xF0) {
            // F0 8F BF BF would give 0xFFFF, which fits in three bytes.
            second_low = 0x90;
        } else if (lead == 0xF4) {
            // F4 90 80 80 would give 0x110000, just past the last code point.
            second_high = 0x8F;
        }
    } else {
        return {decode_status::invalid, 0, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (pos + i >= bytes.size()) {
            return {decode_status::truncated, 0, i};
        }
        const auto byte = static_cast<unsigned char>(bytes[pos + i]);
        const bool fits = i == 1 ? is_continuation(byte, second_low, second_high) : is_continuation(byte);
        if (!fits) {
            // The byte that did not fit is left out of the length and decoded afresh: E2 82 41
            // fails with length 2, and 41 is then read as "A".
            return {decode_status::invalid, 0, i};
        }
        // E2 82 AC grows from 0x2 through 0x82 to 0x20AC.
        value = (value << 6) | (byte & 0x3Fu);
    }
    return {decode_status::ok, value, length};
}

} // namespace

namespace {

/// Appends the UTF-8 bytes of the scalar value `c`.
void put_utf8(std::string& out, std::uint32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool is_scalar(std::uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

} // namespace

std::string to_utf8(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        const auto c = static_cast<std::uint32_t>(wc);
        if (!is_scalar(c)) {
            throw std::range_error("wstring_convert::to_bytes");
        }
        put_utf8(out, c);
    }
    return out;
}

std::string to_utf8_lossy(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    append_utf8_lossy(text, out);
    return out;
}

void append_utf8_lossy(std::wstring_view text, std::string& out)
{
    for (wchar_t wc : text) {
        const auto c = static_cast<std::uint32_t>(wc);
        put_utf8(out, is_scalar(c) ? c : 0xFFFDu);
    }
}

std::wstring from_utf8(std::string_view bytes)
{
    std::wstring out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const decoded d = decode_one(bytes, pos);
        if (d.status == decode_status::invalid) {
            throw std::range_error("wstring_convert::from_bytes");
        }
        if (d.status == decode_status::truncated) {
            // An incomplete sequence at the end is dropped without an error: "ab" followed by E2
            // 82 gives "ab".
            break;
        }
        out.push_back(static_cast<wchar_t>(d.code_point));
        pos += d.length;
    }
    return out;
}

std::wstring from_utf8_lossy(std::string_view bytes)
{
    std::wstring out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const decoded d = decode_one(bytes, pos);
        if (d.status == decode_status::ok) {
            out.push_back(static_cast<wchar_t>(d.code_point));
        } else {
            // One replacement stands for the whole failed prefix. Its length is at least 1, so the
            // loop always moves on, and a truncated tail ends it.
            out.push_back(static_cast<wchar_t>(replacement_character));
        }
        pos += d.length;
    }
    return out;
}

bool is_utf8(std::string_view bytes)
{
    for (std::size_t pos = 0; pos < bytes.size();) {
        const decoded d = decode_one(bytes, pos);
        // Here a truncated tail counts as a failure, unlike in `from_utf8`; empty input passes.
        if (d.status != decode_status::ok) {
            return false;
        }
        pos += d.length;
    }
    return true;
}

} // namespace penwise::ai
