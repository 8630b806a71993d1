#pragma once

#include <atomic>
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
    std::optional<std::uint64_t> system_available;     ///< MemAvailable and SwapFree; none when unknown
    /// What the memory limits of the process's cgroup and of those above it
    /// leave, in the unified hierarchy and in the v1 memory hierarchy; none when unset.
    std::optional<std::uint64_t> cgroup_available;
};

/// The bytes the process may still take under `limits`: the least that any
/// of them leaves, 0 where one is reached; none when nothing bounds it.
///
/// What the allocator holds free in the memory it has mapped counts as used
/// under the address-space and data limits, as they count it: glibc tells it
/// only by walking its free lists under its lock (mallinfo2), which holds up
/// every thread that allocates meanwhile; the heap's pages that are not
/// resident are no measure of it (memory allocated but not yet written is not
/// resident either); and much of it, in pieces between blocks in use, serves
/// no large block. The room is understated by it: a load that would just fit
/// into memory the allocator holds free is refused. Under such a limit large
/// texts are kept in memory of their own (`own_memory`), which goes back whole
/// when they are freed, so that the room a closed text leaves is room again.
[[nodiscard]] std::optional<std::uint64_t> memory_room(const memory_limits& limits);

/// Whether an address-space or a data limit bounds the process: the memory it
/// keeps mapped counts against them, in use or free.
[[nodiscard]] bool mapped_memory_limited();

/// The process's limits now: its resource limits, and what the system's files
/// under `root` tell ("/" on a running system; for tests, a folder holding
/// files of the same names): proc/self/status, proc/meminfo, and the memory
/// limits of the cgroups that proc/self/cgroup names, in the hierarchies that
/// proc/self/mountinfo mounts (cgroup v2 and the v1 memory controller).
[[nodiscard]] memory_limits current_memory_limits(const std::filesystem::path& root);

/// `current_memory_limits` under the folder `set_memory_files_root` set, "/" by default.
[[nodiscard]] memory_limits current_memory_limits();

/// For tests: the folder under which `current_memory_limits()` reads the
/// system's files from now on; "/" puts the system's own back.
void set_memory_files_root(std::filesystem::path root);

/// The field `name` of a /proc text of "Name:   123 kB" lines, in bytes.
[[nodiscard]] std::optional<std::uint64_t> proc_field_bytes(std::string_view text, std::string_view name);

/// The path of the process's cgroup in the unified (v2) hierarchy, from the
/// text of /proc/self/cgroup (its "0::/path" line); none without one.
[[nodiscard]] std::optional<std::string> cgroup_v2_path(std::string_view proc_self_cgroup);

/// The path of the process's cgroup in the hierarchy of the v1 memory
/// controller, from the text of /proc/self/cgroup (the line whose
/// controllers include "memory"); none without one.
[[nodiscard]] std::optional<std::string> cgroup_v1_memory_path(std::string_view proc_self_cgroup);

/// Where a cgroup hierarchy is mounted: the folder, and the path of the cgroup
/// whose folder it is (not "/" where only part of the hierarchy is mounted, as
/// in some containers).
struct cgroup_mount {
    std::filesystem::path folder;
    std::string root = "/";

    friend bool operator==(const cgroup_mount&, const cgroup_mount&) = default;
};

/// The mounts of the unified hierarchy and of the v1 memory controller's
/// hierarchy that hold the process's cgroups, from the texts of
/// /proc/self/mountinfo and /proc/self/cgroup: of each, the first mount whose
/// root holds the cgroup the listing names (a hierarchy may be mounted more
/// than once, each mount showing part of it); none where no mount holds it.
/// Where mountinfo names no cgroup mount at all (it could not be read), the
/// usual places stand for them: /sys/fs/cgroup for the unified hierarchy and
/// /sys/fs/cgroup/memory for the v1 memory hierarchy, each the whole of it.
struct cgroup_mounts {
    std::optional<cgroup_mount> unified;
    std::optional<cgroup_mount> memory_v1;

    friend bool operator==(const cgroup_mounts&, const cgroup_mounts&) = default;
};
[[nodiscard]] cgroup_mounts cgroup_mounts_of(std::string_view mountinfo, std::string_view proc_self_cgroup);

/// The path of the cgroup at `path` (as /proc/self/cgroup names it) below
/// the folder of `mount`; none where the mount does not hold that cgroup.
[[nodiscard]] std::optional<std::string> cgroup_path_in_mount(const cgroup_mount& mount, std::string_view path);

/// What the memory limits of the cgroup at `path` of the unified hierarchy
/// mounted at `hierarchy`, and of each cgroup above it, leave: the least of
/// memory.max less what the cgroup uses (memory.current less the file cache it
/// can drop at once, inactive_file of memory.stat), 0 where one is reached;
/// none when no level sets memory.max or none can be read.
[[nodiscard]] std::optional<std::uint64_t> cgroup_memory_left(const std::filesystem::path& hierarchy,
                                                              std::string_view path);

/// The same for the v1 memory controller's hierarchy mounted at `hierarchy`:
/// memory.limit_in_bytes less memory.usage_in_bytes less the file cache the
/// kernel can drop at once (total_inactive_file of memory.stat, which counts
/// the cgroups below as the use does; inactive_file where that is missing).
/// A limit as large as v1's "unlimited" sets none.
[[nodiscard]] std::optional<std::uint64_t> cgroup_v1_memory_left(const std::filesystem::path& hierarchy,
                                                                 std::string_view path);

/// Memory that a piece of work under way (a load, an editor taking a text in)
/// has weighed and is still to take. While it lives, `memory_room_besides`
/// counts it as taken for every other weighing, so that two of them do not
/// both count on the same room. Any thread may set and read it.
class memory_claim {
public:
    memory_claim() = default;
    ~memory_claim();
    memory_claim(const memory_claim&) = delete;
    memory_claim& operator=(const memory_claim&) = delete;

    /// Sets the bytes still to take.
    void set(std::uint64_t bytes);
    [[nodiscard]] std::uint64_t bytes() const;

private:
    std::atomic<std::uint64_t> bytes_{0};
};

/// The bytes that all live claims are still to take.
[[nodiscard]] std::uint64_t memory_claimed();

/// `memory_room(limits)` less what every live claim but `own` is still to take;
/// none when nothing bounds the process.
[[nodiscard]] std::optional<std::uint64_t> memory_room_besides(const memory_limits& limits,
                                                               const memory_claim* own = nullptr);

/// Returns the memory that the allocator holds free to the system.
void release_free_memory();

/// For tests: calls `observer` on the thread of each `release_free_memory`
/// from now on, right before it gives the memory back; null: none.
void set_memory_release_observer(void (*observer)());

} // namespace penwise
