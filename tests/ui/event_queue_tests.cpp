/*
 * Runs an event_queue on top of the Qt event loop and checks order, cancelling, delays and
 * exceptions. Actions append their names to a shared vector, and wait_until turns the loop until
 * that vector has the expected size. The handles matter as much as the actions: a record stays
 * counted until its handle is dropped, even after its action has run.
 */
#include "penwise/ui/qt_event_queue_impl.hpp"
#include "penwise/ui/ui_application.hpp"
#include "wait.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using penwise::async::event_queue;
using penwise::async::operation_handle;
using penwise::ui::qt_event_queue_impl;
using penwise::ui::ui_application;

namespace {

// The cast is unchecked, so the test program must have created a ui_application as its application
// object.
ui_application& app() { return *static_cast<ui_application*>(qApp); }

struct qt_queue_fixture : testing::Test {
    event_queue queue{std::make_unique<qt_event_queue_impl>(app())};
    std::vector<std::string> ran;

    // The caller must keep the returned handle, since dropping it before the action runs cancels
    // the action.
    operation_handle post(const std::string& name)
    {
        // The name is captured by value because the action runs after this call has returned.
        return queue.post_action([this, name] { ran.push_back(name); });
    }
};

TEST_F(qt_queue_fixture, posted_actions_run_on_a_later_turn_in_order)
{
    auto a = post("a");
    auto b = post("b");
    EXPECT_TRUE(ran.empty());
    ASSERT_TRUE(penwise::test::wait_until([this] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
}

TEST_F(qt_queue_fixture, dropped_handle_skips_the_action_and_frees_the_record)
{
    auto a = post("dropped");
    auto b = post("kept");
    a.reset();
    ASSERT_TRUE(penwise::test::wait_until([this] { return !ran.empty(); }));
    EXPECT_EQ(ran, (std::vector<std::string>{"kept"}));
    EXPECT_EQ(queue.pending_count(), 1u) << "only the kept handle's record remains";
    b.reset();
    EXPECT_EQ(queue.pending_count(), 0u);
}

TEST_F(qt_queue_fixture, delayed_action_runs_after_immediate_ones)
{
    auto late = queue.post_action_delayed(30ms, [this] { ran.push_back("delayed"); });
    auto now = post("now");
    ASSERT_TRUE(penwise::test::wait_until([this] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "delayed"}));
}

TEST_F(qt_queue_fixture, throwing_action_is_logged_and_the_loop_goes_on)
{
    auto bad = queue.post_action([] { throw std::runtime_error("boom"); });
    auto good = post("after");
    // The delayed actions go through timers, so throwing is checked on that path as well as on the
    // posted one.
    auto bad_delayed = queue.post_action_delayed(1ms, [] { throw 42; });
    auto good_delayed = queue.post_action_delayed(5ms, [this] { ran.push_back("after delayed"); });
    ASSERT_TRUE(penwise::test::wait_until([this] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"after", "after delayed"}));
    bad.reset();
    bad_delayed.reset();
    // Four records were made and two handles dropped, which leaves those of the two good actions.
    EXPECT_EQ(queue.pending_count(), 2u) << "records of throwing actions complete like any other";
}

TEST(qt_event_queue_impl, timer_precision_switches_at_two_seconds)
{
    EXPECT_EQ(qt_event_queue_impl::timer_type_for(0ms), Qt::PreciseTimer);
    // One millisecond below the limit is still precise; 2000 itself is already coarse.
    EXPECT_EQ(qt_event_queue_impl::timer_type_for(1999ms), Qt::PreciseTimer);
    EXPECT_EQ(qt_event_queue_impl::timer_type_for(2000ms), Qt::CoarseTimer);
    EXPECT_EQ(qt_event_queue_impl::timer_type_for(10000ms), Qt::CoarseTimer);
}

TEST(ui_application, posted_functions_never_run_inside_post)
{
    int runs = 0;
    app().post([&] { ++runs; });
    EXPECT_EQ(runs, 0);
    ASSERT_TRUE(penwise::test::wait_until([&] { return runs == 1; }));
}

} // namespace
