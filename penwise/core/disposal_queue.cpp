/*
 * Frees objects on a separate thread and spaces that work out so other threads can reach the
 * allocator. Things pushed wait in a queue that run empties one by one, and end moves the rest
 * aside and waits for run to stop. The queue's state is shared under one mutex, which is let go
 * while something is freed or memory is given back.
 */
#include "penwise/core/disposal_queue.hpp"

#include "penwise/core/process_memory.hpp"

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

namespace penwise {

namespace {

class system_freeing_clock : public freeing_clock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void pause(std::chrono::microseconds time) override { std::this_thread::sleep_for(time); }
};

/// The clock a test set; null: none.
std::atomic<freeing_clock*>& test_clock()
{
    static std::atomic<freeing_clock*> clock{nullptr};
    return clock;
}

freeing_clock& current_clock()
{
    // Never destroyed: a freeing thread may still pace when the process ends.
    static auto* const system = new system_freeing_clock;
    freeing_clock* set = test_clock().load();
    return set != nullptr ? *set : *system;
}

} // namespace

void set_freeing_clock(freeing_clock* clock) { test_clock().store(clock); }

freeing_pace::freeing_pace() : clock_(current_clock()), batch_start_(clock_.now()) {}

// Returns early until enough bytes or enough time has built up. With calls of 3 MiB each, the sums
// are 3, 6 and 9, so the third passes the 8 MiB step, trims and starts again from zero.
void freeing_pace::freed(std::size_t bytes)
{
    untrimmed_ += bytes;
    const bool trim = untrimmed_ >= trim_step;
    if (!trim && clock_.now() - batch_start_ < batch) {
        return;
    }
    if (trim) {
        release_free_memory();
        untrimmed_ = 0;
    }
    // Holding nothing, long enough for a waiting thread to wake and take the lock.
    clock_.pause(batch / 4);
    // Read after the pause, so the sleep does not count towards the next batch.
    batch_start_ = clock_.now();
}

void disposal_queue::push(std::unique_ptr<item>& thing, bool trim)
{
    {
        const std::lock_guard lock(mutex_);
        if (ending_) {
            kept_.push_back(std::move(thing));
            return;
        }
        waiting_.push_back(std::move(thing));
        // The request sticks until the queue runs empty: a later push without trim does not cancel
        // it.
        trim_due_ = trim_due_ || trim;
    }
    ready_.notify_one();
}

void disposal_queue::run()
{
    std::unique_lock lock(mutex_);
    running_ = true;
    for (;;) {
        ready_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
        if (ending_) {
            break;
        }
        std::unique_ptr<item> thing = std::move(waiting_.front());
        waiting_.pop_front();
        busy_ = true;
        lock.unlock();
        // Destroyed without the lock, so threads that push meanwhile do not wait for the freeing.
        thing.reset();
        lock.lock();
        // State may have changed while unlocked, so it is checked afresh; busy_ stays set through
        // the trim, which keeps wait_until_idle waiting for it.
        if (waiting_.empty() && trim_due_ && !ending_) {
            trim_due_ = false;
            lock.unlock();
            release_free_memory();
            lock.lock();
        }
        busy_ = false;
        if (waiting_.empty()) {
            idle_.notify_all();
        }
    }
    running_ = false;
    stopped_.notify_all();
}

void disposal_queue::end()
{
    std::unique_lock lock(mutex_);
    ending_ = true;
    for (std::unique_ptr<item>& thing : waiting_) {
        kept_.push_back(std::move(thing));
    }
    waiting_.clear();
    ready_.notify_all();
    // If run has not started, this passes at once, and a later run sees ending_ and leaves without
    // freeing anything.
    stopped_.wait(lock, [this] { return !running_; });
    idle_.notify_all();
}

bool disposal_queue::ending()
{
    const std::lock_guard lock(mutex_);
    return ending_;
}

bool disposal_queue::wait_until_idle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, timeout, [this] { return ending_ || (waiting_.empty() && !busy_); });
}

} // namespace penwise
