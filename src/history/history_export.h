// A time range of the history file as rows for the export writer (monitor/sample_export.h), for the
// prober's --history and the window's export of a range: one column per target the range holds, each under
// the title it had then (a target deleted or renamed since keeps its old title), the ticks oldest first,
// and nothing for the time between two runs (no tick was taken then, so no row is written, not a failure).
// Reads a page of rows at a time, so memory stays the same however long the range; on its own read-only
// connection (HistoryReader), so the running window's writer never waits on it.
// Not thread-safe: one per export, on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "history/history_reader.h"
#include "monitor/sample_export.h"

namespace tarvelin {

enum class HistoryExportProblem {
    None,
    NoFile,      // there is no history file there
    Unreadable,  // it cannot be opened, or is not a history
    ReadFailed,  // a read failed part way (the disk, or a damaged file)
};

class HistoryRangeExport {
  public:
    // Opens the file and finds the targets of the ticks with fromMs <= time < toMs (ms since 1970 UTC).
    // False when that fails; Problem() and Detail() say why. Call it once.
    bool Open(const std::filesystem::path& file, std::int64_t fromMs, std::int64_t toMs);

    const std::vector<std::string>& Titles() const { return m_titles; }
    const std::vector<HistoryTargetId>& Targets() const { return m_targets; }
    // The number of ticks in the range when it was opened (the writer may add more meanwhile).
    std::size_t RowCount() const { return m_rowCount; }

    // The next tick, an ExportRowStream: false at the end, or when a read fails (then error is set).
    bool Next(ExportRow& row, std::string& error);

    HistoryExportProblem Problem() const { return m_problem; }
    std::string Detail() const { return m_detail; }  // SQLite's own words, for the curious

  private:
    static constexpr std::size_t kPageRows = 256;

    bool ReadPage();
    const std::vector<int>& ColumnsOf(const std::shared_ptr<const std::vector<HistoryTargetId>>& layout);

    HistoryReader m_reader;
    std::int64_t m_nextMs = 0;
    std::int64_t m_toMs = 0;
    std::vector<HistoryTargetId> m_targets;
    std::vector<std::string> m_titles;
    std::size_t m_rowCount = 0;
    std::vector<HistoryRow> m_page;
    std::size_t m_atInPage = 0;
    bool m_lastPage = false;
    // Per layout: the export column of each of its cells, -1 for none.
    std::map<const std::vector<HistoryTargetId>*, std::vector<int>> m_columns;
    HistoryExportProblem m_problem = HistoryExportProblem::None;
    std::string m_detail;
};

}  // namespace tarvelin
