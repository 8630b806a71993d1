#pragma once

#include "tmvc/position.hpp"
#include "tmvc/text_model.hpp"

#include <cstddef>
#include <functional>
#include <string_view>

namespace penwise::text {

using text_model = tmvc::basic_simple_text_model<wchar_t>;

/// The size of a text as a Qt text widget holds it (UTF-16 units).
struct text_extent {
    std::size_t units = 0;        ///< UTF-16 units, line breaks included
    std::size_t lines = 0;        ///< lines, the last one included
    std::size_t longest = 0;      ///< UTF-16 units of the longest line
    std::size_t next_longest = 0; ///< UTF-16 units of the longest line besides that one

    friend bool operator==(const text_extent&, const text_extent&) = default;
};

/// Adds a whole line of `units` units, its break not counted, to `extent`.
void add_line(text_extent& extent, std::size_t units);

/// Takes the extent of a text as it is appended to a model, each run of
/// characters once, right after it went in.
class text_extent_builder {
public:
    /// Takes in `appended`, the range that the characters just appended at the
    /// end of `model` occupy.
    void append(const text_model& model, const tmvc::range& appended);
    /// Takes in characters just appended, each of one unit, '\n' their only line break.
    void append_plain(std::wstring_view chars);
    /// The extent of what was appended so far, the last line included.
    [[nodiscard]] text_extent extent() const;

private:
    /// Ends the last line with a break.
    void break_line();

    text_extent closed_;         ///< the lines before the last, with their breaks
    std::size_t open_units_ = 0; ///< units of the last line so far
};

/// The extent of the whole text of `model`, taken by a walk over every line.
[[nodiscard]] text_extent text_extent_of(const text_model& model);

/// For tests: called on each walk of `text_extent_of`. Null: none.
void set_extent_walk_hook(std::function<void()> hook);

} // namespace penwise::text
