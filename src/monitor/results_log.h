// The results grid's data as a compact log that can grow for weeks: per row a time stamp (its label is
// formatted when asked for) and an optional edited first-cell text, per target column a two-byte result.
// Rows are named by serials that only ever grow, so a late result finds the row its own tick inserted.
// Not thread-safe: one thread (the UI thread) owns a log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "monitor/probe_outcome.h"
#include "monitor/targets.h"
#include "timefmt/date_time.h"

namespace tarvelin {

// 1 for the first row ever inserted, then one more per row; 0 names no row.
using RowSerial = std::int64_t;

inline constexpr std::string_view kTimeCaption = "时间";

namespace detail {

// A growing array in fixed blocks: growth never copies or moves what is stored, and never needs twice the
// memory for a moment the way a doubling vector does. The oldest elements can be dropped from the front;
// a block is freed once all of it is dropped.
template <typename T, std::size_t kBlockSize>
class BlockArray {
  public:
    std::size_t Size() const { return m_size; }
    void PushBack(T value) {
        const std::size_t end = m_front + m_size;
        if (end % kBlockSize == 0) m_blocks.push_back(std::make_unique_for_overwrite<T[]>(kBlockSize));
        m_blocks.back()[end % kBlockSize] = value;
        ++m_size;
    }
    T& operator[](std::size_t index) {
        const std::size_t at = m_front + index;
        return m_blocks[at / kBlockSize][at % kBlockSize];
    }
    const T& operator[](std::size_t index) const {
        const std::size_t at = m_front + index;
        return m_blocks[at / kBlockSize][at % kBlockSize];
    }
    // Forgets the first count elements (all of them when there are fewer); later ones keep their order.
    void DropFront(std::size_t count) {
        if (count >= m_size) {
            Clear();
            return;
        }
        m_front += count;
        m_size -= count;
        while (m_front >= kBlockSize) {
            m_blocks.pop_front();
            m_front -= kBlockSize;
        }
    }
    void Clear() {
        m_blocks.clear();
        m_front = 0;
        m_size = 0;
    }
    std::size_t StorageBytes() const { return m_blocks.size() * (kBlockSize * sizeof(T) + sizeof(m_blocks[0])); }

  private:
    std::deque<std::unique_ptr<T[]>> m_blocks;
    std::size_t m_front = 0;  // dropped elements still at the start of the first block
    std::size_t m_size = 0;
};

}  // namespace detail

// Where a result landed: 0-based row and column of the grid at that moment.
struct CellPlace {
    int row;
    int column;
};

class ResultsLog {
  public:
    ResultsLog();
    ~ResultsLog();
    ResultsLog(const ResultsLog&) = delete;
    ResultsLog& operator=(const ResultsLog&) = delete;

    int RowCount() const;
    int ColumnCount() const;  // the time column and one per target column

    // A new last column for target; its cells in existing rows are empty.
    void AppendColumn(std::string caption, TargetId target);
    // Removes column 1..ColumnCount()-1 with its cells, later columns shift left; false (no change) otherwise.
    bool DeleteColumn(int column);
    // A new row 0 stamped with when and empty target cells; returns its serial.
    RowSerial InsertTopRow(const DateTime& when);
    // Sets what a cell shows; column 0 takes the text in place of the row's label. False, and nothing
    // changes, when the row or column does not exist.
    bool SetCellText(int row, int column, std::string_view text);
    // Stores a probe result (ms >= 0, or -1 for no answer) in the row with that serial, in the column of
    // that target wherever it now stands. Nothing when either is gone; else where it landed.
    std::optional<CellPlace> SetResult(RowSerial row, TargetId target, int ms);
    // The same for a typed outcome: its kind, and a round trip to within 10 us or 1 %, whichever is larger.
    std::optional<CellPlace> SetResult(RowSerial row, TargetId target, const ProbeOutcome& outcome);
    // Removes every row and every target column, as a freshly created grid; serials keep growing.
    void Clear();
    // A text of a dropped row that its cell codes do not give back: an edited label (column 0) or a
    // target cell's text of another kind.
    struct DroppedText {
        RowSerial serial;
        int column;
        std::string text;
    };
    // Forgets the count oldest rows (all when there are fewer), freeing their memory; the rest keep their
    // serials and row numbers. Returns the dropped rows' texts that their cell codes do not give back.
    std::vector<DroppedText> DropOldestRows(int count);
    // The serial of the oldest row held; the next row's serial when there is none.
    RowSerial OldestSerial() const { return m_firstSerial; }

    std::string CellText(int row, int column) const;  // "" outside the grid
    // What a target cell holds as a probe outcome (kind and round trip; no ICMP details); nothing for an
    // empty cell, a text of another kind, column 0 and outside the grid.
    std::optional<ProbeOutcome> CellOutcome(int row, int column) const;
    std::string ColumnCaption(int column) const;  // "" outside the grid
    TargetId ColumnTarget(int column) const;      // 0 for column 0 and outside the grid
    int ColumnOf(TargetId target) const;          // -1 when it has no column
    std::optional<int> RowOf(RowSerial serial) const;
    RowSerial SerialOf(int row) const;  // 0 outside the grid
    std::optional<DateTime> RowTime(int row) const;

    // Heap bytes held by rows and cells (not captions), for measuring the cost of a row.
    std::size_t StorageBytes() const;

  private:
    struct Column;
    static constexpr std::size_t kBlockRows = 4096;

    bool HasRow(int row) const { return row >= 0 && row < RowCount(); }
    bool HasTargetColumn(int column) const { return column >= 1 && column < ColumnCount(); }
    std::string LabelText(RowSerial serial) const;

    RowSerial m_firstSerial = 1;  // serial of the oldest row still held
    RowSerial m_nextSerial = 1;
    detail::BlockArray<std::int64_t, kBlockRows> m_stamps;  // wall seconds, index serial - m_firstSerial
    std::unordered_map<RowSerial, std::string> m_editedLabels;
    std::vector<std::unique_ptr<Column>> m_columns;  // target columns 1..N at index 0..N-1
    // Which column each target has (the first, should one have two), rebuilt after a column change.
    mutable std::unordered_map<TargetId, int> m_columnIndex;
    mutable bool m_columnIndexValid = false;
};

// The text a result cell shows for a probe outcome: "<n>ms" for n >= 0, "≥1000ms" for no answer.
std::string ResultText(int ms);
// "<n>ms" for a round trip of n whole milliseconds (cut down, so "0ms" below 1 ms); "≥1000ms" for every
// failure.
std::string ResultText(const ProbeOutcome& outcome);
inline constexpr std::string_view kNoAnswerText =
    "\u2265"
    "1000ms";

}  // namespace tarvelin
