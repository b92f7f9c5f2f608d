// Reading the history back, for the plot, the statistics ("all history") and the export: the targets ever
// recorded, the ticks of a time range (in pages), and the per-minute summaries of a range, which reach
// further back than the ticks (see HistoryRetention). A reader has its own read-only connection and sees
// the file as of its last commit while the writer goes on (WAL); it never blocks the writer.
//
// Thread-safety: one HistoryReader per thread; open as many as needed. Calls read the disk: call them off
// the UI thread for long ranges (a page of 1,000 rows at 1,000 targets is about 2 MB).
//
// Typical use:
//   HistoryReader reader;
//   if (reader.Open(HistoryFileIn(folder))) {
//       for (const HistoryRow& row : reader.Rows(fromMs, toMs, 1000)) ...  // page on from row.timeMs + 1
//       const auto minutes = reader.Minutes(MinuteOf(fromMs), MinuteOf(toMs));
//   }
// A cell's outcome is DecodeCell(row.cells[i]) (monitor/cell_code.h); it belongs to row.targets->at(i).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/history_format.h"
#include "history/sqlite_db.h"
#include "monitor/event_detector.h"

namespace tarvelin {

struct HistoryTargetInfo {
    HistoryTargetId id = 0;
    std::string title;
    std::string address;
    std::int64_t addedMs = 0;
    std::optional<std::int64_t> deletedMs;  // nothing while it is still a target
};

struct HistoryRow {
    std::int64_t timeMs = 0;                                      // the tick, ms since 1970 UTC
    std::shared_ptr<const std::vector<HistoryTargetId>> targets;  // shared by the rows of one layout
    std::vector<CellCode> cells;                                  // exactly one per target, same order
};

struct HistoryMinute {
    std::int64_t minute = 0;               // MinuteOf the times it covers
    std::vector<MinuteSummary> summaries;  // one per target seen in that minute
};

// An event as the history keeps it: event.id is its row in the file, event.target the history's id of its
// target (0 for all failing); limitUs the high-latency limit it was judged by. An event whose end_ms is
// NULL is one still going, or one a run killed before it could end it (the next run ends it "stopped").
struct StoredEvent {
    WatchEvent event;
    std::int64_t limitUs = 0;
    bool operator==(const StoredEvent&) const = default;
};

class HistoryReader {
  public:
    enum class Order { OldestFirst, NewestFirst };

    // False when there is no history file or it cannot be read (ErrorText says why).
    bool Open(const std::filesystem::path& file);
    std::string ErrorText() const { return m_db.ErrorText(); }

    std::vector<HistoryTargetInfo> Targets();
    // The ticks with fromMs <= time < toMs, at most limit of them, from the end that order names. A read
    // that fails ends the rows early (and then *failed, when given, is set).
    std::vector<HistoryRow> Rows(std::int64_t fromMs, std::int64_t toMs, std::size_t limit,
                                 Order order = Order::OldestFirst, bool* failed = nullptr);
    // The targets the ticks with fromMs <= time < toMs have cells for, in the order they first appear
    // (a layout's own order within it); nothing more when the read fails (and then *failed is set).
    std::vector<HistoryTargetId> TargetsIn(std::int64_t fromMs, std::int64_t toMs, bool* failed = nullptr);
    // The summaries of fromMinute <= minute < toMinute, oldest first.
    std::vector<HistoryMinute> Minutes(std::int64_t fromMinute, std::int64_t toMinute);
    std::int64_t RowCount(std::int64_t fromMs, std::int64_t toMs);
    // The oldest and newest tick's time; nothing when the file holds no tick, or when the read fails (and
    // then *failed, when given, is set).
    std::optional<std::int64_t> OldestRowMs(bool* failed = nullptr);
    std::optional<std::int64_t> NewestRowMs();
    // The oldest minute that has a summary; nothing when none has (or the read fails).
    std::optional<std::int64_t> OldestMinute();

    // The events that overlap fromMs <= time < toMs (an open one reaches on for ever), the latest start
    // first, at most limit of them. A file from before the events were kept has none. A read that fails ends
    // them early (and then *failed, when given, is set).
    std::vector<StoredEvent> Events(std::int64_t fromMs, std::int64_t toMs, std::size_t limit, bool* failed = nullptr);

  private:
    std::shared_ptr<const std::vector<HistoryTargetId>> Layout(std::int64_t id);

    SqliteDb m_db;
    std::map<std::int64_t, std::shared_ptr<const std::vector<HistoryTargetId>>> m_layouts;
};

}  // namespace tarvelin
