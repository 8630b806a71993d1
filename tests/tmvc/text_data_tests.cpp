/*
 * Exercises the line storage on its own: splitting characters into lines, inserting and erasing
 * ranges, checking columns and drawing line memory from a given source; the last tests walk
 * characters across the lines of a loaded model. The insert and erase tables fill a fresh storage
 * by an insertion at the default position, make one edit and compare a copy of the lines with the
 * row. The memory test shares a block of counters with the allocator it gives away, so the counts
 * can still be read once the storage has destroyed it.
 */
#include "case_name.hpp"
#include "editor_fixture.hpp"
#include "tmvc/text_data.hpp"
#include "tmvc/text_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using tmvc::position;
using tmvc::range;
using data_type = tmvc::basic_simple_text_data<wchar_t>;

std::vector<std::wstring> lines_of(const data_type& data)
{
    std::vector<std::wstring> lines;
    for (std::size_t i = 0; i < data.line_count(); ++i) {
        // The two iterators come from separate calls, so line() has to refer to the same stored
        // characters both times; a fresh copy per call would pair iterators of different objects.
        lines.emplace_back(data.line(i).begin(), data.line(i).end());
    }
    return lines;
}

std::vector<std::wstring> lines_of(const std::vector<tmvc::shared_line<wchar_t>>& pieces)
{
    std::vector<std::wstring> lines;
    for (const auto& p : pieces) {
        lines.emplace_back(p->begin(), p->end());
    }
    return lines;
}

struct split_case {
    const char* name;
    std::wstring input;
    std::vector<std::wstring> lines;
};

class split_lines : public testing::TestWithParam<split_case> {};

TEST_P(split_lines, breaks_at_lf_and_paragraph_separator_and_drops_cr)
{
    const std::wstring& in = GetParam().input;
    // In the row with "x\ry\n\rz" both CRs vanish and the LF alone breaks, which leaves "xy" and
    // "z". Dropping CR is also what makes CR LF a single break.
    EXPECT_EQ(lines_of(tmvc::impl::split_chars_to_lines<wchar_t>(in)), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    cases, split_lines,
    testing::Values(split_case{"empty", L"", {L""}}, split_case{"trailing_lf", L"a\n", {L"a", L""}},
                    split_case{"crlf", L"a\r\nb", {L"a", L"b"}}, split_case{"lone_cr", L"\r", {L""}},
                    split_case{"paragraph_separator", L"a\u2029b", {L"a", L"b"}},
                    split_case{"line_separator_is_ordinary", L"a\u2028b", {L"a\u2028b"}},
                    split_case{"cr_inside_line", L"x\ry\n\rz", {L"xy", L"z"}}),
    penwise::test::case_name{});

struct insert_case {
    const char* name;
    std::wstring initial;
    position at;
    std::wstring chars;
    std::vector<std::wstring> lines;
    // From the insertion point to the end of the inserted text, in coordinates after the edit.
    // "x\ny" put at {0, 2} ends one line down, after the single character y: {1, 1}.
    range result;
};

class data_insert : public testing::TestWithParam<insert_case> {};

TEST_P(data_insert, splits_lines_and_reports_the_range_before_changing)
{
    const insert_case& c = GetParam();
    data_type data;
    data.insert({}, std::wstring_view(c.initial), [](const range&) {});
    int calls = 0;
    const auto lines_before = lines_of(data);
    const range r = data.insert(c.at, std::wstring_view(c.chars), [&](const range& seen) {
        ++calls;
        // The range is worked out before the lines change, so the callback already gets the final
        // range while the storage still reads as it did.
        EXPECT_EQ(seen, c.result);
        EXPECT_EQ(lines_of(data), lines_before) << "before runs ahead of any change";
    });
    EXPECT_EQ(r, c.result);
    // A lone CR is not empty input: the callback runs once although nothing is stored and the
    // range is empty.
    EXPECT_EQ(calls, c.chars.empty() ? 0 : 1);
    EXPECT_EQ(lines_of(data), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    cases, data_insert,
    testing::Values(
        insert_case{"break_in_middle", L"abcd", {0, 2}, L"x\ny", {L"abx", L"ycd"}, {{0, 2}, {1, 1}}},
        insert_case{"break_at_line_end", L"ab\ncd", {0, 2}, L"\n", {L"ab", L"", L"cd"}, {{0, 2}, {1, 0}}},
        insert_case{"empty_input", L"ab", {0, 1}, L"", {L"ab"}, {{0, 1}, {0, 1}}},
        insert_case{"lone_cr", L"ab", {0, 1}, L"\r", {L"ab"}, {{0, 1}, {0, 1}}},
        insert_case{"paragraph_separator", L"", {0, 0}, L"a\u2029b", {L"a", L"b"}, {{0, 0}, {1, 1}}},
        insert_case{"line_separator", L"", {0, 0}, L"a\u2028b", {L"a\u2028b"}, {{0, 0}, {0, 3}}},
        insert_case{"trailing_break_at_end", L"ab", {0, 2}, L"c\n", {L"abc", L""}, {{0, 2}, {1, 0}}},
        insert_case{"single_line_in_middle", L"ab\ncd", {1, 1}, L"xyz", {L"ab", L"cxyzd"}, {{1, 1}, {1, 4}}},
        insert_case{"three_lines", L"ab\ncd", {0, 1}, L"1\n2\n3", {L"a1", L"2", L"3b", L"cd"}, {{0, 1}, {2, 1}}}),
    penwise::test::case_name{});

struct erase_case {
    const char* name;
    std::wstring initial;
    // The end is exclusive, and a line break lies between the last column of a line and column 0
    // of the next: {0, 3} to {1, 0} in "abc\ndef" is just the break.
    range erased;
    std::vector<std::wstring> lines;
};

class data_erase : public testing::TestWithParam<erase_case> {};

TEST_P(data_erase, removes_characters_and_line_breaks)
{
    const erase_case& c = GetParam();
    data_type data;
    data.insert({}, std::wstring_view(c.initial), [](const range&) {});
    data.erase(c.erased);
    EXPECT_EQ(lines_of(data), c.lines);
}

// In across_three, "a" is left of the first line and "f" of the last; they join and the line
// between goes. Erasing the whole text leaves one empty line, not zero lines.
INSTANTIATE_TEST_SUITE_P(cases, data_erase,
                         testing::Values(erase_case{"join_lines", L"abc\ndef", {{0, 3}, {1, 0}}, {L"abcdef"}},
                                         erase_case{"whole_text", L"abc\ndef", {{0, 0}, {1, 3}}, {L""}},
                                         erase_case{"within_line", L"abcdef", {{0, 1}, {0, 4}}, {L"aef"}},
                                         erase_case{"empty_range", L"abc", {{0, 1}, {0, 1}}, {L"abc"}},
                                         erase_case{"across_three", L"ab\ncd\nef", {{0, 1}, {2, 1}}, {L"af"}}),
                         penwise::test::case_name{});

// A failed comparison of positions or ranges names them as a reader would.
TEST(positions, print_as_line_and_column)
{
    EXPECT_EQ(testing::PrintToString(position{3, 14}), "3:14");
    EXPECT_EQ(testing::PrintToString(range{{1, 2}, {30, 0}}), "1:2-30:0");
}

TEST(text_data, new_storage_is_one_empty_line)
{
    data_type data;
    EXPECT_EQ(data.line_count(), 1u);
    EXPECT_EQ(data.line_length(0), 0u);
}

TEST(text_data, char_at_checks_the_column)
{
    data_type data;
    data.insert({}, std::wstring_view(L"abc"), [](const range&) {});
    EXPECT_EQ(data.char_at({0, 2}), L'c');
    // Column 3 is a place to insert at but holds no character, so reading there has to throw.
    EXPECT_THROW((void)data.char_at({0, 3}), std::out_of_range);
}

/// What a `counted_memory` handed out and has not had back; outlives it.
struct memory_counts {
    std::size_t blocks = 0;
    std::size_t bytes = 0;
    bool gone = false;
};

/// Line memory from the heap that counts what it hands out.
class counted_memory : public tmvc::line_memory {
public:
    explicit counted_memory(std::shared_ptr<memory_counts> counts) : counts_(std::move(counts)) {}
    ~counted_memory() override { counts_->gone = true; }

    void* allocate(std::size_t bytes) override
    {
        ++counts_->blocks;
        counts_->bytes += bytes;
        void* block = ::operator new(bytes);
        held_.push_back(block);
        return block;
    }
    void deallocate(void* block, std::size_t bytes) noexcept override
    {
        --counts_->blocks;
        // Both sizes must agree: a block returned with another size than it was asked for would
        // leave bytes off zero at the end.
        counts_->bytes -= bytes;
        held_.erase(std::find(held_.begin(), held_.end(), block));
        ::operator delete(block);
    }
    [[nodiscard]] bool holds(const void* block) const noexcept override
    {
        return std::find(held_.begin(), held_.end(), block) != held_.end();
    }

private:
    std::shared_ptr<memory_counts> counts_;
    std::vector<void*> held_;
};

// A storage given memory of its own takes every line from it (the list of
// them stays in the heap) through every kind of edit, gives all of it back there, and then
// destroys it; what the code told of an insertion makes meanwhile, and a
// storage without memory of its own, come from the heap.
TEST(text_data, keeps_its_lines_in_the_memory_it_was_given)
{
    const auto counts = std::make_shared<memory_counts>();
    {
        data_type data(std::make_unique<counted_memory>(counts));
        EXPECT_TRUE(data.has_own_memory());
        EXPECT_EQ(counts->blocks, 1u) << "its one empty line";
        std::wstring text;
        for (int i = 0; i < 1000; ++i) {
            text += L"line " + std::to_wstring(i) + L"\n";
        }
        const auto ignore = [](const range&) {};
        data.insert({}, std::wstring_view(text), ignore);
        EXPECT_GE(counts->bytes, 4 * text.size()) << "the characters are there";
        const std::size_t blocks = counts->blocks;
        std::unique_ptr<tmvc::line_buffer<wchar_t>> made_when_told;
        data.insert({500, 2}, std::wstring_view(L"split\r\nin two"), [&](const range&) {
            // Runs in the middle of the insertion, when the storage is working with its own
            // memory; a buffer made here must still come from the heap.
            made_when_told = std::make_unique<tmvc::line_buffer<wchar_t>>(200, L'x');
        });
        EXPECT_EQ(counts->blocks, blocks + 2) << "the new line and its characters; not what was made when told";
        data.insert({3, 0}, std::wstring_view(L"longer and longer and longer"), ignore);
        data.replace_char({4, 1}, L'I');
        data.erase({{10, 2}, {400, 3}});
        data.erase({{0, 0}, {0, 4}});
        EXPECT_EQ(data.line_count(), 1001u - 390u + 1u);
        EXPECT_EQ(lines_of(data)[4], L"lIne 4");
        EXPECT_FALSE(counts->gone);
        made_when_told.reset(); // back to the heap, outside the storage's work
    }
    EXPECT_TRUE(counts->gone);
    EXPECT_EQ(counts->blocks, 0u) << "every line went back to its own memory";
    EXPECT_EQ(counts->bytes, 0u);

    EXPECT_FALSE(data_type().has_own_memory());
}

struct character_walks : testing::Test {
    tmvc::test::editor ed;
    void SetUp() override { ed.load(L"abc\ndef"); }
};

TEST_F(character_walks, characters_of_a_range_write_line_breaks_as_lf)
{
    EXPECT_EQ(tmvc::characters_str(ed.model, {{0, 1}, {1, 1}}), L"bc\nd");
    EXPECT_EQ(tmvc::characters_vector(ed.model, {{0, 1}, {1, 1}}), (std::vector<wchar_t>{L'b', L'c', L'\n', L'd'}));
    EXPECT_EQ(tmvc::characters_str(ed.model, {{0, 1}, {0, 1}}), L"");
    EXPECT_TRUE(tmvc::characters_vector(ed.model, {{1, 1}, {1, 1}}).empty());
}

TEST_F(character_walks, advance_pos_counts_a_line_break_as_one)
{
    // From {0, 1} two steps reach the line end {0, 3}, the third crosses the break to {1, 0} and a
    // fourth lands on {1, 1}.
    EXPECT_EQ(tmvc::advance_pos(ed.model, {0, 1}, 3), (position{1, 0}));
    EXPECT_EQ(tmvc::advance_pos(ed.model, {0, 1}, 4), (position{1, 1}));
    EXPECT_EQ(tmvc::advance_pos(ed.model, {0, 1}, 0), (position{0, 1}));
}

TEST_F(character_walks, iterator_reads_line_ends_as_lf)
{
    using iterator = tmvc::text_data_characters_const_iterator<tmvc::test::model_type>;
    // Passes {0, 2}, {0, 3}, {1, 0} and {1, 1}; the line end {0, 3} is a stop of its own and reads
    // as LF.
    std::wstring seen(iterator(ed.model, {0, 2}), iterator(ed.model, {1, 2}));
    EXPECT_EQ(seen, L"c\nde");

    const tmvc::text_data_line_characters_view<tmvc::test::model_type> view(ed.model, 1);
    // The view of a single line leaves the break out: three characters, with no LF at the end.
    EXPECT_EQ(view.size(), 3u);
    EXPECT_EQ(view[2], L'f');
    EXPECT_EQ(std::wstring(view.begin(), view.end()), L"def");
}

} // namespace
