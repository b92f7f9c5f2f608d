// The history: every tick's row kept on disk in history.sqlite3 beside the settings file, across runs,
// within a retention period and a disk budget. The callers (the UI thread's tick and result delivery) only
// queue values; one writer thread owns the file and writes a transaction per batch, so neither the UI nor
// the probe engine ever waits on the disk. When the file cannot be opened or written, recording stops or
// pauses, the caller's samples in memory are untouched, and onStatus says why.
//
// Thread-safety: every member may be called from any thread; calls from one thread keep their order.
// onStatus runs on the writer thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "history/history_store.h"
#include "monitor/cell_code.h"
#include "monitor/event_detector.h"
#include "monitor/probe_outcome.h"
#include "monitor/results_log.h"
#include "monitor/targets.h"
#include "port/mutex.h"

namespace tarvelin {

// Milliseconds since 1970 UTC.
using HistoryClock = std::function<std::int64_t()>;
std::int64_t SystemClockMs();

struct HistoryOptions {
    std::filesystem::path file;  // usually HistoryFileIn(the settings file's folder)
    HistoryRetention retention;
    // Retention's "now" (a jump of it ages no row by more than a day: see HistoryStore::ApplyRetention) and
    // how long a row waits for late results.
    HistoryClock clock = SystemClockMs;
    std::function<void(const HistoryStatus&)> onStatus;  // each change of state, on the writer thread
};

std::filesystem::path HistoryFileIn(const std::filesystem::path& folder);

// A row waits this long after its tick for results still missing, then is written with empty cells.
inline constexpr std::int64_t kRowWaitMs = 3000;

class History {
  public:
    explicit History(HistoryOptions options);
    // Writes what is queued and pending (one transaction), then stops the writer thread.
    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // A target by its identity for this run; title and address are what the history files it under.
    void AddTarget(TargetId target, std::string title, std::string address, std::int64_t timeMs);
    void RemoveTarget(TargetId target, std::int64_t timeMs);
    // A new tick's row: its time and the targets its cells belong to, in order.
    void BeginRow(RowSerial row, std::int64_t timeMs, std::vector<TargetId> targets);
    // The row's cells so far, in the order BeginRow gave (replaces what was set before).
    void SetCells(RowSerial row, std::vector<CellCode> cells);
    void SetResult(RowSerial row, TargetId target, const ProbeOutcome& outcome);
    // Several cells of one row by target, in one queued call. Results do not wake the writer, which takes
    // them at its next wake-up (the next row, or within a second); `completesRow` says these are the row's
    // last, and wakes it to write the row now.
    void SetResults(RowSerial row, std::vector<std::pair<TargetId, CellCode>> cells, bool completesRow = false);
    // Events as EventDetector::Tick and Finish give them, in that order: a begin files a new event, open,
    // and its end (same id) completes it. Their targets are this run's, as AddTarget named them (0 for all
    // failing); latencyLimitUs is the high-latency limit they were judged by. An event open when the
    // program dies stays open in the file until the next run ends it at the last tick stored ("stopped").
    void RecordEvents(std::vector<WatchEvent> events, std::int64_t latencyLimitUs);
    // One row of the path followed to a target (written with the next transaction; history/path_record.h).
    void AddPath(TargetId target, PathRow row);
    // Forgets every stored tick, summary, event and path, and the rows still waiting.
    void Clear();
    // From the next write on, keeps what retention says, dropping at once what it no longer keeps.
    void SetRetention(const HistoryRetention& retention);
    // Waits until everything queued so far is written, rows still waiting for results included. For tests,
    // benchmarks and shutdown; the UI thread does not call it.
    void Flush();

    HistoryStatus Status() const;
    // The file the history is kept in (whether or not it could be opened); readers open it on their own.
    const std::filesystem::path& File() const { return m_options.file; }

    // Every row begun with a serial up to this one is committed to the file, so a grid may forget it
    // from memory and read it back from there; 0 when none is. Once a row is lost (nowhere to write it,
    // too many unwritten) or rows are taken out of the file (Clear, a damaged file moved aside), it stays
    // where it was: rows newer than that are not promised.
    RowSerial SafeThrough() const { return m_safeThrough.load(std::memory_order_acquire); }
    // The history's own identity of a target of this run, once it is filed.
    std::optional<HistoryTargetId> StoredIdOf(TargetId target) const EXCLUDES(m_mutex);
    std::map<TargetId, HistoryTargetId> StoredIds() const EXCLUDES(m_mutex);  // of every target filed

  private:
    struct Command;
    class Writer;
    // Queues a command; `wake` rouses the writer for it at once, otherwise it waits for the writer's next
    // wake-up (the next command that wakes it, or a second at most).
    void Post(Command command, bool wake = true) EXCLUDES(m_mutex);
    void Run();

    // Held only to copy or swap what it guards.
    mutable Mutex m_mutex;
    CondVar m_wake;
    std::vector<Command> m_queue GUARDED_BY(m_mutex);
    bool m_stopping GUARDED_BY(m_mutex) = false;
    HistoryStatus m_status GUARDED_BY(m_mutex);
    std::map<TargetId, HistoryTargetId> m_storedIds GUARDED_BY(m_mutex);
    std::atomic<RowSerial> m_safeThrough{0};

    HistoryOptions m_options;
    std::unique_ptr<Writer> m_writer;  // used on the writer thread only
    std::thread m_thread;
};

}  // namespace tarvelin
