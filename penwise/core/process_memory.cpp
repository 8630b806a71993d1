#include "penwise/core/process_memory.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

#include <malloc.h>
#include <sys/resource.h>

namespace penwise {

namespace {

// glibc gives each thread that allocates while others do an arena of its own,
// which maps 64 MB of address space at a time and keeps it mapped once what it
// held is freed: a text read on a thread of its own, freed on another, left
// the room it took mapped for good, and a later load found less room under an
// address-space limit. With one arena for the process, what any thread frees
// is there for every other to use (`allocator_free` counts it as room).
// Set before any thread is started.
[[maybe_unused]] const bool one_allocator_arena = mallopt(M_ARENA_MAX, 1) == 1;

std::string read_proc_file(const std::filesystem::path& path)
{
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

/// The rest of the first line of `text` that begins with `prefix`; none without one.
std::optional<std::string_view> line_after(std::string_view text, std::string_view prefix)
{
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.starts_with(prefix)) {
            return line.substr(prefix.size());
        }
    }
    return std::nullopt;
}

std::string_view trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

/// The whole of `text` as a number; none for anything else.
std::optional<std::uint64_t> number(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || rest != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

/// The value of the line "`name` <number>" of a cgroup's key-value file (memory.stat).
std::optional<std::uint64_t> keyed_number(std::string_view text, std::string_view name)
{
    const std::optional<std::string_view> value = line_after(text, std::string(name) + ' ');
    return value ? number(trimmed(*value)) : std::nullopt;
}

/// What the cgroup folder `dir` leaves under its memory.max; none when unset or unreadable.
std::optional<std::uint64_t> cgroup_level_left(const std::filesystem::path& dir)
{
    const std::optional<std::uint64_t> max = number(trimmed(read_proc_file(dir / "memory.max")));
    const std::optional<std::uint64_t> current = number(trimmed(read_proc_file(dir / "memory.current")));
    if (!max || !current) {
        return std::nullopt; // "max", or no such folder
    }
    const std::uint64_t droppable = keyed_number(read_proc_file(dir / "memory.stat"), "inactive_file").value_or(0);
    const std::uint64_t used = *current - std::min(*current, droppable);
    return *max > used ? *max - used : 0;
}

std::optional<std::uint64_t> soft_limit(int resource)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

} // namespace

std::optional<std::uint64_t> proc_field_bytes(std::string_view text, std::string_view name)
{
    const std::optional<std::string_view> found = line_after(text, std::string(name) + ':');
    if (!found) {
        return std::nullopt;
    }
    std::string_view line = *found;
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    std::uint64_t value = 0;
    const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (error != std::errc() || rest == line.data()) {
        return std::nullopt;
    }
    const std::string_view unit(rest, static_cast<std::size_t>(line.data() + line.size() - rest));
    const std::uint64_t scale = unit.find("kB") != std::string_view::npos ? 1024 : 1;
    if (value > UINT64_MAX / scale) {
        return std::nullopt;
    }
    return value * scale;
}

std::optional<std::uint64_t> memory_room(const memory_limits& limits)
{
    std::optional<std::uint64_t> room;
    const auto bound = [&room](std::uint64_t left) { room = room ? std::min(*room, left) : left; };
    const auto left_of = [&limits](std::uint64_t limit, std::uint64_t mapped) {
        const std::uint64_t used = mapped - std::min(mapped, limits.allocator_free);
        return limit > used ? limit - used : 0;
    };
    if (limits.address_space_limit) {
        bound(left_of(*limits.address_space_limit, limits.address_space_used));
    }
    if (limits.data_limit) {
        bound(left_of(*limits.data_limit, limits.data_used));
    }
    if (limits.system_available) {
        bound(*limits.system_available);
    }
    if (limits.cgroup_available) {
        bound(*limits.cgroup_available);
    }
    return room;
}

memory_limits current_memory_limits()
{
    memory_limits limits;
    limits.address_space_limit = soft_limit(RLIMIT_AS);
    limits.data_limit = soft_limit(RLIMIT_DATA);
    if (limits.address_space_limit || limits.data_limit) {
        const std::string status = read_proc_file("/proc/self/status");
        limits.address_space_used = proc_field_bytes(status, "VmSize").value_or(0);
        limits.data_used = proc_field_bytes(status, "VmData").value_or(0);
        limits.allocator_free = mallinfo2().fordblks;
    }
    const std::string meminfo = read_proc_file("/proc/meminfo");
    const auto available = proc_field_bytes(meminfo, "MemAvailable");
    if (available) {
        limits.system_available = *available + proc_field_bytes(meminfo, "SwapFree").value_or(0);
    }
    if (const std::optional<std::string> cgroup = cgroup_v2_path(read_proc_file("/proc/self/cgroup"))) {
        limits.cgroup_available = cgroup_memory_left("/sys/fs/cgroup", *cgroup);
    }
    return limits;
}

std::optional<std::string> cgroup_v2_path(std::string_view proc_self_cgroup)
{
    // Lines of "hierarchy-ID:controllers:path"; the unified hierarchy is 0, with no controllers named.
    const std::optional<std::string_view> path = line_after(proc_self_cgroup, "0::");
    if (!path || !path->starts_with('/')) {
        return std::nullopt;
    }
    return std::string(*path);
}

std::optional<std::uint64_t> cgroup_memory_left(const std::filesystem::path& hierarchy, std::string_view path)
{
    std::filesystem::path relative = std::filesystem::path(path).relative_path().lexically_normal();
    if (!relative.empty() && *relative.begin() == "..") {
        return std::nullopt; // no folder outside the hierarchy
    }
    // The cgroup and each one above it up to the root: a limit set on a slice bounds every cgroup in it.
    std::optional<std::uint64_t> left;
    for (;;) {
        if (const std::optional<std::uint64_t> level = cgroup_level_left(hierarchy / relative)) {
            left = left ? std::min(*left, *level) : *level;
        }
        if (relative.empty() || relative == ".") {
            return left;
        }
        relative = relative.parent_path();
    }
}

void release_free_memory() { malloc_trim(0); }

} // namespace penwise
