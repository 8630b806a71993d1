/*
 * Runs posted work on the caller's thread, and only when asked. Immediate actions wait in posting
 * order, delayed ones by due time on a virtual clock that only advance() moves. There is no
 * locking, so posting and running must not overlap across threads.
 */
#include "manual_event_queue.hpp"

namespace penwise::test {

void manual_event_queue_impl::post_action(const std::function<void()>& action) { immediate.push_back(action); }

void manual_event_queue_impl::post_action_delayed(std::chrono::milliseconds delay,
                                                  const std::function<void()>& action)
{
    // Keyed by absolute due time; equal times keep their posting order.
    delayed.emplace(clock + delay, action);
}

std::size_t manual_event_queue_impl::run_once()
{
    std::size_t count = immediate.size();
    std::size_t ran = 0;
    while (ran < count && !immediate.empty()) {
        auto action = std::move(immediate.front());
        // Removed before the call, so the action can post or run the queue itself.
        immediate.pop_front();
        action();
        ++ran;
    }
    return ran;
}

std::size_t manual_event_queue_impl::run_all(std::size_t limit)
{
    std::size_t ran = 0;
    while (!immediate.empty() && ran < limit) {
        auto action = std::move(immediate.front());
        immediate.pop_front();
        action();
        ++ran;
    }
    return ran;
}

void manual_event_queue_impl::advance(std::chrono::milliseconds delta)
{
    const auto target = clock + delta;
    run_all();
    while (!delayed.empty() && delayed.begin()->first <= target) {
        auto it = delayed.begin();
        // Set before the action runs, so delays it posts count from its due time: in advance(10)
        // from 0, an action due at 4 that posts a delay of 3 has it run at 7.
        clock = it->first;
        auto action = std::move(it->second);
        delayed.erase(it);
        action();
        run_all();
    }
    clock = target;
}

std::chrono::milliseconds manual_event_queue_impl::next_due() const
{
    return delayed.empty() ? std::chrono::milliseconds(-1) : delayed.begin()->first;
}

manual_event_queue::manual_event_queue() : manual_event_queue(std::make_unique<manual_event_queue_impl>()) {}

manual_event_queue::manual_event_queue(std::unique_ptr<manual_event_queue_impl> impl)
    : event_queue(std::move(impl)), backend_(nullptr)
{
    // The cast holds because both constructors supply this back end type.
    backend_ = static_cast<manual_event_queue_impl*>(&backend());
}

} // namespace penwise::test
