// Brings the results grid into the on-disk history: each new row (a tick) and each result the grid
// receives are queued to the History's writer thread as values, the user can clear the history from the
// menu, and a history that cannot be opened or written is told to the user in a sentence that says what to
// do, while sampling goes on in the grid. UI thread only (the History's status comes back to it queued).
#pragma once

#include <QObject>
#include <QString>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "history/history.h"
#include "monitor/results_log.h"
#include "monitor/targets.h"
#include "timefmt/date_time.h"

class QAction;
class QWidget;

namespace tarvelin {

class ResultsModel;

// Milliseconds since 1970 UTC of a local wall-clock time (the grid's row times), by the system's time zone.
std::int64_t UnixMsOfLocal(const DateTime& when);

// The texts the user sees about the history, one per state; empty for the states that need no word.
QString HistoryStatusText(const HistoryStatus& status);

class HistoryRecorder : public QObject {
    Q_OBJECT

  public:
    // Shows a notice (default: a non-modal warning box owned by the parent window).
    using Notifier = std::function<void(const QString& text)>;
    // Asks a yes/no question (default: a modal question box); true for yes.
    using Asker = std::function<bool(const QString& question)>;

    // Starts recording into options.file; options.onStatus is the recorder's own.
    HistoryRecorder(ResultsModel& model, const TargetList& targets, HistoryOptions options, QWidget* parent);
    ~HistoryRecorder() override;

    void SetNotifier(Notifier notifier) { m_notify = std::move(notifier); }
    void SetAsker(Asker asker) { m_ask = std::move(asker); }

    // The menu command: after a yes, forgets every stored sample and summary (the grid keeps its rows).
    void ClearHistoryCommand();
    // An item for a menu that runs ClearHistoryCommand, owned by parent.
    QAction* MakeClearHistoryAction(QObject* parent);

    History& Store() { return *m_history; }
    const std::filesystem::path& File() const { return m_file; }
    HistoryStatus LastStatus() const { return m_lastStatus; }

  signals:
    // The history's state changed (already told to the user where that needs words).
    void StatusChanged(tarvelin::HistoryState state);

  private:
    struct OpenRow {
        RowSerial serial;
        std::unordered_map<TargetId, int> places;  // target -> place in the row's cells
    };
    void OnRowsInserted(int first, int last);
    void OnDataChanged(int top, int bottom, int left, int right);
    void OnStatus(const HistoryStatus& status);
    QString ClearQuestion() const;

    ResultsModel& m_model;
    const TargetList& m_targets;
    std::filesystem::path m_file;
    std::set<TargetId> m_liveTargets;  // targets announced to the history and not yet removed
    std::deque<OpenRow> m_openRows;    // the newest rows, which results still reach
    HistoryStatus m_lastStatus;
    Notifier m_notify;
    Asker m_ask;
    std::unique_ptr<History> m_history;  // last: its writer thread stops before the rest goes
};

// Lets model forget its oldest rows once recorder's history holds them, and read them back from there.
void LinkGridToHistory(ResultsModel& model, HistoryRecorder& recorder);

// Creates the recorder for window's grid, with history.sqlite3 in folder, and puts "clear history" into
// the settings menu (found by its caption). Returns the recorder, owned by the window.
class MainWindow;
HistoryRecorder* InstallHistory(MainWindow& window, const std::filesystem::path& folder);

}  // namespace tarvelin
