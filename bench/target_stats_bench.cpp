// Cost of the per-target statistics on one sampling tick (every target's outcome added, windows advanced) at
// 20, 1,000 and 10,000 targets, after a day of ticks so every window's ring is full; and the cost of summarising
// every target for the table. Memory per target is reported from the resident size.
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "monitor/target_stats.h"

namespace tarvelin {
namespace {

struct Fleet {
    std::vector<TargetStats> stats;
    std::int64_t second = 0;
    std::mt19937 random{3};
    double rssBytesPerTarget = 0;

    // As the window does it: the tick's new row moves every target's windows on, then the outcomes come.
    void Tick() {
        ++second;
        for (TargetStats& target : stats) target.AdvanceTo(second);
        for (TargetStats& target : stats) {
            const bool ok = random() % 20 != 0;
            target.Add(second, ok ? ProbeOutcome::RoundTripOf(5000 + static_cast<std::int64_t>(random() % 80000))
                                  : ProbeOutcome::Failed(ProbeStatus::Timeout));
        }
    }
};

// A day of ticks first (the rings full, the windows expiring on every tick), made once per size.
Fleet& FleetOf(int targets) {
    static std::vector<std::unique_ptr<Fleet>> fleets;
    for (auto& fleet : fleets) {
        if (static_cast<int>(fleet->stats.size()) == targets) return *fleet;
    }
    const std::size_t before = ResidentBytes();
    auto fleet = std::make_unique<Fleet>();
    fleet->stats.resize(static_cast<std::size_t>(targets));
    // 1,000 targets: a tenth of a day keeps set-up short; 10,000: an hour, every ring but the day's full.
    const int ticks = targets <= 20 ? 86400 : targets <= 1000 ? 8640 : 3600;
    for (int i = 0; i < ticks; ++i) fleet->Tick();
    fleet->rssBytesPerTarget = static_cast<double>(ResidentBytes() - before) / targets;
    fleets.push_back(std::move(fleet));
    return *fleets.back();
}

void BM_StatsTick(benchmark::State& state) {
    Fleet& fleet = FleetOf(static_cast<int>(state.range(0)));
    for (auto _ : state) fleet.Tick();
    state.counters["rss_bytes_per_target"] = fleet.rssBytesPerTarget;
}
BENCHMARK(BM_StatsTick)->Arg(20)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_StatsSummaryAllTargets(benchmark::State& state) {
    Fleet& fleet = FleetOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (const TargetStats& target : fleet.stats) benchmark::DoNotOptimize(target.Summary(StatsWindow::OneDay));
    }
}
BENCHMARK(BM_StatsSummaryAllTargets)->Arg(20)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// What the table costs a tick: every target's outcome added, the windows advanced, and every row summarised
// in the window shown.
void BM_StatsTickWithTable(benchmark::State& state) {
    Fleet& fleet = FleetOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        fleet.Tick();
        for (const TargetStats& target : fleet.stats) benchmark::DoNotOptimize(target.Summary(StatsWindow::TenMinutes));
    }
}
BENCHMARK(BM_StatsTickWithTable)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvelin

BENCHMARK_MAIN();
