/*
 * Compares a text's editor memory need with the room.
 */
#include "penwise/ui/docs/editor_memory.hpp"

namespace penwise::ui {

bool editor_fits(const text_extent& extent, std::optional<std::uint64_t> room)
{
    // An exact fit passes.
    return !room || editor_memory_need(extent) <= *room;
}

} // namespace penwise::ui
