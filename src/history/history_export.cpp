/*
 * Turns a time range of the history into export rows. Open finds the range's targets in the order
 * they first appear, with their titles, then Next walks the ticks oldest first. Next fetches a
 * page at a time through ReadPage and maps each tick's layout cells onto the fixed export columns
 * through ColumnsOf, which caches one mapping per layout. Open must succeed before Next is called.
 */
#include "history/history_export.h"

#include <algorithm>
#include <unordered_map>

namespace tarvelin {

bool HistoryRangeExport::Open(const std::filesystem::path& file, std::int64_t fromMs, std::int64_t toMs) {
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        m_problem = HistoryExportProblem::NoFile;
        return false;
    }
    if (!m_reader.Open(file)) {
        m_problem = HistoryExportProblem::Unreadable;
        m_detail = m_reader.ErrorText();
        return false;
    }
    m_nextMs = fromMs;
    m_toMs = toMs;
    bool failed = false;
    m_targets = m_reader.TargetsIn(fromMs, toMs, &failed);
    if (failed) {
        m_problem = HistoryExportProblem::Unreadable;
        m_detail = m_reader.ErrorText();
        return false;
    }
    std::unordered_map<HistoryTargetId, std::string> titles;
    // Targets() returns a fresh vector, so its titles can be moved out. A target in the range but
    // missing from the targets table is titled by its id, e.g. "#7".
    for (HistoryTargetInfo& target : m_reader.Targets()) titles.emplace(target.id, std::move(target.title));
    for (const HistoryTargetId id : m_targets) {
        const auto title = titles.find(id);
        if (title != titles.end()) {
            m_titles.push_back(title->second);
        } else {
            m_titles.push_back("#");
            m_titles.back() += std::to_string(id);
        }
    }
    // The count is clamped at 0 before the cast so a negative value cannot wrap to a huge size_t.
    m_rowCount = static_cast<std::size_t>(std::max<std::int64_t>(0, m_reader.RowCount(fromMs, toMs)));
    return true;
}

bool HistoryRangeExport::ReadPage() {
    bool failed = false;
    m_page = m_reader.Rows(m_nextMs, m_toMs, kPageRows, HistoryReader::Order::OldestFirst, &failed);
    m_atInPage = 0;
    if (failed) {
        m_problem = HistoryExportProblem::ReadFailed;
        m_detail = m_reader.ErrorText();
        return false;
    }
    // A page shorter than kPageRows means the range has no more ticks, so Next stops without
    // another query.
    m_lastPage = m_page.size() < kPageRows;
    // The next page starts 1 ms after the last tick read, so that tick is not read twice.
    if (!m_page.empty()) m_nextMs = m_page.back().timeMs + 1;
    return true;
}

const std::vector<int>& HistoryRangeExport::ColumnsOf(
    const std::shared_ptr<const std::vector<HistoryTargetId>>& layout) {
    // The cache is keyed by the reader's layout address, so all rows of one layout share one
    // mapping. With m_targets {4, 9, 2} and layout {9, 5}, the columns are {1, -1}.
    auto known = m_columns.find(layout.get());
    if (known != m_columns.end()) return known->second;
    std::unordered_map<HistoryTargetId, int> columnOf;
    for (std::size_t k = 0; k < m_targets.size(); ++k) columnOf.emplace(m_targets[k], static_cast<int>(k));
    std::vector<int> columns;
    columns.reserve(layout->size());
    for (const HistoryTargetId id : *layout) {
        const auto column = columnOf.find(id);
        columns.push_back(column != columnOf.end() ? column->second : -1);
    }
    // The reader keeps each layout alive (and at one address) for as long as it is open.
    return m_columns.emplace(layout.get(), std::move(columns)).first->second;
}

bool HistoryRangeExport::Next(ExportRow& row, std::string& error) {
    if (m_atInPage == m_page.size()) {
        // The m_atInPage > 0 check tells a used-up last page apart from the empty state before the
        // first read.
        if (m_lastPage && m_atInPage > 0) return false;
        if (!ReadPage()) {
            error = "the history could not be read: " + m_detail;
            return false;
        }
        if (m_page.empty()) return false;
    }
    const HistoryRow& tick = m_page[m_atInPage++];
    // A clock set back files a tick a millisecond on; it still shows the second it was taken in.
    row.unixSeconds = tick.timeMs >= 0 ? tick.timeMs / 1000 : (tick.timeMs - 999) / 1000;
    // Targets this tick has no cell for stay empty in the row.
    row.cells.assign(m_targets.size(), std::nullopt);
    const std::vector<int>& columns = ColumnsOf(tick.targets);
    for (std::size_t i = 0; i < columns.size() && i < tick.cells.size(); ++i) {
        if (columns[i] >= 0) row.cells[static_cast<std::size_t>(columns[i])] = DecodeCell(tick.cells[i]);
    }
    return true;
}

}  // namespace tarvelin
