// Export of a week of one-second rows at 20 targets (604,800 rows) as CSV and as JSON Lines, to a file in
// the temporary folder, from rows made on the fly so that only the export itself is measured.
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "monitor/sample_export.h"

namespace tarvelin {
namespace {

constexpr std::size_t kWeekRows = 7 * 24 * 3600;
constexpr int kTargets = 20;

void BM_ExportWeek(benchmark::State& state) {
    const auto format = static_cast<ExportFormat>(state.range(0));
    std::vector<std::string> titles;
    for (int k = 1; k <= kTargets; ++k) titles.push_back("target " + std::to_string(k));
    const auto file = std::filesystem::temp_directory_path() / "tarvelin-export-bench.out";
    const std::int64_t start = DateTime::FromFields(2026, 12, 1, 0, 0, 0)->WallSeconds();
    const ExportRowSource rows = [&](std::size_t i, DateTime& when, std::vector<ExportCell>& cells) {
        when = DateTime::FromWallSeconds(start + static_cast<std::int64_t>(i));
        for (std::size_t k = 0; k < cells.size(); ++k) {
            cells[k] = (i + k) % 97 == 0
                           ? ProbeOutcome::Failed(ProbeStatus::Timeout)
                           : ProbeOutcome::RoundTripOf(static_cast<std::int64_t>(1000 + (i * 7 + k) % 90000));
        }
    };
    for (auto _ : state) {
        const ExportStatus status = ExportToFile(file.string(), format, titles, kWeekRows, rows);
        if (!status.ok) state.SkipWithError(status.error.c_str());
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(file));
    std::filesystem::remove(file);
}
BENCHMARK(BM_ExportWeek)
    ->Arg(static_cast<int>(ExportFormat::Csv))
    ->Arg(static_cast<int>(ExportFormat::JsonLines))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
}  // namespace tarvelin

BENCHMARK_MAIN();
