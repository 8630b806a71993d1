#include "penwise/core/own_memory.hpp"

#include <algorithm>
#include <bit>
#include <new>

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
constexpr std::size_t least_chunk = std::size_t{1} << 20;
constexpr std::size_t most_chunk = std::size_t{32} << 20;

std::size_t page_size()
{
    static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t rounded_up(std::size_t bytes, std::size_t step) { return (bytes + step - 1) / step * step; }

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

void* map_bytes(std::size_t bytes)
{
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        throw std::bad_alloc();
    }
    return p;
}

} // namespace

own_memory::own_memory(std::uint64_t expected)
    : chunk_size_(std::clamp<std::size_t>(std::bit_floor(static_cast<std::size_t>(expected / 32)), least_chunk,
                                          most_chunk))
{
}

own_memory::~own_memory()
{
    for (std::byte* chunk : chunks_) {
        ASAN_UNPOISON_MEMORY_REGION(chunk, chunk_size_);
        ::munmap(chunk, chunk_size_);
    }
}

void* own_memory::do_allocate(std::size_t bytes, std::size_t alignment)
{
    if (alignment > granule) {
        // Not asked for by a text; the heap serves it.
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    if (bytes >= mapped_apart_from) {
        const std::size_t mapped = rounded_up(bytes, page_size());
        void* p = map_bytes(mapped);
        mapped_ += mapped;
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

void own_memory::do_deallocate(void* p, std::size_t bytes, std::size_t alignment)
{
    if (alignment > granule) {
        std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
        return;
    }
    if (bytes >= mapped_apart_from) {
        const std::size_t mapped = rounded_up(bytes, page_size());
        ::munmap(p, mapped);
        mapped_ -= mapped;
        return;
    }
    const std::size_t index = class_of(bytes);
    ASAN_UNPOISON_MEMORY_REGION(p, sizeof(void*));
    *static_cast<void**>(p) = free_[index];
    free_[index] = p;
    ASAN_POISON_MEMORY_REGION(p, class_size(index));
}

bool own_memory::do_is_equal(const std::pmr::memory_resource& other) const noexcept { return this == &other; }

void* own_memory::cut_block(std::size_t index)
{
    const std::size_t size = class_size(index);
    if (static_cast<std::size_t>(end_ - next_) < size) {
        chunks_.reserve(chunks_.size() + 1); // before the chunk: nothing to undo should this throw
        auto* chunk = static_cast<std::byte*>(map_bytes(chunk_size_));
        ASAN_POISON_MEMORY_REGION(chunk, chunk_size_);
        chunks_.push_back(chunk);
        mapped_ += chunk_size_;
        next_ = chunk;
        end_ = chunk + chunk_size_;
    }
    void* p = next_;
    next_ += size;
    return p;
}

} // namespace penwise
