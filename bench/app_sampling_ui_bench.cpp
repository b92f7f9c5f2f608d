// What the UI thread spends per probe when the program samples 1,000 targets once a second: the real
// SamplingController over the real probe engine, against loopback addresses (127.0.x.y), with the grid
// shown in the program's ResultsView at the program's window size (shown: 1), or not shown at all (0). The main
// thread's own CPU time (ticks, batches applied to the model, the view's repaints) is measured apart from the engine's.
// Needs the right to open an ICMP socket (root or ping_group_range); seconds from TARVELIN_BENCH_SECONDS (default 20).
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <ctime>

#include <benchmark/benchmark.h>

#include "app/results_model.h"
#include "app/results_view.h"
#include "app/sampling_controller.h"
#include "bench_support.h"
#include "monitor/probe_engine.h"
#include "monitor/targets.h"

namespace tarvelin {
namespace {

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int Seconds() {
    return qEnvironmentVariableIsEmpty("TARVELIN_BENCH_SECONDS")
               ? 20
               : std::max(1, qEnvironmentVariableIntValue("TARVELIN_BENCH_SECONDS"));
}

void BM_SamplingUiThread(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const bool shown = state.range(1) != 0;
    if (!SharedProbeEngine()) {
        state.SkipWithError("no ICMP socket: run as root or open ping_group_range");
        return;
    }
    for (auto _ : state) {
        TargetList targets;
        ResultsModel model;
        ResultsView view;
        view.setModel(&model);
        view.resize(567, 439);
        if (shown) view.show();
        for (int i = 0; i < count; ++i) {
            const std::string address = "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
            model.AppendColumn(QString::fromStdString(address), targets.AppendTarget(address, address));
            view.setColumnWidth(i + 1, kTargetColumnWidth);
        }
        SamplingController controller(targets, model);
        long results = 0;
        long answered = 0;
        QObject::connect(&controller, &SamplingController::ResultsApplied, [&](const std::vector<SampleResult>& batch) {
            for (const SampleResult& result : batch) {
                ++results;
                answered += result.outcome.status == ProbeStatus::RoundTrip;
            }
        });
        // The view's deferred layout of a thousand new columns is set-up, not sampling: let it finish.
        QEventLoop settle;
        QTimer::singleShot(1000, &settle, &QEventLoop::quit);
        settle.exec();
        const double before = ThreadCpuSeconds();
        controller.SetPeriod(1000);
        QEventLoop loop;
        QTimer::singleShot(Seconds() * 1000 + 500, &loop, &QEventLoop::quit);
        loop.exec();
        controller.SetPeriod(0);
        const double uiSeconds = ThreadCpuSeconds() - before;
        const double probes = std::max(1.0, static_cast<double>(results));
        state.counters["ui_us_per_probe"] = uiSeconds * 1e6 / probes;
        state.counters["results"] = static_cast<double>(results);
        state.counters["answered_pct"] = 100.0 * static_cast<double>(answered) / probes;
        state.counters["rows"] = model.rowCount();
    }
}
BENCHMARK(BM_SamplingUiThread)
    ->ArgNames({"targets", "shown"})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tarvelin

TARVELIN_QT_BENCHMARK_MAIN()
