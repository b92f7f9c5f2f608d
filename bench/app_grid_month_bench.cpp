// The grid over a simulated month (or as many hours as asked) on a driven clock, through the real model,
// recorder and history file: the process's resident memory as the run grows while the oldest rows leave
// memory for the history, then the time to scroll a view to the oldest row and to read it.
//   app_grid_month_bench [targets=1000] [hours=720] [budget MB=64] [folder=a fresh temporary one]
#include <QApplication>
#include <QScrollBar>
#include <QTableView>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>

#include "app/history_recorder.h"
#include "app/results_model.h"
#include "bench_support.h"

namespace {

using namespace tarvelin;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kStart = 1'767'225'600;  // 2026-01-01 00:00 UTC, in seconds

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int targets = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int hours = argc > 2 ? std::atoi(argv[2]) : 720;
    const std::size_t budget = (argc > 3 ? static_cast<std::size_t>(std::atoi(argv[3])) : 64) << 20;
    std::filesystem::path folder;
    if (argc > 4) {
        folder = argv[4];
    } else {
        const std::optional<std::filesystem::path> fresh = FreshTempFolder("tarvelin-grid-");
        if (!fresh) return 1;
        folder = *fresh;
    }
    std::atomic<std::int64_t> now{kStart * 1000};
    HistoryOptions options;
    options.file = HistoryFileIn(folder);
    options.clock = [&now] { return now.load(); };

    TargetList list;
    ResultsModel model;
    model.SetMemoryBudget(budget);
    for (int t = 1; t <= targets; ++t) {
        const std::string title = "target " + std::to_string(t);
        model.AppendColumn(QString::fromStdString(title), list.AppendTarget(title, "host.test"));
    }
    auto recorder = std::make_unique<HistoryRecorder>(model, list, options, nullptr);
    LinkGridToHistory(model, *recorder);
    const std::vector<TargetId> ids = list.Ids();

    const std::int64_t ticks = std::int64_t{hours} * 3600;
    std::printf("targets %d, hours %d, budget %zu MB, folder %s\n", targets, hours, budget >> 20, folder.c_str());
    std::printf("%10s %10s %12s %12s %10s\n", "sim.hours", "RSS MB", "rows", "in memory", "wall s");
    const auto start = Clock::now();
    std::vector<SampleResult> results(ids.size());
    std::int64_t nextReport = 3600;
    double firstHourRss = 0;
    double maxRss = 0;
    for (std::int64_t tick = 0; tick < ticks; ++tick) {
        now = (kStart + tick) * 1000;
        const RowSerial row = model.InsertTopRow(DateTime::FromWallSeconds(kStart + tick));
        for (std::size_t t = 0; t < ids.size(); ++t) {
            results[t] = {row, ids[t],
                          tick % 97 == 0 ? ProbeOutcome::Failed(ProbeStatus::Timeout)
                                         : ProbeOutcome::RoundTripOf(
                                               (tick % 90 + static_cast<std::int64_t>(t) % 40) * 1000 + 317)};
        }
        model.ApplyResults(results);
        recorder->RecordResults(results);
        // The writer gets its turn every ten simulated minutes, as at one tick a second it would every tick.
        if (tick % 600 == 599) recorder->Store().Flush();
        if (tick + 1 == nextReport || tick + 1 == ticks) {
            recorder->Store().Flush();
            const double rss = Mb(static_cast<double>(ResidentBytes()));
            if (tick + 1 == 3600) firstHourRss = rss;
            if (tick + 1 >= 3600) maxRss = std::max(maxRss, rss);
            std::printf("%10.1f %10.1f %12d %12d %10.1f\n", static_cast<double>(tick + 1) / 3600.0, rss,
                        model.rowCount(), model.RowsInMemory(), SecondsSince(start));
            std::fflush(stdout);
            nextReport = nextReport < 24 * 3600 ? nextReport + 3600 : nextReport + 24 * 3600;
        }
    }
    if (firstHourRss > 0) {
        std::printf("RSS after the first hour %.1f MB, highest since %.1f MB (%+.1f %%)\n", firstHourRss, maxRss,
                    (maxRss / firstHourRss - 1.0) * 100.0);
    }

    QTableView view;
    view.setModel(&model);
    view.resize(1200, 800);
    view.show();
    QCoreApplication::processEvents();
    const auto scrolling = Clock::now();
    view.scrollToBottom();
    QCoreApplication::processEvents();
    view.viewport()->repaint();
    std::printf("scroll to the oldest of %d rows and paint: %.4f s\n", model.rowCount(), SecondsSince(scrolling));
    const auto paging = Clock::now();
    // Up a page at a time through the next 20 pages of archived rows (a page read each 1,024 rows).
    for (int step = 0; step < 20 * 1024 / 30; ++step) {
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() - 30);
        view.viewport()->repaint();
    }
    std::printf("scroll up %d rows a screen at a time: %.4f s\n", 20 * 1024, SecondsSince(paging));
    view.hide();
    recorder.reset();
    std::error_code ignored;
    if (argc <= 4) std::filesystem::remove_all(folder, ignored);
    return 0;
}
