#pragma once

#include "penwise/text/text_extent.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace penwise {

class memory_claim;

namespace text {
class text_document;
}

/// The extent of the text that the UTF-8 `bytes` decode to, as the text model
/// takes it (a CR LF pair or a lone CR one line break, U+2029 a line break, a
/// character above U+FFFF two units), counted without decoding them.
[[nodiscard]] text::text_extent utf8_text_extent(std::span<const std::byte> bytes);

/// Whether the model of a text of `extent` is kept in memory of its own
/// (`own_memory`), which goes back to the system whole when the text is
/// freed: under an address-space or data limit (`mapped_memory_limited`), a
/// model of 16 MB or more, whose address range the heap would keep mapped
/// after it, counted as used by the limit. Elsewhere the heap's memory freed
/// and given back is room again, and is there for the next text without being
/// mapped afresh.
[[nodiscard]] bool takes_own_memory(const text::text_extent& extent);

/// Bytes the text model takes for a text of `extent` (a line is a buffer of
/// its own, 4 bytes a character), the growth of its list of lines included,
/// in its own memory or in the heap as `takes_own_memory` says.
[[nodiscard]] std::uint64_t text_model_memory(const text::text_extent& extent);

/// A new empty document to decode a text of `extent` into: its model in
/// memory of its own where `takes_own_memory`, sized for it.
[[nodiscard]] std::unique_ptr<text::text_document> text_document_for(const text::text_extent& extent);

/// Bytes the editor page may take to hold and show a text of `extent`, beyond
/// the text model: the text widget's copy with its blocks and the layouts of
/// lines shown whole, a quarter more for the allocator's slack, and room for
/// the program's other work: as much as that copy takes, up to 64 MB.
[[nodiscard]] std::uint64_t editor_memory_need(const text::text_extent& extent);

/// A text whose memory is worth giving back to the system once it is closed.
[[nodiscard]] bool is_large_text(const text::text_extent& extent);

/// The least that loading a file of `size` bytes takes at its peak, whatever
/// its text: its bytes, and a text model at least as large, while it is
/// decoded; then that model and the least the editor needs for the fewest
/// UTF-16 units the bytes can hold (one for three bytes) while it is shown.
[[nodiscard]] std::uint64_t least_load_memory(std::uint64_t size);

/// Whether `need` bytes fit in what the process may still take besides what
/// the claims other than `own` are still to take (an unbounded process fits anything).
[[nodiscard]] bool memory_fits(std::uint64_t need, const memory_claim* own = nullptr);

/// Claims `need` bytes for `claim` where they fit (`memory_fits`); throws
/// std::bad_alloc, the claim unchanged, where they do not.
void claim_memory(memory_claim& claim, std::uint64_t need);

/// Weighs the decoding of UTF-8 bytes into a text model: first what the model
/// and the editor will take for the text they hold, then, every few megabytes
/// as they are decoded, what is still to come (other programs may take the
/// room meanwhile), each time claiming it through `claim` or throwing
/// std::bad_alloc where it does not fit; once decoded, what the editor is
/// still to take stays claimed.
class text_decode_weighing {
public:
    /// Weighs the text of `bytes` before any of it is decoded.
    text_decode_weighing(memory_claim& claim, std::span<const std::byte> bytes);
    /// The extent of the text, counted off its bytes.
    [[nodiscard]] const text::text_extent& extent() const { return extent_; }
    /// Before the piece that starts `at` bytes in is decoded.
    void before_piece(std::size_t at);
    /// Once the whole text is decoded.
    void decoded();

private:
    memory_claim& claim_;
    std::size_t size_;
    text::text_extent extent_;
    std::uint64_t model_need_;
    std::uint64_t editor_need_;
    std::size_t weighed_at_ = 0;
};

} // namespace penwise
