#pragma once

#include "penwise/text/text_extent.hpp"

#include <cstdint>
#include <optional>

namespace penwise::ui {

using text::text_extent;

/// Bytes the editor page may take to hold and show a text of `extent`, beyond
/// the text model: the text widget's copy with its blocks and the layouts of
/// lines shown whole, a quarter more for the allocator's slack, and room for
/// the program's other work: as much as that copy takes, up to 64 MB.
[[nodiscard]] std::uint64_t editor_memory_need(const text_extent& extent);

/// A text whose memory is worth giving back to the system once it is closed.
[[nodiscard]] bool is_large_text(const text_extent& extent);

/// Whether the editor may take in a text of `extent` with `room` bytes left to
/// the process (none: unknown, which does not refuse).
[[nodiscard]] bool editor_fits(const text_extent& extent, std::optional<std::uint64_t> room);

} // namespace penwise::ui
