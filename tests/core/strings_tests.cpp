/*
 * Checks the conversions between wide text, UTF-8 bytes and filesystem paths, and how the string
 * converter is registered. Tables pair a text with its exact bytes and are run through the
 * conversions, with malformed input expected to turn into U+FFFD instead of failing. The last test
 * watches the shared converter instance change as converter objects come and go, and has to leave
 * one installed for tests that run later.
 */
#include "case_name.hpp"
#include "penwise/core/path_text.hpp"
#include "penwise/ui/qt_path.hpp"
#include "penwise/ui/qt_string_converter.hpp"

#include <QFile>

#include <gtest/gtest.h>

namespace {

struct conversion_case {
    const char* name;
    // A std::string carries its own length, so the row with an embedded zero keeps all 3 of its
    // bytes.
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

// Literals such as "\xff" "b" are split because a hex escape takes in every hex digit that
// follows, and b is one. In the last row only the leading mark goes; the same three bytes after
// the a stay as U+FEFF.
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
    // Takes both ends of each encoded length: two characters each of 1, 2, 3 and 4 bytes, which
    // makes 8 characters and 20 bytes. The explicit lengths keep the leading zero from ending
    // either text.
    EXPECT_EQ(penwise::string_to_utf8(std::wstring(L"\0\u007f\u0080\u07ff\u0800\uffff\U00010000\U0010FFFF", 8)),
              std::string("\0\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", 20));
}

// Paths and text meet through UTF-8 bytes, whatever the C++ global locale
// (here the classic one, under which the wide std::filesystem conversions throw).
struct path_case {
    const char* name;
    std::wstring text;
    std::string bytes;
};

class path_text : public testing::TestWithParam<path_case> {};

TEST_P(path_text, converts_through_utf8_bytes_both_ways)
{
    const auto& c = GetParam();
    // An assertion, not an expectation: under another locale the checks below would not show that
    // the conversions do without it.
    ASSERT_EQ(std::locale(), std::locale::classic());
    const std::filesystem::path path = penwise::path_from_text(c.text);
    EXPECT_EQ(path.native(), c.bytes);
    EXPECT_EQ(penwise::path_to_text(path), c.text);
    // The Qt edge names the same file as Qt's own file-name encoding does.
    const QString qt_text = QString::fromStdWString(c.text);
    EXPECT_EQ(penwise::ui::path_from_qstring(qt_text).native(), QFile::encodeName(qt_text).toStdString());
    EXPECT_EQ(penwise::ui::qstring_from_path(path), qt_text);
}

INSTANTIATE_TEST_SUITE_P(
    cases, path_text,
    testing::Values(path_case{"empty", L"", ""}, path_case{"ascii", L"/tmp/notes.txt", "/tmp/notes.txt"},
                    path_case{"latin_home", L"/home/jos\u00e9/\u00e9.txt", "/home/jos\xc3\xa9/\xc3\xa9.txt"},
                    path_case{"dash_and_cjk", L"Gr\u00fc\u00dfe \u2013 \u6771\u4eac.txt",
                              "Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x93 \xe6\x9d\xb1\xe4\xba\xac.txt"},
                    path_case{"astral", L"/srv/\U0001F600/a", "/srv/\xf0\x9f\x98\x80/a"}),
    penwise::test::case_name());

TEST(path_text, bytes_that_are_not_utf8_read_as_replacement_characters)
{
    // E9 opens a three-byte sequence, but a dot follows, so that single byte is replaced and the
    // dot is kept.
    EXPECT_EQ(penwise::path_to_text(std::filesystem::path("/srv/caf\xe9.txt")), L"/srv/caf\uFFFD.txt");
    EXPECT_EQ(penwise::path_to_text(std::filesystem::path("/srv/a.txt").filename()), L"a.txt");
}

TEST(string_converter, registration_follows_lifetime)
{
    auto* installed = penwise::string_converter::instance();
    ASSERT_NE(installed, nullptr);
    {
        // The newest converter takes over the registration. When the block ends, its destructor
        // leaves none registered; the earlier one does not come back.
        penwise::qt_string_converter second;
        EXPECT_EQ(penwise::string_converter::instance(), &second);
    }
    EXPECT_EQ(penwise::string_converter::instance(), nullptr);
    // Put back the converter of the test program for the other tests.
    struct reinstall : penwise::qt_string_converter {};
    // Static, so that it stays registered after this test returns; a plain local would unregister
    // itself at the closing brace.
    static reinstall again;
    EXPECT_EQ(penwise::string_converter::instance(), &again);
}

} // namespace
