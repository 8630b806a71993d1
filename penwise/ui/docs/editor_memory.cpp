#include "penwise/ui/docs/editor_memory.hpp"

#include <algorithm>
#include <bit>

namespace penwise::ui {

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
    // The reserve grows with the text: a text that needs little opens in little room.
    constexpr std::uint64_t most_reserve = std::uint64_t{64} << 20;
    const std::uint64_t cost = text_cost(extent);
    return cost + cost / 4 + std::min(cost, most_reserve);
}

bool is_large_text(const text_extent& extent) { return text_cost(extent) >= (std::uint64_t{32} << 20); }

bool editor_fits(const text_extent& extent, std::optional<std::uint64_t> room)
{
    return !room || editor_memory_need(extent) <= *room;
}

} // namespace penwise::ui
