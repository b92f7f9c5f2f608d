// The statistics table: one compact row per target with sent, received, loss, last, min, average, median,
// p95, max, jitter and the current run of failures over the window the user picks, sortable by any column.
// StatsModel keeps one TargetStats per target and is fed each outcome as it comes; a row is summarised
// again only when it has changed and is read (a view reads the rows it paints), and the views are told of
// changed rows only while the table is shown. StatsView shows it with the window picker and reports the
// target of a clicked row. UI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "monitor/target_stats.h"
#include "monitor/targets.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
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
    // From now until Seed, outcomes are also kept aside, to be counted again after the earlier ones.
    void BeginSeeding();
    // Statistics read back from the history (TargetStats::AddEarlier), by key: a target of this run gets
    // them before its own outcomes; the history's other targets get rows of their own under their titles.
    void Seed(const std::vector<std::pair<TargetId, std::shared_ptr<TargetStats>>>& earlier,
              const std::vector<std::pair<TargetId, QString>>& historyOnly);
    // Figures of a stretch read from the history, shown instead of the windows' until SetWindow; rows for
    // the history's targets that are not of this run are added under their titles.
    void SetSnapshot(std::unordered_map<TargetId, TargetSummary> summaries,
                     const std::vector<std::pair<TargetId, QString>>& historyOnly);
    bool ShowsSnapshot() const { return m_snapshot.has_value(); }
    // Lets every window drop what has fallen out by `second`, and refreshes the table.
    void AdvanceTo(std::int64_t second);
    // Tells the views which rows changed since the last refresh (nothing while the table is not shown). A
    // changed row is summarised once when it is next read, so sorting reads that summary instead of
    // summarising again on every comparison.
    void Refresh();
    // Whether a view shows the table; while it does not, refreshes tell nobody, and the rows changed
    // meanwhile are told when it is shown again. Shown from the start.
    void SetShown(bool shown);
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
    void SetHistoryRows(const std::vector<std::pair<TargetId, QString>>& historyOnly);
    void MarkChanged(std::size_t row);
    void MarkAllChanged();
    void LinkRows();  // m_statsOf, m_reached and m_lastOutcome anew, after the rows or the statistics were replaced
    const TargetSummary& Shown(std::size_t row) const;

    std::vector<Row> m_rows;
    std::vector<std::pair<TargetId, QString>> m_liveTargets;
    std::vector<std::pair<TargetId, QString>> m_historyOnly;  // rows after the run's targets
    std::unordered_map<TargetId, std::size_t> m_rowOf;
    // Per row: the summary as last read, and whether it must be made again before it is read.
    mutable std::vector<TargetSummary> m_summaries;
    mutable std::vector<char> m_stale;
    std::vector<std::size_t> m_changed;  // rows changed since the views were last told, each once
    std::vector<char> m_inChanged;
    bool m_shownToUser = true;
    std::optional<std::unordered_map<TargetId, TargetSummary>> m_snapshot;
    bool m_seeding = false;
    struct Kept {
        TargetId id;
        std::int64_t second;
        ProbeOutcome outcome;
    };
    std::vector<Kept> m_keptAside;
    std::unordered_map<TargetId, TargetStats> m_stats;
    // Per row: its statistics in m_stats (null until its first outcome), the latest second its windows were
    // moved to and the second of its latest outcome, so that a tick's advance passes over flat arrays and
    // skips the rows an outcome moved or is about to move.
    std::vector<TargetStats*> m_statsOf;
    std::vector<std::int64_t> m_reached;
    std::vector<std::int64_t> m_lastOutcome;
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

    // The picker's items beyond the windows: the last 7 or 30 days, and "from ... to ..." (data below).
    static constexpr int kLastWeek = 100;
    static constexpr int kLastMonth = 101;
    static constexpr int kChosenSpan = 102;

    QComboBox* WindowPicker() const { return m_picker; }
    QTableView* Table() const { return m_table; }
    QProgressBar* LoadProgress() const { return m_progress; }
    QPushButton* CancelLoad() const { return m_cancel; }
    // Shows the progress of a read of the history (nothing: none is running), and what the figures are.
    void ShowLoading(std::optional<int> percent);
    void SetNote(const QString& note);
    // Puts the picker back on the window the table shows (after a cancelled or refused stretch).
    void ShowWindowPicked(StatsWindow window);

  signals:
    // The user picked an item that reads the history: kLastWeek, kLastMonth or kChosenSpan.
    void HistoryRangeChosen(int item);
    void CancelRequested();
    // The user clicked (or moved the current row to) the row of this target.
    void TargetChosen(quint64 id);
    // The user asked for the path view of this target (the row's context menu).
    void PathRequested(quint64 id);

  private:
    StatsModel& m_model;
    QComboBox* m_picker = nullptr;
    QTableView* m_table = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_cancel = nullptr;
    QLabel* m_note = nullptr;
    QSortFilterProxyModel* m_sorted = nullptr;
};

}  // namespace tarvelin
