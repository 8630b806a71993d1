#pragma once

#include "penwise/documents/load_memory.hpp"
#include "penwise/text/text_extent.hpp"

#include <cstdint>
#include <optional>

namespace penwise::ui {

using text::text_extent;

/// Bytes the editor page may take to hold and show a text of `extent`, beyond the text model.
using penwise::editor_memory_need;

/// A text whose memory is worth giving back to the system once it is closed.
using penwise::is_large_text;

/// Whether the editor may take in a text of `extent` with `room` bytes left to
/// the process (none: unknown, which does not refuse).
[[nodiscard]] bool editor_fits(const text_extent& extent, std::optional<std::uint64_t> room);

} // namespace penwise::ui
