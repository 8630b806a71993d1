#pragma once

// How many UTF-16 units the model's characters (UTF-32 code points) take in a
// Qt text widget: two for a supplementary code point, one for any other value.

#include <algorithm>
#include <type_traits>

namespace tmvc::impl {

template <class C>
constexpr char32_t code_point(C ch)
{
    static_assert(sizeof(C) == 4, "the model's characters are UTF-32 code points");
    return static_cast<char32_t>(static_cast<std::make_unsigned_t<C>>(ch));
}

/// True for a code point that takes two UTF-16 units (a valid supplementary
/// one): one unsigned comparison, so that loops counting them are vectorised.
constexpr bool is_wide(char32_t c) { return static_cast<char32_t>(c - 0x10000) <= 0xFFFFF; }

/// UTF-16 units of the characters [first, last).
template <class C>
int utf16_length(const C* first, const C* last)
{
    const auto wide = std::count_if(first, last, [](C ch) { return is_wide(code_point(ch)); });
    return static_cast<int>((last - first) + wide);
}

} // namespace tmvc::impl
