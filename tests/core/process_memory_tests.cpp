#include "case_name.hpp"
#include "penwise/core/process_memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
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
                    room_case{"nothing_available", none, 0, none, 0, 0, 0}),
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

} // namespace
