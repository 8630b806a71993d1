/*
 * Checks how a popup's range reacts to edits and who owns an action's pending request. Ranges
 * exclude their end, and a popup works out its new range from the range of the edit alone, without
 * the text. An action owns its request, so replacing the request or destroying the action cancels
 * the queued work.
 */
#include "case_name.hpp"
#include "manual_event_queue.hpp"
#include "penwise/text/text_action.hpp"
#include "penwise/text/text_modification.hpp"
#include "penwise/text/text_popup.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

using penwise::text::text_popup;
using tmvc::position;
using tmvc::range;

// Touching is not enough: 2..5 misses 5..7 and 0..2 but meets 4..6. An empty popup at 3 lies
// inside 2..4, yet only on the edge of 3..4.
TEST(text_popup, intersects_only_when_sharing_an_inner_position)
{
    const text_popup p(range{{0, 2}, {0, 5}});
    EXPECT_FALSE(p.intersects({{0, 5}, {0, 7}}));
    EXPECT_TRUE(p.intersects({{0, 4}, {0, 6}}));
    EXPECT_FALSE(p.intersects({{0, 0}, {0, 2}}));
    EXPECT_TRUE(p.intersects({{0, 0}, {1, 0}}));
    const text_popup empty(range{{0, 3}, {0, 3}});
    EXPECT_TRUE(empty.intersects({{0, 2}, {0, 4}}));
    EXPECT_FALSE(empty.intersects({{0, 3}, {0, 4}}));
}

// For an insertion, edit is where the new text now lies; for an erasure, it is the erased range in
// the old coordinates.
struct move_case {
    const char* name;
    range popup;
    bool insert;
    range edit;
    range want;
};

class popup_moves : public testing::TestWithParam<move_case> {};

TEST_P(popup_moves, follow_insertions_and_erasures)
{
    const move_case& c = GetParam();
    text_popup p(c.popup);
    if (c.insert) {
        p.move_start_pos_after_insert(c.edit);
    } else {
        p.move_start_pos_after_erase(c.edit);
    }
    EXPECT_EQ(p.range, c.want);
}

// Inserting {0, 2} to {1, 1} at the popup's start carries the start to {1, 1} and the end, three
// columns on, to {1, 4}. Erasing 2..6 under popup 4..8 pulls the start to 2 and the end back by
// four, to 4.
INSTANTIATE_TEST_SUITE_P(
    cases, popup_moves,
    testing::Values(
        move_case{"insert_break_at_start", {{0, 2}, {0, 5}}, true, {{0, 2}, {1, 1}}, {{1, 1}, {1, 4}}},
        move_case{"insert_inside_widens", {{0, 2}, {0, 5}}, true, {{0, 3}, {0, 5}}, {{0, 2}, {0, 7}}},
        move_case{"insert_at_end_leaves", {{0, 2}, {0, 5}}, true, {{0, 5}, {0, 7}}, {{0, 2}, {0, 5}}},
        move_case{"insert_lines_before", {{1, 2}, {2, 5}}, true, {{0, 1}, {2, 0}}, {{3, 2}, {4, 5}}},
        move_case{"empty_popup_insert_at", {{0, 3}, {0, 3}}, true, {{0, 3}, {0, 6}}, {{0, 6}, {0, 6}}},
        move_case{"empty_popup_insert_after", {{0, 3}, {0, 3}}, true, {{0, 4}, {0, 6}}, {{0, 3}, {0, 3}}},
        move_case{"erase_line_break_before", {{1, 0}, {1, 3}}, false, {{0, 5}, {1, 0}}, {{0, 5}, {0, 8}}},
        move_case{"erase_before", {{0, 4}, {0, 8}}, false, {{0, 0}, {0, 2}}, {{0, 2}, {0, 6}}},
        move_case{"erase_over_start", {{0, 4}, {0, 8}}, false, {{0, 2}, {0, 6}}, {{0, 2}, {0, 4}}},
        move_case{"erase_lines_before", {{3, 1}, {4, 2}}, false, {{1, 0}, {2, 0}}, {{2, 1}, {3, 2}}}),
    penwise::test::case_name{});

TEST(text_action, replacing_or_dropping_the_request_cancels_it)
{
    // Declared outside the block so that it outlives the action and can show what became of the
    // last request.
    penwise::test::manual_event_queue queue;
    int ran = 0;
    {
        penwise::text::text_action action(range{{0, 0}, {0, 1}});
        EXPECT_FALSE(action.request);
        action.set_request(queue.post_action([&] { ++ran; }));
        action.set_request(queue.post_action([&] { ran += 10; }));
        queue.manual().run_all();
        EXPECT_EQ(ran, 10) << "the replaced request never completes";
        // Still queued when the block ends; it would add 100 if it outlived the action.
        action.set_request(queue.post_action([&] { ran += 100; }));
    }
    queue.manual().run_all();
    EXPECT_EQ(ran, 10) << "destroying the popup cancels its request";
    EXPECT_EQ(queue.pending_count(), 0u);
}

TEST(text_action, without_request_destroys_quietly)
{
    auto popup = std::make_unique<penwise::text::text_action>(range{{0, 0}, {0, 1}});
    popup.reset();
}

TEST(text_modification, keeps_both_texts)
{
    const penwise::text::text_modification m(range{{0, 1}, {0, 3}}, L"old", L"ne");
    EXPECT_EQ(m.old_text, L"old");
    EXPECT_EQ(m.new_text, L"ne");
    EXPECT_EQ(m.range, (range{{0, 1}, {0, 3}}));
}

} // namespace
