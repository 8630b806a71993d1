/*
 * Checks that values written to the settings storage come back as they were, and that a key which
 * is absent or holds unusable text gives the caller's default. A small struct gets its own read
 * and write traits, so that lists of it show how a list is kept: a count under "size" and a group
 * of keys per entry, numbered from 0. The tests build on a fixture that gives each of them a fresh
 * storage object.
 */
#include "case_name.hpp"
#include "penwise/ui/qt_settings_storage.hpp"
#include "temp_settings.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct point {
    int x = 0;
    std::wstring label;
    bool operator==(const point&) const = default;
};

} // namespace

template <>
struct penwise::settings_storage_traits<point> {
    static bool try_read(const settings_storage& s, const std::string& key, point& p)
    {
        // The && stops at the first field that fails. If x reads but the label does not, p.x has
        // already been overwritten, so p is meaningful only when the result is true.
        return settings_storage_traits<int>::try_read(s, key + "/x", p.x) && s.try_read_wstring(key + "/label", p.label);
    }
    static void write(settings_storage& s, const std::string& key, const point& p)
    {
        s.write(key + "/x", p.x);
        s.write_wstring(key + "/label", p.label);
    }
};

namespace {

struct settings_fixture : testing::Test {
    // Members are built in this order and destroyed in reverse, so the location exists before the
    // storage is made and outlives it.
    penwise::test::temporary_settings_location location;
    std::unique_ptr<penwise::ui::qt_settings_storage> storage = std::make_unique<penwise::ui::qt_settings_storage>();
    // Differs from the entries the tests write, so a result equal to it can only be the default.
    const std::vector<point> fallback{{-1, L"default"}};
};

TEST_F(settings_fixture, values_round_trip)
{
    storage->write_string("a/narrow", "h\xc3\xa9llo");
    storage->write_wstring("a/wide", L"smile \U0001F600");
    storage->write_string("a/empty", "");
    storage->write("a/number", 42);
    storage->write("a/flag", true);

    EXPECT_EQ(storage->read<std::string>("a/narrow", "x"), "h\xc3\xa9llo");
    EXPECT_EQ(storage->read<std::wstring>("a/narrow", L"x"), L"h\u00e9llo") << "readable by both readers";
    EXPECT_EQ(storage->read<std::wstring>("a/wide", L"x"), L"smile \U0001F600");
    EXPECT_EQ(storage->read<std::string>("a/empty", "default"), "") << "empty text is a value";
    EXPECT_EQ(storage->read("a/number", 0), 42);
    EXPECT_EQ(storage->read("a/flag", false), true);
    EXPECT_EQ(storage->read<std::string>("a/missing", "default"), "default");
    // The stored text is "héllo", which is present but not a number.
    EXPECT_EQ(storage->read("a/narrow", 7), 7) << "unparsable number reads as default";

    std::string untouched = "keep";
    EXPECT_FALSE(storage->try_read_string("a/missing", untouched));
    EXPECT_EQ(untouched, "keep");
}

TEST_F(settings_fixture, values_survive_a_new_storage_object)
{
    storage->write_wstring("persist/key", L"v");
    // Destroys the old object first; a plain assignment would build the new one while the old one
    // still lived.
    storage.reset();
    storage = std::make_unique<penwise::ui::qt_settings_storage>();
    EXPECT_EQ(storage->read<std::wstring>("persist/key", L""), L"v");
}

TEST_F(settings_fixture, shorter_list_leaves_stale_entries_but_reads_its_count)
{
    storage->write("list", std::vector<point>{{1, L"a"}, {2, L"b"}, {3, L"c"}});
    storage->write("list", std::vector<point>{{9, L"z"}});
    EXPECT_EQ(storage->read("list", fallback), (std::vector<point>{{9, L"z"}}));
    // Entry 2 is the third point of the first list, and the shorter write did not erase it.
    EXPECT_EQ(storage->read<std::string>("list/2/x", ""), "3");
}

struct bad_list_case {
    const char* name;
    const char* size;
    bool write_second;
};

class malformed_lists : public settings_fixture, public testing::WithParamInterface<bad_list_case> {};

TEST_P(malformed_lists, read_as_the_default_list)
{
    const auto& c = GetParam();
    storage->write("list", std::vector<point>{{1, L"a"}});
    if (c.write_second) {
        // Gives entry 1 an x but no label, so a size of "2" finds it half there.
        storage->write("list/1/x", 5);
    }
    // Comes after the list write, which stores a count of its own here.
    storage->write_string("list/size", c.size);
    EXPECT_EQ(storage->read("list", fallback), fallback);
}

INSTANTIATE_TEST_SUITE_P(cases, malformed_lists,
                         testing::Values(bad_list_case{"negative_size", "-1", false},
                                         bad_list_case{"text_size", "abc", false},
                                         bad_list_case{"signed_plus", "+1", false},
                                         bad_list_case{"huge_size", "99999999999999999999999", false},
                                         bad_list_case{"missing_element", "2", false},
                                         bad_list_case{"element_missing_field", "2", true}),
                         penwise::test::case_name());

TEST_F(settings_fixture, missing_size_reads_default)
{
    EXPECT_EQ(storage->read("nolist", fallback), fallback);
}

TEST_F(settings_fixture, unsigned_numbers_reject_negative_text)
{
    storage->write_string("n", "-1");
    // The text must not wrap round to a large unsigned value; read as int, the same text is a
    // valid -1.
    EXPECT_EQ(storage->read<unsigned>("n", 3u), 3u);
    EXPECT_EQ(storage->read<int>("n", 3), -1);
}

} // namespace
