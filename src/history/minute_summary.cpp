/*
 * Collects one minute's cell codes per target and reduces each target's list to counts and
 * round-trip statistics. Add appends each cell of a row to its target's list and records targets
 * in the order they first appear; Summaries runs Summarise over every list in that order; Reset
 * clears the minute, the order and the lists so the next minute starts empty.
 */
#include "history/minute_summary.h"

#include <algorithm>

namespace tarvelin {

MinuteSummary Summarise(HistoryTargetId target, std::span<const CellCode> cells) {
    MinuteSummary summary;
    summary.target = target;
    std::vector<std::int64_t> roundTrips;
    roundTrips.reserve(cells.size());
    for (const CellCode code : cells) {
        // Only empty and other-text cells are skipped, so failure codes count as sent but not as
        // received.
        if (code == kEmptyCode || code == kOtherTextCode) continue;
        ++summary.sent;
        if (IsRoundTripCode(code)) roundTrips.push_back(RoundTripOfCode(code));
    }
    summary.received = static_cast<int>(roundTrips.size());
    if (roundTrips.empty()) return summary;
    std::sort(roundTrips.begin(), roundTrips.end());
    std::int64_t total = 0;
    for (const std::int64_t us : roundTrips) total += us;
    summary.minUs = roundTrips.front();
    summary.maxUs = roundTrips.back();
    summary.averageUs = total / static_cast<std::int64_t>(roundTrips.size());
    // Nearest rank: the ceil(0.95 n)-th smallest value.
    const std::size_t rank = (roundTrips.size() * 95 + 99) / 100;
    // With 20 round trips the rank is (1900 + 99) / 100 = 19, the 19th smallest; with one it is 1,
    // so rank is never 0 here.
    summary.p95Us = roundTrips[rank - 1];
    return summary;
}

void MinuteAccumulator::Add(std::int64_t minute, std::span<const HistoryTargetId> layout,
                            std::span<const CellCode> cells) {
    m_minute = minute;
    for (std::size_t i = 0; i < layout.size() && i < cells.size(); ++i) {
        // try_emplace reports whether the target is new, which is what keeps m_order free of
        // duplicates and in first-seen order.
        auto [entry, added] = m_cells.try_emplace(layout[i]);
        if (added) m_order.push_back(layout[i]);
        entry->second.push_back(cells[i]);
    }
}

std::vector<MinuteSummary> MinuteAccumulator::Summaries() const {
    std::vector<MinuteSummary> summaries;
    summaries.reserve(m_order.size());
    for (const HistoryTargetId target : m_order) summaries.push_back(Summarise(target, m_cells.at(target)));
    return summaries;
}

void MinuteAccumulator::Reset() {
    m_minute.reset();
    m_order.clear();
    m_cells.clear();
}

}  // namespace tarvelin
