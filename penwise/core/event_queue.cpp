/*
 * Pairs each posted action with an operation record and gives the back end a runner for it.
 */
#include "penwise/core/event_queue.hpp"

namespace penwise::async {

event_queue::event_queue(std::unique_ptr<event_queue_impl> backend) : impl(std::move(backend)) {}

event_queue::~event_queue()
{
    // Runners hold bare record pointers, so the back end that keeps them goes before the records
    // can be freed.
    impl.reset();
    clear_operations();
}

operation_handle event_queue::post_action(const std::function<void()>& action)
{
    return start(action, [this](const std::function<void()>& runner) { impl->post_action(runner); });
}

operation_handle event_queue::post_action_delayed(std::chrono::milliseconds delay, const std::function<void()>& action)
{
    return start(action, [this, delay](const std::function<void()>& runner) { impl->post_action_delayed(delay, runner); });
}

} // namespace penwise::async
