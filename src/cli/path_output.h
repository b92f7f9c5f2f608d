// What tarvelin-probe --path writes: one line per tick of the path (text, csv or jsonl, a column or
// member per hop) and, at the end, a summary per hop that says which hop is silent, which one rate-limits
// its answers and where loss goes on to the target. Pure functions; safe on any thread.
#pragma once

#include <span>
#include <string>

#include "cli/prober_options.h"
#include "monitor/path_probe.h"

namespace tarvelin {

// The line before the first row (csv: the column names, hop1 to hop<cap>); "" for the other formats.
std::string PathHeader(OutputFormat format, int cap);

// One row with its line end. Text: the time, then per hop "N ADDRESS 0.123ms" or "N *" for no answer,
// "reached" or not, and "route changed at hop N". Csv: time, target, reached, route_change, then per hop
// its address and milliseconds ("timeout" when it did not answer, both empty when it was not sent).
// Jsonl: {"time", "target", "reached", "route_change" (a hop or null), "hops": [{"hop","address","ms"}]}.
std::string PathLine(OutputFormat format, int cap, const PathRow& row);

// The summary of rows, a line per hop and one for route changes, with line ends.
std::string PathSummary(std::span<const PathRow> rows);

}  // namespace tarvelin
