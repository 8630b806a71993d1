/*
 * Checks which signals the model emits for an edit, in what order and with what range. The fixture
 * connects to eight signals and writes all of them to one log; a typical test loads text, clears
 * the log, makes its edit and compares the whole log, so an extra signal fails as surely as a
 * missing one. The last test uses a full editor to show that the selection moves between
 * after_insert and after_insert_late.
 */
#include "editor_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tmvc::position;
using tmvc::range;

std::string describe(const range& r)
{
    return "(" + std::to_string(r.start.line) + "," + std::to_string(r.start.column) + ")-(" +
           std::to_string(r.end.line) + "," + std::to_string(r.end.column) + ")";
}

// Records every model signal with its range.
struct model_signals : testing::Test {
    tmvc::test::model_type model;
    std::vector<std::string> seen;
    // Declared last, so destroyed first: the slots write to seen through this and must be
    // disconnected before it goes.
    std::vector<boost::signals2::scoped_connection> connections;

    void SetUp() override
    {
        watch(model.before_insert, "before_insert");
        watch(model.after_insert, "after_insert");
        watch(model.after_insert_late, "after_insert_late");
        watch(model.before_erase, "before_erase");
        watch(model.after_erase, "after_erase");
        watch(model.after_erase_late, "after_erase_late");
        watch(model.before_replace, "before_replace");
        watch(model.after_replace, "after_replace");
    }

    void watch(tmvc::text_model_signals::signal_type& s, const std::string& name)
    {
        // The name is captured by value, as the string behind the reference is a temporary gone
        // before the first signal.
        connections.emplace_back(s.connect([this, name](const range& r) { seen.push_back(name + " " + describe(r)); }));
    }
};

TEST_F(model_signals, insert_emits_three_signals_with_one_range)
{
    const range r = model.insert({0, 0}, std::wstring(L"ab\ncd"));
    EXPECT_EQ(r, (range{{0, 0}, {1, 2}}));
    EXPECT_EQ(seen, (std::vector<std::string>{"before_insert (0,0)-(1,2)", "after_insert (0,0)-(1,2)",
                                              "after_insert_late (0,0)-(1,2)"}))
        << "a multi-line edit is one notification";
}

TEST_F(model_signals, empty_insert_and_empty_erase_emit_nothing)
{
    EXPECT_EQ(model.insert({0, 0}, std::wstring()), (range{{0, 0}, {0, 0}}));
    model.erase({{0, 0}, {0, 0}});
    EXPECT_TRUE(seen.empty());
}

TEST_F(model_signals, cr_lf_at_line_end_is_one_break)
{
    model.insert({0, 0}, std::wstring(L"ab"));
    seen.clear();
    const range r = model.insert({0, 2}, std::wstring(L"\r\n"));
    // CR is dropped and LF breaks the line, so the range ends at column 0 of the new line.
    EXPECT_EQ(r, (range{{0, 2}, {1, 0}}));
    EXPECT_EQ(model.line_count(), 2u);
}

TEST_F(model_signals, lone_cr_still_notifies_with_empty_range)
{
    model.insert({0, 0}, std::wstring(L"\r"));
    // The input is not empty, so the signals run although no character is stored.
    EXPECT_EQ(seen, (std::vector<std::string>{"before_insert (0,0)-(0,0)", "after_insert (0,0)-(0,0)",
                                              "after_insert_late (0,0)-(0,0)"}));
}

TEST_F(model_signals, erase_reports_the_range_before_the_change)
{
    model.insert({0, 0}, std::wstring(L"abc\ndef"));
    seen.clear();
    std::size_t lines_in_after = 0;
    boost::signals2::scoped_connection c =
        model.after_erase.connect([&](const range&) { lines_in_after = model.line_count(); });
    model.erase({{0, 1}, {1, 1}});
    EXPECT_EQ(seen, (std::vector<std::string>{"before_erase (0,1)-(1,1)", "after_erase (0,1)-(1,1)",
                                              "after_erase_late (0,1)-(1,1)"}));
    EXPECT_EQ(lines_in_after, 1u) << "after_erase runs once the lines changed";
}

TEST_F(model_signals, clear_of_empty_text_emits_nothing)
{
    tmvc::clear(model);
    EXPECT_TRUE(seen.empty());
}

TEST_F(model_signals, clear_erases_everything_once)
{
    model.insert({0, 0}, std::wstring(L"abc\nde"));
    seen.clear();
    tmvc::clear(model);
    // The range ends at the last line's length, after "de"; one erase covers both lines.
    EXPECT_EQ(seen, (std::vector<std::string>{"before_erase (0,0)-(1,2)", "after_erase (0,0)-(1,2)",
                                              "after_erase_late (0,0)-(1,2)"}));
    EXPECT_EQ(model.line_count(), 1u);
    EXPECT_EQ(model.line_length(0), 0u);
}

TEST_F(model_signals, replace_emits_only_the_replace_pair)
{
    model.insert({0, 0}, std::wstring(L"abc"));
    seen.clear();
    model.replace_char({0, 1}, L'x');
    // The range spans the one character replaced; insert and erase signals would make the log
    // longer and fail.
    EXPECT_EQ(seen, (std::vector<std::string>{"before_replace (0,1)-(0,2)", "after_replace (0,1)-(0,2)"}));
    EXPECT_EQ(model.char_at({0, 1}), L'x');
}

TEST(model_stages, first_stage_sees_the_old_caret_and_late_stage_the_moved_one)
{
    tmvc::test::editor ed;
    ed.load(L"abc");
    ed.caret({0, 1});
    position in_first;
    position in_late;
    boost::signals2::scoped_connection first =
        ed.model.after_insert.connect([&](const range&) { in_first = ed.selection.pos(); });
    boost::signals2::scoped_connection late =
        ed.model.after_insert_late.connect([&](const range&) { in_late = ed.selection.pos(); });
    ed.model.insert({0, 0}, std::wstring(L"xy"));
    // Two characters go in before the caret at column 1. The first stage still reads 1; by the
    // late stage the selection has moved it to 3.
    EXPECT_EQ(in_first, (position{0, 1}));
    EXPECT_EQ(in_late, (position{0, 3}));
}

} // namespace
