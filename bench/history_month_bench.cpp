// A simulated month (or as many days as asked) of history on a driven clock, through the real writer:
// the process's resident memory as the history grows, the file's size, then the time to open the history
// again (until it records) and to read its oldest page of rows.
//   history_month_bench [targets=20] [days=30] [folder=a fresh temporary one]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

#include "bench_support.h"
#include "history/history.h"
#include "history/history_reader.h"

namespace {

using namespace tarvelin;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kStart = 1'767'225'600'000;  // 2026-01-01 00:00 UTC

}  // namespace

int main(int argc, char** argv) {
    const int targets = argc > 1 ? std::atoi(argv[1]) : 20;
    const int days = argc > 2 ? std::atoi(argv[2]) : 30;
    std::filesystem::path folder;
    if (argc > 3) {
        folder = argv[3];
    } else {
        const std::optional<std::filesystem::path> fresh = FreshTempFolder("tarvelin-month-");
        if (!fresh) return 1;
        folder = *fresh;
    }
    const std::filesystem::path file = HistoryFileIn(folder);
    std::atomic<std::int64_t> now{kStart};
    HistoryOptions options;
    options.file = file;
    options.clock = [&now] { return now.load(); };

    std::vector<TargetId> ids;
    for (int t = 1; t <= targets; ++t) ids.push_back(static_cast<TargetId>(t));
    const std::int64_t ticks = std::int64_t{days} * 86'400;
    std::printf("targets %d, days %d, ticks %lld, folder %s\n", targets, days, static_cast<long long>(ticks),
                folder.c_str());
    std::printf("%10s %10s %12s %10s\n", "sim.days", "RSS MB", "file MB", "wall s");
    const auto start = Clock::now();
    {
        History history(options);
        for (const TargetId id : ids) history.AddTarget(id, "target " + std::to_string(id), "host.test", kStart);
        std::int64_t nextReport = 3600;
        for (std::int64_t tick = 1; tick <= ticks; ++tick) {
            now = kStart + tick * 1000;
            std::vector<CellCode> cells(ids.size());
            for (std::size_t t = 0; t < ids.size(); ++t) {
                cells[t] = tick % 97 == 0 ? kNoAnswerCode : CodeOfRoundTrip((tick % 90 + t % 40) * 1000 + 317);
            }
            history.BeginRow(tick, now, ids);
            history.SetCells(tick, std::move(cells));
            // At one tick a second the queue never holds more than a tick; here the writer is given its
            // turn every ten simulated minutes so the queue does not stand in for the missing seconds.
            if (tick % 600 == 0) history.Flush();
            if (tick == nextReport || tick == ticks) {
                history.Flush();
                std::error_code ignored;
                std::printf("%10.2f %10.1f %12.1f %10.1f\n", static_cast<double>(tick) / 86'400.0,
                            Mb(static_cast<double>(ResidentBytes())),
                            Mb(static_cast<double>(std::filesystem::file_size(file, ignored))), SecondsSince(start));
                std::fflush(stdout);
                nextReport = nextReport < 86'400 ? 86'400 : nextReport + 7 * 86'400;
            }
        }
    }
    std::error_code ignored;
    std::printf("file %.1f MB for %lld ticks: %.1f bytes a tick (summaries and indexes included)\n",
                Mb(static_cast<double>(std::filesystem::file_size(file, ignored))), static_cast<long long>(ticks),
                static_cast<double>(std::filesystem::file_size(file, ignored)) / static_cast<double>(ticks));

    // Open again: the writer's open (lock, quick_check, reload of the open minute) until it records.
    auto opening = Clock::now();
    {
        History history(options);
        while (history.Status().state == HistoryState::Opening)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::printf("writer open until recording: %.3f s (state %d)\n", SecondsSince(opening),
                    static_cast<int>(history.Status().state));
    }
    opening = Clock::now();
    HistoryReader reader;
    const bool opened = reader.Open(file);
    const double openSeconds = SecondsSince(opening);
    const auto reading = Clock::now();
    const std::vector<HistoryRow> oldest = reader.Rows(INT64_MIN, INT64_MAX, 1000);
    std::printf("reader open %.4f s (%s); oldest page of %zu rows %.4f s\n", openSeconds, opened ? "ok" : "failed",
                oldest.size(), SecondsSince(reading));
    const auto counting = Clock::now();
    const std::int64_t rows = reader.RowCount(INT64_MIN, INT64_MAX);
    std::printf(
        "rows stored %lld (counted in %.3f s), oldest kept %.2f days before the newest\n", static_cast<long long>(rows),
        SecondsSince(counting),
        oldest.empty() ? 0.0 : static_cast<double>(*reader.NewestRowMs() - oldest.front().timeMs) / 86'400'000.0);
    if (argc <= 3) std::filesystem::remove_all(folder, ignored);
    return 0;
}
