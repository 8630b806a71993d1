#include "case_name.hpp"
#include "penwise/ui/qt_string_converter.hpp"

#include <gtest/gtest.h>

namespace {

struct conversion_case {
    const char* name;
    std::string utf8;
    std::wstring wide;
};

class from_utf8 : public testing::TestWithParam<conversion_case> {};

TEST_P(from_utf8, decodes_and_replaces_malformed_bytes)
{
    const auto& c = GetParam();
    EXPECT_EQ(penwise::string_from_utf8(c.utf8), c.wide);
    EXPECT_EQ(penwise::string_from_locale(c.utf8), c.wide);
}

INSTANTIATE_TEST_SUITE_P(
    cases, from_utf8,
    testing::Values(conversion_case{"empty", "", L""}, conversion_case{"ascii", "abc", L"abc"},
                    conversion_case{"two_byte", "\xc3\xa9", L"\u00e9"},
                    conversion_case{"astral_is_one_char", "\xf0\x9f\x98\x80", L"\U0001F600"},
                    conversion_case{"malformed_byte", std::string("a\xff" "b"), L"a\uFFFDb"},
                    conversion_case{"embedded_zero", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
                    conversion_case{"leading_byte_order_mark_dropped", "\xef\xbb\xbf" "a\xef\xbb\xbf", L"a\uFEFF"}),
    penwise::test::case_name());

TEST(to_utf8, round_trips_and_replaces_non_scalars)
{
    EXPECT_EQ(penwise::string_to_utf8(L""), "");
    EXPECT_EQ(penwise::string_to_utf8(L"\U0001F600"), "\xf0\x9f\x98\x80");
    EXPECT_EQ(penwise::string_from_utf8(penwise::string_to_utf8(L"x\U0001F600y")), L"x\U0001F600y");
    const std::wstring surrogate(1, static_cast<wchar_t>(0xD800));
    EXPECT_EQ(penwise::string_to_utf8(surrogate), "\xef\xbf\xbd");
    const std::wstring too_big(1, static_cast<wchar_t>(0x110000));
    EXPECT_EQ(penwise::string_to_utf8(too_big), "\xef\xbf\xbd");
    // A text that begins with U+FEFF keeps it: saving must not change the text.
    EXPECT_EQ(penwise::string_to_utf8(L"\uFEFFa\u00e9"), "\xef\xbb\xbf" "a\xc3\xa9");
    EXPECT_EQ(penwise::string_to_utf8(std::wstring(L"\0\u007f\u0080\u07ff\u0800\uffff\U00010000\U0010FFFF", 8)),
              std::string("\0\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", 20));
}

TEST(string_converter, registration_follows_lifetime)
{
    auto* installed = penwise::string_converter::instance();
    ASSERT_NE(installed, nullptr);
    {
        penwise::qt_string_converter second;
        EXPECT_EQ(penwise::string_converter::instance(), &second);
    }
    EXPECT_EQ(penwise::string_converter::instance(), nullptr);
    // Put back the converter of the test program for the other tests.
    struct reinstall : penwise::qt_string_converter {};
    static reinstall again;
    EXPECT_EQ(penwise::string_converter::instance(), &again);
}

} // namespace
