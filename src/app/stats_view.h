// The statistics table: one compact row per target with sent, received, loss, last, min, average, median,
// p95, max, jitter and the current run of failures over the window the user picks, sortable by any column.
// StatsModel keeps one TargetStats per target and is fed each outcome as it is delivered; StatsView shows
// it with the window picker and reports the target of a clicked row. UI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>
#include <unordered_map>
#include <vector>

#include "monitor/target_stats.h"
#include "monitor/targets.h"

class QComboBox;
class QSortFilterProxyModel;
class QTableView;

namespace tarvelin {

class StatsModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column {
        kTitle,
        kSent,
        kReceived,
        kLoss,
        kLast,
        kMin,
        kAverage,
        kMedian,
        kP95,
        kMax,
        kJitter,
        kRun,
        kColumns
    };
    // Numbers to sort by (a missing value sorts below every number).
    static constexpr int kSortRole = Qt::UserRole + 1;
    static constexpr int kTargetRole = Qt::UserRole + 2;

    explicit StatsModel(QObject* parent = nullptr);

    // The targets in their list order with their titles; statistics of a target that stays are kept, those
    // of a removed one are dropped.
    void SetTargets(const std::vector<std::pair<TargetId, QString>>& targets);
    // One outcome of target id at `second` (the second of its tick); nothing for a target not in the table.
    void Record(TargetId id, std::int64_t second, const ProbeOutcome& outcome);
    // Lets every window drop what has fallen out by `second`, and refreshes the table.
    void AdvanceTo(std::int64_t second);
    // Summarises every target once and tells the view; the table shows these figures until the next refresh,
    // so sorting reads them instead of summarising again on every comparison.
    void Refresh();
    void SetWindow(StatsWindow window);
    StatsWindow Window() const { return m_window; }
    TargetSummary Summary(TargetId id) const;  // of the current window; empty for an unknown target

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  private:
    struct Row {
        TargetId id;
        QString title;
    };
    std::vector<Row> m_rows;
    std::vector<TargetSummary> m_shown;  // per row, as of the last refresh
    std::unordered_map<TargetId, TargetStats> m_stats;
    StatsWindow m_window = StatsWindow::TenMinutes;
};

// Milliseconds of a microsecond count as the table shows them: "12.3", "0.125"; "—" for none.
QString StatsMsText(const std::optional<std::int64_t>& us);
// The short name of an outcome for the "last" column: its milliseconds or its failure kind.
QString OutcomeShortText(const ProbeOutcome& outcome);

class StatsView : public QWidget {
    Q_OBJECT
  public:
    explicit StatsView(StatsModel& model, QWidget* parent = nullptr);

    QComboBox* WindowPicker() const { return m_picker; }
    QTableView* Table() const { return m_table; }

  signals:
    // The user clicked (or moved the current row to) the row of this target.
    void TargetChosen(quint64 id);

  private:
    StatsModel& m_model;
    QComboBox* m_picker = nullptr;
    QTableView* m_table = nullptr;
    QSortFilterProxyModel* m_sorted = nullptr;
};

}  // namespace tarvelin
