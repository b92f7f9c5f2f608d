// The typed outcome a grid cell holds, read from the results log: the one place where the colours, the
// statistics and the export learn what a cell came to. UI thread only, like the log.
#pragma once

#include <optional>

#include "monitor/probe_outcome.h"
#include "monitor/results_log.h"

namespace tarvelin {

// Nothing for an empty cell, a text of another kind, the time column or a place outside the grid.
std::optional<ProbeOutcome> GridCellOutcome(const ResultsLog& log, int row, int column);

}  // namespace tarvelin
