#pragma once

#include <compare>
#include <cstddef>
#include <iosfwd>

namespace tmvc {

/// A place between two characters: zero-based line and the index of the
/// character that follows it (the line length at the end of a line).
struct position {
    std::size_t line = 0;
    std::size_t column = 0;

    friend constexpr bool operator==(const position&, const position&) = default;
    friend constexpr auto operator<=>(const position&, const position&) = default;

    /// "line:column", as a failed test's message shows it.
    template <class Char, class Traits>
    friend std::basic_ostream<Char, Traits>& operator<<(std::basic_ostream<Char, Traits>& out, const position& p)
    {
        return out << p.line << ':' << p.column;
    }
};

/// The span from `start` up to, not including, `end`. Operations that take a
/// range expect it normalised (`start` not after `end`); a span crossing a line
/// end includes that line break.
struct range {
    position start;
    position end;

    [[nodiscard]] constexpr bool empty() const { return start == end; }

    friend constexpr bool operator==(const range&, const range&) = default;

    /// "start-end", each as "line:column".
    template <class Char, class Traits>
    friend std::basic_ostream<Char, Traits>& operator<<(std::basic_ostream<Char, Traits>& out, const range& r)
    {
        return out << r.start << '-' << r.end;
    }
};

/// The range between two positions, the smaller first.
constexpr range ordered_range(const position& a, const position& b)
{
    return a < b ? range{a, b} : range{b, a};
}

/// Where a position at or after `inserted.start` lands once the text of
/// `inserted` has been inserted there.
constexpr position shift_after_insert(const position& p, const range& inserted)
{
    const std::size_t lines = inserted.end.line - inserted.start.line;
    return p.line == inserted.start.line
               ? position{p.line + lines, p.column - inserted.start.column + inserted.end.column}
               : position{p.line + lines, p.column};
}

/// Where a position at or after `erased.end` lands once the text of `erased`
/// has been erased.
constexpr position shift_after_erase(const position& p, const range& erased)
{
    return p.line == erased.end.line
               ? position{erased.start.line, p.column - erased.end.column + erased.start.column}
               : position{p.line - (erased.end.line - erased.start.line), p.column};
}

} // namespace tmvc
