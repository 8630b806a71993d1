/*
 * Pins down how an operation_handle governs an action posted on an event queue, and when an
 * async_result counts as a success. The queue runs nothing until a test calls run_all() or
 * advance(), so a handle can be dropped, replaced or kept at an exact point before or after the
 * turn. Each action has a record, counted by pending_count(), which stays while its handle is
 * held, even after the action has run.
 */
#include "case_name.hpp"
#include "manual_event_queue.hpp"
#include "penwise/core/async_result.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using penwise::async::operation_handle;
using penwise::test::manual_event_queue;

namespace {

struct async_fixture : testing::Test {
    manual_event_queue queue;
    std::vector<std::string> ran;

    // The name is captured by value because the action runs after this call has returned. The
    // caller has to keep the handle, as dropping it before the turn cancels the action.
    operation_handle post(const std::string& name)
    {
        return queue.post_action([this, name] { ran.push_back(name); });
    }
};

TEST_F(async_fixture, actions_run_later_in_posting_order)
{
    auto a = post("a");
    auto b = post("b");
    EXPECT_TRUE(ran.empty()) << "nothing runs inside the posting call";
    queue.manual().run_all();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(queue.pending_count(), 2u) << "records wait for their handles";
    a.reset();
    b.reset();
    EXPECT_EQ(queue.pending_count(), 0u);
}

// The handle contract as a table: what happens to the action and the record
// depending on when the handle is dropped, replaced or kept.
struct handle_case {
    const char* name;
    bool drop_before_turn;
    bool replace_before_turn;
    bool drop_after_turn;
    bool expect_ran;
    std::size_t records_after_turn;
};

class handle_contract : public async_fixture, public testing::WithParamInterface<handle_case> {};

TEST_P(handle_contract, cancels_and_frees_as_promised)
{
    const handle_case& c = GetParam();
    auto handle = post("x");
    if (c.drop_before_turn) {
        handle.reset();
    }
    // The assignment drops the handle of "x" and so cancels it. The new action writes no name, so
    // ran stays empty, and the one record left after the turn belongs to the replacement.
    if (c.replace_before_turn) {
        handle = queue.post_action([] {});
    }
    queue.manual().run_all();
    EXPECT_EQ(!ran.empty(), c.expect_ran);
    EXPECT_EQ(queue.pending_count(), c.records_after_turn);
    if (c.drop_after_turn) {
        handle.reset();
        EXPECT_EQ(queue.pending_count(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, handle_contract,
    testing::Values(handle_case{"dropped_before_turn", true, false, false, false, 0},
                    handle_case{"replaced_before_turn", false, true, true, false, 1},
                    handle_case{"kept_until_after_turn", false, false, true, true, 1},
                    handle_case{"kept_forever", false, false, false, true, 1}),
    penwise::test::case_name());

TEST_F(async_fixture, self_move_assignment_keeps_the_operation)
{
    auto handle = post("x");
    auto& same = handle;
    // A move assignment that released its target first would cancel the action here, and ran would
    // stay empty.
    handle = std::move(same);
    queue.manual().run_all();
    EXPECT_EQ(ran.size(), 1u);
}

TEST_F(async_fixture, action_may_drop_its_own_handle)
{
    operation_handle handle;
    int runs = 0;
    // The action refers to the variable that this very assignment fills. That works because
    // nothing runs inside the posting call.
    handle = queue.post_action([&] {
        ++runs;
        handle.reset();
    });
    queue.manual().run_all();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(queue.pending_count(), 0u) << "freed exactly once, by the runner";
}

TEST_F(async_fixture, empty_action_completes)
{
    // Calling an empty std::function throws, so the runner has to pass over it and still complete
    // the record.
    auto handle = queue.post_action(std::function<void()>());
    queue.manual().run_all();
    handle.reset();
    EXPECT_EQ(queue.pending_count(), 0u);
}

TEST_F(async_fixture, delayed_actions_follow_the_virtual_clock)
{
    using namespace std::chrono_literals;
    // Posted first but due last, so the order of the results comes from the due times. At 50 ms
    // only the 10 ms action is due; at exactly 100 ms the other one is too.
    auto late = queue.post_action_delayed(100ms, [this] { ran.push_back("late"); });
    auto early = queue.post_action_delayed(10ms, [this] { ran.push_back("early"); });
    queue.manual().advance(50ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"early"}));
    queue.manual().advance(50ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"early", "late"}));
}

// The owner goes first: its destruction runs nothing, and handles dropped
// later (one of a pending action, one kept after its action ran) free their
// records without touching the queue.
TEST(event_queue_lifetime, handles_may_outlive_the_queue)
{
    int runs = 0;
    operation_handle pending;
    operation_handle kept;
    {
        manual_event_queue queue;
        kept = queue.post_action([&] { ++runs; });
        queue.manual().run_all();
        // Gets no turn before the queue is destroyed, so runs has to stay at 1.
        pending = queue.post_action([&] { ++runs; });
        EXPECT_EQ(queue.pending_count(), 2u);
    }
    EXPECT_EQ(runs, 1);
    pending->cancel(); // harmless on a detached record
    pending.reset();
    kept.reset();
}

TEST(async_result, success_is_judged_by_value)
{
    using penwise::async::async_result;
    // For int any value given to success() counts, even 0; for bool the value itself decides, so
    // success(false) is not a success.
    EXPECT_TRUE(async_result<int>::success(0).succeeded());
    EXPECT_FALSE(async_result<int>::failure(L"x").succeeded());
    EXPECT_FALSE(async_result<bool>::success(false).succeeded());
    EXPECT_TRUE(async_result<bool>::success(true).succeeded());
}

} // namespace
