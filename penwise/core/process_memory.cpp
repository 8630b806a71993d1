#include "penwise/core/process_memory.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>

namespace penwise {

namespace {

// glibc gives each thread that allocates while others do an arena of its own,
// which maps 64 MB of address space at a time and keeps it mapped once what it
// held is freed: a text read on a thread of its own, freed on another, left
// the room it took mapped for good, and a later load found less room under an
// address-space limit. With one arena for the process, what any thread frees
// is there for every other to use.
// Set before any thread is started.
[[maybe_unused]] const bool one_allocator_arena = mallopt(M_ARENA_MAX, 1) == 1;

/// A v1 memory limit at least this large is the controller's "unlimited"
/// (the largest page count in bytes, just under 2^63).
constexpr std::uint64_t v1_unlimited = std::uint64_t{1} << 62;

std::string read_proc_file(const std::filesystem::path& path)
{
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

/// Calls `each` with every line of `text` until it answers true.
template <class Each>
void for_each_line(std::string_view text, Each&& each)
{
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (each(text.substr(at, end - at))) {
            return;
        }
        at = end + 1;
    }
}

/// The rest of the first line of `text` that begins with `prefix`; none without one.
std::optional<std::string_view> line_after(std::string_view text, std::string_view prefix)
{
    std::optional<std::string_view> found;
    for_each_line(text, [&](std::string_view line) {
        if (line.starts_with(prefix)) {
            found = line.substr(prefix.size());
        }
        return found.has_value();
    });
    return found;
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

/// `limit` less `usage` less the file cache `droppable` the kernel can drop at once; 0 where reached.
std::uint64_t left_under(std::uint64_t limit, std::uint64_t usage, std::uint64_t droppable)
{
    const std::uint64_t used = usage - std::min(usage, droppable);
    return limit > used ? limit - used : 0;
}

/// What the cgroup folder `dir` of the unified hierarchy leaves under its memory.max; none when unset or unreadable.
std::optional<std::uint64_t> v2_level_left(const std::filesystem::path& dir)
{
    const std::optional<std::uint64_t> max = number(trimmed(read_proc_file(dir / "memory.max")));
    const std::optional<std::uint64_t> current = number(trimmed(read_proc_file(dir / "memory.current")));
    if (!max || !current) {
        return std::nullopt; // "max", or no such folder
    }
    return left_under(*max, *current,
                      keyed_number(read_proc_file(dir / "memory.stat"), "inactive_file").value_or(0));
}

/// What the cgroup folder `dir` of the v1 memory hierarchy leaves under its
/// memory.limit_in_bytes; none when unlimited or unreadable.
std::optional<std::uint64_t> v1_level_left(const std::filesystem::path& dir)
{
    const std::optional<std::uint64_t> limit = number(trimmed(read_proc_file(dir / "memory.limit_in_bytes")));
    if (!limit || *limit >= v1_unlimited) {
        return std::nullopt; // no limit here (the usage is not even read), or no such folder
    }
    const std::optional<std::uint64_t> usage = number(trimmed(read_proc_file(dir / "memory.usage_in_bytes")));
    if (!usage) {
        return std::nullopt;
    }
    // The usage counts the cgroups below this one, as the "total_" figures do.
    const std::string stat = read_proc_file(dir / "memory.stat");
    std::optional<std::uint64_t> droppable = keyed_number(stat, "total_inactive_file");
    if (!droppable) {
        droppable = keyed_number(stat, "inactive_file");
    }
    return left_under(*limit, *usage, droppable.value_or(0));
}

/// The least that `level_left` finds at the cgroup `path` below `hierarchy` and
/// at each cgroup above it, up to the hierarchy's folder: a limit set on a
/// slice bounds every cgroup in it. None where no level has a limit.
template <class LevelLeft>
std::optional<std::uint64_t> least_left_up_from(const std::filesystem::path& hierarchy, std::string_view path,
                                                LevelLeft&& level_left)
{
    std::filesystem::path relative = std::filesystem::path(path).relative_path().lexically_normal();
    if (!relative.empty() && *relative.begin() == "..") {
        return std::nullopt; // no folder outside the hierarchy
    }
    std::optional<std::uint64_t> left;
    for (;;) {
        if (const std::optional<std::uint64_t> level = level_left(hierarchy / relative)) {
            left = left ? std::min(*left, *level) : *level;
        }
        if (relative.empty() || relative == ".") {
            return left;
        }
        relative = relative.parent_path();
    }
}

std::optional<std::uint64_t> soft_limit(int resource)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

/// `text` with mountinfo's octal escapes ("\040" for a space) decoded.
std::string unescaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto octal = [&](std::size_t at) { return text[at] >= '0' && text[at] <= '7'; };
        if (text[i] == '\\' && i + 3 < text.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

/// The words of `line` separated by blanks.
std::vector<std::string_view> words_of(std::string_view line)
{
    std::vector<std::string_view> words;
    for (std::size_t at = line.find_first_not_of(' '); at != std::string_view::npos;
         at = line.find_first_not_of(' ', at)) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

/// Whether the comma-separated `list` holds `item`.
bool listed(std::string_view list, std::string_view item)
{
    bool found = false;
    for (std::size_t at = 0; at <= list.size() && !found;) {
        const std::size_t end = std::min(list.find(',', at), list.size());
        found = list.substr(at, end - at) == item;
        at = end + 1;
    }
    return found;
}

/// Every mount of the unified hierarchy and of the v1 memory controller's
/// hierarchy, in the order of mountinfo.
struct cgroup_mount_lists {
    std::vector<cgroup_mount> unified;
    std::vector<cgroup_mount> memory_v1;
};

cgroup_mount_lists all_cgroup_mounts(std::string_view mountinfo)
{
    cgroup_mount_lists mounts;
    for_each_line(mountinfo, [&](std::string_view line) {
        // "id parent major:minor root mount-point options [optional fields] - type source super-options"
        const std::vector<std::string_view> words = words_of(line);
        const auto dash = std::find(words.begin(), words.end(), "-");
        if (words.size() < 5 || dash == words.end() || words.end() - dash < 2) {
            return false;
        }
        const std::string_view type = dash[1];
        const std::string_view options = words.end() - dash >= 4 ? dash[3] : std::string_view();
        cgroup_mount mount{unescaped(words[4]), unescaped(words[3])};
        if (type == "cgroup2") {
            mounts.unified.push_back(std::move(mount));
        } else if (type == "cgroup" && listed(options, "memory")) {
            mounts.memory_v1.push_back(std::move(mount));
        }
        return false;
    });
    return mounts;
}

/// The first of `mounts` that holds the cgroup at `path`; none without one.
std::optional<cgroup_mount> mount_holding(const std::vector<cgroup_mount>& mounts,
                                          const std::optional<std::string>& path)
{
    if (path) {
        for (const cgroup_mount& mount : mounts) {
            if (cgroup_path_in_mount(mount, *path)) {
                return mount;
            }
        }
    }
    return std::nullopt;
}

/// Of `mounts`, those that hold the cgroups that `proc_self_cgroup` names.
cgroup_mounts mounts_holding(const cgroup_mount_lists& mounts, std::string_view proc_self_cgroup)
{
    return {mount_holding(mounts.unified, cgroup_v2_path(proc_self_cgroup)),
            mount_holding(mounts.memory_v1, cgroup_v1_memory_path(proc_self_cgroup))};
}

/// The folder of the cgroup at `path` of the hierarchy at `mount`, under `root`,
/// with what it and the cgroups above it leave by `level_left`.
template <class LevelLeft>
std::optional<std::uint64_t> left_in(const std::filesystem::path& root, const std::optional<cgroup_mount>& mount,
                                     const std::optional<std::string>& path, LevelLeft&& level_left)
{
    if (!mount || !path) {
        return std::nullopt;
    }
    const std::optional<std::string> below = cgroup_path_in_mount(*mount, *path);
    if (!below) {
        return std::nullopt;
    }
    return least_left_up_from(root / mount->folder.relative_path(), *below, level_left);
}

std::mutex& files_root_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::filesystem::path& files_root()
{
    static std::filesystem::path root = "/";
    return root;
}

/// The observer of `set_memory_release_observer`.
std::atomic<void (*)()>& release_observer()
{
    static std::atomic<void (*)()> observer{nullptr};
    return observer;
}

/// What all live claims are still to take.
std::atomic<std::uint64_t>& claimed_total()
{
    static std::atomic<std::uint64_t> total{0};
    return total;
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
    const auto left_of = [](std::uint64_t limit, std::uint64_t used) { return limit > used ? limit - used : 0; };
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

bool mapped_memory_limited() { return soft_limit(RLIMIT_AS) || soft_limit(RLIMIT_DATA); }

memory_limits current_memory_limits(const std::filesystem::path& root)
{
    memory_limits limits;
    limits.address_space_limit = soft_limit(RLIMIT_AS);
    limits.data_limit = soft_limit(RLIMIT_DATA);
    if (limits.address_space_limit || limits.data_limit) {
        const std::string status = read_proc_file(root / "proc/self/status");
        limits.address_space_used = proc_field_bytes(status, "VmSize").value_or(0);
        limits.data_used = proc_field_bytes(status, "VmData").value_or(0);
    }
    const std::string meminfo = read_proc_file(root / "proc/meminfo");
    const auto available = proc_field_bytes(meminfo, "MemAvailable");
    if (available) {
        limits.system_available = *available + proc_field_bytes(meminfo, "SwapFree").value_or(0);
    }
    const std::string listing = read_proc_file(root / "proc/self/cgroup");
    const cgroup_mounts mounts = cgroup_mounts_of(read_proc_file(root / "proc/self/mountinfo"), listing);
    const std::optional<std::uint64_t> v2 = left_in(root, mounts.unified, cgroup_v2_path(listing), v2_level_left);
    const std::optional<std::uint64_t> v1 =
        left_in(root, mounts.memory_v1, cgroup_v1_memory_path(listing), v1_level_left);
    if (v2 && v1) {
        limits.cgroup_available = std::min(*v2, *v1);
    } else {
        limits.cgroup_available = v2 ? v2 : v1;
    }
    return limits;
}

memory_limits current_memory_limits()
{
    std::filesystem::path root;
    {
        const std::lock_guard lock(files_root_mutex());
        root = files_root();
    }
    return current_memory_limits(root);
}

void set_memory_files_root(std::filesystem::path root)
{
    const std::lock_guard lock(files_root_mutex());
    files_root() = std::move(root);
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

std::optional<std::string> cgroup_v1_memory_path(std::string_view proc_self_cgroup)
{
    std::optional<std::string> found;
    for_each_line(proc_self_cgroup, [&](std::string_view line) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos || first == 0) {
            return false;
        }
        const std::string_view path = line.substr(second + 1);
        if (listed(line.substr(first + 1, second - first - 1), "memory") && path.starts_with('/')) {
            found = std::string(path);
        }
        return found.has_value();
    });
    return found;
}

cgroup_mounts cgroup_mounts_of(std::string_view mountinfo, std::string_view proc_self_cgroup)
{
    cgroup_mount_lists all = all_cgroup_mounts(mountinfo);
    if (all.unified.empty() && all.memory_v1.empty()) {
        all.unified.push_back(cgroup_mount{"/sys/fs/cgroup"});
        all.memory_v1.push_back(cgroup_mount{"/sys/fs/cgroup/memory"});
    }
    return mounts_holding(all, proc_self_cgroup);
}

std::optional<std::string> cgroup_path_in_mount(const cgroup_mount& mount, std::string_view path)
{
    const std::string_view root = mount.root == "/" ? std::string_view() : std::string_view(mount.root);
    if (!path.starts_with(root) || (path.size() > root.size() && path[root.size()] != '/')) {
        return std::nullopt;
    }
    const std::string_view below = path.substr(root.size());
    return below.empty() ? std::string("/") : std::string(below);
}

std::optional<std::uint64_t> cgroup_memory_left(const std::filesystem::path& hierarchy, std::string_view path)
{
    return least_left_up_from(hierarchy, path, v2_level_left);
}

std::optional<std::uint64_t> cgroup_v1_memory_left(const std::filesystem::path& hierarchy, std::string_view path)
{
    return least_left_up_from(hierarchy, path, v1_level_left);
}

memory_claim::~memory_claim() { set(0); }

void memory_claim::set(std::uint64_t bytes)
{
    const std::uint64_t before = bytes_.exchange(bytes);
    // Unsigned arithmetic wraps: adding the difference works both ways.
    claimed_total().fetch_add(bytes - before);
}

std::uint64_t memory_claim::bytes() const { return bytes_.load(); }

std::uint64_t memory_claimed() { return claimed_total().load(); }

std::optional<std::uint64_t> memory_room_besides(const memory_limits& limits, const memory_claim* own)
{
    std::optional<std::uint64_t> room = memory_room(limits);
    if (room) {
        const std::uint64_t total = memory_claimed();
        const std::uint64_t others = total - std::min(total, own != nullptr ? own->bytes() : 0);
        *room -= std::min(*room, others);
    }
    return room;
}

void release_free_memory()
{
    if (void (*observer)() = release_observer().load()) {
        observer();
    }
    malloc_trim(0);
}

void set_memory_release_observer(void (*observer)()) { release_observer().store(observer); }

} // namespace penwise
