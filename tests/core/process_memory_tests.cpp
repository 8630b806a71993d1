#include "case_name.hpp"
#include "penwise/core/process_memory.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include <sys/resource.h>

namespace {

constexpr std::uint64_t mib = std::uint64_t{1} << 20;
constexpr std::uint64_t gib = std::uint64_t{1} << 30;

struct field_case {
    const char* name;
    std::string text;
    const char* field;
    std::optional<std::uint64_t> bytes;
};

class proc_field : public testing::TestWithParam<field_case> {};

TEST_P(proc_field, reads_the_named_line_in_bytes)
{
    EXPECT_EQ(penwise::proc_field_bytes(GetParam().text, GetParam().field), GetParam().bytes);
}

const std::string status = "Name:\tquorvel\nVmPeak:\t 9000000 kB\nVmSize:\t 8123456 kB\nVmData:\t  700000 kB\nThreads:\t5\n";

INSTANTIATE_TEST_SUITE_P(
    table, proc_field,
    testing::Values(field_case{"kilobytes", status, "VmSize", std::uint64_t{8123456} * 1024},
                    field_case{"not_a_longer_name", "VmSizeMax:\t 1 kB\nVmSize:\t 2 kB\n", "VmSize", 2048},
                    field_case{"not_a_shorter_name", "VmSize:\t 2 kB\n", "VmSiz", std::nullopt},
                    field_case{"without_unit", status, "Threads", 5},
                    field_case{"last_line_without_break", "MemFree: 1 kB\nMemAvailable:   3 kB", "MemAvailable", 3072},
                    field_case{"missing", status, "MemAvailable", std::nullopt},
                    field_case{"not_a_number", "VmSize:\t many kB\n", "VmSize", std::nullopt},
                    field_case{"too_large", "VmSize: 18446744073709551615 kB\n", "VmSize", std::nullopt},
                    field_case{"empty_text", "", "VmSize", std::nullopt}),
    penwise::test::case_name());

constexpr std::nullopt_t none = std::nullopt;

struct room_case {
    const char* name;
    std::optional<std::uint64_t> address_space_limit;
    std::uint64_t address_space_used;
    std::optional<std::uint64_t> data_limit;
    std::uint64_t data_used;
    std::optional<std::uint64_t> system_available;
    std::optional<std::uint64_t> room;
    std::optional<std::uint64_t> cgroup_available = std::nullopt;
    std::uint64_t allocator_free = 0;
};

class room : public testing::TestWithParam<room_case> {};

TEST_P(room, is_the_least_that_any_limit_leaves)
{
    const room_case& c = GetParam();
    penwise::memory_limits limits;
    limits.address_space_limit = c.address_space_limit;
    limits.address_space_used = c.address_space_used;
    limits.data_limit = c.data_limit;
    limits.data_used = c.data_used;
    limits.system_available = c.system_available;
    limits.cgroup_available = c.cgroup_available;
    limits.allocator_free = c.allocator_free;
    EXPECT_EQ(penwise::memory_room(limits), c.room);
}

INSTANTIATE_TEST_SUITE_P(
    table, room,
    testing::Values(room_case{"nothing_bounds", none, 0, none, 0, none, none},
                    room_case{"system_only", none, 4 * gib, none, gib, 3 * gib, 3 * gib},
                    room_case{"address_space_left", 5 * gib, 4 * gib, none, 0, 20 * gib, gib},
                    room_case{"address_space_reached", 4 * gib, 4 * gib + mib, none, 0, 20 * gib, 0},
                    room_case{"data_below_address_space", 8 * gib, 2 * gib, 3 * gib, gib, 20 * gib, 2 * gib},
                    room_case{"system_below_limits", 8 * gib, 2 * gib, none, 0, 512 * mib, 512 * mib},
                    room_case{"nothing_available", none, 0, none, 0, 0, 0},
                    room_case{"cgroup_below_the_rest", 8 * gib, 2 * gib, none, 0, 20 * gib, gib, gib},
                    room_case{"cgroup_above_the_rest", 8 * gib, 2 * gib, none, 0, 512 * mib, 512 * mib, gib},
                    room_case{"cgroup_only", none, 0, none, 0, none, 3 * gib, 3 * gib},
                    room_case{"allocator_free_under_the_limits", 5 * gib, 4 * gib, 8 * gib, 3 * gib, 20 * gib, 2 * gib,
                              none, gib},
                    room_case{"allocator_free_not_beyond_the_system", 5 * gib, 4 * gib, none, 0, 512 * mib,
                              512 * mib, none, gib},
                    room_case{"allocator_free_beyond_what_is_mapped", 5 * gib, gib, none, 0, 20 * gib, 5 * gib, none,
                              2 * gib}),
    penwise::test::case_name());

struct cgroup_path_case {
    const char* name;
    std::string proc_self_cgroup;
    std::optional<std::string> path;
};

class cgroup_path : public testing::TestWithParam<cgroup_path_case> {};

TEST_P(cgroup_path, is_the_unified_hierarchys_line)
{
    EXPECT_EQ(penwise::cgroup_v2_path(GetParam().proc_self_cgroup), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    table, cgroup_path,
    testing::Values(
        cgroup_path_case{"unified_only", "0::/user.slice/user-1000.slice/session-2.scope\n",
                         "/user.slice/user-1000.slice/session-2.scope"},
        cgroup_path_case{"after_the_v1_hierarchies", "4:memory:/process/a1\n1:cpu:/\n0::/system.slice/x.service\n",
                         "/system.slice/x.service"},
        cgroup_path_case{"root", "9:name=systemd:/\n0::/\n", "/"},
        cgroup_path_case{"last_line_without_break", "1:cpu:/\n0::/a b", "/a b"},
        cgroup_path_case{"v1_only", "4:memory:/a\n1:cpu:/\n", std::nullopt},
        cgroup_path_case{"not_hierarchy_zero", "10::/a\n", std::nullopt},
        cgroup_path_case{"not_a_path", "0::a\n", std::nullopt},
        cgroup_path_case{"empty", "", std::nullopt}),
    penwise::test::case_name());

/// Files of one cgroup folder, by name, relative to the hierarchy's root ("" for the root).
using cgroup_files = std::map<std::string, std::map<std::string, std::string>>;

struct cgroup_left_case {
    const char* name;
    cgroup_files folders;
    std::string path;
    std::optional<std::uint64_t> left;
};

void PrintTo(const cgroup_left_case& c, std::ostream* os) { *os << c.name; }

class cgroup_left : public testing::TestWithParam<cgroup_left_case> {};

// A hierarchy of cgroup folders made for the case: memory.max less what is
// used, the least over the process's cgroup and every one above it.
TEST_P(cgroup_left, is_the_least_that_any_level_leaves)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const std::filesystem::path hierarchy = root.path().toStdString();
    for (const auto& [folder, files] : GetParam().folders) {
        std::filesystem::create_directories(hierarchy / folder);
        for (const auto& [file, text] : files) {
            std::ofstream(hierarchy / folder / file) << text;
        }
    }
    EXPECT_EQ(penwise::cgroup_memory_left(hierarchy, GetParam().path), GetParam().left);
}

const std::map<std::string, std::string> unlimited{{"memory.max", "max\n"}, {"memory.current", "123456\n"}};

std::map<std::string, std::string> limited(std::uint64_t max, std::uint64_t current, const std::string& stat = {})
{
    return {{"memory.max", std::to_string(max) + "\n"},
            {"memory.current", std::to_string(current) + "\n"},
            {"memory.stat", stat}};
}

INSTANTIATE_TEST_SUITE_P(
    table, cgroup_left,
    testing::Values(
        cgroup_left_case{"limit_on_the_cgroup", {{"", {}}, {"app", limited(gib, 256 * mib)}}, "/app", 768 * mib},
        cgroup_left_case{"limit_on_a_slice_above",
                         {{"", {}}, {"user.slice", limited(gib, 512 * mib)}, {"user.slice/app", unlimited}},
                         "/user.slice/app", 512 * mib},
        cgroup_left_case{"least_of_two_levels",
                         {{"s", limited(gib, 768 * mib)}, {"s/app", limited(2 * gib, gib)}}, "/s/app", 256 * mib},
        cgroup_left_case{"inactive_file_cache_can_be_dropped",
                         {{"app", limited(gib, 900 * mib, "anon 1\ninactive_file " + std::to_string(400 * mib) +
                                                              "\nactive_file 9\n")}},
                         "/app", 524 * mib},
        cgroup_left_case{"cache_larger_than_the_use",
                         {{"app", limited(gib, 100 * mib, "inactive_file " + std::to_string(200 * mib) + "\n")}},
                         "/app", gib},
        cgroup_left_case{"used_beyond_the_limit", {{"app", limited(100 * mib, 200 * mib)}}, "/app", 0},
        cgroup_left_case{"limit_on_the_namespace_root", {{"", limited(gib, 0)}}, "/", gib},
        cgroup_left_case{"no_limit_anywhere", {{"", {}}, {"s", unlimited}, {"s/app", unlimited}}, "/s/app",
                         std::nullopt},
        cgroup_left_case{"malformed_limit",
                         {{"app", {{"memory.max", "12abc\n"}, {"memory.current", "1\n"}}}}, "/app", std::nullopt},
        cgroup_left_case{"unreadable_use", {{"app", {{"memory.max", "1000\n"}}}}, "/app", std::nullopt},
        cgroup_left_case{"cgroup_gone_under_a_limited_slice", {{"s", limited(gib, 0)}}, "/s/gone (deleted)", gib},
        cgroup_left_case{"path_out_of_the_hierarchy", {{"", limited(gib, 0)}}, "/../..", std::nullopt}),
    penwise::test::case_name());

/// Sets a soft resource limit for its lifetime.
class soft_limit_scope {
public:
    soft_limit_scope(int resource, rlim_t soft) : resource_(resource)
    {
        getrlimit(resource_, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        ok_ = setrlimit(resource_, &lowered) == 0;
    }
    ~soft_limit_scope() { setrlimit(resource_, &saved_); }
    soft_limit_scope(const soft_limit_scope&) = delete;
    soft_limit_scope& operator=(const soft_limit_scope&) = delete;
    [[nodiscard]] bool ok() const { return ok_; }

private:
    int resource_;
    rlimit saved_{};
    bool ok_ = false;
};

// The process's own figures: a data limit set now is read back with the data
// the process has mapped, and bounds the room.
TEST(process_memory, reads_the_limits_of_this_process)
{
    const penwise::memory_limits before = penwise::current_memory_limits();
    ASSERT_TRUE(before.system_available.has_value()) << "/proc/meminfo has MemAvailable";
    EXPECT_GT(*before.system_available, 0u);

    // Far above what the process maps (an AddressSanitizer build maps terabytes of shadow).
    const rlim_t limit = rlim_t{1} << 50;
    const soft_limit_scope scope(RLIMIT_DATA, limit);
    ASSERT_TRUE(scope.ok());
    const penwise::memory_limits limits = penwise::current_memory_limits();
    EXPECT_EQ(limits.data_limit, std::uint64_t{limit});
    EXPECT_GT(limits.data_used, 0u);
    EXPECT_LT(limits.data_used, std::uint64_t{limit});
    EXPECT_GE(limits.address_space_used, limits.data_used);
    const std::optional<std::uint64_t> room = penwise::memory_room(limits);
    ASSERT_TRUE(room.has_value());
    EXPECT_LE(*room, limit - limits.data_used);
}

/// The text of a file; empty when it cannot be read.
std::string file_text(const std::filesystem::path& path)
{
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The process's own cgroup: the one /proc/self/cgroup names, in the unified
// hierarchy under /sys/fs/cgroup, bounds the room where it sets a limit.
TEST(process_memory, reads_the_cgroup_of_this_process)
{
    const std::string listing = file_text("/proc/self/cgroup");
    ASSERT_FALSE(listing.empty());
    const std::optional<std::string> path = penwise::cgroup_v2_path(listing);
    const penwise::memory_limits limits = penwise::current_memory_limits();
    if (!path) {
        EXPECT_EQ(limits.cgroup_available, std::nullopt) << "no cgroup v2";
        return;
    }
    const std::optional<std::uint64_t> left = penwise::cgroup_memory_left("/sys/fs/cgroup", *path);
    EXPECT_EQ(limits.cgroup_available.has_value(), left.has_value());
    if (left) {
        // Read apart: the cgroup's own use moves meanwhile, not its limit.
        const std::filesystem::path own = std::filesystem::path("/sys/fs/cgroup") / path->substr(1);
        const std::string max = file_text(own / "memory.max");
        if (!max.empty() && max != "max\n") {
            EXPECT_LE(*limits.cgroup_available, std::stoull(max));
        }
        ASSERT_TRUE(penwise::memory_room(limits).has_value());
        EXPECT_LE(*penwise::memory_room(limits), *limits.cgroup_available);
    }
}

} // namespace
