#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace penwise {

/// What a `freeing_pace` reads the time from and pauses with: the system's
/// steady clock and sleep, unless a test sets one of its own.
class freeing_clock {
public:
    virtual ~freeing_clock() = default;
    [[nodiscard]] virtual std::chrono::steady_clock::time_point now() = 0;
    /// Holds the calling thread for `time`.
    virtual void pause(std::chrono::microseconds time) = 0;
};

/// For tests: the clock of the `freeing_pace`s made from now on (it must
/// outlive them); null puts the system's back.
void set_freeing_clock(freeing_clock* clock);

/// Paces a thread that frees much (millions of small blocks) so that others do
/// not wait long for the allocator's lock meanwhile: glibc's lock goes to
/// whoever asks first once it is let go, so a thread that frees on without a
/// pause takes it again before a waiting one has woken; and giving the memory
/// back to the system holds the lock as long as unmapping it takes, which
/// grows with the memory freed since the last time. Told after each few
/// frees, it pauses for a moment after each batch of about `batch` of
/// freeing, and gives back the memory freed each time about `trim_step`
/// bytes more are free.
class freeing_pace {
public:
    static constexpr std::chrono::microseconds batch{1000};
    static constexpr std::size_t trim_step = std::size_t{8} << 20;

    freeing_pace();

    /// After freeing about `bytes` more.
    void freed(std::size_t bytes);

private:
    freeing_clock& clock_;
    std::chrono::steady_clock::time_point batch_start_;
    std::size_t untrimmed_ = 0;
};

/// Frees what is handed to it, one thing after another, on the thread that
/// runs `run`, so that the thread handing it over does not wait for the
/// freeing; once nothing is left to free, gives what the allocator then holds
/// free back to the system when something freed asked for that.
class disposal_queue {
public:
    /// One thing to free: destroying it frees it.
    class item {
    public:
        virtual ~item() = default;
    };

    /// Queues `thing` (which must not be null); `trim`: give the memory freed
    /// back once the queue is empty. Throws std::bad_alloc, keeping `thing`
    /// with the caller, when there is no memory to queue it.
    void push(std::unique_ptr<item>& thing, bool trim);

    /// The work of the freeing thread: frees the things handed over as they
    /// come, until `end`.
    void run();

    /// Makes `run` return once the thing it frees now is gone, and waits for
    /// that when `run` is running; things still waiting, and those handed over
    /// later, are kept unfreed, for the system to take back at exit.
    void end();

    /// `end` has been called: a thing being freed in steps may stop and be
    /// left to the system.
    [[nodiscard]] bool ending();

    /// For tests: waits until nothing waits or is being freed and the memory
    /// freed has been given back, at most `timeout`; false when that did not come.
    bool wait_until_idle(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable ready_; ///< something to free, or the end
    std::condition_variable idle_;  ///< the thread has nothing more to do for now
    std::deque<std::unique_ptr<item>> waiting_;
    std::vector<std::unique_ptr<item>> kept_; ///< handed over after the end
    bool busy_ = false;      ///< the thread frees or trims now
    bool trim_due_ = false;  ///< something freed asked for the memory to be given back
    bool ending_ = false;
    bool running_ = false;
    std::condition_variable stopped_;
};

} // namespace penwise
