#include "app/grid_outcome.h"

namespace tarvelin {

std::optional<ProbeOutcome> GridCellOutcome(const ResultsLog& log, int row, int column) {
    if (column < 1) return std::nullopt;
    // This log keeps whole milliseconds and one text for every failure, so a failure reads as a timeout and
    // a round trip as its whole milliseconds. A log that keeps the typed outcome answers here instead.
    const std::string text = log.CellText(row, column);
    if (text == kNoAnswerText) return ProbeOutcome::Failed(ProbeStatus::Timeout);
    if (text.size() < 3 || !text.ends_with("ms")) return std::nullopt;
    std::int64_t ms = 0;
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9' || ms > 1'000'000) return std::nullopt;
        ms = ms * 10 + (text[i] - '0');
    }
    return ProbeOutcome::RoundTripOf(ms * 1000);
}

}  // namespace tarvelin
