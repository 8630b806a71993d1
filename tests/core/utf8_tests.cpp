/*
 * Pins down the UTF-8 codec: its strict functions, which throw on malformed input, its lossy ones,
 * which put U+FFFD in its place, and the encoder that writes straight into a buffer. Tables of
 * code points and bytes give the expected results at the borders of each encoded length and for
 * broken sequences. The buffer encoder is also compared with the lossy string function over many
 * generated texts, and a last test sends a wide sample of code points through both directions.
 */
#include "case_name.hpp"
#include "penwise/core/utf8.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using penwise::from_utf8;
using penwise::from_utf8_lossy;
using penwise::to_utf8;

// Takes plain numbers because surrogates and values above 0x10FFFF, which the failure tables need,
// cannot be written as escapes in a literal. The values pass through unchecked, and a zero is kept
// as a character.
std::wstring code_points(std::initializer_list<unsigned> values)
{
    std::wstring out;
    for (unsigned v : values) {
        out.push_back(static_cast<wchar_t>(v));
    }
    return out;
}

/// What `encode_utf8_lossy` writes into a buffer of four bytes per character.
std::string encoded_at_once(const std::wstring& text)
{
    // Four bytes is the longest encoding of a character, so the buffer fits any text. The returned
    // end pointer then gives the real length: "aé" reserves 8 bytes and is cut back to 3.
    std::string out(text.size() * 4, '\0');
    char* end = penwise::encode_utf8_lossy(text, out.data());
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

struct codec_case {
    const char* name;
    std::wstring wide;
    std::string bytes;
};

class utf8_valid : public testing::TestWithParam<codec_case> {};

TEST_P(utf8_valid, encodes_and_decodes_both_ways)
{
    const auto& c = GetParam();
    EXPECT_EQ(to_utf8(c.wide), c.bytes);
    EXPECT_EQ(penwise::to_utf8_lossy(c.wide), c.bytes);
    EXPECT_EQ(from_utf8(c.bytes), c.wide);
    EXPECT_EQ(from_utf8_lossy(c.bytes), c.wide);
    EXPECT_EQ(encoded_at_once(c.wide), c.bytes);
    EXPECT_TRUE(penwise::is_utf8(c.bytes));
    // A text that ends on a whole character has no unfinished bytes, whatever its last character's
    // length.
    EXPECT_EQ(penwise::incomplete_utf8_tail(c.bytes), 0u);
}

// Rows sit on both sides of each change of length: 0x7F and 0x80, 0x7FF and 0x800, 0xFFFF and
// 0x10000. 0xD7FF and 0xE000 are the neighbours of the surrogate range and must still encode.
// U+FEFF is an ordinary character to this codec, even at the start, and decoding keeps it.
INSTANTIATE_TEST_SUITE_P(
    table, utf8_valid,
    testing::Values(codec_case{"empty", L"", ""}, codec_case{"ascii", L"abc", "abc"},
                    codec_case{"last_one_byte", code_points({0x7F}), "\x7f"},
                    codec_case{"first_two_byte", code_points({0x80}), "\xc2\x80"},
                    codec_case{"e_acute", code_points({0xE9}), "\xc3\xa9"},
                    codec_case{"last_two_byte", code_points({0x7FF}), "\xdf\xbf"},
                    codec_case{"first_three_byte", code_points({0x800}), "\xe0\xa0\x80"},
                    codec_case{"euro", code_points({0x20AC}), "\xe2\x82\xac"},
                    codec_case{"below_surrogates", code_points({0xD7FF}), "\xed\x9f\xbf"},
                    codec_case{"above_surrogates", code_points({0xE000}), "\xee\x80\x80"},
                    codec_case{"last_three_byte", code_points({0xFFFF}), "\xef\xbf\xbf"},
                    codec_case{"first_four_byte", code_points({0x10000}), "\xf0\x90\x80\x80"},
                    codec_case{"grinning_face", code_points({0x1F600}), "\xf0\x9f\x98\x80"},
                    codec_case{"last_code_point", code_points({0x10FFFF}), "\xf4\x8f\xbf\xbf"},
                    codec_case{"bom_is_a_character", code_points({0xFEFF, 'A'}), "\xef\xbb\xbf\x41"},
                    codec_case{"embedded_zero", code_points({'a', 0, 'b'}), std::string("a\0b", 3)},
                    codec_case{"cjk_mix", code_points({'x', 0x4E2D, 0x6587, 'y'}), "x\xe4\xb8\xad\xe6\x96\x87y"}),
    penwise::test::case_name());

struct encode_failure_case {
    const char* name;
    std::wstring wide;
};

class utf8_encode_failure : public testing::TestWithParam<encode_failure_case> {};

TEST_P(utf8_encode_failure, throws_range_error_and_the_lossy_form_gives_the_replacement_character)
{
    // Builds the expected text by swapping each invalid character for U+FFFD, then encodes it with
    // the strict function, which would throw if one had been left in. For 'a', 0xD800 that gives
    // the bytes 61 EF BF BD.
    std::wstring replaced = GetParam().wide;
    for (wchar_t& c : replaced) {
        // wchar_t may be signed; as an unsigned value, a negative one would count as above
        // 0x10FFFF.
        const auto code = static_cast<std::uint32_t>(c);
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            c = L'\uFFFD';
        }
    }
    EXPECT_EQ(penwise::to_utf8_lossy(GetParam().wide), to_utf8(replaced));
    EXPECT_EQ(encoded_at_once(GetParam().wide), to_utf8(replaced));

    try {
        (void)to_utf8(GetParam().wide);
        FAIL() << "no exception";
    } catch (const std::range_error& e) {
        // The exact message is part of the contract checked here, so rewording it in the encoder
        // fails this test.
        EXPECT_STREQ(e.what(), "wstring_convert::to_bytes");
    }
}

INSTANTIATE_TEST_SUITE_P(table, utf8_encode_failure,
                         testing::Values(encode_failure_case{"high_surrogate", code_points({'a', 0xD800})},
                                         encode_failure_case{"low_surrogate", code_points({0xDFFF, 'a'})},
                                         encode_failure_case{"above_max", code_points({0x110000})}),
                         penwise::test::case_name());

// The encoder narrows ASCII in blocks and ends a text with a block that reaches
// back over what it wrote. Texts of every length around the block size, with
// other characters at every place among the ASCII (one alone, or two apart with
// a long ASCII tail after them), must come out as the one-by-one encoding.
struct placement {
    std::size_t length;
    // Indices into the text, each below length; the remaining places hold ASCII letters.
    std::vector<std::size_t> others;
};

std::vector<placement> placements()
{
    std::vector<placement> out;
    // Covers each length from 0 to 50 with ASCII alone and then with one other character at each
    // index, 1326 texts in all.
    for (std::size_t length = 0; length <= 50; ++length) {
        out.push_back({length, {}});
        for (std::size_t at = 0; at < length; ++at) {
            out.push_back({length, {at}});
        }
    }
    for (std::size_t first = 0; first < 40; ++first) {
        // The distance between the two characters runs from 1 to 19 and starts again every 19
        // steps: first 18 gives second 37, first 19 gives second 20.
        const std::size_t second = first + 1 + first % 19;
        // The length leaves exactly 33 ASCII characters after the second one, so first 18 makes a
        // text of 71.
        out.push_back({second + 1 + 33, {first, second}});
    }
    return out;
}

struct other_character_case {
    const char* name;
    std::uint32_t code;
};

class utf8_encode_at_once : public testing::TestWithParam<other_character_case> {};

TEST_P(utf8_encode_at_once, matches_the_one_by_one_encoding_wherever_the_character_falls_among_ascii)
{
    for (const placement& p : placements()) {
        std::wstring text;
        for (std::size_t i = 0; i < p.length; ++i) {
            // The letters change from place to place, so a block copied to the wrong offset shows
            // up as wrong text, which a run of one letter would hide.
            text += static_cast<wchar_t>('a' + i % 26);
        }
        std::string where;
        for (const std::size_t at : p.others) {
            text[at] = static_cast<wchar_t>(GetParam().code);
            where += " " + std::to_string(at);
        }
        // The lossy string function serves as the reference; the tables above check it against
        // fixed bytes. Length and positions go into the message because one parameter covers more
        // than a thousand texts.
        EXPECT_EQ(encoded_at_once(text), penwise::to_utf8_lossy(text)) << "length " << p.length << ", at" << where;
    }
}

// Has characters of 2, 3 and 4 bytes, plus two invalid values that are replaced by the 3 bytes of
// U+FFFD, so the output shifts by different amounts against the input.
INSTANTIATE_TEST_SUITE_P(table, utf8_encode_at_once,
                         testing::Values(other_character_case{"first_two_byte", 0x80},
                                         other_character_case{"e_acute", 0xE9},
                                         other_character_case{"cjk", 0x4E2D},
                                         other_character_case{"grinning_face", 0x1F600},
                                         other_character_case{"surrogate", 0xD800},
                                         other_character_case{"above_max", 0x110000}),
                         penwise::test::case_name());

struct decode_case {
    const char* name;
    std::string bytes;
    // True when strict decoding throws. A sequence merely cut short at the end of the text does
    // not throw; strict decoding drops it.
    bool fails;
    std::wstring strict; // when not failing
    std::wstring lossy;
    std::size_t tail;    // bytes at the end that more bytes could make a character
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of a dump
// of the struct.
void PrintTo(const decode_case& c, std::ostream* os) { *os << c.name; }

class utf8_decode : public testing::TestWithParam<decode_case> {};

TEST_P(utf8_decode, follows_the_table)
{
    const auto& c = GetParam();
    if (c.fails) {
        try {
            (void)from_utf8(c.bytes);
            // FAIL returns from the test body, so a missing exception also skips the lossy and
            // tail checks below.
            FAIL() << "no exception";
        } catch (const std::range_error& e) {
            EXPECT_STREQ(e.what(), "wstring_convert::from_bytes");
        }
    } else {
        EXPECT_EQ(from_utf8(c.bytes), c.strict);
    }
    EXPECT_EQ(from_utf8_lossy(c.bytes), c.lossy);
    EXPECT_FALSE(penwise::is_utf8(c.bytes)) << "broken or cut short";
    EXPECT_EQ(penwise::incomplete_utf8_tail(c.bytes), c.tail);
}

// One replacement character; the rows add it up to show how many a broken sequence yields.
const std::wstring fffd = code_points({0xFFFD});

// In "ab\xe2\x82", E2 wants two more bytes and has a valid first one, so the end is only
// unfinished: strict gives "ab", lossy adds a single U+FFFD for both bytes, and the tail is 2. In
// "\xe0\x80", 80 can never follow E0, so no further byte could mend it: strict throws, each byte
// gets its own U+FFFD, and the tail is 0.
INSTANTIATE_TEST_SUITE_P(
    table, utf8_decode,
    testing::Values(
        decode_case{"truncated_tail_is_dropped", "ab\xe2\x82", false, L"ab", L"ab" + fffd, 2},
        decode_case{"lone_lead_at_end_is_dropped", "\xc3", false, L"", fffd, 1},
        decode_case{"truncated_four_byte", "x\xf0\x9f\x98", false, L"x", L"x" + fffd, 3},
        decode_case{"lone_e0_at_end_is_dropped", "\xe0", false, L"", fffd, 1},
        decode_case{"bad_byte_in_truncated_tail", "\xe0\x80", true, L"", fffd + fffd, 0},
        decode_case{"cut_short_surrogate", "\xed\xa0", true, L"", fffd + fffd, 0},
        decode_case{"overlong_slash", "\xc0\xaf", true, L"", fffd + fffd, 0},
        decode_case{"overlong_c1", "\xc1\xbf", true, L"", fffd + fffd, 0},
        decode_case{"overlong_three_byte", "\xe0\x9f\xbf", true, L"", fffd + fffd + fffd, 0},
        decode_case{"encoded_surrogate", "\xed\xa0\x80", true, L"", fffd + fffd + fffd, 0},
        decode_case{"overlong_four_byte", "\xf0\x8f\xbf\xbf", true, L"", fffd + fffd + fffd + fffd, 0},
        decode_case{"above_max", "\xf4\x90\x80\x80", true, L"", fffd + fffd + fffd + fffd, 0},
        decode_case{"lead_f5", "\xf5\x80\x80\x80", true, L"", fffd + fffd + fffd + fffd, 0},
        decode_case{"lone_continuation", "\x80", true, L"", fffd, 0},
        decode_case{"lone_ff", "\xff", true, L"", fffd, 0},
        decode_case{"bad_byte_before_valid_text", "a\xff\xc3\xa9", true, L"", L"a" + fffd + code_points({0xE9}), 0},
        decode_case{"missing_continuation_mid_text", "\xc3" "a", true, L"", fffd + L"a", 0}),
    penwise::test::case_name());

TEST(utf8_round_trip, gives_back_every_valid_code_point_sample)
{
    std::wstring all;
    // Takes every code point below 0x800 and every 97th from there on, which keeps the text short
    // while still reaching all encoded lengths.
    for (unsigned c = 0; c <= 0x10FFFF; c += (c < 0x800 ? 1 : 97)) {
        // Surrogates are left out because the strict encoder would throw on them.
        if (c < 0xD800 || c > 0xDFFF) {
            all.push_back(static_cast<wchar_t>(c));
        }
    }
    // Steps of 97 from 0x800 stop at 0x10FFC8, so the last code point has to be added by hand.
    all.push_back(static_cast<wchar_t>(0x10FFFF));
    EXPECT_EQ(from_utf8(to_utf8(all)), all);
}

} // namespace
