#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace penwise::test {

/// Stands in the way of a thread at some point (an object's deletion, say):
/// `pass` holds the thread there until `release` (at most a while), noting
/// whether the release came first and on which thread it passed.
class release_gate {
public:
    /// Called on the thread held: waits for `release`, for half a minute at most.
    void pass()
    {
        std::unique_lock lock(mutex_);
        passed_on = std::this_thread::get_id();
        released_first = changed_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
        passed_ = true;
        changed_.notify_all();
    }

    void release()
    {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

    /// Waits until a thread has passed; true when one has.
    bool wait_passed()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return passed_; });
    }

    bool released_first = false; ///< the thread passed only after `release`
    std::thread::id passed_on;   ///< the thread that passed

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    bool passed_ = false;
};

} // namespace penwise::test
