#include "penwise/core/own_memory.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <new>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
// Without AddressSanitizer these mark nothing.
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace penwise {

namespace {

constexpr std::size_t granule = 8;
constexpr std::size_t finest_up_to = 512;
constexpr std::size_t least_chunk = std::size_t{2} << 20;
constexpr std::size_t most_chunk = std::size_t{32} << 20;

std::size_t page_size()
{
    static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t rounded_up(std::size_t bytes, std::size_t step) { return (bytes + step - 1) / step * step; }

std::uintptr_t aligned_up(std::uintptr_t address, std::size_t step) { return (address + step - 1) / step * step; }

/// The size class of a block of `bytes` (less than `own_memory::mapped_apart_from`).
std::size_t class_of(std::size_t bytes)
{
    bytes = std::max<std::size_t>(bytes, 1);
    if (bytes <= finest_up_to) {
        return rounded_up(bytes, granule) / granule - 1;
    }
    // 2^k < bytes <= 2^(k+1), in four steps of 2^(k-2).
    const auto k = static_cast<std::size_t>(std::bit_width(bytes - 1) - 1);
    const std::size_t step = std::size_t{1} << (k - 2);
    const std::size_t sub = (rounded_up(bytes, step) - (std::size_t{1} << k)) / step - 1;
    return finest_up_to / granule + (k - 9) * 4 + sub;
}

/// The bytes of a block of size class `index`.
std::size_t class_size(std::size_t index)
{
    if (index < finest_up_to / granule) {
        return (index + 1) * granule;
    }
    const std::size_t k = 9 + (index - finest_up_to / granule) / 4;
    const std::size_t sub = (index - finest_up_to / granule) % 4;
    return (std::size_t{1} << k) + (std::size_t{1} << (k - 2)) * (sub + 1);
}

/// The size of a huge page, in which the system may map memory asked for in
/// that many bytes at that alignment.
constexpr std::size_t huge_page = std::size_t{2} << 20;

/// `bytes` mapped for this memory alone (a multiple of the page size): from
/// 2 MB on at a multiple of 2 MB and in huge pages where the system gives them
/// on request, and with `present` made present at once (a chunk, filled from
/// its start). Each page first written otherwise costs a fault, and freshly
/// mapped memory is costly to fault in where the program runs in a virtual
/// machine (256 MB written a page at a time took some 0.8 s there; in huge
/// pages, 0.02 s).
void* map_bytes(std::size_t bytes, bool present)
{
    const int protection = PROT_READ | PROT_WRITE;
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS;
    if (bytes < huge_page) {
        void* p = ::mmap(nullptr, bytes, protection, flags, -1, 0);
        if (p == MAP_FAILED) {
            throw std::bad_alloc();
        }
        return p;
    }
    // Mapped with room to spare, then cut to the aligned part.
    const std::size_t spare = huge_page - page_size();
    auto* const mapped = static_cast<std::byte*>(::mmap(nullptr, bytes + spare, protection, flags, -1, 0));
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto address = reinterpret_cast<std::uintptr_t>(mapped);
    std::byte* const start = mapped + (aligned_up(address, huge_page) - address);
    if (start > mapped) {
        ::munmap(mapped, static_cast<std::size_t>(start - mapped));
    }
    if (start + bytes < mapped + bytes + spare) {
        ::munmap(start + bytes, static_cast<std::size_t>(mapped + bytes + spare - (start + bytes)));
    }
    // Advice only: a system without huge pages or without populating on
    // request maps them a page at a time as they are written.
    ::madvise(start, bytes, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    if (present) {
        ::madvise(start, bytes, MADV_POPULATE_WRITE);
    }
#endif
    return start;
}

} // namespace

own_memory::own_memory(std::uint64_t expected)
    : chunk_size_(std::clamp<std::size_t>(std::bit_floor(static_cast<std::size_t>(expected / 32)), least_chunk,
                                          most_chunk))
{
}

own_memory::~own_memory()
{
    for (const auto& [start, end] : mappings_) {
        ASAN_UNPOISON_MEMORY_REGION(start, static_cast<std::size_t>(end - start));
        ::munmap(start, static_cast<std::size_t>(end - start));
    }
}

void* own_memory::allocate(std::size_t bytes)
{
    if (bytes >= mapped_apart_from) {
        const std::size_t size = rounded_up(bytes, page_size());
        mappings_.reserve(mappings_.size() + 1); // before the mapping: nothing to undo should this throw
        auto* p = static_cast<std::byte*>(map_bytes(size, false));
        note_mapping(p, size);
        return p;
    }
    const std::size_t index = class_of(bytes);
    void* p = free_[index];
    if (p != nullptr) {
        ASAN_UNPOISON_MEMORY_REGION(p, sizeof(void*));
        free_[index] = *static_cast<void**>(p);
        ASAN_POISON_MEMORY_REGION(p, class_size(index));
    } else {
        p = cut_block(index);
    }
    ASAN_UNPOISON_MEMORY_REGION(p, bytes);
    return p;
}

void own_memory::deallocate(void* block, std::size_t bytes) noexcept
{
    if (bytes >= mapped_apart_from) {
        auto* const start = static_cast<std::byte*>(block);
        const auto at = std::lower_bound(mappings_.begin(), mappings_.end(), std::pair<std::byte*, std::byte*>(start, nullptr));
        if (at != mappings_.end() && at->first == start) {
            const auto size = static_cast<std::size_t>(at->second - at->first);
            mappings_.erase(at);
            ::munmap(start, size);
            mapped_ -= size;
        }
        return;
    }
    const std::size_t index = class_of(bytes);
    ASAN_UNPOISON_MEMORY_REGION(block, sizeof(void*));
    *static_cast<void**>(block) = free_[index];
    free_[index] = block;
    ASAN_POISON_MEMORY_REGION(block, class_size(index));
}

bool own_memory::holds(const void* block) const noexcept
{
    const auto* const p = static_cast<const std::byte*>(block);
    // The last mapping that starts at or before it.
    const auto after = std::upper_bound(mappings_.begin(), mappings_.end(), p,
                                        [](const std::byte* q, const auto& mapping) { return q < mapping.first; });
    return after != mappings_.begin() && p < std::prev(after)->second;
}

void own_memory::note_mapping(std::byte* start, std::size_t bytes)
{
    const std::pair<std::byte*, std::byte*> mapping(start, start + bytes);
    mappings_.insert(std::upper_bound(mappings_.begin(), mappings_.end(), mapping), mapping);
    mapped_ += bytes;
}

void* own_memory::cut_block(std::size_t index)
{
    const std::size_t size = class_size(index);
    if (static_cast<std::size_t>(end_ - next_) < size) {
        mappings_.reserve(mappings_.size() + 1); // before the chunk: nothing to undo should this throw
        auto* chunk = static_cast<std::byte*>(map_bytes(chunk_size_, true));
        ASAN_POISON_MEMORY_REGION(chunk, chunk_size_);
        note_mapping(chunk, chunk_size_);
        next_ = chunk;
        end_ = chunk + chunk_size_;
    }
    void* p = next_;
    next_ += size;
    return p;
}

} // namespace penwise
