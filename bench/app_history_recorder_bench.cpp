// What recording into the history adds to one sampling tick at 20 and 1,000 targets: the UI thread's
// share (announcing the row and queueing each batch of results as the grid gets them) as thread CPU time,
// and the whole process's (with the writer thread's transaction) as process CPU time. One tick a second:
// 10 ms of CPU a tick is 1 % of a core.
#include <QApplication>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/history_recorder.h"
#include "app/results_model.h"
#include "bench_support.h"

namespace tarvelin {
namespace {

struct Recording {
    QTemporaryDir dir;
    TargetList targets;
    ResultsModel model;
    std::unique_ptr<HistoryRecorder> recorder;
    std::vector<TargetId> ids;

    explicit Recording(int count) {
        for (int t = 0; t < count; ++t) {
            ids.push_back(targets.AppendTarget("target", "host.test"));
            model.AppendColumn(QStringLiteral("target"), ids.back());
        }
        HistoryOptions options;
        options.file = HistoryFileIn(dir.path().toStdString());
        recorder = std::make_unique<HistoryRecorder>(model, targets, options, nullptr);
    }
};

// A tick whose results reach the grid in four batches, as they do when replies come back over a frame
// or two.
void Tick(ResultsModel& model, HistoryRecorder* recorder, const std::vector<TargetId>& ids, int second) {
    const RowSerial row = model.InsertTopRow(DateTime::FromWallSeconds(1'767'225'600 + second));
    const std::size_t quarter = (ids.size() + 3) / 4;
    for (std::size_t start = 0; start < ids.size(); start += quarter) {
        std::vector<SampleResult> batch;
        for (std::size_t i = start; i < std::min(ids.size(), start + quarter); ++i) {
            const int ms = static_cast<int>((second + i) % 90);
            batch.push_back({row, ids[i], ProbeOutcome::RoundTripOf(ms * 1000 + 317)});
        }
        // As the sampling does: the grid takes the batch, then the stream hands it to the recorder.
        model.ApplyResults(batch);
        if (recorder != nullptr) recorder->RecordResults(batch);
    }
}

void BM_RecordTick_UiThread(benchmark::State& state) {
    Recording rec(static_cast<int>(state.range(0)));
    int second = 0;
    for (auto _ : state) Tick(rec.model, rec.recorder.get(), rec.ids, ++second);
    rec.recorder->Store().Flush();
}
BENCHMARK(BM_RecordTick_UiThread)->Arg(20)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_RecordTick_WholeProcess(benchmark::State& state) {
    Recording rec(static_cast<int>(state.range(0)));
    int second = 0;
    for (auto _ : state) {
        Tick(rec.model, rec.recorder.get(), rec.ids, ++second);
        rec.recorder->Store().Flush();  // the writer's transaction for this tick, inside the timing
    }
}
BENCHMARK(BM_RecordTick_WholeProcess)
    ->Arg(20)
    ->Arg(1000)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The same tick without a recorder, to tell the history's share from the grid's own.
void BM_GridTickAlone(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    TargetList targets;
    ResultsModel model;
    std::vector<TargetId> ids;
    for (int t = 0; t < count; ++t) {
        ids.push_back(targets.AppendTarget("target", "host.test"));
        model.AppendColumn(QStringLiteral("target"), ids.back());
    }
    int second = 0;
    for (auto _ : state) Tick(model, nullptr, ids, ++second);
}
BENCHMARK(BM_GridTickAlone)->Arg(20)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvelin

TARVELIN_QT_BENCHMARK_MAIN();
