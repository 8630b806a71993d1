#pragma once

#include "penwise/core/async_operation.hpp"

#include <chrono>
#include <functional>
#include <memory>

namespace penwise::async {

/// Platform back end of the event queue.
class event_queue_impl {
public:
    virtual ~event_queue_impl() = default;
    /// Calls `action` once on a later turn of the GUI event loop, never inside this call.
    virtual void post_action(const std::function<void()>& action) = 0;
    /// Calls `action` once on the GUI thread when at least `delay` has passed.
    virtual void post_action_delayed(std::chrono::milliseconds delay, const std::function<void()>& action) = 0;
};

/// Runs functions later on the GUI thread. Each posted action is an operation:
/// dropping its handle before its turn means it never runs.
class event_queue : public async_operation_queue<simple_async_operation> {
public:
    explicit event_queue(std::unique_ptr<event_queue_impl> impl);
    /// Destroys the back end first, then detaches the pending records without
    /// running them; handles may still be dropped afterwards.
    ~event_queue() override;

    operation_handle post_action(const std::function<void()>& action);
    operation_handle post_action_delayed(std::chrono::milliseconds delay, const std::function<void()>& action);

    [[nodiscard]] event_queue_impl& backend() const { return *impl; }

private:
    std::unique_ptr<event_queue_impl> impl;
};

} // namespace penwise::async
