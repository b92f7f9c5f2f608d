// The running summary of the minute being recorded: each target's outcomes of that minute, turned into
// sent, received, min, average, max and p95 when the minute completes. The history's writer thread owns
// one; not thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "history/history_format.h"

namespace tarvelin {

inline constexpr std::int64_t kMinuteMs = 60'000;

// The minute (since 1970, UTC) that holds a time in milliseconds, rounding down before 1970 too.
inline std::int64_t MinuteOf(std::int64_t timeMs) {
    return timeMs >= 0 ? timeMs / kMinuteMs : -((-timeMs + kMinuteMs - 1) / kMinuteMs);
}

// The summary of one target's outcomes: p95 by nearest rank over the received round trips.
MinuteSummary Summarise(HistoryTargetId target, std::span<const CellCode> cells);

class MinuteAccumulator {
  public:
    // The minute being summed; nothing before the first row or after Reset.
    std::optional<std::int64_t> Minute() const { return m_minute; }
    // Adds a row of minute (REQUIRES: Minute() is that minute or nothing) whose cells belong to layout.
    void Add(std::int64_t minute, std::span<const HistoryTargetId> layout, std::span<const CellCode> cells);
    // The targets in the order they were first seen this minute, and their summaries in that order.
    const std::vector<HistoryTargetId>& Targets() const { return m_order; }
    std::vector<MinuteSummary> Summaries() const;
    void Reset();

  private:
    std::optional<std::int64_t> m_minute;
    std::vector<HistoryTargetId> m_order;
    std::unordered_map<HistoryTargetId, std::vector<CellCode>> m_cells;
};

}  // namespace tarvelin
