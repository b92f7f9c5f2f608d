// Cost of event detection on one sampling tick at 20 and 1,000 targets (goal at 1,000: under 50 µs): a
// quiet tick where every target answers, a troubled one where targets fail in runs and some are slow (so
// outages and episodes begin and end), and the worst tick, the first reply after every target failed,
// when the detector works out the link's end on a copy of every target's state.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "monitor/event_detector.h"

namespace tarvelin {
namespace {

constexpr std::int64_t kTickMs = 1000;

std::vector<TargetOutcome> Answering(int targets) {
    std::vector<TargetOutcome> outcomes;
    for (int i = 0; i < targets; ++i) {
        outcomes.push_back({static_cast<std::uint64_t>(i), ProbeOutcome::RoundTripOf(20000 + i)});
    }
    return outcomes;
}

void BM_EventTickQuiet(benchmark::State& state) {
    const auto targets = static_cast<int>(state.range(0));
    EventDetector detector{EventRules{}};
    const std::vector<TargetOutcome> outcomes = Answering(targets);
    std::int64_t now = 0;
    for (int i = 0; i < 60; ++i) detector.Tick(now += kTickMs, outcomes);
    for (auto _ : state) benchmark::DoNotOptimize(detector.Tick(now += kTickMs, outcomes));
}
BENCHMARK(BM_EventTickQuiet)->Arg(20)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_EventTickTroubled(benchmark::State& state) {
    const auto targets = static_cast<int>(state.range(0));
    EventDetector detector{EventRules{}};
    std::mt19937 random(7);
    std::vector<bool> failing(static_cast<std::size_t>(targets), false);
    std::vector<TargetOutcome> outcomes = Answering(targets);
    std::int64_t now = 0;
    std::int64_t events = 0;
    std::int64_t ticks = 0;
    const auto tick = [&] {
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            failing[i] = failing[i] ? random() % 100 < 80 : random() % 100 < 3;
            const bool slow = i % 10 == 0 && random() % 2 == 0;
            outcomes[i].outcome = failing[i] ? ProbeOutcome::Failed(ProbeStatus::Timeout)
                                             : ProbeOutcome::RoundTripOf(slow ? 400000 : 20000);
        }
        return detector.Tick(now += kTickMs, outcomes).size();
    };
    for (int i = 0; i < 60; ++i) tick();
    for (auto _ : state) {
        events += static_cast<std::int64_t>(tick());
        ++ticks;
    }
    state.counters["events_per_tick"] = static_cast<double>(events) / static_cast<double>(ticks);
}
BENCHMARK(BM_EventTickTroubled)->Arg(20)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Every target down for a few ticks (the link event opens), then the first tick with a reply; only that
// last tick is timed.
void BM_EventTickLinkBack(benchmark::State& state) {
    const auto targets = static_cast<int>(state.range(0));
    EventDetector detector{EventRules{}};
    const std::vector<TargetOutcome> answering = Answering(targets);
    std::vector<TargetOutcome> failing = answering;
    for (TargetOutcome& item : failing) item.outcome = ProbeOutcome::Failed(ProbeStatus::Timeout);
    std::int64_t now = 0;
    for (int i = 0; i < 20; ++i) detector.Tick(now += kTickMs, answering);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 2; ++i) detector.Tick(now += kTickMs, answering);  // the last link event ends
        for (int i = 0; i < 4; ++i) detector.Tick(now += kTickMs, failing);
        state.ResumeTiming();
        benchmark::DoNotOptimize(detector.Tick(now += kTickMs, answering));
    }
}
BENCHMARK(BM_EventTickLinkBack)->Arg(20)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvelin

BENCHMARK_MAIN();
