// The results grid's Qt model over a compact ResultsLog: column 0 "时间" holds each row's time-stamp label
// (or the user's edited text), column k belongs to target k, row 0 is the newest sample. Linked to the
// history, it keeps the newest rows in memory within a budget and reads older ones back from the history
// file (GridArchive); the rows' numbers and contents do not change when they leave memory.
// UI thread only; worker results reach it through SamplingController as values.
#pragma once

#include <QAbstractTableModel>
#include <QMetaType>
#include <QString>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>

#include "history/history_format.h"
#include "monitor/probe_outcome.h"
#include "monitor/results_log.h"
#include "monitor/sampler.h"
#include "monitor/targets.h"
#include "timefmt/date_time.h"

namespace tarvelin {

class CellStyle;
class GridArchive;

class ResultsModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    // The typed outcome of a target cell (a ProbeOutcome: kind and round trip in microseconds), for colours
    // and tooltips; no value for an empty cell, a text of another kind and the time column.
    static constexpr int kOutcomeRole = Qt::UserRole + 1;
    // Rows beyond this many bytes of the log are forgotten from memory once the history holds them.
    static constexpr std::size_t kDefaultMemoryBudget = std::size_t{64} << 20;

    // What lets the grid forget its oldest rows and read them back from the history file: the newest row
    // serial through which every row is committed there (0: none), and where each target is filed.
    struct HistoryLink {
        std::filesystem::path file;
        std::function<RowSerial()> safeThrough;
        std::function<std::map<TargetId, HistoryTargetId>()> storedIds;
        std::function<std::int64_t(RowSerial, const DateTime&)> filedMs;  // when the history filed a row
    };

    explicit ResultsModel(QObject* parent = nullptr);
    ~ResultsModel() override;

    // From now on rows beyond the memory budget that the history holds leave memory and are read back from
    // the file when shown; the grid looks the same. Without a link (the default) every row stays in memory.
    void LinkHistory(HistoryLink link);
    void SetMemoryBudget(std::size_t bytes) { m_memoryBudget = bytes; }
    // The history was cleared: the rows read back from it leave the grid (the views are told), and no more
    // rows leave memory.
    void ForgetHistoryRows();
    // A row's serial wherever it is held (0 outside the grid), the row of a serial, and the row's time.
    RowSerial SerialOf(int row) const;
    std::optional<int> RowOfSerial(RowSerial serial) const;
    std::optional<DateTime> RowTime(int row) const;
    // Rows held in memory; the rest (up to rowCount()) are read back from the history.
    int RowsInMemory() const { return m_log.RowCount(); }

    // Colours, tooltips and sub-millisecond texts of target cells come from style while it is enabled;
    // nullptr (or a disabled style) leaves the cells as they are. The style must outlive the model's use of it.
    void SetCellStyle(const CellStyle* style) { m_cellStyle = style; }

    // A new last column for target id; empty in existing rows.
    void AppendColumn(const QString& caption, TargetId id);
    // New last columns, told to the views as one insertion: with thousands of targets, one insertion per
    // column had every view and listener redo its work for all columns each time.
    struct NewColumn {
        QString caption;
        TargetId id;
    };
    void AppendColumns(std::span<const NewColumn> columns);
    // Removes a target column with its cells; nothing for 0 or out of range.
    void DeleteColumn(int column);
    // A new row 0 labelled with when; returns its serial.
    RowSerial InsertTopRow(const DateTime& when);
    // ms >= 0, or -1 for no answer; dropped when that row or that target's column no longer exists.
    void SetResult(RowSerial rowSerial, TargetId id, int ms);
    // Stores a batch of results, each in its own tick's row and its own target's column, and tells the
    // views once per row touched; results whose row or column is gone are dropped.
    void ApplyResults(std::span<const SampleResult> results);
    // The time of the row a result of the one stream (SamplingController::ResultsApplied) landed in; nothing
    // when the grid dropped it, its row having left memory or its column being gone. Constant time: every
    // consumer of the stream asks it of each result, and takes only what the grid took.
    std::optional<DateTime> LandedRowTime(const SampleResult& result) const;
    // Sets what a cell shows (column 0: replaces the label); false when the cell does not exist.
    bool SetCellText(int row, int column, const QString& text);
    // Back to the time column alone with no rows, as a freshly created grid.
    void Clear();

    QString CellText(int row, int column) const;  // what the grid shows; "" outside it
    // The typed outcome a target cell shows, wherever its row is held; nothing as kOutcomeRole.
    std::optional<ProbeOutcome> CellOutcome(int row, int column) const;
    TargetId ColumnTarget(int column) const;  // 0 for column 0 / out of range
    const ResultsLog& Log() const { return m_log; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    // Hands whole blocks of the oldest rows to the archive while the log is over its budget.
    void KeepWithinBudget();
    void DropRowsGoneFromFile();
    bool InArchive(int row) const { return row >= m_log.RowCount(); }

    ResultsLog m_log;
    std::unique_ptr<GridArchive> m_archive;  // reading it fills its page cache  // while linked to a history
    HistoryLink m_link;
    bool m_forgetting = false;  // rows may leave memory
    int m_rowsSinceGoneCheck = 0;
    std::size_t m_memoryBudget = kDefaultMemoryBudget;
    const CellStyle* m_cellStyle = nullptr;
};

}  // namespace tarvelin

Q_DECLARE_METATYPE(tarvelin::ProbeOutcome)
