#include "penwise/core/disposal_queue.hpp"
#include "penwise/documents/text_disposal.hpp"
#include "penwise/text/text_document.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace {

/// What the freeing thread did with the text handed to it, noted on that thread.
struct freeing_watch {
    penwise::text::text_document* text = nullptr; ///< the text being freed
    std::size_t handed_lines = 0;                  ///< its lines when the thread took it
    std::vector<std::size_t> lines_at_pauses;      ///< its lines left at each pause
};

/// A clock on which each step of freeing takes a millisecond, so that the pace
/// pauses after each; a pause notes the lines left and holds nothing up.
class millisecond_steps : public penwise::freeing_clock {
public:
    explicit millisecond_steps(freeing_watch& watch) : watch_(watch) {}

    std::chrono::steady_clock::time_point now() override
    {
        time_ += std::chrono::milliseconds(1);
        return time_;
    }
    void pause(std::chrono::microseconds) override
    {
        if (watch_.text != nullptr) {
            watch_.lines_at_pauses.push_back(watch_.text->model.line_count());
        }
    }

private:
    freeing_watch& watch_;
    std::chrono::steady_clock::time_point time_;
};

// A large text is freed on the freeing thread from its last line, a few
// hundred lines at a time, pausing after each batch of freeing so that a
// thread waiting for the allocator's lock takes it meanwhile.
TEST(text_disposal, frees_a_large_text_a_few_hundred_lines_at_a_time)
{
    constexpr std::chrono::minutes bound(2);
    ASSERT_TRUE(penwise::wait_for_text_disposal(bound)) << "nothing an earlier test gave it is under way";
    // Static: left to the freeing thread should it not finish in time.
    static freeing_watch watch;
    static millisecond_steps clock(watch);
    watch = {};
    penwise::set_freeing_clock(&clock);
    penwise::set_text_disposal_hook([](penwise::text::text_document& text) {
        watch.text = &text;
        watch.handed_lines = text.model.line_count();
    });
    auto text = std::make_unique<penwise::text::text_document>();
    std::wstring plain;
    for (std::size_t i = 0; i < penwise::text_disposal_from_lines + 1000; ++i) {
        plain += L"line " + std::to_wstring(i) + L'\n';
    }
    text->set_plain_text(plain);
    const std::size_t lines = text->model.line_count();

    penwise::dispose_text(std::move(text));
    const bool idle = penwise::wait_for_text_disposal(bound);
    penwise::set_text_disposal_hook({});
    penwise::set_freeing_clock(nullptr);
    ASSERT_TRUE(idle);
    EXPECT_EQ(watch.handed_lines, lines) << "handed whole to the freeing thread";
    ASSERT_GE(watch.lines_at_pauses.size(), 2u) << "freed at once, without a pause";
    std::size_t left = lines;
    for (const std::size_t at_pause : watch.lines_at_pauses) {
        EXPECT_LT(at_pause, left) << "some lines freed before each pause";
        EXPECT_LE(left - at_pause, 1000u) << "a few hundred lines at a time";
        left = at_pause;
    }
    EXPECT_LE(left, 1000u) << "paced to the end";
}

} // namespace
