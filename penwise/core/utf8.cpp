#include "penwise/core/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace penwise {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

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
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        if (lead == 0xE0) {
            second_low = 0xA0;
        } else if (lead == 0xED) {
            second_high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        if (lead == 0xF0) {
            second_low = 0x90;
        } else if (lead == 0xF4) {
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
            return {decode_status::invalid, 0, i};
        }
        value = (value << 6) | (byte & 0x3Fu);
    }
    return {decode_status::ok, value, length};
}

} // namespace

namespace {

/// Writes the UTF-8 bytes of the scalar value `c` at `out`; answers the end.
template <class Out>
Out put_utf8(Out out, std::uint32_t c)
{
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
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
        put_utf8(std::back_inserter(out), c);
    }
    return out;
}

std::string to_utf8_lossy(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        const auto c = static_cast<std::uint32_t>(wc);
        put_utf8(std::back_inserter(out), is_scalar(c) ? c : 0xFFFDu);
    }
    return out;
}

namespace {

constexpr std::size_t ascii_block = 16;

/// Narrows the block of `ascii_block` characters at `p` to `out` when all of
/// them are ASCII; false (nothing written) otherwise. The codec's one piece of
/// hand-written vector code: with it, saving a large mostly-ASCII file is
/// measurably faster than with what the compiler makes of the plain loop,
/// which serves where SSE2 is missing.
bool narrow_ascii_block(const wchar_t* p, char* out)
{
    static_assert(sizeof(wchar_t) == 4);
#if defined(__SSE2__)
    const auto* in = reinterpret_cast<const __m128i*>(p);
    const __m128i a = _mm_loadu_si128(in);
    const __m128i b = _mm_loadu_si128(in + 1);
    const __m128i c = _mm_loadu_si128(in + 2);
    const __m128i d = _mm_loadu_si128(in + 3);
    const __m128i high = _mm_and_si128(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)), _mm_set1_epi32(~0x7F));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(high, _mm_setzero_si128())) != 0xFFFF) {
        return false;
    }
    // Values below 0x80 pass both saturating packs unchanged.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
    return true;
#else
    std::uint32_t all = 0;
    std::array<char, ascii_block> narrow;
    for (std::size_t i = 0; i < ascii_block; ++i) {
        all |= static_cast<std::uint32_t>(p[i]);
        narrow[i] = static_cast<char>(p[i]);
    }
    if (all >= 0x80) {
        return false;
    }
    std::memcpy(out, narrow.data(), ascii_block);
    return true;
#endif
}

} // namespace

char* encode_utf8_lossy(std::wstring_view text, char* out)
{
    const wchar_t* p = text.data();
    const wchar_t* const end = p + text.size();
    while (p != end) {
        const auto left = static_cast<std::size_t>(end - p);
        // Blocks of plain ASCII, the common case, are narrowed at once.
        if (left >= ascii_block) {
            if (narrow_ascii_block(p, out)) {
                p += ascii_block;
                out += ascii_block;
                continue;
            }
        } else if (text.size() >= ascii_block && narrow_ascii_block(end - ascii_block, out - (ascii_block - left))) {
            // The last block reaches back over characters already written: being
            // ASCII, they took one byte each, which it writes again unchanged.
            return out + left;
        }
        // One by one, up to and including the first character outside ASCII.
        for (const wchar_t* const stop = p + std::min(ascii_block, left); p != stop;) {
            const auto c = static_cast<std::uint32_t>(*p++);
            if (c < 0x80) {
                *out++ = static_cast<char>(c);
            } else {
                out = put_utf8(out, is_scalar(c) ? c : 0xFFFDu);
                break;
            }
        }
    }
    return out;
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
        // Runs of ASCII, most of a text, widen byte by byte.
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            const std::size_t from = pos;
            while (pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) < 0x80) {
                ++pos;
            }
            out.append(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(pos));
            continue;
        }
        const decoded d = decode_one(bytes, pos);
        if (d.status == decode_status::ok) {
            out.push_back(static_cast<wchar_t>(d.code_point));
        } else {
            out.push_back(static_cast<wchar_t>(replacement_character));
        }
        pos += d.length;
    }
    return out;
}

bool is_utf8(std::string_view bytes)
{
    for (std::size_t pos = 0; pos < bytes.size();) {
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const decoded d = decode_one(bytes, pos);
        if (d.status != decode_status::ok) {
            return false;
        }
        pos += d.length;
    }
    return true;
}

std::size_t incomplete_utf8_tail(std::string_view bytes)
{
    // A character cut short keeps at most three of its bytes: its lead is one of the last three.
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, bytes.size()); ++back) {
        const std::size_t lead = bytes.size() - back;
        if (!is_continuation(static_cast<unsigned char>(bytes[lead]))) {
            return decode_one(bytes, lead).status == decode_status::truncated ? back : 0;
        }
    }
    return 0;
}

} // namespace penwise
