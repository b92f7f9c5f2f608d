// Brings the results grid into the on-disk history: each new row (a tick) of the grid and each result of
// the one stream the grid has taken are queued to the History's writer thread as values, the user can clear
// the history from the menu, and a history that cannot be opened or written is told to the user in a
// sentence that says what to do, while sampling goes on in the grid. UI thread only (the History's status
// comes back to it queued).
#pragma once

#include <QObject>
#include <QString>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/grid_history_link.h"
#include "app/history_keep_dialog.h"
#include "app/history_retention.h"
#include "app/history_texts.h"
#include "history/history.h"
#include "monitor/results_log.h"
#include "monitor/sampler.h"
#include "monitor/targets.h"
#include "settings/history_keep.h"
#include "timefmt/date_time.h"

class QAction;
class QWidget;

namespace tarvelin {

class ResultsModel;

class HistoryRecorder : public QObject {
    Q_OBJECT

  public:
    // Shows a notice (default: a non-modal warning box owned by the parent window).
    using Notifier = std::function<void(const QString& text)>;
    // Asks a yes/no question (default: a modal question box); true for yes.
    using Asker = std::function<bool(const QString& question)>;
    // Asks for a new history setting (default: AskHistoryKeep); nothing when the user cancels.
    using KeepAsker = std::function<std::optional<HistoryKeep>(const HistoryKeep& current)>;

    // Starts recording into options.file; options.onStatus is the recorder's own.
    HistoryRecorder(ResultsModel& model, const TargetList& targets, HistoryOptions options, QWidget* parent);
    ~HistoryRecorder() override;

    void SetNotifier(Notifier notifier) { m_notify = std::move(notifier); }
    void SetAsker(Asker asker) { m_ask = std::move(asker); }
    void SetKeepAsker(KeepAsker asker) { m_askKeep = std::move(asker); }
    // Where the history setting is stored; without one the setting lasts for this run only.
    void SetSettingsFile(std::filesystem::path file) { m_settingsFile = std::move(file); }

    // The menu command: after a yes, forgets every stored sample and summary (the grid keeps its rows).
    void ClearHistoryCommand();
    // An item for a menu that runs ClearHistoryCommand, owned by parent.
    QAction* MakeClearHistoryAction(QObject* parent);
    // The menu command: asks how long to keep the history and how large it may grow; applies the answer at
    // once (after a yes when it deletes history) and stores it in the settings file.
    void HistoryKeepCommand();
    QAction* MakeHistoryKeepAction(QObject* parent);
    const HistoryKeep& Keep() const { return m_keep; }

    // A batch of the one stream of results: those the grid took go to the file in their rows, as the grid
    // shows them; those it dropped (their row has left memory, their column is gone) go nowhere.
    void RecordResults(const std::vector<SampleResult>& batch);

    History& Store() { return *m_history; }
    const std::filesystem::path& File() const { return m_file; }
    const HistoryClock& Clock() const { return m_clock; }
    HistoryStatus LastStatus() const { return m_lastStatus; }
    // The moment the history filed the row with that serial under, as UnixMsOfLocal(when) unless the row
    // came in the hour the clocks go back.
    std::int64_t FiledMs(RowSerial serial, const DateTime& when) const;

  signals:
    // The history's state changed (already told to the user where that needs words).
    void StatusChanged(tarvelin::HistoryState state);

  private:
    struct OpenRow {
        RowSerial serial;
        // The row's targets, sorted; rows with the same columns share one list.
        std::shared_ptr<const std::vector<TargetId>> targets;
        std::size_t awaited = 0;  // results not yet come
        std::int64_t timeMs = 0;  // the moment it is filed under
    };
    void OnRowsInserted(int first, int last);
    void OnStatus(const HistoryStatus& status);
    QString ClearQuestion() const;

    ResultsModel& m_model;
    const TargetList& m_targets;
    std::filesystem::path m_file;
    std::set<TargetId> m_liveTargets;     // targets announced to the history and not yet removed
    std::deque<OpenRow> m_openRows;       // the newest rows, which results still reach
    std::vector<TargetId> m_lastColumns;  // the targets of the newest row, in column order
    HistoryClock m_clock;                 // when a row is made, near enough to tell the two readings apart
    // Rows filed under a moment other than UnixMsOfLocal's: those of the repeated hour, some 3,600 a year.
    std::map<RowSerial, std::int64_t> m_filedApart;
    HistoryStatus m_lastStatus;
    Notifier m_notify;
    Asker m_ask;
    KeepAsker m_askKeep;
    std::filesystem::path m_settingsFile;
    HistoryKeep m_keep;                  // what the history was last told to keep
    std::unique_ptr<History> m_history;  // last: its writer thread stops before the rest goes
};

}  // namespace tarvelin
