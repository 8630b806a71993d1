#pragma once

#include "penwise/core/event_queue.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>

namespace penwise::test {

/// Event-queue back end driven by the test: immediate actions run when the test
/// says so, delayed ones when the test advances a virtual clock.
class manual_event_queue_impl : public async::event_queue_impl {
public:
    void post_action(const std::function<void()>& action) override;
    void post_action_delayed(std::chrono::milliseconds delay, const std::function<void()>& action) override;

    /// Runs the immediate actions posted so far (not those they post); returns how many ran.
    std::size_t run_once();
    /// Runs immediate actions until none is left, at most `limit` of them; returns how many ran.
    std::size_t run_all(std::size_t limit = 100000);
    /// Moves the virtual clock forward, running every immediate action and every
    /// delayed action that falls due, in time order.
    void advance(std::chrono::milliseconds delta);

    [[nodiscard]] std::chrono::milliseconds now() const { return clock; }
    [[nodiscard]] std::size_t immediate_count() const { return immediate.size(); }
    [[nodiscard]] std::size_t delayed_count() const { return delayed.size(); }
    /// Virtual time at which the earliest delayed action falls due, or -1 ms when none is pending.
    [[nodiscard]] std::chrono::milliseconds next_due() const;

private:
    std::deque<std::function<void()>> immediate;
    std::multimap<std::chrono::milliseconds, std::function<void()>> delayed;
    std::chrono::milliseconds clock{0};
};

/// An event queue that owns a manual back end, for tests of components that post work.
class manual_event_queue : public async::event_queue {
public:
    manual_event_queue();
    [[nodiscard]] manual_event_queue_impl& manual() const { return *backend_; }

private:
    explicit manual_event_queue(std::unique_ptr<manual_event_queue_impl> impl);
    manual_event_queue_impl* backend_;
};

} // namespace penwise::test
