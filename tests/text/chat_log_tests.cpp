/*
 * Checks how the two chat logs store messages handed over by unique_ptr: the interactive one
 * announces an append through before_add and after_add, on either side of the moment its list
 * grows, and the simple one, filled through its agent_log base, keeps the order and dynamic type
 * of what it is given.
 */
#include "penwise/text/interactive_log.hpp"
#include "penwise/text/simple_log.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace penwise::text;

TEST(interactive_log, announces_before_and_after_appending)
{
    interactive_log log;
    // 99 is neither expected size, so a handler that never ran fails the checks below.
    std::size_t size_in_before = 99;
    std::size_t size_in_after = 99;
    const log_message* seen_before = nullptr;
    const log_message* last_in_after = nullptr;
    log.before_add.connect([&](const log_message* m) {
        size_in_before = log.messages.size();
        seen_before = m;
    });
    log.after_add.connect([&](const log_message* m) {
        size_in_after = log.messages.size();
        last_in_after = log.messages.back().get();
        EXPECT_EQ(m, last_in_after);
    });
    auto entry = std::make_unique<user_message>(L"hi");
    // Taken before the move, which leaves `entry` null; it shows that both signals pass on the
    // very object that was added.
    const log_message* address = entry.get();
    log.add(std::move(entry));
    EXPECT_EQ(size_in_before, 0u);
    EXPECT_EQ(seen_before, address);
    EXPECT_EQ(size_in_after, 1u);
    EXPECT_EQ(last_in_after, address);
}

TEST(simple_log, keeps_the_order_and_kinds)
{
    simple_log log;
    agent_log& base = log;
    base.add(std::make_unique<user_message>(L"question"));
    base.add(std::make_unique<agent_response>(L""));
    base.add(std::make_unique<user_message>(L""));
    ASSERT_EQ(log.messages.size(), 3u);
    ASSERT_NE(dynamic_cast<const user_message*>(log.messages[0].get()), nullptr);
    EXPECT_EQ(dynamic_cast<const user_message*>(log.messages[0].get())->text, L"question");
    EXPECT_NE(dynamic_cast<const agent_message*>(log.messages[1].get()), nullptr);
    EXPECT_EQ(dynamic_cast<const agent_response*>(log.messages[1].get())->text, L"");
    EXPECT_NE(dynamic_cast<const user_message*>(log.messages[2].get()), nullptr);
}

} // namespace
