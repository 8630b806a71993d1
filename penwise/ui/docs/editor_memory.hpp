#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace penwise::text {
class text_document;
}

namespace penwise::ui {

/// The size of a text as the editor's text widget holds it.
struct text_extent {
    std::size_t units = 0;        ///< UTF-16 units, line breaks included
    std::size_t lines = 0;        ///< lines, the last one included
    std::size_t longest = 0;      ///< UTF-16 units of the longest line
    std::size_t next_longest = 0; ///< UTF-16 units of the longest line besides that one
};

[[nodiscard]] text_extent text_extent_of(const text::text_document& text);

/// Bytes the editor page may take to hold and show a text of `extent`, beyond
/// the text model: the text widget's copy with its blocks and the layouts of
/// lines shown whole, a quarter more for the allocator's slack, and 64 MB for
/// the program's other work.
[[nodiscard]] std::uint64_t editor_memory_need(const text_extent& extent);

/// A text whose memory is worth giving back to the system once it is closed.
[[nodiscard]] bool is_large_text(const text_extent& extent);

/// Whether the editor may take in a text of `extent` with `room` bytes left to
/// the process (none: unknown, which does not refuse).
[[nodiscard]] bool editor_fits(const text_extent& extent, std::optional<std::uint64_t> room);

} // namespace penwise::ui
