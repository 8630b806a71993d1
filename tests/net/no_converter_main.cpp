// The REST client with no string converter installed, as a caller that never
// installs one: its own program, since every other test program installs one.
// Real HTTP against the stand-in service on 127.0.0.1.
#include "case_name.hpp"
#include "net_test_support.hpp"
#include "penwise/core/string_converter.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <clocale>
#include <cstdlib>
#include <string>

namespace {

using penwise::net::cloud_client;
using penwise::net::wire::from_utf8;
using penwise::net::wire::to_utf8;
using penwise::test::rest_fixture;

// One row of wide text and the UTF-8 expected for it. Both sides are string objects and not
// pointers, so a row can hold a zero in the middle.
struct encode_case {
    const char* name;
    std::wstring wide;
    std::string utf8;
};

class wire_encoding : public testing::TestWithParam<encode_case> {};

TEST_P(wire_encoding, replaces_what_is_not_a_scalar_value)
{
    // Guards the premise of the test: with a converter installed, a pass would say nothing about
    // conversion without one.
    ASSERT_EQ(penwise::string_converter::instance(), nullptr);
    EXPECT_EQ(to_utf8(GetParam().wide), GetParam().utf8);
}

// The byte order mark U+FEFF is ordinary text here and is kept as three bytes. A lone surrogate
// such as 0xD800 and a value above 0x10FFFF are not scalar values, so each becomes U+FFFD, written
// as ef bf bd.
INSTANTIATE_TEST_SUITE_P(
    rows, wire_encoding,
    testing::Values(encode_case{"empty", L"", ""},
                    encode_case{"ascii_and_astral", L"a\U0001F600", "a\xf0\x9f\x98\x80"},
                    encode_case{"leading_byte_order_mark_kept", L"\ufeffx", "\xef\xbb\xbfx"},
                    encode_case{"surrogate", std::wstring(1, static_cast<wchar_t>(0xD800)), "\xef\xbf\xbd"},
                    encode_case{"beyond_unicode", std::wstring(1, static_cast<wchar_t>(0x110000)), "\xef\xbf\xbd"},
                    encode_case{"embedded_zero", std::wstring(L"a\0b", 3), std::string("a\0b", 3)}),
    penwise::test::case_name{});

// The reverse direction: UTF-8 in, wide text expected.
struct decode_case {
    const char* name;
    std::string utf8;
    std::wstring wide;
};

class wire_decoding : public testing::TestWithParam<decode_case> {};

TEST_P(wire_decoding, replaces_malformed_sequences)
{
    ASSERT_EQ(penwise::string_converter::instance(), nullptr);
    EXPECT_EQ(from_utf8(GetParam().utf8), GetParam().wide);
}

// The bytes c3 a9 give U+00E9 and f0 9f 98 80 give the single character U+1F600. The byte ff
// cannot occur in UTF-8; it alone is replaced, and the b after it survives.
INSTANTIATE_TEST_SUITE_P(rows, wire_decoding,
                         testing::Values(decode_case{"empty", "", L""},
                                         decode_case{"two_byte_and_astral", "\xc3\xa9\xf0\x9f\x98\x80", L"\u00e9\U0001F600"},
                                         decode_case{"malformed_byte", "a\xff" "b", L"a\ufffd" L"b"},
                                         decode_case{"embedded_zero", std::string("\0x", 2), std::wstring(L"\0x", 2)}),
                         penwise::test::case_name{});

// Names, chat ids and the service's error texts cross the wire in both directions.
TEST_F(rest_fixture, documents_and_errors_are_converted_without_a_converter)
{
    ASSERT_EQ(penwise::string_converter::instance(), nullptr);
    sign_in();
    auto created = run<cloud_client::document>([&](auto done) {
        // The name mixes characters of one, two and three UTF-8 bytes, so a conversion that works
        // only for ASCII would not bring it back unchanged.
        return cloud.create_document(L"Caf\u00e9 \u2615", {std::byte{'x'}}, "text/plain", done);
    });
    // Error texts are wide and are converted before being streamed into the narrow failure
    // message.
    ASSERT_TRUE(created.value) << to_utf8(created.error);
    EXPECT_EQ(created.value->name, L"Caf\u00e9 \u2615");

    auto renamed = run<cloud_client::document>([&](auto done) {
        return cloud.update_document(created.value->id, L"Na\u00efve", L"ch\u00e4t-1", done);
    });
    ASSERT_TRUE(renamed.value) << to_utf8(renamed.error);
    EXPECT_EQ(renamed.value->associated_chat_id, std::optional<std::wstring>(L"ch\u00e4t-1"));

    auto listed = run<std::vector<cloud_client::document>>([&](auto done) { return cloud.get_documents(done); });
    ASSERT_TRUE(listed.value) << to_utf8(listed.error);
    ASSERT_EQ(listed.value->size(), 1u);
    EXPECT_EQ((*listed.value)[0].name, L"Na\u00efve");

    service.inject("GET", "/api/documents", {200, R"([{"id":1,"name":"\u00fc"}])"});
    auto refused = run<std::vector<cloud_client::document>>([&](auto done) { return cloud.get_documents(done); });
    EXPECT_FALSE(refused.value);
    EXPECT_EQ(refused.error, L"missing field: \"contentType\"");
}

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "C.UTF-8");
    // GoogleTest removes its own flags from the arguments first, so Qt sees only what is left.
    testing::InitGoogleTest(&argc, argv);
    // Qt's event loop needs an application object, so it is created before the tests and outlives
    // them all.
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
