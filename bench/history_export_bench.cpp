// Reading the history back: the view "results" that users query with sqlite3 (a day and an hour of 20
// targets, and the documented loss-per-target-per-hour query over the day), and the export of a range
// through the core's reader and writer at 1,000 targets (an hour and a day, written to /dev/null).
// The files are made once in the temporary folder (tarvelin-history-export-bench/) and kept for the next
// run and for bench/history_export.sh, which measures the prober program's time and peak memory on them.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "history/history_export.h"
#include "history/history_store.h"

namespace tarvelin {
namespace {

constexpr std::int64_t kStart = 1'796'860'800'000;  // 2026-12-10T00:00:00Z
constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kDayMs = 24 * kHourMs;

// Builds the day file for a target count once and reuses it on later runs. The build writes into
// partial.sqlite3 and renames it only when complete, so a run cut short never leaves a day-N file
// that the exists check would take as finished. An empty path means the store did not open for
// recording, and every caller checks for that.
std::filesystem::path DayFile(int targets) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tarvelin-history-export-bench";
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / ("day-" + std::to_string(targets) + ".sqlite3");
    if (std::filesystem::exists(file)) return file;
    const std::filesystem::path partial = folder / "partial.sqlite3";
    std::error_code ignored;
    // Clears what an earlier cut-short build left behind: the partial file with its WAL,
    // shared-memory and lock files.
    for (const char* suffix : {"", "-wal", "-shm", ".lock"})
        std::filesystem::remove(partial.string() + suffix, ignored);
    {
        // The store lives in this inner scope so that it is closed before the rename.
        HistoryStore store(partial);
        if (store.Open().state != HistoryState::Recording) return {};
        std::vector<HistoryTargetId> ids;
        store.Begin();
        for (int t = 1; t <= targets; ++t) {
            HistoryTargetId id = 0;
            store.FindOrAddTarget("target " + std::to_string(t), "host" + std::to_string(t) + ".test", kStart, ids, id);
            ids.push_back(id);
        }
        std::int64_t layout = 0;
        // Every sample is inserted under the one layout of this ordered target list.
        store.LayoutOf(ids, layout);
        store.Commit();
        std::vector<CellCode> cells(ids.size());
        // A commit a minute, as a run that writes in batches; one cell in 97 a timeout.
        for (std::int64_t tick = 0; tick < kDayMs / 1000; ++tick) {
            if (tick % 60 == 0) store.Begin();
            for (std::size_t k = 0; k < cells.size(); ++k) {
                // A cell is a timeout when tick + k is a multiple of 97. Otherwise its round trip
                // runs from 1000 to 90,999 as the tick and the target move on.
                cells[k] = (tick + static_cast<std::int64_t>(k)) % 97 == 0
                               ? kNoAnswerCode
                               : CodeOfRoundTrip(1000 + (tick * 7 + static_cast<std::int64_t>(k) * 131) % 90000);
            }
            store.InsertSample(kStart + tick * 1000, layout, cells);
            if (tick % 60 == 59) store.Commit();
        }
    }
    std::filesystem::rename(partial, file);
    return file;
}

void BM_ViewRange(benchmark::State& state) {
    const std::filesystem::path file = DayFile(20);
    // Both spans end where the day ends, so arg 0 reads the day's last hour and arg 1 the whole
    // day.
    const std::int64_t span = state.range(0) == 0 ? kHourMs : kDayMs;
    SqliteDb db;
    if (file.empty() || db.Open(file, true) != SQLITE_OK) {
        state.SkipWithError("no history file");
        return;
    }
    std::int64_t rows = 0;
    for (auto _ : state) {
        // The statement is prepared inside the loop, so preparing it is part of the timed work.
        SqliteStatement query(db,
                              "SELECT count(*), sum(rtt_ms), count(failure) FROM results"
                              " WHERE time_ms >= ?1 AND time_ms < ?2");
        query.Bind(1, kStart + kDayMs - span).Bind(2, kStart + kDayMs);
        if (query.Step() != SQLITE_ROW) state.SkipWithError(db.ErrorText().c_str());
        rows = query.ColumnInt(0);
    }
    state.counters["view_rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ViewRange)->ArgName("day")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// docs/history.md's worked query over the whole day.
void BM_ViewLossPerTargetPerHour(benchmark::State& state) {
    const std::filesystem::path file = DayFile(20);
    SqliteDb db;
    if (file.empty() || db.Open(file, true) != SQLITE_OK) {
        state.SkipWithError("no history file");
        return;
    }
    std::int64_t groups = 0;
    for (auto _ : state) {
        SqliteStatement query(
            db,
            "SELECT title, strftime('%Y-%m-%d %H:00', time_ms / 1000, 'unixepoch', 'localtime') AS hour,"
            " count(*), sum(failure IS NOT NULL),"
            " round(100.0 * sum(failure IS NOT NULL) / count(*), 1), round(avg(rtt_ms), 1)"
            " FROM results WHERE time_ms >= ?1 AND time_ms < ?2 GROUP BY target, hour");
        query.Bind(1, kStart).Bind(2, kStart + kDayMs);
        // The count is reset on each run, so the counter shows the number of target-and-hour
        // groups from a single pass.
        groups = 0;
        while (query.Step() == SQLITE_ROW) ++groups;
    }
    state.counters["groups"] = static_cast<double>(groups);
}
BENCHMARK(BM_ViewLossPerTargetPerHour)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportRange(benchmark::State& state) {
    // Uses the 1,000-target file, which is built the first time it is asked for.
    const std::filesystem::path file = DayFile(1000);
    const std::int64_t span = state.range(0) == 0 ? kHourMs : kDayMs;
    std::size_t bytes = 0;
    for (auto _ : state) {
        HistoryRangeExport range;
        // Opening the range is done inside the loop, so it counts toward the time of each run.
        if (file.empty() || !range.Open(file, kStart + kDayMs - span, kStart + kDayMs)) {
            state.SkipWithError("no history file");
            return;
        }
        const SampleRowWriter writer(ExportFormat::Csv, range.Titles());
        std::FILE* out = std::fopen("/dev/null", "wb");
        std::string buffer = writer.Header();
        ExportRow row;
        std::string error;
        bytes = 0;
        while (range.Next(row, error)) {
            writer.AppendRow(buffer, row.unixSeconds, row.cells);
            // Flushing once the buffer passes 65,536 bytes keeps the memory bounded whether an
            // hour or a day is read.
            if (buffer.size() > (1 << 16)) {
                bytes += std::fwrite(buffer.data(), 1, buffer.size(), out);
                buffer.clear();
            }
        }
        // Writes what is left at the end, which is just the header when the range holds no rows.
        bytes += std::fwrite(buffer.data(), 1, buffer.size(), out);
        std::fclose(out);
    }
    state.counters["csv_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ExportRange)->ArgName("day")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tarvelin

BENCHMARK_MAIN();
