/*
 * Forwards the cell lookup to the log's CellOutcome unchanged.
 */
#include "app/grid_outcome.h"

namespace tarvelin {

std::optional<ProbeOutcome> GridCellOutcome(const ResultsLog& log, int row, int column) {
    return log.CellOutcome(row, column);
}

}  // namespace tarvelin
