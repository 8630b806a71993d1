#include "penwise/documents/load_memory.hpp"

#include "penwise/core/own_memory.hpp"
#include "penwise/core/process_memory.hpp"
#include "penwise/text/text_document.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <optional>

namespace penwise {

namespace {

/// How many bytes of text are decoded between two weighings of what is still to come.
constexpr std::size_t weighing_interval = std::size_t{8} << 20;

/// Bytes the text widget takes for a text of `extent`, measured on texts of
/// several shapes (`bench_fill_memory`): its copy of the text, two bytes a
/// unit, grows by powers of two; each line is a block with its fragments,
/// about 170 to 220 bytes; and a line shown is laid out whole, about 40 bytes
/// a unit, two lines at a time at most.
std::uint64_t text_cost(const text::text_extent& extent)
{
    return std::bit_ceil(2 * std::uint64_t{extent.units}) + 224 * std::uint64_t{extent.lines} +
           48 * (std::uint64_t{extent.longest} + extent.next_longest);
}

/// The editor's need for a text that its widget's copy takes `cost` bytes of.
std::uint64_t editor_need_of(std::uint64_t cost)
{
    // The reserve grows with the text: a text that needs little opens in little room.
    constexpr std::uint64_t most_reserve = std::uint64_t{64} << 20;
    return cost + cost / 4 + std::min(cost, most_reserve);
}

} // namespace

text::text_extent utf8_text_extent(std::span<const std::byte> bytes)
{
    text::text_extent extent;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t line = 0; // units of the line so far
    const auto line_break = [&] {
        text::add_line(extent, line);
        ++extent.units; // the break
        line = 0;
    };
    // Byte by byte, [from, to) of a line that holds a CR or a byte that may start U+2029.
    const auto count_exactly = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const unsigned char b = p[i];
            if (b == '\r') {
                if (i + 1 == n || p[i + 1] != '\n') {
                    line_break(); // a lone CR ends a line; that of a CR LF pair goes
                }
            } else if (b == 0xE2 && i + 2 < n && p[i + 1] == 0x80 && p[i + 2] == 0xA9) {
                line_break(); // U+2029
                i += 2;
            } else {
                line += static_cast<std::size_t>((b & 0xC0) != 0x80) + static_cast<std::size_t>(b >= 0xF0);
            }
        }
    };
    // Line by line: a character is a byte that does not continue one, and one
    // of four bytes takes two units; lines holding neither a CR nor 0xE2 (rare
    // but for some punctuation) need no more than that count.
    for (std::size_t at = 0;;) {
        const void* feed = at < n ? std::memchr(p + at, '\n', n - at) : nullptr;
        const std::size_t end = feed != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(feed) - p) : n;
        std::size_t units = 0;
        unsigned char special = 0;
        for (std::size_t i = at; i < end; ++i) {
            const unsigned char b = p[i];
            units += static_cast<std::size_t>((b & 0xC0) != 0x80) + static_cast<std::size_t>(b >= 0xF0);
            special |= static_cast<unsigned char>((b == '\r') | (b == 0xE2));
        }
        if (special != 0) {
            count_exactly(at, end);
        } else {
            line += units;
        }
        if (feed == nullptr) {
            break;
        }
        line_break();
        at = end + 1;
    }
    text::add_line(extent, line);
    return extent;
}

namespace {

/// `text_model_memory` of a model in the heap.
std::uint64_t heap_model_memory(const text::text_extent& extent)
{
    // A line: its buffer's control block (48 bytes), its place in the list of
    // lines (16 bytes, the list growing by doubling and held twice while it
    // moves: up to 48), and its characters' block, rounded up (16 more).
    return 4 * std::uint64_t{extent.units} + 112 * std::uint64_t{extent.lines};
}

/// Lines kept in an `own_memory`.
class text_own_memory final : public tmvc::line_memory {
public:
    explicit text_own_memory(std::uint64_t expected) : memory_(expected) {}
    void* allocate(std::size_t bytes) override { return memory_.allocate(bytes); }
    void deallocate(void* block, std::size_t bytes) noexcept override { memory_.deallocate(block, bytes); }
    [[nodiscard]] bool holds(const void* block) const noexcept override { return memory_.holds(block); }

private:
    own_memory memory_;
};

} // namespace

bool takes_own_memory(const text::text_extent& extent)
{
    return heap_model_memory(extent) >= (std::uint64_t{16} << 20) && mapped_memory_limited();
}

std::uint64_t text_model_memory(const text::text_extent& extent)
{
    if (!takes_own_memory(extent)) {
        return heap_model_memory(extent);
    }
    // There a line's control block takes 40 bytes and its characters' block
    // is rounded up to 8 bytes (4 more); the last chunk may be a thirty-second
    // of the whole and not yet used.
    const std::uint64_t held = 4 * std::uint64_t{extent.units} + 96 * std::uint64_t{extent.lines};
    return held + held / 32;
}

std::unique_ptr<text::text_document> text_document_for(const text::text_extent& extent)
{
    if (!takes_own_memory(extent)) {
        return std::make_unique<text::text_document>();
    }
    return std::make_unique<text::text_document>(std::make_unique<text_own_memory>(text_model_memory(extent)));
}

std::uint64_t editor_memory_need(const text::text_extent& extent) { return editor_need_of(text_cost(extent)); }

bool is_large_text(const text::text_extent& extent) { return text_cost(extent) >= (std::uint64_t{32} << 20); }

std::uint64_t least_load_memory(std::uint64_t size)
{
    if (size >= (std::uint64_t{1} << 60)) {
        return UINT64_MAX; // nothing holds that
    }
    const std::uint64_t least_units = size / 3;
    const std::uint64_t editor = editor_need_of(std::bit_ceil(2 * least_units));
    return size + std::max(size, editor);
}

bool memory_fits(std::uint64_t need, const memory_claim* own)
{
    const std::optional<std::uint64_t> room = memory_room_besides(current_memory_limits(), own);
    return !room || need <= *room;
}

void claim_memory(memory_claim& claim, std::uint64_t need)
{
    if (!memory_fits(need, &claim)) {
        throw std::bad_alloc();
    }
    claim.set(need);
}

text_decode_weighing::text_decode_weighing(memory_claim& claim, std::span<const std::byte> bytes)
    : claim_(claim), size_(bytes.size()), extent_(utf8_text_extent(bytes))
{
    model_need_ = text_model_memory(extent_);
    editor_need_ = editor_memory_need(extent_);
    claim_memory(claim_, model_need_ + editor_need_);
}

void text_decode_weighing::before_piece(std::size_t at)
{
    if (at - weighed_at_ < weighing_interval) {
        return;
    }
    weighed_at_ = at;
    const double left = size_ == 0 ? 0 : 1 - static_cast<double>(at) / static_cast<double>(size_);
    claim_memory(claim_, static_cast<std::uint64_t>(static_cast<double>(model_need_) * left) + editor_need_);
}

void text_decode_weighing::decoded() { claim_.set(editor_need_); }

} // namespace penwise
