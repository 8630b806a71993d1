#include "address_sanitizer.hpp"
#include "case_name.hpp"
#include "memory_files.hpp"
#include "penwise/core/disposal_queue.hpp"
#include "penwise/core/process_memory.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <malloc.h>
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

class cgroup_v1_path : public testing::TestWithParam<cgroup_path_case> {};

TEST_P(cgroup_v1_path, is_the_memory_controllers_line)
{
    EXPECT_EQ(penwise::cgroup_v1_memory_path(GetParam().proc_self_cgroup), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    table, cgroup_v1_path,
    testing::Values(
        cgroup_path_case{"hybrid", "9:name=systemd:/\n4:memory:/process_api/ea19\n1:cpu:/\n0::/\n", "/process_api/ea19"},
        cgroup_path_case{"with_other_controllers", "5:cpu,memory,pids:/user.slice/a\n", "/user.slice/a"},
        cgroup_path_case{"root", "4:memory:/\n", "/"},
        cgroup_path_case{"last_line_without_break", "1:cpu:/\n4:memory:/a b", "/a b"},
        cgroup_path_case{"unified_only", "0::/user.slice\n", std::nullopt},
        cgroup_path_case{"a_longer_controller_name", "4:memory_fake:/a\n3:notmemory:/b\n", std::nullopt},
        cgroup_path_case{"not_a_path", "4:memory:a\n", std::nullopt},
        cgroup_path_case{"empty", "", std::nullopt}),
    penwise::test::case_name());

struct mounts_case {
    const char* name;
    std::string mountinfo;
    penwise::cgroup_mounts mounts;
};

void PrintTo(const mounts_case& c, std::ostream* os) { *os << c.name; }

class cgroup_mounts : public testing::TestWithParam<mounts_case> {};

TEST_P(cgroup_mounts, are_the_first_of_each_kind)
{
    EXPECT_EQ(penwise::cgroup_mounts_of(GetParam().mountinfo), GetParam().mounts);
}

const std::string hybrid_mountinfo =
    "22 1 0:21 / /sys rw,nosuid - sysfs sysfs rw\n"
    "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "32 31 0:29 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

INSTANTIATE_TEST_SUITE_P(
    table, cgroup_mounts,
    testing::Values(
        mounts_case{"hybrid", hybrid_mountinfo,
                    {penwise::cgroup_mount{"/sys/fs/cgroup/unified", "/"},
                     penwise::cgroup_mount{"/sys/fs/cgroup/memory", "/"}}},
        mounts_case{"unified_only", "30 22 0:26 / /sys/fs/cgroup rw shared:4 - cgroup2 cgroup2 rw,nsdelegate\n",
                    {penwise::cgroup_mount{"/sys/fs/cgroup", "/"}, std::nullopt}},
        mounts_case{"container_showing_its_own_cgroup",
                    "700 690 0:32 /docker/abc /sys/fs/cgroup/memory ro,nosuid master:15 - cgroup cgroup rw,memory\n",
                    {std::nullopt, penwise::cgroup_mount{"/sys/fs/cgroup/memory", "/docker/abc"}}},
        mounts_case{"escaped_blank", "35 31 0:32 / /mnt/c\\040g rw - cgroup cgroup rw,cpu,memory\n",
                    {std::nullopt, penwise::cgroup_mount{"/mnt/c g", "/"}}},
        mounts_case{"controllers_that_are_not_memory", "32 31 0:29 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n",
                    {}},
        mounts_case{"the_first_of_two", "1 0 0:1 / /a rw - cgroup2 cgroup2 rw\n2 0 0:2 / /b rw - cgroup2 cgroup2 rw\n",
                    {penwise::cgroup_mount{"/a", "/"}, std::nullopt}},
        mounts_case{"malformed", "1 0 0:1 / /a rw cgroup2\nnonsense\n", {}},
        mounts_case{"empty", "", {}}),
    penwise::test::case_name());

struct in_mount_case {
    const char* name;
    std::string root;
    std::string path;
    std::optional<std::string> below;
};

void PrintTo(const in_mount_case& c, std::ostream* os) { *os << c.name; }

class cgroup_in_mount : public testing::TestWithParam<in_mount_case> {};

TEST_P(cgroup_in_mount, is_the_path_below_the_mounted_cgroup)
{
    EXPECT_EQ(penwise::cgroup_path_in_mount({"/sys/fs/cgroup/memory", GetParam().root}, GetParam().path),
              GetParam().below);
}

INSTANTIATE_TEST_SUITE_P(
    table, cgroup_in_mount,
    testing::Values(in_mount_case{"whole_hierarchy", "/", "/a/b", "/a/b"},
                    in_mount_case{"the_mounted_cgroup_itself", "/docker/abc", "/docker/abc", "/"},
                    in_mount_case{"below_the_mounted_cgroup", "/docker/abc", "/docker/abc/x", "/x"},
                    in_mount_case{"outside_the_mounted_cgroup", "/docker/abc", "/docker/other", std::nullopt},
                    in_mount_case{"a_longer_name", "/docker/abc", "/docker/abcd", std::nullopt}),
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

/// The v1 files of a cgroup whose use and droppable cache are as given.
std::map<std::string, std::string> v1_limited(std::uint64_t limit, std::uint64_t usage, const std::string& stat = {})
{
    return {{"memory.limit_in_bytes", std::to_string(limit) + "\n"},
            {"memory.usage_in_bytes", std::to_string(usage) + "\n"},
            {"memory.stat", stat}};
}

/// v1's "unlimited", as the kernel writes it.
const std::map<std::string, std::string> v1_unlimited{{"memory.limit_in_bytes", "9223372036854771712\n"},
                                                      {"memory.usage_in_bytes", "123456\n"}};

class cgroup_v1_left : public testing::TestWithParam<cgroup_left_case> {};

// The same for the v1 memory controller's files: memory.limit_in_bytes less
// memory.usage_in_bytes less the cache the kernel can drop at once.
TEST_P(cgroup_v1_left, is_the_least_that_any_level_leaves)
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
    EXPECT_EQ(penwise::cgroup_v1_memory_left(hierarchy, GetParam().path), GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(
    table, cgroup_v1_left,
    testing::Values(
        cgroup_left_case{"limit_on_the_cgroup", {{"", v1_unlimited}, {"app", v1_limited(gib, 256 * mib)}}, "/app",
                         768 * mib},
        cgroup_left_case{"limit_on_a_group_above",
                         {{"", v1_unlimited}, {"api", v1_limited(gib, 512 * mib)}, {"api/x", v1_unlimited}},
                         "/api/x", 512 * mib},
        cgroup_left_case{"least_of_two_levels",
                         {{"s", v1_limited(gib, 768 * mib)}, {"s/app", v1_limited(2 * gib, gib)}}, "/s/app",
                         256 * mib},
        cgroup_left_case{"inactive_file_cache_of_the_subtree_can_be_dropped",
                         {{"app", v1_limited(gib, 900 * mib,
                                             "cache 1\ninactive_file 1\ntotal_cache 2\ntotal_inactive_file " +
                                                 std::to_string(400 * mib) + "\n")}},
                         "/app", 524 * mib},
        cgroup_left_case{"own_inactive_file_without_a_total",
                         {{"app", v1_limited(gib, 900 * mib, "inactive_file " + std::to_string(100 * mib) + "\n")}},
                         "/app", 224 * mib},
        cgroup_left_case{"used_beyond_the_limit", {{"app", v1_limited(100 * mib, 200 * mib)}}, "/app", 0},
        cgroup_left_case{"no_limit_anywhere", {{"", v1_unlimited}, {"a", v1_unlimited}}, "/a", std::nullopt},
        cgroup_left_case{"malformed_limit",
                         {{"app", {{"memory.limit_in_bytes", "12abc\n"}, {"memory.usage_in_bytes", "1\n"}}}}, "/app",
                         std::nullopt},
        cgroup_left_case{"unreadable_use", {{"app", {{"memory.limit_in_bytes", "1000\n"}}}}, "/app", std::nullopt},
        cgroup_left_case{"path_out_of_the_hierarchy", {{"", v1_limited(gib, 0)}}, "/../..", std::nullopt}),
    penwise::test::case_name());

struct limits_files_case {
    const char* name;
    std::string proc_self_cgroup;
    std::string mountinfo;
    cgroup_files folders; ///< below the root folder
    std::optional<std::uint64_t> cgroup_available;
};

void PrintTo(const limits_files_case& c, std::ostream* os) { *os << c.name; }

class limits_under_a_root : public testing::TestWithParam<limits_files_case> {};

// The reader given a root folder holding the system's files as this machine
// and others lay them out: it finds the process's cgroups through
// proc/self/cgroup and proc/self/mountinfo and reads the memory limits of
// whichever hierarchies limit memory, v1, v2 or both, and the room follows.
TEST_P(limits_under_a_root, read_the_cgroups_that_the_files_name)
{
    const limits_files_case& c = GetParam();
    penwise::test::memory_files files(20 * gib);
    files.write("proc/self/cgroup", c.proc_self_cgroup);
    files.write("proc/self/mountinfo", c.mountinfo);
    for (const auto& [folder, texts] : c.folders) {
        for (const auto& [file, text] : texts) {
            files.write(std::filesystem::path(folder) / file, text);
        }
    }
    const penwise::memory_limits limits = penwise::current_memory_limits(files.root());
    EXPECT_EQ(limits.system_available, 20 * gib);
    EXPECT_EQ(limits.cgroup_available, c.cgroup_available);
    if (!limits.address_space_limit && !limits.data_limit) {
        EXPECT_EQ(penwise::memory_room(limits), c.cgroup_available.value_or(20 * gib));
    }
    // The same through the folder set for the whole process.
    EXPECT_EQ(penwise::current_memory_limits().cgroup_available, c.cgroup_available);
}

const std::string this_machines_cgroups = "9:name=systemd:/\n4:memory:/process_api/ea19/in-memory-cgroup-7\n0::/\n";

INSTANTIATE_TEST_SUITE_P(
    table, limits_under_a_root,
    testing::Values(
        limits_files_case{"v1_memory_in_a_hybrid_layout",
                          this_machines_cgroups,
                          hybrid_mountinfo,
                          {{"sys/fs/cgroup/memory", v1_unlimited},
                           {"sys/fs/cgroup/memory/process_api/ea19", v1_unlimited},
                           {"sys/fs/cgroup/memory/process_api/ea19/in-memory-cgroup-7",
                            v1_limited(600 * mib, 100 * mib, "total_inactive_file " + std::to_string(20 * mib) + "\n")}},
                          520 * mib},
        limits_files_case{"v1_limit_on_a_group_above",
                          this_machines_cgroups,
                          hybrid_mountinfo,
                          {{"sys/fs/cgroup/memory/process_api", v1_limited(2 * gib, gib)},
                           {"sys/fs/cgroup/memory/process_api/ea19/in-memory-cgroup-7", v1_unlimited}},
                          gib},
        limits_files_case{"v2_in_the_unified_layout",
                          "0::/user.slice/app.scope\n",
                          "30 22 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
                          {{"sys/fs/cgroup/user.slice", limited(3 * gib, gib)},
                           {"sys/fs/cgroup/user.slice/app.scope", unlimited}},
                          2 * gib},
        limits_files_case{"the_lesser_of_v1_and_v2",
                          "4:memory:/a\n0::/b\n",
                          hybrid_mountinfo,
                          {{"sys/fs/cgroup/memory/a", v1_limited(gib, 0)},
                           {"sys/fs/cgroup/unified/b", limited(512 * mib, 0)}},
                          512 * mib},
        limits_files_case{"a_container_seeing_its_own_cgroup_only",
                          "4:memory:/docker/abc\n",
                          "700 690 0:32 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n",
                          {{"sys/fs/cgroup/memory", v1_limited(gib, 256 * mib)}},
                          768 * mib},
        limits_files_case{"mounts_unreadable_usual_places",
                          "4:memory:/a\n",
                          "",
                          {{"sys/fs/cgroup/memory/a", v1_limited(gib, 0)}},
                          gib},
        limits_files_case{"no_limit", this_machines_cgroups, hybrid_mountinfo,
                          {{"sys/fs/cgroup/memory", v1_unlimited}}, std::nullopt}),
    penwise::test::case_name());

// What loads and editors under way have claimed is taken from the room for
// every other weighing, not for their own; a claim gone frees it.
TEST(memory_claims, are_taken_from_the_room_of_the_others)
{
    penwise::memory_limits limits;
    limits.system_available = gib;
    const std::uint64_t before = penwise::memory_claimed();
    auto first = std::make_unique<penwise::memory_claim>();
    penwise::memory_claim second;
    first->set(300 * mib);
    second.set(100 * mib);
    EXPECT_EQ(penwise::memory_claimed(), before + 400 * mib);
    EXPECT_EQ(penwise::memory_room_besides(limits, first.get()), gib - 100 * mib - before);
    EXPECT_EQ(penwise::memory_room_besides(limits, &second), gib - 300 * mib - before);
    EXPECT_EQ(penwise::memory_room_besides(limits), gib - 400 * mib - before);
    second.set(2 * gib);
    EXPECT_EQ(penwise::memory_room_besides(limits, first.get()), 0u) << "no room below none";
    first.reset();
    second.set(0);
    EXPECT_EQ(penwise::memory_claimed(), before);
    EXPECT_EQ(penwise::memory_room_besides(penwise::memory_limits{}), std::nullopt) << "nothing bounds the process";
}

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

// The process's own cgroups, wherever the suite runs: those /proc/self/cgroup
// names, in the hierarchies /proc/self/mountinfo mounts (unified, v1 memory,
// or both), bound the room where they set a limit.
TEST(process_memory, reads_the_cgroups_of_this_process)
{
    const std::string listing = file_text("/proc/self/cgroup");
    ASSERT_FALSE(listing.empty());
    const penwise::cgroup_mounts mounts = penwise::cgroup_mounts_of(file_text("/proc/self/mountinfo"));
    const auto path_in = [](const std::optional<penwise::cgroup_mount>& mount, const std::optional<std::string>& path) {
        return mount && path ? penwise::cgroup_path_in_mount(*mount, *path) : std::nullopt;
    };
    const std::optional<std::string> v2 = path_in(mounts.unified, penwise::cgroup_v2_path(listing));
    const std::optional<std::string> v1 = path_in(mounts.memory_v1, penwise::cgroup_v1_memory_path(listing));
    const std::optional<std::uint64_t> v2_left = v2 ? penwise::cgroup_memory_left(mounts.unified->folder, *v2) : std::nullopt;
    const std::optional<std::uint64_t> v1_left =
        v1 ? penwise::cgroup_v1_memory_left(mounts.memory_v1->folder, *v1) : std::nullopt;

    const penwise::memory_limits limits = penwise::current_memory_limits();
    EXPECT_EQ(limits.cgroup_available.has_value(), v2_left.has_value() || v1_left.has_value());
    if (limits.cgroup_available) {
        // Read apart: the cgroups' use moves meanwhile, not their limits.
        if (v2) {
            const std::string max = file_text(mounts.unified->folder / v2->substr(1) / "memory.max");
            if (!max.empty() && max != "max\n") {
                EXPECT_LE(*limits.cgroup_available, std::stoull(max));
            }
        }
        if (v1) {
            const std::string limit = file_text(mounts.memory_v1->folder / v1->substr(1) / "memory.limit_in_bytes");
            if (!limit.empty()) {
                EXPECT_LE(*limits.cgroup_available, std::stoull(limit));
            }
        }
        ASSERT_TRUE(penwise::memory_room(limits).has_value());
        EXPECT_LE(*penwise::memory_room(limits), *limits.cgroup_available);
    }
}

/// `bytes` in small blocks, written.
std::vector<std::unique_ptr<char[]>> written_blocks(std::size_t bytes)
{
    constexpr std::size_t block = 1024;
    std::vector<std::unique_ptr<char[]>> blocks(bytes / block);
    for (auto& b : blocks) {
        b = std::make_unique<char[]>(block);
        std::fill_n(b.get(), block, 'x');
    }
    return blocks;
}

/// Frees `blocks` but for one in 64, which keeps the free runs between them
/// from joining the top of the heap; returns those kept.
std::vector<std::unique_ptr<char[]>> free_but_pins(std::vector<std::unique_ptr<char[]>>& blocks)
{
    std::vector<std::unique_ptr<char[]>> pins;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i % 64 == 63) {
            pins.push_back(std::move(blocks[i]));
        }
    }
    blocks.clear();
    return pins;
}

// Under a data limit, the memory the allocator holds free and has given back
// to the system counts as room: it is mapped, so counted as used by the
// limit, and the next allocations take it first. It is told by the heap's
// pages no longer resident, without a walk over the allocator's free lists.
TEST(process_memory, counts_the_memory_the_allocator_gave_back_as_room)
{
#ifdef QUORVEL_ASAN
    GTEST_SKIP() << "AddressSanitizer has an allocator of its own";
#endif
    const soft_limit_scope scope(RLIMIT_DATA, rlim_t{1} << 50);
    ASSERT_TRUE(scope.ok());
    constexpr std::uint64_t bytes = 64 * mib;
    std::vector<std::unique_ptr<char[]>> blocks = written_blocks(bytes);
    const penwise::memory_limits held = penwise::current_memory_limits();
    const std::vector<std::unique_ptr<char[]>> pins = free_but_pins(blocks);
    penwise::release_free_memory();
    const penwise::memory_limits freed = penwise::current_memory_limits();
    EXPECT_GE(freed.allocator_free, held.allocator_free + bytes * 3 / 4)
        << (freed.allocator_free >> 20) << " MB free, " << (held.allocator_free >> 20) << " MB while held";
    // The room under the data limit alone: what the system and the cgroup have
    // available moves with every other program meanwhile.
    const auto under_data_limit = [](penwise::memory_limits limits) {
        limits.system_available.reset();
        limits.cgroup_available.reset();
        return penwise::memory_room(limits);
    };
    ASSERT_TRUE(under_data_limit(freed) && under_data_limit(held));
    EXPECT_GE(*under_data_limit(freed), *under_data_limit(held) + bytes * 3 / 4);
}

// Freeing paced: the memory freed is given back to the system as the freeing
// goes, a step at a time, not only once it is all freed.
TEST(freeing_pace, gives_the_memory_back_as_it_goes)
{
#ifdef QUORVEL_ASAN
    GTEST_SKIP() << "AddressSanitizer has an allocator of its own";
#endif
    const auto resident = [] {
        std::ifstream file("/proc/self/status");
        const std::string status{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        return penwise::proc_field_bytes(status, "VmRSS").value_or(0);
    };
    constexpr std::size_t bytes = 96 * mib;
    std::vector<std::unique_ptr<char[]>> blocks = written_blocks(bytes);
    std::vector<std::unique_ptr<char[]>> pins;
    for (std::size_t i = 63; i < blocks.size(); i += 64) {
        pins.push_back(std::move(blocks[i]));
    }
    penwise::release_free_memory();
    const std::uint64_t before = resident();
    penwise::freeing_pace pace;
    for (auto& b : blocks) {
        if (b) {
            b.reset();
            pace.freed(1024);
        }
    }
    // No trim after the last: what went back, went back on the way.
    EXPECT_LT(resident() + bytes / 2, before) << (resident() >> 20) << " MB resident, " << (before >> 20)
                                              << " MB before";
}

} // namespace
