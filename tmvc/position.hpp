#pragma once

#include <compare>
#include <cstddef>

namespace tmvc {

/// A place between two characters: zero-based line and the index of the
/// character that follows it (the line length at the end of a line).
struct position {
    std::size_t line = 0;
    std::size_t column = 0;

    friend constexpr bool operator==(const position&, const position&) = default;
    friend constexpr auto operator<=>(const position&, const position&) = default;
};

/// The span from `start` up to, not including, `end`. Operations that take a
/// range expect it normalised (`start` not after `end`); a span crossing a line
/// end includes that line break.
struct range {
    position start;
    position end;

    [[nodiscard]] constexpr bool empty() const { return start == end; }

    friend constexpr bool operator==(const range&, const range&) = default;
};

/// The range between two positions, the smaller first.
constexpr range ordered_range(const position& a, const position& b)
{
    return a < b ? range{a, b} : range{b, a};
}

} // namespace tmvc
