// What the plot and the statistics table read back from the history: a stretch of time read on a worker
// thread (its own read-only connection) into the plot's tracks and the table's statistics, one per target
// as the history titled it, handed to the UI thread as one value through a queued call; the progress as it
// reads, and a cancel. Also the question that asks the user for a stretch "from ... to ...".
// HistoryLoader lives on the UI thread; its worker touches no widget and no object of the caller.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "history/history_span.h"
#include "monitor/latency_track.h"
#include "monitor/target_stats.h"
#include "monitor/targets.h"

class QWidget;

namespace tarvelin {

// A line of the plot or a row of the table for a target the history knows but this run does not (deleted,
// renamed, or of an earlier run): its key beside the run's own TargetIds, which never reach this bit.
inline constexpr TargetId kHistoryOnlyKey = TargetId{1} << 62;
inline TargetId HistoryOnlyKey(HistoryTargetId id) {
    return kHistoryOnlyKey | static_cast<TargetId>(id);
}

struct HistoryLoadRequest {
    std::filesystem::path file;
    std::int64_t fromMs = 0;  // [fromMs, toMs), ms since 1970 UTC
    std::int64_t toMs = 0;
    bool tracks = false;        // a plot track per target
    bool earlierStats = false;  // statistics per target, as outcomes before this run (TargetStats::AddEarlier)
    bool summary = false;       // a summary per target of the whole stretch
};

struct HistoryLoadTarget {
    HistoryTargetInfo info;
    LatencyTrack track;
    std::shared_ptr<TargetStats> stats;
    TargetSummary summary;
};

struct HistoryLoadResult {
    HistoryLoadRequest request;
    HistorySpanEnd end = HistorySpanEnd::Complete;
    std::string error;
    bool fromMinutes = false;                // per-minute summaries stood in for some of the stretch
    std::int64_t ticksFromMs = 0;            // ...for the part before this
    std::vector<HistoryLoadTarget> targets;  // those with an outcome in the stretch, in the history's order
};

// Reads a request on the calling thread (what the worker runs; tests call it directly).
HistoryLoadResult LoadHistory(const HistoryLoadRequest& request, const std::atomic<bool>& cancel,
                              const std::function<void(double done)>& progress = {});

// What a target's minute summaries of a stretch come to, added up one minute at a time.
struct MinuteTally {
    std::int64_t minutes = 0;
    std::int64_t sent = 0;
    std::int64_t received = 0;
    std::int64_t sumUs = 0;
    std::optional<std::int64_t> minUs, maxUs, p95Us;
    void Add(const MinuteSummary& minute);
};

// The summary of what the minute summaries and the ticks (their statistics "since start") came to;
// median and jitter only where no summary stood in, p95 from the worst minute's when one did.
TargetSummary CombineSummaries(const TargetSummary& ticks, const MinuteTally& minutes);

// The wall-clock second (DateTime::WallSeconds) of a moment, by the system's time zone.
std::int64_t WallSecondOfMs(std::int64_t unixMs);

class HistoryLoader : public QObject {
    Q_OBJECT
  public:
    explicit HistoryLoader(QObject* parent = nullptr);
    // Cancels what still reads and waits for it (a page at most).
    ~HistoryLoader() override;

    // Starts reading; a read still running is cancelled and will not report.
    void Start(HistoryLoadRequest request);
    void Cancel();
    bool Busy() const { return m_busy; }

  signals:
    void Progress(int percent);
    // The read ended (complete, cancelled, failed or without a history file). The result is the receiver's
    // to take from (one receiver: the tracks and statistics are moved, not copied, on the UI thread).
    void Finished(std::shared_ptr<tarvelin::HistoryLoadResult> result);

  private:
    struct Job {
        std::atomic<bool> cancel{false};
        std::atomic<bool> done{false};
        std::thread thread;
    };
    void JoinDone();

    std::vector<std::unique_ptr<Job>> m_jobs;
    int m_generation = 0;
    bool m_busy = false;
};

// The sentence that tells the user a read of the history ended without its figures; empty when it did not.
QString HistoryLoadProblemText(const HistoryLoadResult& result);

// Asks for a stretch of time, "from" and "to" as local date and time; ms since 1970 UTC, from before to.
std::optional<std::pair<std::int64_t, std::int64_t>> AskTimeSpan(QWidget* parent, std::int64_t fromMs,
                                                                 std::int64_t toMs);

}  // namespace tarvelin
