#include "penwise/ui/docs/editor_memory.hpp"

#include "penwise/text/text_document.hpp"
#include "tmvc/qt/chars.hpp"

#include <algorithm>
#include <bit>
#include <utility>

namespace penwise::ui {

text_extent text_extent_of(const text::text_document& text)
{
    const text::text_model& model = text.model;
    text_extent extent;
    extent.lines = model.line_count();
    for (std::size_t l = 0; l < extent.lines; ++l) {
        const auto& line = model.line(l);
        const auto units = static_cast<std::size_t>(tmvc::qt::impl::utf16_length(line.data(), line.data() + line.size()));
        extent.units += units;
        if (units > extent.longest) {
            extent.next_longest = std::exchange(extent.longest, units);
        } else {
            extent.next_longest = std::max(extent.next_longest, units);
        }
    }
    extent.units += extent.lines - 1;
    return extent;
}

namespace {

/// Bytes the text widget takes for a text of `extent`, measured on texts of
/// several shapes (`bench_fill_memory`): its copy of the text, two bytes a
/// unit, grows by powers of two; each line is a block with its fragments,
/// about 170 to 220 bytes; and a line shown is laid out whole, about 40 bytes
/// a unit, two lines at a time at most.
std::uint64_t text_cost(const text_extent& extent)
{
    return std::bit_ceil(2 * std::uint64_t{extent.units}) + 224 * std::uint64_t{extent.lines} +
           48 * (std::uint64_t{extent.longest} + extent.next_longest);
}

} // namespace

std::uint64_t editor_memory_need(const text_extent& extent)
{
    constexpr std::uint64_t reserve = std::uint64_t{64} << 20;
    return text_cost(extent) + text_cost(extent) / 4 + reserve;
}

bool is_large_text(const text_extent& extent) { return text_cost(extent) >= (std::uint64_t{32} << 20); }

bool editor_fits(const text_extent& extent, std::optional<std::uint64_t> room)
{
    return !room || editor_memory_need(extent) <= *room;
}

} // namespace penwise::ui
