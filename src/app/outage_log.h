// The outage log of "查看(&V)": every outage, high-latency episode and all-failing spell, newest first,
// those of earlier runs read from the history file on a worker thread (its own read-only connection) and
// those of this run as the window's EventWatch reports them; filtered by target and time range; copied as
// tab-separated lines or exported as CSV or JSON Lines (the prober's --events fields). A click on an event
// asks for its moment to be shown (the plot, the grid's row). UI thread only; the worker touches no widget.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "history/history_reader.h"
#include "monitor/event_detector.h"
#include "monitor/sample_export.h"
#include "monitor/targets.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

namespace tarvelin {

// One event as the log shows it. key: the target's key in the plot and the statistics (this run's
// TargetId, or HistoryOnlyKey for a target the history alone knows), 0 for all failing.
struct OutageLogEntry {
    WatchEvent event;
    TargetId key = 0;
    QString title;
    QString address;
    std::int64_t limitUs = 0;
    bool live = false;  // of this run, as EventWatch reported it
};

// The log's filter: one target or all, and a stretch [fromMs, toMs) the events overlap, or all time.
struct OutageLogFilter {
    std::optional<TargetId> target;
    std::optional<std::pair<std::int64_t, std::int64_t>> span;
    bool operator==(const OutageLogFilter&) const = default;
};

class OutageLogModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { kStart, kEnd, kDuration, kTarget, kKind, kFailures, kColumns };

    explicit OutageLogModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The events read from the history, replacing those set before; one this run shows live is left out.
    void SetEarlier(std::vector<OutageLogEntry> entries);
    // A begin or an end of this run (an end replaces its begin, by event id).
    void ApplyLive(const OutageLogEntry& entry);
    // The live event with that id and start; nullptr when there is none. Valid until the next change.
    const OutageLogEntry* FindLive(std::uint64_t id, std::int64_t startMs) const;
    // The events going on now, as the detector has them at its last tick (ms since 1970 UTC): the rows of
    // those still open take their counts and length so far (failures, the highest average), row by row, the
    // table's order and selection left alone.
    void RefreshOpen(const std::vector<WatchEvent>& open, std::int64_t lastTickMs);
    void SetFilter(const OutageLogFilter& filter);
    const OutageLogFilter& Filter() const { return m_filter; }

    const OutageLogEntry& Entry(int row) const { return m_all[m_shown[static_cast<std::size_t>(row)]]; }
    // Every target that has an event, with its title, in the order first seen; all failing left out.
    std::vector<std::pair<TargetId, QString>> Targets() const;

    // The rows given (all shown rows when empty), newest first: one line each, cells separated by tabs.
    QString RowsText(std::vector<int> rows) const;
    // The shown rows as a whole CSV (with a header) or JSON Lines text.
    std::string ExportText(ExportFormat format) const;

  private:
    void Rebuild();
    QString Cell(const OutageLogEntry& entry, int column) const;

    std::vector<OutageLogEntry> m_all;
    std::vector<std::size_t> m_shown;  // into m_all, newest first
    OutageLogFilter m_filter;
    std::int64_t m_lastTickMs = 0;  // of the last refresh of the events going on
};

// How long an event lasted, as the log writes it ("1:02:03", "42 s"); "" while open.
QString EventDurationText(const WatchEvent& event);

class OutageLogWindow : public QWidget {
    Q_OBJECT
  public:
    // Where the earlier events are: the history file (which holds this run's too: the live ones stand for
    // them), the keys of the history's targets (see ViewMenu::KeysOf), and the time for the ranges.
    struct Source {
        std::filesystem::path file;
        std::function<std::vector<TargetId>(const std::vector<const HistoryTargetInfo*>&)> keysOf;
        std::function<std::int64_t()> clock;
    };
    // Asks for the file to export to; empty when the user cancels. filter: the format the dialog offered.
    using SaveAsker = std::function<QString(QWidget* parent, ExportFormat& filter)>;

    explicit OutageLogWindow(QWidget* parent = nullptr);
    ~OutageLogWindow() override;

    OutageLogModel& Model() const { return *m_model; }
    QTableView* Table() const { return m_table; }
    QComboBox* TargetPicker() const { return m_targets; }
    QComboBox* RangePicker() const { return m_range; }

    void SetSource(Source source) { m_source = std::move(source); }
    void SetSaveAsker(SaveAsker asker) { m_askSave = std::move(asker); }
    // Reads the earlier events again, on the worker; the window shows it is reading until they come.
    void Reload();
    bool Loading() const { return m_loading; }

    void CopyRows();
    // Exports the shown events; a failure is told in a message box that says what to do. True when written.
    bool ExportCommand();
    bool ExportTo(const QString& path, ExportFormat format);

  signals:
    // The user clicked an event: show its moment.
    void EventChosen(const tarvelin::OutageLogEntry& entry);
    void Loaded();

  private:
    void OnRead(std::vector<StoredEvent> events, const std::vector<HistoryTargetInfo>& targets, bool failed,
                std::uint64_t generation);
    void OnRangeChosen(int item);
    void SyncTargetPicker();
    void ApplyFilter();

    OutageLogModel* m_model;
    QComboBox* m_targets;
    QComboBox* m_range;
    QTableView* m_table;
    QLabel* m_note;
    Source m_source;
    SaveAsker m_askSave;
    std::optional<std::pair<std::int64_t, std::int64_t>> m_chosenSpan;
    struct Job {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    std::vector<std::unique_ptr<Job>> m_jobs;
    std::uint64_t m_generation = 0;
    bool m_loading = false;
};

}  // namespace tarvelin

Q_DECLARE_METATYPE(tarvelin::OutageLogEntry)
