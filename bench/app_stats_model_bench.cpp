// What the statistics table costs the UI thread per tick at 1,000 targets: each target's outcome recorded,
// the windows moved on to the new row's second, and the table refreshed, as the view menu does for every
// tick. Hidden (shown: 0) the table only counts; shown (1) in its real StatsView offscreen, the views are told
// which rows changed and repaint the rows they show.
#include <QApplication>
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include "app/stats_view.h"
#include "bench_support.h"

namespace tarvelin {
namespace {

void BM_StatsTick(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const bool shown = state.range(1) != 0;
    StatsModel model;
    StatsView view(model);
    std::vector<std::pair<TargetId, QString>> targets;
    for (int k = 1; k <= count; ++k) targets.emplace_back(static_cast<TargetId>(k), QStringLiteral("t%1").arg(k));
    model.SetTargets(targets);
    model.SetShown(shown);
    if (shown) {
        view.resize(900, 600);
        view.show();
    }
    std::int64_t second = 1'767'225'600;
    for (auto _ : state) {
        ++second;
        for (int k = 1; k <= count; ++k) {
            const ProbeOutcome outcome = (second + k) % 50 == 0 ? ProbeOutcome::Failed(ProbeStatus::Timeout)
                                                                : ProbeOutcome::RoundTripOf((second * 7 + k) % 40'000);
            model.Record(static_cast<TargetId>(k), second - 1, outcome);
        }
        model.AdvanceTo(second);
        model.Refresh();
        // The repaint the refresh asked for, as the event loop runs it.
        if (shown) QCoreApplication::processEvents();
    }
    state.counters["targets"] = count;
}
BENCHMARK(BM_StatsTick)
    ->ArgNames({"targets", "shown"})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({10, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvelin

TARVELIN_QT_BENCHMARK_MAIN();
