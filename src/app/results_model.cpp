#include "app/results_model.h"

#include <algorithm>
#include <vector>

#include "app/cell_style.h"
#include "app/grid_outcome.h"
#include "app/menu_texts.h"
#include "app/qt_text.h"
#include "app/translations.h"

namespace tarvelin {

ResultsModel::ResultsModel(QObject* parent) : QAbstractTableModel(parent) {}

void ResultsModel::AppendColumn(const QString& caption, TargetId id) {
    const int column = m_log.ColumnCount();
    beginInsertColumns(QModelIndex(), column, column);
    m_log.AppendColumn(ToUtf8(caption), id);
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

bool ResultsModel::SetCellText(int row, int column, const QString& text) {
    if (!m_log.SetCellText(row, column, ToUtf8(text))) return false;
    const QModelIndex cell = index(row, column);
    emit dataChanged(cell, cell, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

void ResultsModel::Clear() {
    beginResetModel();
    m_log.Clear();
    endResetModel();
}

QString ResultsModel::CellText(int row, int column) const {
    return FromUtf8(m_log.CellText(row, column));
}

TargetId ResultsModel::ColumnTarget(int column) const {
    return m_log.ColumnTarget(column);
}

int ResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_log.RowCount();
}

int ResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_log.ColumnCount();
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const bool styled =
        role == Qt::DisplayRole || role == Qt::BackgroundRole || role == Qt::ForegroundRole || role == Qt::ToolTipRole;
    if (index.column() > 0 && (role == kOutcomeRole || (styled && m_cellStyle != nullptr && m_cellStyle->Enabled()))) {
        const std::optional<ProbeOutcome> outcome = GridCellOutcome(m_log, index.row(), index.column());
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
    if (role != Qt::EditRole || index.column() != 0) return false;
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return false;
    return SetCellText(index.row(), 0, value.toString());
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        if (section < 0 || section >= m_log.ColumnCount()) return {};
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
