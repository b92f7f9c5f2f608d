// What recording a tick into the history costs: the caller's queueing plus the writer thread's work, as
// process CPU time per tick with a commit per tick (the worst case: the program commits per batch, which
// is at most once per tick at one tick a second). One tick a second means 1 % of a core is 10 ms a tick.
// Also the bytes on disk per stored tick.
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "history/history.h"

namespace tarvelin {
namespace {

constexpr std::int64_t kStart = 1'767'225'600'000;  // 2026-01-01 00:00 UTC

std::filesystem::path FreshFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvelin-history-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

void BM_HistoryTick(benchmark::State& state) {
    const int targets = static_cast<int>(state.range(0));
    const std::filesystem::path folder = FreshFolder();
    std::int64_t now = kStart;
    std::int64_t rows = 0;
    {
        HistoryOptions options;
        options.file = HistoryFileIn(folder);
        options.clock = [&now] { return now; };
        History history(options);
        std::vector<TargetId> ids;
        for (int t = 1; t <= targets; ++t) {
            ids.push_back(static_cast<TargetId>(t));
            history.AddTarget(ids.back(), "target " + std::to_string(t), "host" + std::to_string(t) + ".test", now);
        }
        history.Flush();
        for (auto _ : state) {
            ++rows;
            now += 1000;  // the writer's clock, read on its thread only between ticks
            std::vector<CellCode> cells(static_cast<std::size_t>(targets));
            for (int t = 0; t < targets; ++t)
                cells[static_cast<std::size_t>(t)] = CodeOfRoundTrip((rows % 90 + t % 40) * 1000 + 317);
            history.BeginRow(rows, now, ids);
            history.SetCells(rows, std::move(cells));
            history.Flush();
        }
    }
    std::error_code ignored;
    const auto bytes = std::filesystem::file_size(HistoryFileIn(folder), ignored);
    state.counters["bytes_per_row"] = rows > 0 ? static_cast<double>(bytes) / static_cast<double>(rows) : 0.0;
    state.counters["rows"] = static_cast<double>(rows);
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_HistoryTick)->Arg(20)->Arg(1000)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvelin

BENCHMARK_MAIN();
