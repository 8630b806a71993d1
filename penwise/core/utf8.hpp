#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace penwise {

// The UTF-8 codec. Self-contained: unlike the installed string converter it
// needs nothing set up and keeps no state, so it works anywhere, at any time.

/// Strict UTF-8 encoding of a string of code points. Throws std::range_error
/// ("wstring_convert::to_bytes") for a surrogate or a value above U+10FFFF.
std::string to_utf8(const std::wstring& text);

/// Encoding that never fails: a surrogate or a value above U+10FFFF becomes U+FFFD.
std::string to_utf8_lossy(const std::wstring& text);

/// Writes the lossy encoding of `text` at `out`, which has room for four bytes
/// per character, and answers the end of what it wrote.
char* encode_utf8_lossy(std::wstring_view text, char* out);

/// Strict UTF-8 decoding. Throws std::range_error ("wstring_convert::from_bytes")
/// for any byte that breaks the rules; an incomplete but so far valid sequence at
/// the very end is dropped without failure.
std::wstring from_utf8(std::string_view bytes);

/// Decoding that never fails: each byte that breaks the rules, and an incomplete
/// sequence at the end, becomes U+FFFD. For texts that must reach the user anyway.
std::wstring from_utf8_lossy(std::string_view bytes);

/// True when every byte follows the rules of UTF-8, with no sequence cut short at the end.
bool is_utf8(std::string_view bytes);

/// The number of bytes at the end of `bytes` that begin a character without
/// completing it, and that more bytes could still make valid; 0 when the bytes
/// end with a whole character, or with bytes that nothing after them makes valid.
std::size_t incomplete_utf8_tail(std::string_view bytes);

} // namespace penwise
