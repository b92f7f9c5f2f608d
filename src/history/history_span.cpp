#include "history/history_span.h"

#include <algorithm>

#include <sqlite3.h>

#include "history/minute_summary.h"

namespace tarvelin {

namespace {

// A page of ticks: about 80 KB at 20 targets, 4 MB at 1,000; small enough that a cancel is seen at once.
constexpr std::size_t kRowsPerPage = 2048;
// Minutes read at once: an hour, 600 KB of summaries at 1,000 targets.
constexpr std::int64_t kMinutesPerPage = 60;

double Done(std::int64_t at, std::int64_t fromMs, std::int64_t toMs) {
    if (toMs <= fromMs) return 1;
    return std::clamp(static_cast<double>(at - fromMs) / static_cast<double>(toMs - fromMs), 0.0, 1.0);
}

}  // namespace

HistorySpanResult ReadHistorySpan(const std::filesystem::path& file, std::int64_t fromMs, std::int64_t toMs,
                                  const HistorySpanSink& sink, const std::atomic<bool>& cancel) {
    HistorySpanResult result;
    result.ticksFromMs = fromMs;
    HistoryReader reader;
    if (!reader.Open(file)) {
        std::error_code ignored;
        // A file that opens but has no tables yet is a history the writer is still creating.
        const bool missing = !std::filesystem::exists(file, ignored) || reader.ErrorText() == sqlite3_errstr(SQLITE_OK);
        result.end = missing ? HistorySpanEnd::NoHistory : HistorySpanEnd::Failed;
        result.error = reader.ErrorText();
        return result;
    }
    result.targets = reader.Targets();
    bool failed = false;
    const std::optional<std::int64_t> oldest = reader.OldestRowMs(&failed);
    if (failed) {
        result.end = HistorySpanEnd::Failed;
        result.error = reader.ErrorText();
        return result;
    }
    // Summaries stand in for the minutes before the oldest tick's. Its own minute is read from the ticks even
    // where retention has taken some of them: its summary may not exist yet (a minute still open, or cut
    // short by a restart).
    const std::int64_t firstTickMinute = oldest ? MinuteOf(*oldest) : MinuteOf(toMs - 1) + 1;
    // "Everything" starts where the file does, not in 1970; so does the progress.
    std::int64_t start = oldest.value_or(toMs);
    if (const std::optional<std::int64_t> minute = reader.OldestMinute()) start = std::min(start, *minute * kMinuteMs);
    fromMs = std::max(fromMs, std::min(start, toMs));
    result.ticksFromMs = std::max(fromMs, firstTickMinute * kMinuteMs);
    for (std::int64_t minute = MinuteOf(fromMs); minute < firstTickMinute && minute * kMinuteMs < toMs;
         minute += kMinutesPerPage) {
        if (cancel.load(std::memory_order_relaxed)) {
            result.end = HistorySpanEnd::Cancelled;
            return result;
        }
        const std::int64_t end = std::min(minute + kMinutesPerPage, firstTickMinute);
        for (const HistoryMinute& summary : reader.Minutes(minute, end)) {
            // A summary covers its whole minute: one that starts before the range belongs to the range only
            // when the range starts on its minute.
            if (summary.minute * kMinuteMs < fromMs) continue;
            ++result.minutes;
            if (sink.onMinute) sink.onMinute(summary);
        }
        if (sink.onProgress) sink.onProgress(Done(end * kMinuteMs, fromMs, toMs));
    }
    for (std::int64_t at = result.ticksFromMs; at < toMs;) {
        if (cancel.load(std::memory_order_relaxed)) {
            result.end = HistorySpanEnd::Cancelled;
            return result;
        }
        const std::vector<HistoryRow> page = reader.Rows(at, toMs, kRowsPerPage);
        for (const HistoryRow& row : page) {
            ++result.rows;
            if (sink.onRow) sink.onRow(row);
        }
        if (page.size() < kRowsPerPage) break;
        at = page.back().timeMs + 1;
        if (sink.onProgress) sink.onProgress(Done(at, fromMs, toMs));
    }
    if (sink.onProgress) sink.onProgress(1);
    return result;
}

}  // namespace tarvelin
