/*
 * Tests that a modification_recorder folds a series of edits into records, each a range of the
 * present text with the original text it stands for. The table-driven cases replay hand-written
 * calls on a fresh recorder and compare the whole list, order included. The random cases edit a
 * real text model, report each edit to the recorder, then undo the records and expect the starting
 * text. One further test covers erased text that does not fit its range.
 */
#include "case_name.hpp"
#include "penwise/text/modification_recorder.hpp"
#include "tmvc/text_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using penwise::text::modification_recorder;
using tmvc::position;
using tmvc::range;

// A plain copy of one modification that can be compared and printed. GoogleTest finds PrintTo by
// argument lookup; it narrows the old text one character at a time, which suits the ASCII used
// here.
struct record {
    range r;
    std::wstring old_text;
    friend bool operator==(const record&, const record&) = default;
    friend void PrintTo(const record& x, std::ostream* os)
    {
        *os << "{(" << x.r.start.line << "," << x.r.start.column << ")-(" << x.r.end.line << "," << x.r.end.column
            << ") '" << std::string(x.old_text.begin(), x.old_text.end()) << "'}";
    }
};

// Keeps the recorder's own order, so a case also fails when the right records come in the wrong
// order.
std::vector<record> records_of(const modification_recorder& rec)
{
    std::vector<record> out;
    for (const auto& m : rec.modifications()) {
        out.push_back({m.new_range(), m.old_text()});
    }
    return out;
}

// One recorder call. For an insertion `r` is the range the new text takes up, and for an erasure
// the range before it went, with `text` what stood there. A replacement has the old range in `r`
// and the new one in `new_range`, which the other kinds leave empty.
struct call {
    enum kind_type { insert, erase, replace, earlier } kind;
    range r;
    std::wstring text;
    range new_range;
};

struct recorder_case {
    const char* name;
    std::vector<call> calls;
    std::vector<record> want;
};

class recorder_merges : public testing::TestWithParam<recorder_case> {};

TEST_P(recorder_merges, folds_each_edit_into_the_records)
{
    modification_recorder rec;
    // No text model stands behind these calls, so the coordinates of each one must fit the text as
    // the calls before it left it.
    for (const call& c : GetParam().calls) {
        switch (c.kind) {
        case call::insert:
            rec.record_insert(c.r);
            break;
        case call::erase:
            rec.record_erase(c.r, c.text);
            break;
        case call::replace:
            rec.record_replace(c.r, c.text, c.new_range);
            break;
        // `r` is where the earlier change lies in the present text, so taking it in shifts no
        // other record: in between_two_records the record ending at (1,1) still ends there after
        // the merge.
        case call::earlier:
            rec.record_earlier(c.r, c.text);
            break;
        }
    }
    EXPECT_EQ(records_of(rec), GetParam().want);
}

// In then_erasing_across_its_end, "quick" became four characters at columns 4 to 8, then "w b" at
// 7 to 10 is erased. The "w" belongs to the replacement and is forgotten, while " b" is original
// and joins the old text, giving "quick b" over 4 to 7. Erasing "ycdefZ" across two records
// likewise drops "y" and "Z", keeps "cdef" and adds the second record's "k". An insertion that
// touches no record goes to the end of the list, even when it lies before the others.
INSTANTIATE_TEST_SUITE_P(
    worked_cases, recorder_merges,
    testing::Values(
        recorder_case{"first_insertion", {{call::insert, {{0, 5}, {0, 8}}, L"", {}}}, {{{{0, 5}, {0, 8}}, L""}}},
        recorder_case{"typing_on_at_its_end",
                      {{call::insert, {{0, 5}, {0, 8}}, L"", {}}, {call::insert, {{0, 8}, {0, 10}}, L"", {}}},
                      {{{{0, 5}, {0, 10}}, L""}}},
        recorder_case{"insertion_before_it",
                      {{call::insert, {{0, 5}, {0, 10}}, L"", {}}, {call::insert, {{0, 2}, {0, 3}}, L"", {}}},
                      {{{{0, 6}, {0, 11}}, L""}, {{{0, 2}, {0, 3}}, L""}}},
        recorder_case{"replacing_a_word", {{call::replace, {{0, 4}, {0, 9}}, L"quick", {{0, 4}, {0, 8}}}},
                      {{{{0, 4}, {0, 8}}, L"quick"}}},
        recorder_case{"then_erasing_across_its_end",
                      {{call::replace, {{0, 4}, {0, 9}}, L"quick", {{0, 4}, {0, 8}}},
                       {call::erase, {{0, 7}, {0, 10}}, L"w b", {}}},
                      {{{{0, 4}, {0, 7}}, L"quick b"}}},
        recorder_case{"two_deletions_backwards",
                      {{call::erase, {{0, 5}, {0, 6}}, L"X", {}}, {call::erase, {{0, 4}, {0, 5}}, L"Y", {}}},
                      {{{{0, 4}, {0, 4}}, L"YX"}}},
        recorder_case{"erasing_across_two_records",
                      {{call::insert, {{0, 2}, {0, 4}}, L"", {}},
                       {call::replace, {{0, 8}, {0, 9}}, L"k", {{0, 8}, {0, 9}}},
                       {call::erase, {{0, 3}, {0, 9}}, L"ycdefZ", {}}},
                      {{{{0, 2}, {0, 3}}, L"cdefk"}}}),
    penwise::test::case_name{});

INSTANTIATE_TEST_SUITE_P(
    edge_cases, recorder_merges,
    testing::Values(
        recorder_case{"insert_at_start_extends",
                      {{call::insert, {{0, 5}, {0, 8}}, L"", {}}, {call::insert, {{0, 5}, {0, 6}}, L"", {}}},
                      {{{{0, 5}, {0, 9}}, L""}}},
        recorder_case{"insert_one_before_start_is_new",
                      {{call::insert, {{0, 5}, {0, 8}}, L"", {}}, {call::insert, {{0, 4}, {0, 5}}, L"", {}}},
                      {{{{0, 6}, {0, 9}}, L""}, {{{0, 4}, {0, 5}}, L""}}},
        recorder_case{"erase_touching_start_merges",
                      {{call::insert, {{0, 5}, {0, 8}}, L"", {}}, {call::erase, {{0, 3}, {0, 5}}, L"ab", {}}},
                      {{{{0, 3}, {0, 6}}, L"ab"}}},
        recorder_case{"erase_strictly_inside_keeps_old_text",
                      {{call::replace, {{0, 2}, {0, 3}}, L"Q", {{0, 2}, {0, 8}}},
                       {call::erase, {{0, 3}, {0, 5}}, L"zz", {}}},
                      {{{{0, 2}, {0, 6}}, L"Q"}}},
        recorder_case{"erase_covering_a_record",
                      {{call::replace, {{0, 4}, {0, 5}}, L"R", {{0, 4}, {0, 6}}},
                       {call::erase, {{0, 2}, {0, 8}}, L"abNNcd", {}}},
                      {{{{0, 2}, {0, 2}}, L"abRcd"}}},
        recorder_case{"erasing_a_pure_insertion_stays",
                      {{call::insert, {{0, 4}, {0, 6}}, L"", {}}, {call::erase, {{0, 4}, {0, 6}}, L"xy", {}}},
                      {{{{0, 4}, {0, 4}}, L""}}},
        recorder_case{"erase_on_empty_list", {{call::erase, {{1, 2}, {2, 1}}, L"ab\nc", {}}},
                      {{{{1, 2}, {1, 2}}, L"ab\nc"}}},
        recorder_case{"erase_across_line_break_moves_later_records",
                      {{call::insert, {{2, 6}, {2, 8}}, L"", {}}, {call::insert, {{4, 1}, {4, 2}}, L"", {}},
                       {call::erase, {{1, 3}, {2, 2}}, L"xy\nab", {}}},
                      {{{{1, 3}, {1, 3}}, L"xy\nab"}, {{{1, 7}, {1, 9}}, L""}, {{{3, 1}, {3, 2}}, L""}}},
        recorder_case{"order_is_before_merged_after",
                      {{call::insert, {{0, 20}, {0, 21}}, L"", {}}, {call::insert, {{0, 1}, {0, 2}}, L"", {}},
                       {call::insert, {{0, 10}, {0, 11}}, L"", {}}, {call::erase, {{0, 11}, {0, 12}}, L"q", {}}},
                      {{{{0, 1}, {0, 2}}, L""}, {{{0, 10}, {0, 11}}, L"q"}, {{{0, 21}, {0, 22}}, L""}}}),
    penwise::test::case_name{});

// A change made before the recorder's, taken in: it merges with the records
// beside it, their old texts joined in the order of their places.
INSTANTIATE_TEST_SUITE_P(
    earlier_changes, recorder_merges,
    testing::Values(
        recorder_case{"alone", {{call::earlier, {{0, 2}, {0, 5}}, L"ab", {}}}, {{{{0, 2}, {0, 5}}, L"ab"}}},
        recorder_case{"apart_from_a_record_stays_apart",
                      {{call::insert, {{0, 0}, {0, 1}}, L"", {}}, {call::earlier, {{0, 3}, {0, 4}}, L"k", {}}},
                      {{{{0, 0}, {0, 1}}, L""}, {{{0, 3}, {0, 4}}, L"k"}}},
        recorder_case{"after_a_record_beside_it",
                      {{call::replace, {{0, 0}, {0, 1}}, L"p", {{0, 0}, {0, 2}}}, {call::earlier, {{0, 2}, {0, 4}}, L"xy", {}}},
                      {{{{0, 0}, {0, 4}}, L"pxy"}}},
        recorder_case{"before_a_record_beside_it",
                      {{call::replace, {{0, 4}, {0, 5}}, L"q", {{0, 4}, {0, 6}}}, {call::earlier, {{0, 2}, {0, 4}}, L"xy", {}}},
                      {{{{0, 2}, {0, 6}}, L"xyq"}}},
        recorder_case{"after_a_deletion_at_its_start",
                      {{call::erase, {{0, 3}, {0, 5}}, L"pq", {}}, {call::earlier, {{0, 3}, {0, 6}}, L"AB", {}}},
                      {{{{0, 3}, {0, 6}}, L"pqAB"}}},
        // A deletion made earlier, where a record's replacement starts now:
        // the deleted text stood before the replaced one.
        recorder_case{"a_deletion_at_the_start_of_a_record",
                      {{call::replace, {{0, 3}, {0, 4}}, L"q", {{0, 3}, {0, 5}}}, {call::earlier, {{0, 3}, {0, 3}}, L"xy", {}}},
                      {{{{0, 3}, {0, 5}}, L"xyq"}}},
        recorder_case{"before_a_deletion_at_its_end",
                      {{call::erase, {{0, 6}, {0, 7}}, L"z", {}}, {call::earlier, {{0, 3}, {0, 6}}, L"AB", {}}},
                      {{{{0, 3}, {0, 6}}, L"ABz"}}},
        recorder_case{"between_two_records",
                      {{call::insert, {{0, 0}, {0, 2}}, L"", {}}, {call::replace, {{1, 0}, {1, 1}}, L"r", {{1, 0}, {1, 1}}},
                       {call::earlier, {{0, 2}, {1, 0}}, L"m\n", {}}},
                      {{{{0, 0}, {1, 1}}, L"m\nr"}}},
        recorder_case{"then_erased_in_part_with_text_around_it",
                      {{call::earlier, {{0, 4}, {0, 7}}, L"two", {}}, {call::erase, {{0, 2}, {0, 5}}, L"e X", {}}},
                      {{{{0, 2}, {0, 4}}, L"e two"}}}),
    penwise::test::case_name{});

TEST(recorder_failures, erased_text_shorter_than_its_range_throws)
{
    modification_recorder rec;
    rec.record_insert({{0, 1}, {0, 2}});
    rec.record_insert({{3, 1}, {3, 2}});
    EXPECT_THROW(rec.record_erase({{0, 0}, {3, 5}}, L"abc"), std::out_of_range);
}

// Random assistant edits on a real model: putting every record's old text back
// over its new range must give the original text.
class recorder_random : public testing::TestWithParam<unsigned> {};

TEST_P(recorder_random, restoring_every_record_gives_the_original)
{
    // The seed is the test parameter, so a failing case can be run again by itself with the same
    // build.
    std::mt19937 rng(GetParam());
    // Gives an index from 0 to n - 1; `n` must not be 0, as n - 1 would wrap round.
    const auto pick = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    tmvc::basic_simple_text_model<wchar_t> model;
    const std::wstring original = L"The quick brown fox\njumps over\n\nthe lazy dog.\nEnd";
    model.insert({}, original);
    const auto random_position = [&] {
        const std::size_t line = pick(model.line_count());
        // The + 1 lets the place after a line's last character be picked, and makes an empty line
        // valid.
        return position{line, pick(model.line_length(line) + 1)};
    };
    const auto random_range = [&] {
        // The two places may be equal, so empty erasures and replacements of nothing occur too.
        const position a = random_position();
        const position b = random_position();
        return tmvc::ordered_range(a, b);
    };
    // Pieces with no, one and two line breaks, so that edits move later records across lines as
    // well as along them.
    static const std::vector<std::wstring> pieces = {L"x", L"AB", L"new\nline", L"\n", L"zz\n\nq"};

    modification_recorder rec;
    for (int step = 0; step < 60; ++step) {
        switch (pick(3)) {
        case 0:
            rec.record_insert(model.insert(random_position(), pieces[pick(pieces.size())]));
            break;
        case 1: {
            const range r = random_range();
            // Read before the erasure, since the recorder needs the text that the model is about
            // to lose.
            const std::wstring erased = tmvc::characters_str(model, r);
            model.erase(r);
            rec.record_erase(r, erased);
            break;
        }
        default: {
            const range r = random_range();
            const std::wstring erased = tmvc::characters_str(model, r);
            model.erase(r);
            // r.start is still valid after the erasure, which changes nothing before it.
            const range added = model.insert(r.start, pieces[pick(pieces.size())]);
            rec.record_replace(r, erased, added);
            break;
        }
        }
    }
    std::vector<modification_recorder::modification> records = rec.modifications();
    // Last record first: restoring one shifts only the text behind it, so the ranges still to be
    // restored keep their coordinates.
    std::sort(records.begin(), records.end(),
              [](const auto& a, const auto& b) { return a.new_range().start > b.new_range().start; });
    // In this order records[i] lies before its predecessor. The strict comparison demands original
    // text between neighbours; records that meet should have been merged into one.
    for (std::size_t i = 1; i < records.size(); ++i) {
        ASSERT_LT(records[i].new_range().end, records[i - 1].new_range().start) << "records never touch";
    }
    for (const auto& m : records) {
        // A pure insertion has no old text to put back, and a pure deletion has an empty range, so
        // one of the two steps then changes nothing.
        model.erase(m.new_range());
        model.insert(m.new_range().start, m.old_text());
    }
    EXPECT_EQ(tmvc::characters_str(model, {{}, model.end_position()}), original);
}

// Range leaves out its end, so the seeds are 1 to 40, each with 60 edits.
INSTANTIATE_TEST_SUITE_P(seeds, recorder_random, testing::Range(1u, 41u));

} // namespace
