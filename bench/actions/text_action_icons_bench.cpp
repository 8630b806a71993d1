// The icons of the text actions on every rebuild of the commands: looked up in
// the cache by their Base64 text and format, against decoding them anew.
// Prints "name=value" lines: the ratio of the two times and each time in microseconds.
#include "penwise/ui/actions/action_checks.hpp"
#include "penwise/ui/actions/actions_edit_widget.hpp"
#include "penwise/ui/icons.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

/// Twelve actions: the defaults four times over.
std::vector<penwise::app_icon> action_icons()
{
    std::vector<penwise::app_icon> icons;
    for (int i = 0; i < 4; ++i) {
        for (const auto& info : penwise::ui::default_action_infos()) {
            icons.push_back(*info.icon);
        }
    }
    return icons;
}

// What a rebuild needs of each action: its icon and the disabled look at 24 px.
void rebuild_cached(benchmark::State& state)
{
    const auto icons = action_icons();
    penwise::ui::icon_cache cache;
    for (auto _ : state) {
        for (const auto& icon : icons) {
            benchmark::DoNotOptimize(cache.icon(icon).cacheKey());
            benchmark::DoNotOptimize(cache.disabled_icon(icon).cacheKey());
        }
        cache.prune();
    }
}

void rebuild_decoded(benchmark::State& state)
{
    const auto icons = action_icons();
    for (auto _ : state) {
        for (const auto& icon : icons) {
            const QIcon decoded = penwise::ui::load_icon(icon);
            const QIcon disabled(decoded.pixmap(QSize(24, 24), QIcon::Disabled, QIcon::Off));
            benchmark::DoNotOptimize(disabled.cacheKey());
        }
    }
}

BENCHMARK(rebuild_cached)->Unit(benchmark::kMicrosecond);
BENCHMARK(rebuild_decoded)->Unit(benchmark::kMicrosecond);

class capturing_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            times[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations) * 1e6;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    capturing_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto& t = reporter.times;
    if (t.count("rebuild_cached") != 0 && t.count("rebuild_decoded") != 0) {
        std::printf("icon_rebuild_decoded_vs_cached=%.1f\n", t.at("rebuild_decoded") / t.at("rebuild_cached"));
        std::printf("icon_rebuild_cached_us=%.2f\n", t.at("rebuild_cached"));
        std::printf("icon_rebuild_decoded_us=%.2f\n", t.at("rebuild_decoded"));
    }
    return 0;
}
