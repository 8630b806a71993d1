#include "penwise/core/event_queue.hpp"

#include <benchmark/benchmark.h>

#include <deque>

namespace {

class inline_impl : public penwise::async::event_queue_impl {
public:
    void post_action(const std::function<void()>& action) override { pending.push_back(action); }
    void post_action_delayed(std::chrono::milliseconds, const std::function<void()>& action) override
    {
        pending.push_back(action);
    }
    void run()
    {
        while (!pending.empty()) {
            auto a = std::move(pending.front());
            pending.pop_front();
            a();
        }
    }
    std::deque<std::function<void()>> pending;
};

// Posting and running actions whose handles are dropped at once.
void post_and_run(benchmark::State& state)
{
    auto impl = std::make_unique<inline_impl>();
    inline_impl* raw = impl.get();
    penwise::async::event_queue queue(std::move(impl));
    int counter = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            auto handle = queue.post_action([&counter] { ++counter; });
            handle.detach()->release_operation();
        }
        raw->run();
    }
    benchmark::DoNotOptimize(counter);
}
BENCHMARK(post_and_run);

} // namespace
