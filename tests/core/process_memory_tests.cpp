/*
 * Checks how much memory the process may still take, from the raw text of /proc and cgroup files
 * up to the room worked out of it, and then how claims and paced freeing change that memory.
 * Tables of cases drive the parsers and the folder walks first; later tests run the whole reader
 * on a made-up root folder and then on the running process. Several tests change state that the
 * whole process shares: a resource limit, the freeing clock, the release observer and
 * `pace_trace`. Each of them puts its limit, clock or observer back before it ends, so that later
 * tests start from the usual state.
 */
#include "address_sanitizer.hpp"
#include "case_name.hpp"
#include "memory_files.hpp"
#include "penwise/core/disposal_queue.hpp"
#include "penwise/core/process_memory.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>

namespace {

// Both units are 64 bits wide from the first shift on, so products such as 20 * gib in the tables
// do not overflow an int.
constexpr std::uint64_t mib = std::uint64_t{1} << 20;
constexpr std::uint64_t gib = std::uint64_t{1} << 30;

// `bytes` is the expected result, already multiplied out where the text says kB. It is none where
// the field must count as unreadable, which differs from a field that reads as 0.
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

// Laid out like /proc/self/status: a name, a colon, tabs or blanks, a number and sometimes a unit.
// Threads has no unit, so its 5 must come back as 5 and not as 5 * 1024.
const std::string status = "Name:\tquorvel\nVmPeak:\t 9000000 kB\nVmSize:\t 8123456 kB\nVmData:\t  700000 kB\nThreads:\t5\n";

// The two name cases rule out matching by prefix. VmSizeMax stands first, so a loose match would
// give 1024 instead of 2 * 1024 = 2048, and VmSiz must not find VmSize. In too_large the number is
// 2^64 - 1, which still fits 64 bits, but the multiplication by 1024 would wrap; the answer has to
// be none, not a small wrong figure.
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

// A limit that is none does not bound the room, while its `used` figure may still be set.
// `cgroup_available` stands last, after the expected `room`, because its default lets the rows
// without a cgroup leave it out; in the rows that give both, the expected value comes first.
struct room_case {
    const char* name;
    std::optional<std::uint64_t> address_space_limit;
    std::uint64_t address_space_used;
    std::optional<std::uint64_t> data_limit;
    std::uint64_t data_used;
    std::optional<std::uint64_t> system_available;
    std::optional<std::uint64_t> room;
    std::optional<std::uint64_t> cgroup_available = std::nullopt;
};

class room : public testing::TestWithParam<room_case> {};

TEST_P(room, is_the_least_that_any_limit_leaves)
{
    const room_case& c = GetParam();
    // Filled field by field, so the order of the table's columns need not follow the order of the
    // members of `memory_limits`.
    penwise::memory_limits limits;
    limits.address_space_limit = c.address_space_limit;
    limits.address_space_used = c.address_space_used;
    limits.data_limit = c.data_limit;
    limits.data_used = c.data_used;
    limits.system_available = c.system_available;
    limits.cgroup_available = c.cgroup_available;
    EXPECT_EQ(penwise::memory_room(limits), c.room);
}

// data_below_address_space shows the rule: the address space leaves 8 - 2 = 6 GiB, the data limit
// 3 - 1 = 2 GiB and the system 20 GiB, so the room is 2 GiB. In address_space_reached the use is 1
// MiB above the limit, and the unsigned difference has to stop at 0 instead of wrapping to a huge
// room. nothing_bounds expects none, nothing_available expects 0: no bound known is not the same
// as no room left.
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
                    room_case{"cgroup_only", none, 0, none, 0, none, 3 * gib, 3 * gib}),
    penwise::test::case_name());

// Serves both the unified and the v1 suite, since each parser takes the same text and gives a path
// or none.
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

// The line sought has hierarchy number 0 and an empty controller list. "10::/a" contains "0::/a",
// so the match has to begin at the start of the line. What follows must start with a slash; it may
// hold blanks and runs to the end of the line or of the text, as "/a b" does.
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

// A fixture of its own, because GoogleTest runs each TEST_P of a fixture on every table made for
// that fixture. With one shared fixture the v1 rows would also run through the v2 parser and fail
// there.
class cgroup_v1_path : public testing::TestWithParam<cgroup_path_case> {};

TEST_P(cgroup_v1_path, is_the_memory_controllers_line)
{
    EXPECT_EQ(penwise::cgroup_v1_memory_path(GetParam().proc_self_cgroup), GetParam().path);
}

// The controllers are a list separated by commas, and an entry counts only as a whole:
// "cpu,memory,pids" has memory, while memory_fake and notmemory do not. The hybrid text also has a
// "0::/" line, which must not be taken for the memory controller's.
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

// In `mounts` the unified hierarchy's mount comes first and the v1 memory mount second. Either may
// be none, and {} in the table expects neither.
struct mounts_case {
    const char* name;
    std::string mountinfo;
    std::string proc_self_cgroup;
    penwise::cgroup_mounts mounts;
};

// GoogleTest finds this through the type of the parameter and prints the case's name in its
// messages, in place of the bytes of the struct.
void PrintTo(const mounts_case& c, std::ostream* os) { *os << c.name; }

class cgroup_mounts : public testing::TestWithParam<mounts_case> {};

TEST_P(cgroup_mounts, are_those_that_hold_the_process_cgroups)
{
    EXPECT_EQ(penwise::cgroup_mounts_of(GetParam().mountinfo, GetParam().proc_self_cgroup), GetParam().mounts);
}

// In each line the fourth field is the part of the hierarchy that is mounted and the fifth is
// where it is mounted. The file system's type, source and options follow the lone "-". The cpu
// line has the same type as the memory line, so only the options tell the two apart.
const std::string hybrid_mountinfo =
    "22 1 0:21 / /sys rw,nosuid - sysfs sysfs rw\n"
    "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "32 31 0:29 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

/// Two mounts of the v1 memory hierarchy, each of the cgroup of another container.
const std::string two_v1_mounts =
    "700 690 0:32 /docker/other /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n"
    "701 690 0:32 /docker/abc /mnt/memory ro - cgroup cgroup rw,memory\n";

/// Two mounts of the unified hierarchy: one of another slice, then the whole.
const std::string two_v2_mounts = "30 22 0:26 /other.slice /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
                                  "31 22 0:26 / /mnt/unified rw - cgroup2 cgroup2 rw\n";

// Where several mounts show one hierarchy, the choice falls on the first whose root holds the
// process's cgroup. For /docker/abc/sub the mount of /docker/other is passed over and /mnt/memory,
// with root /docker/abc, is taken. Fields such as shared:4 or master:15 may stand before the "-",
// so the type cannot be found by counting from the left. Mountinfo writes a blank in a path as
// \040, which has to be turned back. none_holds_the_cgroup gives nothing: mounts that do not fit
// do not bring in the usual places.
INSTANTIATE_TEST_SUITE_P(
    table, cgroup_mounts,
    testing::Values(
        mounts_case{"hybrid", hybrid_mountinfo, "4:memory:/a\n0::/b\n",
                    {penwise::cgroup_mount{"/sys/fs/cgroup/unified", "/"},
                     penwise::cgroup_mount{"/sys/fs/cgroup/memory", "/"}}},
        mounts_case{"unified_only", "30 22 0:26 / /sys/fs/cgroup rw shared:4 - cgroup2 cgroup2 rw,nsdelegate\n",
                    "0::/user.slice\n", {penwise::cgroup_mount{"/sys/fs/cgroup", "/"}, std::nullopt}},
        mounts_case{"container_showing_its_own_cgroup",
                    "700 690 0:32 /docker/abc /sys/fs/cgroup/memory ro,nosuid master:15 - cgroup cgroup rw,memory\n",
                    "4:memory:/docker/abc\n",
                    {std::nullopt, penwise::cgroup_mount{"/sys/fs/cgroup/memory", "/docker/abc"}}},
        mounts_case{"escaped_blank", "35 31 0:32 / /mnt/c\\040g rw - cgroup cgroup rw,cpu,memory\n",
                    "4:cpu,memory:/\n", {std::nullopt, penwise::cgroup_mount{"/mnt/c g", "/"}}},
        mounts_case{"controllers_that_are_not_memory", "32 31 0:29 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n",
                    "3:cpu:/\n", {}},
        mounts_case{"v1_the_second_of_two_holds_the_cgroup", two_v1_mounts, "4:memory:/docker/abc/sub\n",
                    {std::nullopt, penwise::cgroup_mount{"/mnt/memory", "/docker/abc"}}},
        mounts_case{"v1_the_first_of_two_holds_the_cgroup", two_v1_mounts, "4:memory:/docker/other\n",
                    {std::nullopt, penwise::cgroup_mount{"/sys/fs/cgroup/memory", "/docker/other"}}},
        mounts_case{"v2_the_second_of_two_holds_the_cgroup", two_v2_mounts, "0::/user.slice/app.scope\n",
                    {penwise::cgroup_mount{"/mnt/unified", "/"}, std::nullopt}},
        mounts_case{"both_hold_the_cgroup_the_first",
                    "1 0 0:1 / /a rw - cgroup2 cgroup2 rw\n2 0 0:2 / /b rw - cgroup2 cgroup2 rw\n", "0::/app\n",
                    {penwise::cgroup_mount{"/a", "/"}, std::nullopt}},
        mounts_case{"none_holds_the_cgroup", two_v1_mounts, "4:memory:/docker/third\n", {}},
        mounts_case{"no_cgroup_listed", hybrid_mountinfo, "", {}},
        // Where mountinfo names no cgroup mount, the usual places.
        mounts_case{"malformed", "1 0 0:1 / /a rw cgroup2\nnonsense\n", "0::/\n",
                    {penwise::cgroup_mount{"/sys/fs/cgroup", "/"}, std::nullopt}},
        mounts_case{"empty", "", "4:memory:/a\n0::/b\n",
                    {penwise::cgroup_mount{"/sys/fs/cgroup", "/"}, penwise::cgroup_mount{"/sys/fs/cgroup/memory", "/"}}}),
    penwise::test::case_name());

// `root` is the cgroup that the mount shows at its top, and `path` the process's cgroup as
// /proc/self/cgroup names it. `below` is none where the mount does not show that cgroup.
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
    // Only the root varies between the rows; the mount point is the same for all of them and does
    // not appear in the expected result.
    EXPECT_EQ(penwise::cgroup_path_in_mount({"/sys/fs/cgroup/memory", GetParam().root}, GetParam().path),
              GetParam().below);
}

// The mounted root is taken off the front of the path: /docker/abc/x under /docker/abc leaves /x,
// and the root itself leaves "/", not an empty text. /docker/abcd begins with the same letters but
// is another cgroup, so the comparison has to end at a slash or at the end of the path.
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

// The keys of `folders` have no leading slash, since joining an absolute path to the temporary
// folder would replace it and write elsewhere. `path` does begin with one, as /proc/self/cgroup
// writes it. The v1 suite uses the same struct with other file names.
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
    // Removed with everything in it when the test ends, so each row sees only its own folders.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const std::filesystem::path hierarchy = root.path().toStdString();
    for (const auto& [folder, files] : GetParam().folders) {
        // Also makes missing parents, so a row may name a deep folder alone. The folder that
        // exists already, as for the key "", is no error.
        std::filesystem::create_directories(hierarchy / folder);
        for (const auto& [file, text] : files) {
            // The stream is a temporary, closed at the end of this statement, so the text is on
            // disk before the folders are read below.
            std::ofstream(hierarchy / folder / file) << text;
        }
    }
    EXPECT_EQ(penwise::cgroup_memory_left(hierarchy, GetParam().path), GetParam().left);
}

// Has a use but no bound: a level like this must be skipped, not counted as having no room. It
// also has no memory.stat.
const std::map<std::string, std::string> unlimited{{"memory.max", "max\n"}, {"memory.current", "123456\n"}};

std::map<std::string, std::string> limited(std::uint64_t max, std::uint64_t current, const std::string& stat = {})
{
    // memory.stat is written even when `stat` is empty, so such a case covers a file that lists
    // nothing, while `unlimited` covers a folder without the file.
    return {{"memory.max", std::to_string(max) + "\n"},
            {"memory.current", std::to_string(current) + "\n"},
            {"memory.stat", stat}};
}

// Inactive file cache is taken off the use first: 1024 - (900 - 400) = 524 MiB. Cache larger than
// the use brings the use to 0, not below, so the whole 1 GiB is left. With two levels the least
// counts: s leaves 1024 - 768 = 256 MiB and s/app 1 GiB, giving 256 MiB. A limit without a
// readable use counts as unknown. A cgroup folder that is gone does not stop the walk, as the
// slice above still bounds the process; a path with ".." gives none, even under a limited root.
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

// Apart from `cgroup_left` so that rows with v1 files never meet the reader of the v2 names.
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

// Here total_inactive_file goes before inactive_file, since v1 counts use over the subtree: 1024 -
// (900 - 400) = 524 MiB, where the group's own figure of 1 byte would leave only about 124.
// Without a total the own figure serves: 1024 - (900 - 100) = 224 MiB. v1 has no word for "no
// limit" but a number just under 2^63, and no_limit_anywhere expects none for it rather than a
// room of that size.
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

// The three inputs have to agree with each other: the cgroup text names the path, mountinfo says
// where its hierarchy is mounted, and `folders` puts files at the place that follows from both.
// `cgroup_available` is the least over the hierarchies, or none.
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
    // Keep this in scope to the last check: the call without a folder at the end is expected to
    // read these files as well.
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
    // The address space and data limits come from the process running the suite, not from the
    // files. Where the runner sets one it could be the least, so the exact figure is checked only
    // without them.
    if (!limits.address_space_limit && !limits.data_limit) {
        // Each cgroup figure in the table is below 20 GiB, so where there is one it is also the
        // room, and otherwise the system's 20 GiB is.
        EXPECT_EQ(penwise::memory_room(limits), c.cgroup_available.value_or(20 * gib));
    }
    // The same through the folder set for the whole process.
    EXPECT_EQ(penwise::current_memory_limits().cgroup_available, c.cgroup_available);
}

// The process sits in the root of the unified hierarchy and deep in the v1 memory hierarchy, so a
// reader that looked at the "0::" line alone would miss the limit.
const std::string this_machines_cgroups = "9:name=systemd:/\n4:memory:/process_api/ea19/in-memory-cgroup-7\n0::/\n";

// The first row leaves 600 - (100 - 20) = 520 MiB. In the second, the ea19 folder between the two
// has no files, and the walk still reaches process_api with 2 - 1 = 1 GiB. The container's mount
// shows /docker/abc at its top, so its files lie right at the mount point: 1024 - 256 = 768 MiB.
// In the rows with two mounts the wrong mount holds an unused 4 GiB limit, so choosing it would
// show up as 4 GiB.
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
        limits_files_case{"v1_in_the_second_of_two_mounts",
                          "4:memory:/docker/abc\n",
                          two_v1_mounts,
                          {{"sys/fs/cgroup/memory", v1_limited(4 * gib, 0)}, {"mnt/memory", v1_limited(gib, 256 * mib)}},
                          768 * mib},
        limits_files_case{"v2_in_the_second_of_two_mounts",
                          "0::/user.slice/app.scope\n",
                          two_v2_mounts,
                          {{"sys/fs/cgroup", limited(4 * gib, 0)},
                           {"mnt/unified/user.slice", limited(3 * gib, gib)},
                           {"mnt/unified/user.slice/app.scope", unlimited}},
                          2 * gib},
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
    // Claims are counted for the whole process, so the checks below are relative to what is
    // claimed already and do not rely on 0.
    const std::uint64_t before = penwise::memory_claimed();
    // Held by pointer so that the test can end this claim midway, while `second` lives on.
    auto first = std::make_unique<penwise::memory_claim>();
    penwise::memory_claim second;
    first->set(300 * mib);
    second.set(100 * mib);
    EXPECT_EQ(penwise::memory_claimed(), before + 400 * mib);
    // Each claim is weighed against the others only. Leaving `before` aside, the first sees 1024 -
    // 100 = 924 MiB, the second 1024 - 300 = 724 MiB, and a caller without a claim 1024 - 400 =
    // 624 MiB.
    EXPECT_EQ(penwise::memory_room_besides(limits, first.get()), gib - 100 * mib - before);
    EXPECT_EQ(penwise::memory_room_besides(limits, &second), gib - 300 * mib - before);
    EXPECT_EQ(penwise::memory_room_besides(limits), gib - 400 * mib - before);
    // Setting replaces the earlier 100 MiB rather than adding to it. 2 GiB claimed out of 1 GiB
    // would wrap in unsigned arithmetic, so the result has to stop at 0.
    second.set(2 * gib);
    EXPECT_EQ(penwise::memory_room_besides(limits, first.get()), 0u) << "no room below none";
    // The first claim goes by being destroyed and the second by being set to 0; both ways must
    // take their bytes out of the total.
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
        // Read before anything is changed, since the destructor puts back just this value.
        getrlimit(resource_, &saved_);
        rlimit lowered = saved_;
        // Only the soft value changes. The hard limit stays as it was, so the old soft value can
        // be set again without privileges; a soft value above the hard one is refused and `ok`
        // tells so.
        lowered.rlim_cur = soft;
        ok_ = setrlimit(resource_, &lowered) == 0;
    }
    ~soft_limit_scope() { setrlimit(resource_, &saved_); }
    // A copy would restore the limit when it is destroyed, while the original still counts on its
    // own value being in force.
    soft_limit_scope(const soft_limit_scope&) = delete;
    soft_limit_scope& operator=(const soft_limit_scope&) = delete;
    // To be asserted before a test relies on the limit, as the constructor itself reports nothing.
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
    // Taken before the limit is set, and used only to see that the system's figure can be read at
    // all.
    const penwise::memory_limits before = penwise::current_memory_limits();
    ASSERT_TRUE(before.system_available.has_value()) << "/proc/meminfo has MemAvailable";
    EXPECT_GT(*before.system_available, 0u);

    // Far above what the process maps (an AddressSanitizer build maps terabytes of shadow).
    const rlim_t limit = rlim_t{1} << 50;
    // Named, so that it lasts to the end of the test; an unnamed temporary would put the old limit
    // back at once, before the figures are read.
    const soft_limit_scope scope(RLIMIT_DATA, limit);
    ASSERT_TRUE(scope.ok());
    const penwise::memory_limits limits = penwise::current_memory_limits();
    EXPECT_EQ(limits.data_limit, std::uint64_t{limit});
    EXPECT_GT(limits.data_used, 0u);
    EXPECT_LT(limits.data_used, std::uint64_t{limit});
    // Data mappings are part of the address space, so the whole cannot be smaller than they are.
    EXPECT_GE(limits.address_space_used, limits.data_used);
    const std::optional<std::uint64_t> room = penwise::memory_room(limits);
    ASSERT_TRUE(room.has_value());
    // At most, not equal: the system or a cgroup usually leaves far less than a limit of 2^50
    // bytes does.
    EXPECT_LE(*room, limit - limits.data_used);
}

/// The limit that a cgroup's file `name` sets, read as plainly as can be;
/// none for "max", v1's "unlimited" (just under 2^63) or no file.
std::optional<std::uint64_t> limit_file(const std::filesystem::path& folder, const char* name)
{
    // A missing file and the word "max" both make the extraction below fail, so neither needs a
    // case of its own.
    std::ifstream file(folder / name);
    std::uint64_t limit = 0;
    if (!(file >> limit) || limit >= (std::uint64_t{1} << 62)) {
        return std::nullopt;
    }
    return limit;
}

/// The folders of the cgroup at `path` (as /proc/self/cgroup names it) and of
/// each above it, in the hierarchy that `type` mounts with `option` among its
/// options ("" for any), as the first such mount of the whole hierarchy
/// (root "/") in /proc/self/mountinfo shows them; none without such a mount.
std::vector<std::filesystem::path> cgroup_folders(const std::string& path, const std::string& type,
                                                  const std::string& option)
{
    std::ifstream mountinfo("/proc/self/mountinfo");
    for (std::string line; std::getline(mountinfo, line);) {
        std::istringstream words(line);
        std::string id, parent, device, root, point, word;
        // Takes the first five fields of the line. The mount's own options and a varying number of
        // optional fields follow, so the loop below reads on to the lone "-", after which the
        // places are fixed again.
        words >> id >> parent >> device >> root >> point;
        while (words >> word && word != "-") {
        }
        std::string mount_type, source, options;
        words >> mount_type >> source >> options;
        if (root != "/" || mount_type != type || ("," + options + ",").find("," + option + ",") == std::string::npos) {
            continue;
        }
        std::vector<std::filesystem::path> folders;
        // The leading slash has to go, as an absolute path joined to `point` would replace it. For
        // /a/b the loop adds point/a/b, point/a and then `point` itself, from the process's cgroup
        // upwards. It ends because the parent of a relative path comes down to the empty path, and
        // for "/" it starts there and adds one folder.
        for (std::filesystem::path below = std::filesystem::path(path).relative_path();; below = below.parent_path()) {
            folders.push_back(std::filesystem::path(point) / below);
            if (below.empty()) {
                return folders;
            }
        }
    }
    return {};
}

// The process's own cgroups, wherever the suite runs: the least memory limit
// set on the process's cgroup or on one above it, in the unified hierarchy and
// in the v1 memory hierarchy, read here straight from their files, bounds the
// room found; where none is set, none is found.
TEST(process_memory, reads_the_cgroups_of_this_process)
{
    std::ifstream listing("/proc/self/cgroup");
    std::optional<std::uint64_t> least;
    std::uint64_t least_used = 0; ///< what the cgroup of the least limit used, read after the limits
    bool found = false;
    // Keeps the smallest limit seen so far together with the use of the same folder, as the use of
    // another level would not belong to it. A folder without a limit changes nothing, and on a tie
    // the folder seen first stays.
    const auto note = [&](const std::filesystem::path& folder, const char* limit_name, const char* used_name) {
        const std::optional<std::uint64_t> limit = limit_file(folder, limit_name);
        if (limit && (!least || *limit < *least)) {
            least = limit;
            least_used = limit_file(folder, used_name).value_or(0);
        }
    };
    // Read ahead of the files below, so the two readings are a moment apart and the comparison at
    // the end needs some slack.
    const penwise::memory_limits limits = penwise::current_memory_limits();
    for (std::string line; std::getline(listing, line);) {
        found = true;
        // "hierarchy-ID:controllers:path"
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        // For "4:memory:/a" the colons are at 1 and 8, so this takes 6 characters from 2 on and
        // makes ",memory,". The commas at both ends let the search below match whole names, also
        // for the first and last of a list. The path is all that follows the second colon, so it
        // may hold colons itself.
        const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
        const std::string path = line.substr(second + 1);
        if (line.starts_with("0::")) {
            for (const std::filesystem::path& folder : cgroup_folders(path, "cgroup2", "")) {
                note(folder, "memory.max", "memory.current");
            }
        } else if (controllers.find(",memory,") != std::string::npos) {
            for (const std::filesystem::path& folder : cgroup_folders(path, "cgroup", "memory")) {
                note(folder, "memory.limit_in_bytes", "memory.usage_in_bytes");
            }
        }
    }
    ASSERT_TRUE(found) << "/proc/self/cgroup lists the process's cgroups";
    EXPECT_EQ(limits.cgroup_available.has_value(), least.has_value());
    if (least && limits.cgroup_available) {
        EXPECT_LE(*limits.cgroup_available, *least);
        // The use moves meanwhile: by far less than this.
        const std::uint64_t left = *least - std::min(*least, least_used);
        // Only a lower bound, since cache that can be dropped may make the figure found larger
        // than limit less use. The slack is added on this side because taking it off `left` would
        // wrap whenever less than 64 MiB is left.
        EXPECT_GE(*limits.cgroup_available + 64 * mib, left);
        ASSERT_TRUE(penwise::memory_room(limits).has_value());
        EXPECT_LE(*penwise::memory_room(limits), *limits.cgroup_available);
    }
}

/// `bytes` in small blocks, written.
std::vector<std::unique_ptr<char[]>> written_blocks(std::size_t bytes)
{
    constexpr std::size_t block = 1024;
    // Whole blocks only: a remainder of `bytes` below 1024 is dropped.
    std::vector<std::unique_ptr<char[]>> blocks(bytes / block);
    for (auto& b : blocks) {
        b = std::make_unique<char[]>(block);
        // A page becomes resident only once it is touched, and the test that uses these blocks
        // compares resident memory.
        std::fill_n(b.get(), block, 'x');
    }
    return blocks;
}

// Memory allocated but not yet written is not resident, as memory the
// allocator has given back to the system is not: it is no room. Under a data
// limit it counts as used (500 MB of it were once counted as 469 MB free).
TEST(process_memory, does_not_count_memory_allocated_but_not_written_as_free)
{
    // Without a data limit the lambda below could be left with nothing that bounds the room, and
    // there would be no figure to compare.
    const soft_limit_scope scope(RLIMIT_DATA, rlim_t{1} << 50);
    ASSERT_TRUE(scope.ok());
    // The room under the data limit alone: what the system and the cgroup have
    // available moves with every other program meanwhile.
    const auto under_data_limit = [](penwise::memory_limits limits) {
        limits.system_available.reset();
        limits.cgroup_available.reset();
        return penwise::memory_room(limits);
    };
    constexpr std::uint64_t bytes = 200 * mib;
    // 200 MiB in blocks of 64 KiB makes 3200 of them, each below glibc's default threshold of 128
    // KiB for a mapping of its own, so they come from the allocator's heap.
    constexpr std::size_t block = 64 * 1024;
    const penwise::memory_limits before = penwise::current_memory_limits();
    std::vector<std::unique_ptr<char[]>> blocks(bytes / block);
    for (auto& b : blocks) {
        // Plain new leaves the characters uninitialised. std::make_unique would set them to zero
        // and so write the very pages that have to stay untouched.
        b.reset(new char[block]); // not written
    }
    const penwise::memory_limits after = penwise::current_memory_limits();
    // What the allocator mapped for it (none where it had it mapped already) is room no more.
    ASSERT_TRUE(under_data_limit(after) && under_data_limit(before));
    // Signed, as either difference below can be negative if the allocator gives memory back
    // meanwhile.
    const auto mib_of = [](std::uint64_t amount) { return static_cast<std::int64_t>(amount >> 20); };
    const std::int64_t mapped = mib_of(after.data_used) - mib_of(before.data_used);
    const std::int64_t room_taken = mib_of(*under_data_limit(before)) - mib_of(*under_data_limit(after));
    // The 1 makes up for rounding down to whole MiB. Use going from 10.5 to 210 MiB counts as 210
    // - 10 = 200 mapped, while the room under a limit of L goes from L - 11 to L - 210 after
    // rounding, only 199 taken.
    EXPECT_GE(room_taken + 1, mapped) << mapped << " MB mapped, " << room_taken << " MB of room taken";
}

/// The trace of a `freeing_pace` driven with a clock of its own: each pause and
/// each release of memory, in order.
std::string pace_trace;

// The observer is a plain function without arguments, so the trace it adds to has to be a global.
void note_release() { pace_trace += 't'; }

/// A clock that the test moves on, and each pause by the time paused.
class stepped_clock : public penwise::freeing_clock {
public:
    std::chrono::steady_clock::time_point now() override { return time; }
    // Moves the time on instead of sleeping: the test takes no real time and its result does not
    // depend on the load of the machine. The pace then sees the pause as time gone by.
    void pause(std::chrono::microseconds paused) override
    {
        pace_trace += 'p';
        time += paused;
    }

    // Starts at the clock's epoch and moves only when a test or a pause adds to it.
    std::chrono::steady_clock::time_point time;
};

// The length of `trace` also sets how many steps are run, one for each character.
struct pace_case {
    const char* name;
    std::chrono::microseconds step; ///< the time each step of freeing takes
    std::size_t bytes;              ///< what each step frees
    /// What the pace did after each step: "p" it paused, "T" it gave the
    /// memory back and then paused, "-" neither.
    std::string trace;
};

void PrintTo(const pace_case& c, std::ostream* os) { *os << c.name; }

class freeing_paced : public testing::TestWithParam<pace_case> {};

// A thread that frees much pauses after each millisecond of freeing, so that
// one waiting for the allocator's lock takes it meanwhile, and gives the
// memory freed back every 8 MB, then pauses: driven by a clock the test moves.
TEST_P(freeing_paced, pauses_after_each_batch_and_gives_the_memory_back_as_it_goes)
{
    const pace_case& c = GetParam();
    stepped_clock clock;
    // Set before the pace is made, so that it never sees the real clock. Both settings hold for
    // the whole process.
    penwise::set_freeing_clock(&clock);
    penwise::set_memory_release_observer(note_release);
    std::string trace;
    {
        // In a block of its own, so that the pace is gone before the clock and the observer are
        // taken away.
        penwise::freeing_pace pace;
        for (std::size_t i = 0; i < c.trace.size(); ++i) {
            // Emptied before each step, so the character added below stands for this step alone.
            pace_trace.clear();
            // The time moves before the call, as the step's freeing is over by the time it is
            // reported.
            clock.time += c.step;
            pace.freed(c.bytes);
            // Only a release followed by one pause counts as "T". Another order or number gives
            // "?", which is in no expected trace, so the case fails.
            trace += pace_trace.empty() ? '-' : pace_trace == "p" ? 'p' : pace_trace == "tp" ? 'T' : '?';
        }
    }
    // `clock` is a local variable, so the pointer to it must not stay set beyond this test.
    penwise::set_memory_release_observer(nullptr);
    penwise::set_freeing_clock(nullptr);
    EXPECT_EQ(trace, c.trace);
}

// Four steps of 250 microseconds make the millisecond, hence a pause at every fourth. Forty steps
// of 1 microsecond and 1 KiB reach neither bound. With no time passing, steps of 1 MiB reach 8 MiB
// at the 8th and again at the 16th, so the count begins anew after a release. Steps of 2 ms and 4
// MiB pause each time and give memory back at every second one.
INSTANTIATE_TEST_SUITE_P(
    table, freeing_paced,
    testing::Values(pace_case{"a_pause_after_each_millisecond", std::chrono::microseconds(250), 1024, "---p---p---p"},
                    pace_case{"a_pause_after_each_slow_step", std::chrono::milliseconds(3), 1024, "ppp"},
                    pace_case{"quick_small_steps", std::chrono::microseconds(1), 1024, std::string(40, '-')},
                    pace_case{"memory_given_back_every_8_mb", std::chrono::microseconds(0), 1 << 20,
                              "-------T-------T"},
                    pace_case{"memory_given_back_during_slow_steps", std::chrono::milliseconds(2), 4 << 20,
                              "pTpT"}),
    penwise::test::case_name());

// Freeing paced: the memory freed is given back to the system as the freeing
// goes, a step at a time, not only once it is all freed.
TEST(freeing_pace, gives_the_memory_back_as_it_goes)
{
#ifdef QUORVEL_ASAN
    GTEST_SKIP() << "AddressSanitizer has an allocator of its own";
#endif
    // Reads the file afresh at each call, through the parser tested above. A missing VmRSS counts
    // as 0.
    const auto resident = [] {
        std::ifstream file("/proc/self/status");
        const std::string status{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        return penwise::proc_field_bytes(status, "VmRSS").value_or(0);
    };
    constexpr std::size_t bytes = 96 * mib;
    std::vector<std::unique_ptr<char[]>> blocks = written_blocks(bytes);
    std::vector<std::unique_ptr<char[]>> pins;
    // Keeps every 64th block: 1536 of the 98304, or 1.5 MiB spread over the whole 96 MiB. With
    // these still in use the heap cannot simply shrink from its top as the rest is freed, so
    // memory between them has to be given back as well.
    for (std::size_t i = 63; i < blocks.size(); i += 64) {
        pins.push_back(std::move(blocks[i]));
    }
    // Gives back what earlier work left free, so that it is not in `before` and its release later
    // cannot pass for that of these blocks.
    penwise::release_free_memory();
    const std::uint64_t before = resident();
    penwise::freeing_pace pace;
    for (auto& b : blocks) {
        // The pinned blocks were moved out and left null here; they must not be reported as freed.
        if (b) {
            b.reset();
            // Has to match the block size in `written_blocks`. The 94.5 MiB reported in all reach
            // the 8 MiB mark 11 times, so at most a few MiB at the end are not given back on the
            // way.
            pace.freed(1024);
        }
    }
    // No trim after the last: what went back, went back on the way.
    EXPECT_LT(resident() + bytes / 2, before) << (resident() >> 20) << " MB resident, " << (before >> 20)
                                              << " MB before";
}

} // namespace
