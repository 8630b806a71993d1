#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace penwise {

/// What bounds the memory the process may still take.
struct memory_limits {
    std::optional<std::uint64_t> address_space_limit; ///< RLIMIT_AS; none when unlimited
    std::uint64_t address_space_used = 0;              ///< VmSize
    std::optional<std::uint64_t> data_limit;           ///< RLIMIT_DATA; none when unlimited
    std::uint64_t data_used = 0;                       ///< VmData
    std::optional<std::uint64_t> system_available;     ///< MemAvailable and SwapFree; none when unknown
};

/// The bytes the process may still take under `limits`: the least that any
/// of them leaves, 0 where one is reached; none when nothing bounds it.
[[nodiscard]] std::optional<std::uint64_t> memory_room(const memory_limits& limits);

/// The process's limits now: its resource limits, /proc/self/status and /proc/meminfo.
[[nodiscard]] memory_limits current_memory_limits();

/// The field `name` of a /proc text of "Name:   123 kB" lines, in bytes.
[[nodiscard]] std::optional<std::uint64_t> proc_field_bytes(std::string_view text, std::string_view name);

/// Returns the memory that the allocator holds free to the system.
void release_free_memory();

} // namespace penwise
