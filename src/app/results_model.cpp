/*
 * Maps the grid onto two stores: rows 0 to m_log.RowCount()-1 come from the in-memory ResultsLog,
 * newest first, and later rows from the GridArchive at index row minus that count. Each new top
 * row is reported, then KeepWithinBudget may move whole blocks of the oldest log rows into the
 * archive once LinkHistory has set it up. Their grid positions stay the same, so views get no
 * removal for them. Archived rows leave the grid only when the history drops them or is cleared.
 */
#include "app/results_model.h"

#include <algorithm>
#include <vector>

#include "app/cell_style.h"
#include "app/grid_archive.h"
#include "app/grid_outcome.h"
#include "app/menu_texts.h"
#include "app/qt_text.h"
#include "app/translations.h"

namespace tarvelin {

namespace {

// Rows leave memory a block of the log at a time, so that the block's memory is freed.
constexpr int kDropRows = 4096;
// How often, in rows, the grid looks for archived rows that the history no longer holds.
constexpr int kGoneCheckRows = 60;
// A dropped block is always a whole number of the archive's row groups.
static_assert(kDropRows % GridArchive::kGroupRows == 0);

}  // namespace

ResultsModel::ResultsModel(QObject* parent) : QAbstractTableModel(parent) {}
ResultsModel::~ResultsModel() = default;

void ResultsModel::LinkHistory(HistoryLink link) {
    m_link = std::move(link);
    // The archive is made on the first link only; a later link keeps it and its file, replacing
    // just the callbacks.
    if (!m_archive) m_archive = std::make_unique<GridArchive>(m_link.file);
    m_forgetting = true;
}

void ResultsModel::ForgetHistoryRows() {
    m_forgetting = false;
    // Archived rows sit right below the in-memory ones, so they go as the grid's last rows: 500 in
    // memory and 200 archived removes rows 500 to 699.
    if (!m_archive || m_archive->RowCount() == 0) return;
    const int first = m_log.RowCount();
    beginRemoveRows(QModelIndex(), first, first + m_archive->RowCount() - 1);
    m_archive->Clear();
    endRemoveRows();
}

void ResultsModel::KeepWithinBudget() {
    if (!m_archive) return;
    // Once a minute of rows, and at each hand-over, the rows whose ticks the history's retention has
    // dropped leave the grid: they cannot be shown any more.
    if (++m_rowsSinceGoneCheck >= kGoneCheckRows) DropRowsGoneFromFile();
    if (!m_forgetting || m_log.StorageBytes() <= m_memoryBudget) return;
    // Without a safeThrough callback safe is 0, the value for no committed row.
    const RowSerial safe = m_link.safeThrough ? m_link.safeThrough() : 0;
    // Only rows the history holds leave memory, so every row can still be shown.
    int count = 0;
    // Adds a block while more than a block stays in the log, the block's last serial (oldest plus
    // count plus 4095) is committed, and the log's bytes scaled to the rows left still top the
    // budget. E.g. 10000 rows, 80 MiB, budget 64 MiB, oldest serial 1, safe 5000: the first block
    // passes (last serial 4096), the second fails at 8192, so 4096 rows go.
    while (m_log.RowCount() - count > kDropRows && m_log.OldestSerial() + count + kDropRows - 1 <= safe &&
           m_log.StorageBytes() * static_cast<std::size_t>(m_log.RowCount() - count) /
                   static_cast<std::size_t>(m_log.RowCount()) >
               m_memoryBudget) {
        count += kDropRows;
    }
    if (count == 0) return;
    // The rows' places and contents stay as they were: only where they are read from changes.
    m_archive->Take(m_log, count, m_link.storedIds ? m_link.storedIds() : std::map<TargetId, HistoryTargetId>{},
                    m_link.filedMs);
    // Runs after Take, which is handed the rows while the log still holds them; KeepTexts gets
    // what DropOldestRows returns for the dropped block.
    m_archive->KeepTexts(m_log, m_log.DropOldestRows(count));
    DropRowsGoneFromFile();
}

void ResultsModel::DropRowsGoneFromFile() {
    m_rowsSinceGoneCheck = 0;
    if (m_archive->RowCount() == 0) return;
    // The rows the history no longer holds are the archive's oldest, the grid's last: with 1000
    // rows and 3 gone, rows 997 to 999 are removed.
    if (const int gone = m_archive->RowsGoneFromFile(); gone > 0) {
        const int last = rowCount() - 1;
        beginRemoveRows(QModelIndex(), last - gone + 1, last);
        m_archive->DropOldest(gone);
        endRemoveRows();
    }
}

void ResultsModel::AppendColumn(const QString& caption, TargetId id) {
    const int column = m_log.ColumnCount();
    beginInsertColumns(QModelIndex(), column, column);
    m_log.AppendColumn(ToUtf8(caption), id);
    endInsertColumns();
}

void ResultsModel::AppendColumns(std::span<const NewColumn> columns) {
    if (columns.empty()) return;
    const int first = m_log.ColumnCount();
    beginInsertColumns(QModelIndex(), first, first + static_cast<int>(columns.size()) - 1);
    for (const NewColumn& column : columns) m_log.AppendColumn(ToUtf8(column.caption), column.id);
    endInsertColumns();
}

void ResultsModel::DeleteColumn(int column) {
    if (column < 1 || column >= m_log.ColumnCount()) return;
    beginRemoveColumns(QModelIndex(), column, column);
    m_log.DeleteColumn(column);
    endRemoveColumns();
}

RowSerial ResultsModel::InsertTopRow(const DateTime& when) {
    beginInsertRows(QModelIndex(), 0, 0);
    const RowSerial serial = m_log.InsertTopRow(when);
    endInsertRows();
    // Called after endInsertRows so the views know of the new row before older rows change where
    // they are read from.
    KeepWithinBudget();
    return serial;
}

void ResultsModel::SetResult(RowSerial rowSerial, TargetId id, int ms) {
    const std::optional<CellPlace> place = m_log.SetResult(rowSerial, id, ms);
    if (!place) return;
    const QModelIndex cell = index(place->row, place->column);
    emit dataChanged(cell, cell, {Qt::DisplayRole, Qt::EditRole});
}

void ResultsModel::ApplyResults(std::span<const SampleResult> results) {
    // The columns each row got, as a range: one dataChanged per row rather than one per cell.
    struct RowRange {
        int row;
        int first;
        int last;
    };
    std::vector<RowRange> touched;
    for (const SampleResult& result : results) {
        // Each landed cell widens its row's column range; a row with cells 5, 2 and 9 set is
        // reported once as columns 2 to 9, untouched cells between included.
        const std::optional<CellPlace> place = m_log.SetResult(result.row, result.target, result.outcome);
        if (!place) continue;
        const auto range =
            std::find_if(touched.begin(), touched.end(), [&place](const RowRange& r) { return r.row == place->row; });
        if (range == touched.end()) {
            touched.push_back({place->row, place->column, place->column});
        } else {
            range->first = std::min(range->first, place->column);
            range->last = std::max(range->last, place->column);
        }
    }
    for (const RowRange& range : touched) {
        emit dataChanged(index(range.row, range.first), index(range.row, range.last),
                         {Qt::DisplayRole, Qt::EditRole, kOutcomeRole});
    }
}

std::optional<DateTime> ResultsModel::LandedRowTime(const SampleResult& result) const {
    const std::optional<int> row = m_log.RowOf(result.row);
    // Only rows still in the log count, and a column below 1 means the target has no column, so a
    // result for a row no longer in the log or for a deleted target gives nothing.
    if (!row || m_log.ColumnOf(result.target) < 1) return std::nullopt;
    return m_log.RowTime(*row);
}

bool ResultsModel::SetCellText(int row, int column, const QString& text) {
    // An archived row's text is kept by the archive under the column's target id; a log row's text
    // goes to the log, which answers false for a cell it lacks.
    if (m_archive && InArchive(row) && row < rowCount() && column >= 0 && column < m_log.ColumnCount()) {
        m_archive->SetText(row - m_log.RowCount(), m_log.ColumnTarget(column), ToUtf8(text));
    } else if (!m_log.SetCellText(row, column, ToUtf8(text))) {
        return false;
    }
    const QModelIndex cell = index(row, column);
    emit dataChanged(cell, cell, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

void ResultsModel::Clear() {
    beginResetModel();
    m_log.Clear();
    if (m_archive) m_archive->Clear();
    endResetModel();
}

QString ResultsModel::CellText(int row, int column) const {
    if (m_archive && InArchive(row)) {
        if (row >= rowCount() || column < 0 || column >= m_log.ColumnCount()) return {};
        // The last argument tells the archive whether this is the time column.
        return FromUtf8(m_archive->Text(row - m_log.RowCount(), m_log.ColumnTarget(column), column == 0));
    }
    return FromUtf8(m_log.CellText(row, column));
}

RowSerial ResultsModel::SerialOf(int row) const {
    if (m_archive && InArchive(row)) return m_archive->SerialAt(row - m_log.RowCount());
    return m_log.SerialOf(row);
}

std::optional<int> ResultsModel::RowOfSerial(RowSerial serial) const {
    // The log is searched first; an archive index is shifted past the log rows, so index 10 behind
    // 500 log rows is row 510.
    if (const std::optional<int> row = m_log.RowOf(serial)) return row;
    if (!m_archive) return std::nullopt;
    const std::optional<int> index = m_archive->IndexOf(serial);
    if (!index) return std::nullopt;
    return m_log.RowCount() + *index;
}

std::optional<DateTime> ResultsModel::RowTime(int row) const {
    if (m_archive && InArchive(row)) return m_archive->Time(row - m_log.RowCount());
    return m_log.RowTime(row);
}

std::optional<ProbeOutcome> ResultsModel::CellOutcome(int row, int column) const {
    if (m_archive && InArchive(row)) {
        if (row >= rowCount() || column < 1 || column >= m_log.ColumnCount()) return std::nullopt;
        return m_archive->Outcome(row - m_log.RowCount(), m_log.ColumnTarget(column));
    }
    return GridCellOutcome(m_log, row, column);
}

TargetId ResultsModel::ColumnTarget(int column) const {
    return m_log.ColumnTarget(column);
}

int ResultsModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return m_log.RowCount() + (m_archive ? m_archive->RowCount() : 0);
}

int ResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_log.ColumnCount();
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
    // Rejects invalid indexes and any index with a parent, as the table has no children.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const bool styled =
        role == Qt::DisplayRole || role == Qt::BackgroundRole || role == Qt::ForegroundRole || role == Qt::ToolTipRole;
    // The outcome is looked up for target columns only: always for kOutcomeRole, and for the
    // styled roles only while an enabled style is set. A style that gives no value for the role
    // leaves it to the switch below, where background, foreground and tooltip get nothing.
    if (index.column() > 0 && (role == kOutcomeRole || (styled && m_cellStyle != nullptr && m_cellStyle->Enabled()))) {
        const std::optional<ProbeOutcome> outcome = CellOutcome(index.row(), index.column());
        if (role == kOutcomeRole) return outcome ? QVariant::fromValue(*outcome) : QVariant();
        if (outcome) {
            if (QVariant look = m_cellStyle->Data(*outcome, role); look.isValid()) return look;
        }
    }
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return CellText(index.row(), index.column());
        case Qt::TextAlignmentRole:
            // The time column is left-aligned; target columns keep the view's default.
            if (index.column() == 0) return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
            return {};
        default:
            return {};
    }
}

bool ResultsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only the time column's EditRole is accepted; any other role or column returns false before
    // the index is checked.
    if (role != Qt::EditRole || index.column() != 0) return false;
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return false;
    return SetCellText(index.row(), 0, value.toString());
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        if (section < 0 || section >= m_log.ColumnCount()) return {};
        // The time column's caption comes from the interface's translation, not from the log.
        if (section == 0) return UiText(kTimeColumnCaption);
        return FromUtf8(m_log.ColumnCaption(section));
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags ResultsModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags result = QAbstractTableModel::flags(index);
    // Only the time column can be edited in place; whether editing starts is the view's choice.
    if (index.isValid() && index.column() == 0) result |= Qt::ItemIsEditable;
    return result;
}

}  // namespace tarvelin
