#include "address_sanitizer.hpp"
#include "case_name.hpp"
#include "penwise/core/own_memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#ifdef QUORVEL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace own_memory_tests {

constexpr std::size_t mib = std::size_t{1} << 20;

/// Whether any page of [p, p + bytes) is mapped in this process.
bool mapped(const void* p, std::size_t bytes)
{
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(p) / page * page;
    for (std::uintptr_t at = start; at < reinterpret_cast<std::uintptr_t>(p) + bytes; at += page) {
        // msync fails with ENOMEM only where nothing is mapped.
        if (::msync(reinterpret_cast<void*>(at), page, MS_ASYNC) == 0 || errno != ENOMEM) {
            return true;
        }
    }
    return false;
}

struct chunk_case {
    const char* name;
    std::uint64_t expected;
    std::size_t chunk;
};

void PrintTo(const chunk_case& c, std::ostream* os) { *os << c.name; }

class own_memory_chunks : public testing::TestWithParam<chunk_case> {};

// The chunks are a thirty-second of what the memory is to hold, from 2 MB to
// 32 MB: the part of the last one not yet used stays small beside the whole.
TEST_P(own_memory_chunks, are_sized_for_what_it_is_to_hold)
{
    const penwise::own_memory memory(GetParam().expected);
    EXPECT_EQ(memory.chunk_size(), GetParam().chunk);
}

INSTANTIATE_TEST_SUITE_P(
    table, own_memory_chunks,
    testing::Values(chunk_case{"nothing_expected", 0, 2 * mib}, chunk_case{"little", 10 * mib, 2 * mib},
                    chunk_case{"a_thirty_second", 512 * mib, 16 * mib},
                    chunk_case{"a_thirty_second_rounded_down", 600 * mib, 16 * mib},
                    chunk_case{"at_most_32_mb", std::uint64_t{8} << 30, 32 * mib}),
    penwise::test::case_name());

// Blocks of every size a text asks for: each one whole to its user, none
// overlapping another, and a freed block is the next one of its size; large
// blocks are mapped apart and unmapped as they are freed. Nothing is left
// mapped once the memory goes.
TEST(own_memory, hands_out_blocks_of_every_size_and_gives_them_all_back)
{
    std::vector<std::size_t> sizes;
    for (std::size_t size = 1; size <= 600; size += 7) {
        sizes.push_back(size);
    }
    for (std::size_t size = 600; size < 3 * penwise::own_memory::mapped_apart_from; size = size * 5 / 4 + 3) {
        sizes.push_back(size);
    }
    std::map<std::byte*, std::size_t> blocks;
    std::vector<std::pair<void*, std::size_t>> large;
    auto memory = std::make_unique<penwise::own_memory>(64 * mib);
    for (int round = 0; round < 3; ++round) {
        for (const std::size_t size : sizes) {
            auto* p = static_cast<std::byte*>(memory->allocate(size));
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u);
            std::memset(p, 0x5a, size);
            blocks.emplace(p, size);
            if (size >= penwise::own_memory::mapped_apart_from) {
                large.emplace_back(p, size);
            }
        }
    }
    // In address order, each block ends before the next begins; all are its own.
    for (auto it = blocks.begin(); std::next(it) != blocks.end(); ++it) {
        ASSERT_LE(it->first + it->second, std::next(it)->first) << it->second << " bytes";
    }
    for (const auto& [p, size] : blocks) {
        ASSERT_TRUE(memory->holds(p) && memory->holds(p + size - 1)) << size << " bytes";
    }
    const auto heap_block = std::make_unique<char[]>(64);
    EXPECT_FALSE(memory->holds(heap_block.get())) << "a block of the heap";
    const std::uint64_t all_mapped = memory->mapped();

    // A freed block serves the next block of its size.
    for (const std::size_t size : {std::size_t{8}, std::size_t{56}, std::size_t{300}, std::size_t{5000}}) {
        void* p = memory->allocate(size);
        memory->deallocate(p, size);
        EXPECT_EQ(memory->allocate(size), p) << size << " bytes";
        memory->deallocate(p, size);
    }

    // Large blocks are unmapped as they are freed.
    std::uint64_t large_bytes = 0;
    for (const auto& [p, size] : large) {
        memory->deallocate(p, size);
        blocks.erase(static_cast<std::byte*>(p));
        EXPECT_FALSE(mapped(p, size)) << size << " bytes";
        EXPECT_FALSE(memory->holds(p));
        large_bytes += size;
    }
    EXPECT_LE(memory->mapped() + large_bytes, all_mapped);

    std::vector<std::byte*> small;
    for (const auto& [p, size] : blocks) {
        memory->deallocate(p, size);
        small.push_back(p);
    }
    memory.reset();
    for (std::byte* p : small) {
        ASSERT_FALSE(mapped(p, 1)) << "a chunk is still mapped";
    }
}

#ifdef QUORVEL_ASAN
// Under AddressSanitizer a block is addressable only while it is handed out,
// and only as far as it was asked for.
TEST(own_memory, marks_blocks_not_handed_out_as_unaddressable)
{
    penwise::own_memory memory(mib);
    auto* p = static_cast<char*>(memory.allocate(20));
    EXPECT_EQ(__asan_region_is_poisoned(p, 20), nullptr);
    EXPECT_NE(__asan_address_is_poisoned(p + 20), 0) << "past the block";
    auto* after = static_cast<char*>(memory.allocate(20));
    EXPECT_NE(__asan_address_is_poisoned(after + 24), 0) << "the unused rest of the chunk";
    memory.deallocate(p, 20);
    EXPECT_NE(__asan_address_is_poisoned(p), 0) << "a freed block";
    EXPECT_NE(__asan_address_is_poisoned(p + 8), 0);
    EXPECT_EQ(memory.allocate(20), p);
    EXPECT_EQ(__asan_region_is_poisoned(p, 20), nullptr);
    memory.deallocate(p, 20);
    memory.deallocate(after, 20);
}
#endif

} // namespace own_memory_tests
