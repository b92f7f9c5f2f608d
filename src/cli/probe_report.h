// What tarvelin-probe writes: one line per tick (the grid's row, or an export format) and, at the end, a
// summary per target (the statistics' own, since start) with the exit status it implies. Plain values and
// pure functions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/prober_options.h"
#include "cli/target_list.h"
#include "monitor/probe_outcome.h"
#include "monitor/target_stats.h"
#include "timefmt/date_time.h"

namespace tarvelin {

// One tick: its local time and one outcome per target (nothing while a result is still out).
struct TickRow {
    DateTime when;
    std::vector<std::optional<ProbeOutcome>> cells;
    // The moment of the tick (seconds since 1970 UTC), for the export formats' offset; without it, the
    // moment when names (the earlier one in the hour the clocks go back).
    std::optional<std::int64_t> unixSeconds;
};

// Formats rows in one of the output formats. Not thread-safe; one per run.
class RowFormatter {
  public:
    RowFormatter(OutputFormat format, const std::vector<ProberTarget>& targets);
    ~RowFormatter();
    RowFormatter(const RowFormatter&) = delete;
    RowFormatter& operator=(const RowFormatter&) = delete;

    std::string Header() const;                  // written once before the first row; may be empty
    std::string Line(const TickRow& row) const;  // one whole line with its line end

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The grid's row: the time stamp by the default template, then each cell's text, tab-separated.
std::string TextRowLine(const TickRow& row);

// The line that names the text rows' columns: "time", then each target's title (a tab or line break in
// one shown as a blank), tab-separated, with its line end.
std::string TextColumnsLine(const std::vector<ProberTarget>& targets);

// "title (host): 5 sent, 4 received, 20.0% loss (1 timeout), min/avg/max 0.021/0.030/0.052 ms, jitter
// 0.004 ms", one line with its line end; the host is left out when it equals the title.
std::string SummaryLine(const std::string& title, const std::string& host, const TargetSummary& summary);

// 0 when every target answered at least once, else 1.
int ExitStatusOf(const std::vector<TargetSummary>& summaries);

inline constexpr int kExitAllAnswered = 0;
inline constexpr int kExitSomeSilent = 1;
inline constexpr int kExitUsage = 2;

}  // namespace tarvelin
