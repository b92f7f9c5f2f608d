/*
 * Keeps the rows the results log drops as time anchors and reads them back from the history file
 * when asked. For each group of kGroupRows rows, Take records the filed times of the group's
 * oldest and newest row, along with the serial range. KeepTexts and SetText keep cell texts that
 * the file cannot give back. Text, Time and Outcome turn a grid index into a serial, answer from a
 * kept text first, and otherwise fetch the row through RowOf. RowOf reads a whole group's page
 * into a short list kept in order of use.
 */
#include "app/grid_archive.h"

#include <algorithm>

#include "monitor/cell_code.h"
#include "timefmt/date_time.h"
#include "timefmt/format_timestamp.h"

namespace tarvelin {

GridArchive::GridArchive(std::filesystem::path file) : m_file(std::move(file)) {}

void GridArchive::Take(const ResultsLog& log, int count, const std::map<TargetId, HistoryTargetId>& storedIds,
                       const std::function<std::int64_t(RowSerial, const DateTime&)>& filedMs) {
    // Filed moments go through the caller's clock when one is given, so they match the times the
    // history stored.
    const auto filed = [&log, &filedMs](int row) {
        const DateTime when = *log.RowTime(row);
        return filedMs ? filedMs(log.SerialOf(row), when) : UnixMsOfLocal(when);
    };
    if (count <= 0 || count > log.RowCount()) return;
    const RowSerial first = log.OldestSerial();
    // The oldest serial is set only while the archive is empty. Later takes extend the range from
    // m_newestSerial, taking the log's oldest rows to follow on from it.
    if (m_rows == 0) m_oldestSerial = first;
    // Example: count 2,048 with 5,000 log rows makes two groups. The first spans indices 4,999
    // down to 3,976, and the second 3,975 down to 2,952, since the highest index is the oldest
    // row.
    for (int done = 0; done < count; done += kGroupRows) {
        const int rows = std::min(kGroupRows, count - done);
        const int oldestRow = log.RowCount() - 1 - done;
        const int newestRow = oldestRow - (rows - 1);
        // The times the recorder gave the history for these rows.
        m_groups.push_back({filed(oldestRow), filed(newestRow)});
    }
    m_rows += static_cast<std::size_t>(count);
    m_newestSerial = first + count - 1;
    // Ids are merged, so targets from earlier takes keep theirs.
    for (const auto& [target, stored] : storedIds) m_storedIds[target] = stored;
}

void GridArchive::KeepTexts(const ResultsLog& log, std::vector<ResultsLog::DroppedText> texts) {
    for (ResultsLog::DroppedText& text : texts) {
        // Texts are keyed by serial and target, not by column, because columns move. The column is
        // resolved against log as it stands when this is called.
        m_texts[text.serial][log.ColumnTarget(text.column)] = std::move(text.text);
    }
}

void GridArchive::Clear() {
    m_rows = 0;
    m_oldestSerial = m_newestSerial = 0;
    m_groups.clear();
    m_texts.clear();
    m_pages.clear();
}

int GridArchive::RowsGoneFromFile() {
    if (m_groups.empty()) return 0;
    // The reader is opened on first use and kept open. A failed open reports nothing gone and is
    // tried again on the next call.
    if (!m_readerOpen) m_readerOpen = m_reader.Open(m_file);
    if (!m_readerOpen) return 0;
    bool failed = false;
    const std::optional<std::int64_t> oldest = m_reader.OldestRowMs(&failed);
    if (failed) return 0;  // a read that fails says nothing about what the file holds
    // A file that holds no rows at all has lost every row kept here.
    if (!oldest) return RowCount();
    std::size_t gone = 0;
    while (gone < m_groups.size() && m_groups[gone].lastMs < *oldest) ++gone;
    return static_cast<int>(gone) * kGroupRows;
}

void GridArchive::DropOldest(int count) {
    // Only whole groups are dropped: a count of 1,500 drops one group, and 1,023 drops none.
    const std::size_t groups = std::min(m_groups.size(), static_cast<std::size_t>(count / kGroupRows));
    if (groups == 0) return;
    m_groups.erase(m_groups.begin(), m_groups.begin() + static_cast<std::ptrdiff_t>(groups));
    m_oldestSerial += static_cast<RowSerial>(groups) * kGroupRows;
    m_rows -= groups * kGroupRows;
    m_texts.erase(m_texts.begin(), m_texts.lower_bound(m_oldestSerial));
    std::erase_if(m_pages, [this](const auto& page) { return page.first < m_oldestSerial; });
    // Dropping the last group resets the serials to 0 through Clear.
    if (m_rows == 0) Clear();
}

const GridArchive::Page& GridArchive::PageOf(std::size_t group) {
    const RowSerial first = m_oldestSerial + static_cast<RowSerial>(group) * kGroupRows;
    const auto cached =
        std::find_if(m_pages.begin(), m_pages.end(), [first](const auto& page) { return page.first == first; });
    if (cached != m_pages.end()) {
        // splice moves the hit to the front without copying, which keeps the list in order of use.
        m_pages.splice(m_pages.begin(), m_pages, cached);
        return m_pages.front().second;
    }
    Page page;
    page.rows.resize(kGroupRows);
    if (!m_readerOpen) m_readerOpen = m_reader.Open(m_file);
    if (m_readerOpen) {
        const Group& range = m_groups[group];
        // A tick whose millisecond was taken is filed a millisecond or so later: look a second further.
        std::vector<HistoryRow> rows = m_reader.Rows(range.firstMs, range.lastMs + 1000, kGroupRows);
        // A whole group lines up from its oldest row; one that retention has begun to drop has lost its
        // oldest rows and lines up from its newest.
        const std::size_t offset = kGroupRows - std::min<std::size_t>(rows.size(), kGroupRows);
        for (std::size_t i = 0; i < rows.size() && offset + i < page.rows.size(); ++i) {
            page.rows[offset + i] = std::move(rows[i]);
        }
    }
    m_pages.emplace_front(first, std::move(page));
    // At most kCachedPages pages are kept; the least recently used one is dropped.
    if (m_pages.size() > kCachedPages) m_pages.pop_back();
    return m_pages.front().second;
}

const HistoryRow* GridArchive::RowOf(RowSerial serial) {
    if (serial < m_oldestSerial || serial > m_newestSerial) return nullptr;
    const auto offset = static_cast<std::size_t>(serial - m_oldestSerial);
    const Page& page = PageOf(offset / kGroupRows);
    const HistoryRow& row = page.rows[offset % kGroupRows];
    // A slot whose timeMs is 0 was not in the file, so it reads as no row.
    return row.timeMs == 0 ? nullptr : &row;
}

std::optional<CellCode> GridArchive::CodeOf(const HistoryRow& row, TargetId target) {
    const auto stored = m_storedIds.find(target);
    // A target that was never taken, or a row without a target list, has no cell.
    if (stored == m_storedIds.end() || !row.targets) return std::nullopt;
    const auto at = std::find(row.targets->begin(), row.targets->end(), stored->second);
    if (at == row.targets->end()) return std::nullopt;
    const auto place = static_cast<std::size_t>(at - row.targets->begin());
    return place < row.cells.size() ? std::optional<CellCode>(row.cells[place]) : std::nullopt;
}

std::string GridArchive::Text(int index, TargetId target, bool timeColumn) {
    if (index < 0 || index >= RowCount()) return {};
    const RowSerial serial = SerialOf(index);
    if (const auto texts = m_texts.find(serial); texts != m_texts.end()) {
        if (const auto text = texts->second.find(timeColumn ? 0 : target); text != texts->second.end()) {
            return text->second;
        }
    }
    const HistoryRow* row = RowOf(serial);
    if (row == nullptr) return {};
    if (timeColumn) {
        // timeMs is cut to whole seconds before it is turned into local time.
        const std::optional<DateTime> when = DateTime::LocalOf(row->timeMs / 1000);
        return when ? FormatTimestamp(*when) : std::string();
    }
    const std::optional<CellCode> code = CodeOf(*row, target);
    if (!code) return {};
    const std::optional<ProbeOutcome> outcome = DecodeCell(*code);
    return outcome ? ResultText(*outcome) : std::string();
}

std::optional<DateTime> GridArchive::Time(int index) {
    if (index < 0 || index >= RowCount()) return std::nullopt;
    const HistoryRow* row = RowOf(SerialOf(index));
    return row == nullptr ? std::nullopt : DateTime::LocalOf(row->timeMs / 1000);
}

std::optional<ProbeOutcome> GridArchive::Outcome(int index, TargetId target) {
    if (index < 0 || index >= RowCount() || target == 0) return std::nullopt;
    const RowSerial serial = SerialOf(index);
    // A kept text stands in place of the file's cell, so no outcome is given for it.
    if (const auto texts = m_texts.find(serial); texts != m_texts.end() && texts->second.contains(target)) {
        return std::nullopt;  // a text of another kind
    }
    const HistoryRow* row = RowOf(serial);
    if (row == nullptr) return std::nullopt;
    const std::optional<CellCode> code = CodeOf(*row, target);
    return code ? DecodeCell(*code) : std::nullopt;
}

void GridArchive::SetText(int index, TargetId target, std::string text) {
    if (index < 0 || index >= RowCount()) return;
    m_texts[SerialOf(index)][target] = std::move(text);
}

}  // namespace tarvelin
