#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace penwise {

/// Memory of its own for one large text, apart from the allocator's heap.
///
/// Memory freed into the heap stays mapped for as long as the heap cannot
/// shrink past it, which is for good once anything is allocated above it: an
/// address-space or data limit counts it as used, and a large text closed
/// under such a limit left room for nothing. What is kept here goes back to
/// the system whole: blocks of up to `mapped_apart_from` bytes are cut from
/// chunks mapped for this memory alone (a freed block waits in a list of its
/// size for the next block of that size), larger ones are mapped one by one
/// and unmapped as they are freed, and the chunks are unmapped when this
/// memory goes, which every block must have been given back to by then.
/// Blocks are aligned to 8 bytes.
///
/// Not thread-safe: it is used by one thread at a time, as the text it holds is.
class own_memory {
public:
    /// Blocks of at least this many bytes are mapped one by one.
    static constexpr std::size_t mapped_apart_from = std::size_t{128} << 10;

    /// `expected`: about the bytes it is to hold, which sizes its chunks (a
    /// thirty-second of it, from 2 MB to 32 MB), so that the part of the last
    /// chunk not yet used stays small beside the whole.
    explicit own_memory(std::uint64_t expected);
    ~own_memory();
    own_memory(const own_memory&) = delete;
    own_memory& operator=(const own_memory&) = delete;

    /// A block of `bytes`; throws std::bad_alloc where none can be mapped.
    [[nodiscard]] void* allocate(std::size_t bytes);
    /// Takes back a block of `bytes` that `allocate` handed out.
    void deallocate(void* block, std::size_t bytes) noexcept;
    /// Whether `block` lies in memory mapped for it.
    [[nodiscard]] bool holds(const void* block) const noexcept;

    /// The bytes mapped for it now: its chunks and its blocks mapped apart.
    [[nodiscard]] std::uint64_t mapped() const { return mapped_; }

    /// The size of the chunks it maps.
    [[nodiscard]] std::size_t chunk_size() const { return chunk_size_; }

private:
    /// Sizes of blocks cut from chunks: every 8 bytes up to 512, then four a
    /// doubling up to `mapped_apart_from`.
    static constexpr std::size_t class_count = 64 + 4 * 8;

    /// A new block of size class `index` from the current chunk, or from a new one.
    void* cut_block(std::size_t index);
    /// Notes the mapping [start, start + bytes), in address order.
    void note_mapping(std::byte* start, std::size_t bytes);

    std::size_t chunk_size_;
    /// Every mapping of it (chunks and blocks mapped apart), start and end, by address.
    std::vector<std::pair<std::byte*, std::byte*>> mappings_;
    std::byte* next_ = nullptr; ///< the unused rest of the last chunk
    std::byte* end_ = nullptr;
    /// Per size class, the first block freed for reuse; each holds the next.
    std::array<void*, class_count> free_{};
    std::uint64_t mapped_ = 0;
};

} // namespace penwise
