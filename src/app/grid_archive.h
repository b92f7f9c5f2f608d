// The grid's older rows once memory has forgotten them: the results model hands its oldest rows here when
// the log outgrows its memory budget, and reads them back from the history file as the user scrolls. Only
// rows the history has committed are handed over (see History::SafeThrough), so nothing the grid showed is
// lost. It keeps one time anchor per 1,024 rows and a few pages of rows read back; its memory stays a few
// megabytes however long the run.
// UI thread only, like the model; reading a page (1,024 rows) is one query on its own read-only connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "history/history_reader.h"
#include "monitor/probe_outcome.h"
#include "monitor/results_log.h"
#include "monitor/targets.h"

namespace tarvelin {

class GridArchive {
  public:
    static constexpr int kGroupRows = 1024;  // rows per time anchor and per page read back
    static constexpr std::size_t kCachedPages = 4;

    explicit GridArchive(std::filesystem::path file);

    // Rows held here; they come after the log's rows in the grid, the newest first.
    int RowCount() const { return static_cast<int>(m_rows); }
    // Takes the count oldest rows of log (a multiple of kGroupRows), just before the log drops them: their
    // times, and where each column's target is filed (storedIds: run target -> the history's id).
    // filedMs: the moment the history filed a row under (UnixMsOfLocal of its time when empty).
    void Take(const ResultsLog& log, int count, const std::map<TargetId, HistoryTargetId>& storedIds,
              const std::function<std::int64_t(RowSerial, const DateTime&)>& filedMs = {});
    // Keeps the texts of the rows just taken that their cells do not give back, as the log's
    // DropOldestRows returned them (columns as they stand in log).
    void KeepTexts(const ResultsLog& log, std::vector<ResultsLog::DroppedText> texts);
    // Forgets every row (the caller tells the views).
    void Clear();
    // The number of the oldest rows whose ticks the history no longer holds (its retention dropped them).
    int RowsGoneFromFile();
    // Forgets the count oldest rows.
    void DropOldest(int count);

    // index 0 is the newest row held here.
    RowSerial SerialAt(int index) const { return index >= 0 && index < RowCount() ? SerialOf(index) : 0; }
    std::optional<int> IndexOf(RowSerial serial) const {
        if (m_rows == 0 || serial < m_oldestSerial || serial > m_newestSerial) return std::nullopt;
        return static_cast<int>(m_newestSerial - serial);
    }
    // The row's time as the history filed it, on the local clock; nothing when the file no longer has it.
    std::optional<DateTime> Time(int index);
    std::string Text(int index, TargetId target, bool timeColumn);
    std::optional<ProbeOutcome> Outcome(int index, TargetId target);
    // Sets what a cell shows in place of what the file holds (column 0: target 0).
    void SetText(int index, TargetId target, std::string text);

  private:
    struct Group {
        std::int64_t firstMs;  // the oldest row's tick, as the history filed it
        std::int64_t lastMs;   // the newest row's
    };
    struct Page {
        std::vector<HistoryRow> rows;  // aligned with the group's rows, oldest first; timeMs 0: not in the file
    };
    RowSerial SerialOf(int index) const { return m_newestSerial - index; }
    const HistoryRow* RowOf(RowSerial serial);
    const Page& PageOf(std::size_t group);
    std::optional<CellCode> CodeOf(const HistoryRow& row, TargetId target);

    std::filesystem::path m_file;
    HistoryReader m_reader;
    bool m_readerOpen = false;
    RowSerial m_oldestSerial = 0;  // of m_groups.front()'s first row
    RowSerial m_newestSerial = 0;
    std::size_t m_rows = 0;
    std::vector<Group> m_groups;  // oldest first, kGroupRows rows each
    std::map<TargetId, HistoryTargetId> m_storedIds;
    std::map<RowSerial, std::map<TargetId, std::string>> m_texts;  // edited labels (target 0) and other texts
    std::list<std::pair<RowSerial, Page>> m_pages;                 // by first serial, most recently used first
};

}  // namespace tarvelin
