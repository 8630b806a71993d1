#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace penwise {

/// What bounds the memory the process may still take.
struct memory_limits {
    std::optional<std::uint64_t> address_space_limit; ///< RLIMIT_AS; none when unlimited
    std::uint64_t address_space_used = 0;              ///< VmSize
    std::optional<std::uint64_t> data_limit;           ///< RLIMIT_DATA; none when unlimited
    std::uint64_t data_used = 0;                       ///< VmData
    /// What the allocator holds free in the memory it has mapped, there for
    /// the next allocations: mapped, so counted as used by both limits.
    std::uint64_t allocator_free = 0;
    std::optional<std::uint64_t> system_available;     ///< MemAvailable and SwapFree; none when unknown
    std::optional<std::uint64_t> cgroup_available;     ///< what the cgroup's memory.max leaves; none when unset
};

/// The bytes the process may still take under `limits`: the least that any
/// of them leaves, 0 where one is reached, the allocator's free memory
/// counting as room under the address-space and data limits; none when
/// nothing bounds it.
[[nodiscard]] std::optional<std::uint64_t> memory_room(const memory_limits& limits);

/// The process's limits now: its resource limits, /proc/self/status,
/// /proc/meminfo, and its cgroup's limits under /sys/fs/cgroup.
[[nodiscard]] memory_limits current_memory_limits();

/// The field `name` of a /proc text of "Name:   123 kB" lines, in bytes.
[[nodiscard]] std::optional<std::uint64_t> proc_field_bytes(std::string_view text, std::string_view name);

/// The path of the process's cgroup in the unified (v2) hierarchy, from the
/// text of /proc/self/cgroup (its "0::/path" line); none without one.
[[nodiscard]] std::optional<std::string> cgroup_v2_path(std::string_view proc_self_cgroup);

/// What the memory limits of the cgroup at `path` of the unified hierarchy
/// mounted at `hierarchy`, and of each cgroup above it, leave: the least of
/// memory.max less what the cgroup uses (memory.current less the file cache it
/// can drop at once, inactive_file of memory.stat), 0 where one is reached;
/// none when no level sets memory.max or none can be read.
[[nodiscard]] std::optional<std::uint64_t> cgroup_memory_left(const std::filesystem::path& hierarchy,
                                                              std::string_view path);

/// Returns the memory that the allocator holds free to the system.
void release_free_memory();

} // namespace penwise
