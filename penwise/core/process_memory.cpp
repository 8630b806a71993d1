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

std::string read_proc_file(const char* path)
{
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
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
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.size() <= name.size() || !line.starts_with(name) || line[name.size()] != ':') {
            continue;
        }
        line.remove_prefix(name.size() + 1);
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
    return std::nullopt;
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
    }
    const std::string meminfo = read_proc_file("/proc/meminfo");
    const auto available = proc_field_bytes(meminfo, "MemAvailable");
    if (available) {
        limits.system_available = *available + proc_field_bytes(meminfo, "SwapFree").value_or(0);
    }
    return limits;
}

void release_free_memory() { malloc_trim(0); }

} // namespace penwise
