// A week at one row a second for 20 targets (604,800 rows) in the real results model, with the statistics
// and the plot's tracks fed as the view menu feeds them: what each part adds per row in resident memory, and
// the export of the whole week through the export command (reading the grid's cells) as CSV and JSON Lines.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QWidget>
#include <memory>
#include <random>

#include <benchmark/benchmark.h>

#include "app/export_command.h"
#include "app/latency_plot.h"
#include "app/results_model.h"
#include "app/results_view.h"
#include "app/stats_view.h"
#include "bench_support.h"

namespace tarvelin {
namespace {

// Each row stands for one second, so a week is 7 × 86,400 rows, and every row holds one cell per
// target.
constexpr int kTargets = 20;
constexpr int kRows = 7 * 86400;

// The model, view, statistics and plot are created as Qt children of window, so destroying window
// through its unique_ptr deletes them too. The three doubles are filled once by TheWeek and
// reported by every run of BM_ExportWeek.
struct Week {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    ResultsModel* model = new ResultsModel(window.get());
    ResultsView* view = new ResultsView(window.get());
    StatsModel* stats = new StatsModel(window.get());
    LatencyPlot* plot = new LatencyPlot(window.get());
    double logBytesPerRow = 0;
    double statsBytesPerRow = 0;
    double plotBytesPerRow = 0;
};

// Builds and fills the week on the first call only and hands back the same object every time
// after, so both export formats read one shared fill.
Week& TheWeek() {
    static std::unique_ptr<Week> week;
    if (week) return *week;
    week = std::make_unique<Week>();
    week->view->setModel(week->model);
    std::vector<std::pair<TargetId, QString>> targets;
    for (int i = 1; i <= kTargets; ++i) {
        week->model->AppendColumn(QStringLiteral("target %1").arg(i), static_cast<TargetId>(i));
        targets.emplace_back(i, QStringLiteral("target %1").arg(i));
    }
    week->stats->SetTargets(targets);
    week->plot->SetTargets(targets);
    const DateTime base = *DateTime::FromFields(2026, 12, 1, 0, 0, 0);
    // A fixed seed makes every run store the same values.
    std::mt19937 random(2);
    // The whole table of values is made before any resident reading is taken, so its own
    // 12,096,000 ints are not counted against the log, the statistics or the plot.
    std::vector<int> ms(static_cast<std::size_t>(kRows) * kTargets);
    // Where the first draw is a multiple of 50, the cell is -1, a timeout. Otherwise a second draw
    // gives 5 + (0…119), that is 5 to 124.
    for (int& value : ms) value = random() % 50 == 0 ? -1 : 5 + static_cast<int>(random() % 120);
    // Each part is filled in its own pass so its resident growth can be told apart.
    std::size_t before = ResidentBytes();
    for (int r = 0; r < kRows; ++r) {
        const RowSerial row = week->model->InsertTopRow(DateTime::FromWallSeconds(base.WallSeconds() + r));
        for (int i = 0; i < kTargets; ++i)
            week->model->SetResult(row, static_cast<TargetId>(i + 1),
                                   ms[static_cast<std::size_t>(r) * kTargets + static_cast<std::size_t>(i)]);
    }
    // Resident growth is read in whole pages and divided over all rows. For example, 60 MiB of
    // growth gives 62,914,560 / 604,800 ≈ 104 bytes a row.
    week->logBytesPerRow = static_cast<double>(ResidentBytes() - before) / kRows;
    const auto outcome = [&](int r, int i) {
        const int value = ms[static_cast<std::size_t>(r) * kTargets + static_cast<std::size_t>(i)];
        // The statistics and the plot get the same cells the model got. A negative value becomes a
        // timeout, and any other value is multiplied by 1000 for RoundTripOf.
        return value < 0 ? ProbeOutcome::Failed(ProbeStatus::Timeout) : ProbeOutcome::RoundTripOf(value * 1000);
    };
    before = ResidentBytes();
    for (int r = 0; r < kRows; ++r) {
        for (int i = 0; i < kTargets; ++i)
            week->stats->Record(static_cast<TargetId>(i + 1), base.WallSeconds() + r, outcome(r, i));
    }
    week->statsBytesPerRow = static_cast<double>(ResidentBytes() - before) / kRows;
    before = ResidentBytes();
    for (int r = 0; r < kRows; ++r) {
        for (int i = 0; i < kTargets; ++i)
            week->plot->Record(static_cast<TargetId>(i + 1), base.WallSeconds() + r, outcome(r, i));
    }
    week->plotBytesPerRow = static_cast<double>(ResidentBytes() - before) / kRows;
    return *week;
}

void BM_ExportWeek(benchmark::State& state) {
    Week& week = TheWeek();
    // The command reads the rows through the grid's model and view, with the window as its parent
    // widget.
    ExportCommand command(*week.model, *week.view, *week.window);
    const auto format = static_cast<ExportFormat>(state.range(0));
    const QString path =
        QDir::temp().filePath(format == ExportFormat::Csv ? QStringLiteral("tarvelin-week-bench.csv")
                                                          : QStringLiteral("tarvelin-week-bench.jsonl"));
    for (auto _ : state) {
        // No lower or upper bound is given, and each iteration writes the file anew. A failed
        // export marks the run as skipped with the command's own error text.
        const ExportStatus status = command.ExportRows({path, format}, std::nullopt, std::nullopt);
        if (!status.ok) state.SkipWithError(status.error.c_str());
    }
    QFile::remove(path);
    state.counters["log_rss_bytes_per_row"] = week.logBytesPerRow;
    state.counters["stats_rss_bytes_per_row"] = week.statsBytesPerRow;
    state.counters["plot_rss_bytes_per_row"] = week.plotBytesPerRow;
    // Set beside the resident figures, this gives the log's own count of stored bytes per row.
    state.counters["log_stored_bytes_per_row"] = static_cast<double>(week.model->Log().StorageBytes()) / kRows;
}
BENCHMARK(BM_ExportWeek)
    ->Arg(static_cast<int>(ExportFormat::Csv))
    ->Arg(static_cast<int>(ExportFormat::JsonLines))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
}  // namespace tarvelin

TARVELIN_QT_BENCHMARK_MAIN()
