#include "penwise/core/event_queue.hpp"
#include "penwise/core/process_memory.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include <sys/resource.h>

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

// Weighing the memory room under a data limit (as the editor page does) while
// the allocator holds `state.range(0)` free blocks: freed small blocks, one in
// two, kept from joining by those left.
void memory_limits_with_free_blocks(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<std::unique_ptr<char[]>> blocks(2 * count);
    for (auto& block : blocks) {
        block = std::make_unique<char[]>(48);
        block[0] = 'x';
    }
    for (std::size_t i = 0; i < blocks.size(); i += 2) {
        blocks[i].reset();
    }
    rlimit saved{};
    getrlimit(RLIMIT_DATA, &saved);
    rlimit lowered = saved;
    lowered.rlim_cur = rlim_t{1} << 50;
    setrlimit(RLIMIT_DATA, &lowered);
    for (auto _ : state) {
        benchmark::DoNotOptimize(penwise::memory_room(penwise::current_memory_limits()));
    }
    setrlimit(RLIMIT_DATA, &saved);
}
BENCHMARK(memory_limits_with_free_blocks)->Arg(1000)->Arg(2'000'000)->Unit(benchmark::kMicrosecond);

} // namespace
