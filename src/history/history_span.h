// Reading a stretch of time back from the history for the plot and the statistics: the ticks where the
// file still holds them and, before the oldest tick, the per-minute summaries that stand in for them; the
// targets as they were titled then, deleted ones included. Stretches where nothing was sampled (the
// program was not running) simply give nothing: no row, no failure.
//
// ReadHistorySpan reads on the calling thread, page by page, on a read-only connection of its own, telling
// its progress and stopping at the next page once *cancel is set: call it off the UI thread. The sink's
// callbacks run on that thread, in time order, ticks after the minutes before them.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "history/history_reader.h"

namespace tarvelin {

struct HistorySpanSink {
    std::function<void(const HistoryMinute& minute)> onMinute;  // a summary standing in for a minute's ticks
    std::function<void(const HistoryRow& row)> onRow;           // a tick
    std::function<void(double done)> onProgress;                // 0 to 1, as the read moves through the range
};

enum class HistorySpanEnd : std::uint8_t { Complete, Cancelled, NoHistory, Failed };

struct HistorySpanResult {
    HistorySpanEnd end = HistorySpanEnd::Complete;
    std::string error;                       // Failed: SQLite's words
    std::vector<HistoryTargetInfo> targets;  // every target the file knows, with the title it had
    std::int64_t ticksFromMs = 0;            // ticks were read from here on, summaries before
    std::int64_t rows = 0;                   // ticks read
    std::int64_t minutes = 0;                // minute summaries read
};

// The ticks of [fromMs, toMs) read from file, with the per-minute summaries for the whole minutes of the
// range that lie before the file's oldest tick.
HistorySpanResult ReadHistorySpan(const std::filesystem::path& file, std::int64_t fromMs, std::int64_t toMs,
                                  const HistorySpanSink& sink, const std::atomic<bool>& cancel);

}  // namespace tarvelin
