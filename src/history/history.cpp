#include "history/history.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <unordered_map>

#include <sqlite3.h>

namespace tarvelin {

namespace {

// Rows that could not be written (disk full, I/O error) are kept for a retry up to this many; older ones
// are dropped. About an hour of ticks.
constexpr std::size_t kMaxUnwrittenRows = 3600;
// Events kept for a retry likewise; far more than an hour brings.
constexpr std::size_t kMaxUnwrittenEvents = 10000;
// A pending row is written anyway once this many newer rows have begun: results later than that are lost.
constexpr std::size_t kRowsAhead = 3;
constexpr auto kWakeInterval = std::chrono::seconds(1);
constexpr int kRetryEveryWakes = 10;

}  // namespace

std::int64_t SystemClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::filesystem::path HistoryFileIn(const std::filesystem::path& folder) {
    return folder / kHistoryFileName;
}

struct History::Command {
    enum class Kind { AddTarget, RemoveTarget, BeginRow, SetCells, SetResults, Events, Clear, Retention, Flush, Path };
    explicit Command(Kind k) : kind(k) {}
    Kind kind;
    TargetId target = 0;
    RowSerial row = 0;
    std::int64_t timeMs = 0;
    std::string title;
    std::string address;
    std::vector<TargetId> targets;
    std::vector<CellCode> cells;
    std::vector<std::pair<TargetId, CellCode>> results;
    std::vector<WatchEvent> events;
    std::int64_t limitUs = 0;
    HistoryRetention retention;
    PathRow path;
    std::shared_ptr<std::promise<void>> done;
};

// Everything the writer thread owns: the store, the rows waiting for results, the targets of this run
// and the minute being summed.
class History::Writer {
  public:
    // What the writer tells the History after each commit: rows safe through a serial, and the targets'
    // stored ids when they changed (nullptr when not: most commits file no target).
    using Publish = std::function<void(RowSerial safeThrough, const std::map<TargetId, HistoryTargetId>* ids)>;

    Writer(const HistoryOptions& options, std::function<void(const HistoryStatus&)> report, Publish publish)
        : m_options(options),
          m_retention(options.retention),
          m_store(options.file),
          m_report(std::move(report)),
          m_publish(std::move(publish)) {}

    void Open() {
        HistoryStatus status = m_store.Open();
        if (status.state == HistoryState::Damaged && m_safeThrough != 0) {
            m_safeThrough = 0;  // what this run committed went aside with the damaged file
            BreakPromise();
        }
        if (status.state == HistoryState::Damaged) m_eventRows.clear();
        if (m_store.IsOpen()) {
            m_store.ReloadOpenMinute(m_minute);
            ForgetStoredIds();
            // Holding the lock, this writer is the only one: an event open in the file and not ours was left
            // by a run that died.
            std::vector<std::int64_t> ours;
            for (const auto& [id, row] : m_eventRows) ours.push_back(row);
            m_store.CloseLeftOpenEvents(ours);
        }
        if (status.state != m_state || status.state == HistoryState::Damaged) Report(status);
    }

    void Apply(Command& command);
    // Writes the rows that are ready (all of them when everything is true), and retries unwritten ones.
    // now: the time by which every result meant for a pending row has been applied.
    void WriteReady(bool everything, bool retryDue, std::int64_t now);

  private:
    struct RunTarget {
        std::string title;
        std::string address;
        HistoryTargetId stored = 0;  // 0 until it is in the file
        std::optional<std::int64_t> deletedMs;
        bool deletionStored = false;
    };
    struct PendingRow {
        RowSerial serial = 0;
        std::int64_t timeMs = 0;
        std::vector<TargetId> targets;
        std::vector<CellCode> cells;
    };
    struct ReadyRow {
        RowSerial serial;
        std::int64_t timeMs;
        std::vector<TargetId> targets;
        std::vector<CellCode> cells;
    };
    struct PendingEvent {
        WatchEvent event;
        std::int64_t limitUs = 0;
    };

    bool Writable() const {
        return m_store.IsOpen() && m_state != HistoryState::InUse && m_state != HistoryState::NewerVersion;
    }
    bool RowComplete(const PendingRow& row) const {
        return std::none_of(row.cells.begin(), row.cells.end(), [](CellCode code) { return code == kEmptyCode; });
    }
    void TakeReadyRows(bool everything, std::int64_t now);
    int WriteBatch();
    int WriteEvents(std::map<std::uint64_t, std::int64_t>& rows);
    int RegisterTargets();
    HistoryTargetId* StoredTarget(TargetId target, int& code);
    void Report(const HistoryStatus& status);
    void ReportFailure(int sqliteCode);
    void ForgetStoredIds();
    // From now on no more rows are promised to be in the file (see History::SafeThrough).
    void BreakPromise() {
        m_promiseBroken = true;
        const std::map<TargetId, HistoryTargetId> ids = StoredIds();
        m_publish(m_safeThrough, &ids);
    }
    std::map<TargetId, HistoryTargetId> StoredIds() const {
        std::map<TargetId, HistoryTargetId> ids;
        for (const auto& [id, target] : m_targets) {
            if (target.stored != 0) ids.emplace(id, target.stored);
        }
        return ids;
    }

    const HistoryOptions& m_options;
    HistoryRetention m_retention;
    bool m_retentionDue = true;  // at the first write, and after the user changes the retention
    HistoryStore m_store;
    std::function<void(const HistoryStatus&)> m_report;
    Publish m_publish;
    RowSerial m_safeThrough = 0;
    bool m_promiseBroken = false;
    HistoryState m_state = HistoryState::Opening;
    std::map<TargetId, RunTarget> m_targets;  // in run order, so targets are filed in the order they came
    std::map<RowSerial, PendingRow> m_pending;
    std::deque<ReadyRow> m_ready;                       // taken from m_pending, not yet committed
    std::deque<PendingEvent> m_events;                  // begins and ends not yet committed, in order
    std::map<std::uint64_t, std::int64_t> m_eventRows;  // the file's row of each event of this run still open
    // Rows of followed paths not yet committed; the newest kMaxUnwrittenRows while the disk is failing.
    std::deque<std::pair<TargetId, PathRow>> m_paths;
    MinuteAccumulator m_minute;
    bool m_targetsDirty = false;
    std::vector<TargetId> m_registered;     // filed by the transaction under way
    std::vector<TargetId> m_markedDeleted;  // deletions stored by it
};

void History::Writer::Apply(Command& command) {
    switch (command.kind) {
        case Command::Kind::AddTarget: {
            RunTarget& target = m_targets[command.target];
            target.title = std::move(command.title);
            target.address = std::move(command.address);
            m_targetsDirty = true;
            break;
        }
        case Command::Kind::RemoveTarget:
            if (auto found = m_targets.find(command.target); found != m_targets.end() && !found->second.deletedMs) {
                found->second.deletedMs = command.timeMs;
                m_targetsDirty = true;
            }
            break;
        case Command::Kind::BeginRow: {
            PendingRow& row = m_pending[command.row];
            row.serial = command.row;
            row.timeMs = command.timeMs;
            row.cells.assign(command.targets.size(), kEmptyCode);
            row.targets = std::move(command.targets);
            break;
        }
        case Command::Kind::SetCells:
            if (auto found = m_pending.find(command.row); found != m_pending.end()) {
                command.cells.resize(found->second.targets.size(), kEmptyCode);
                found->second.cells = std::move(command.cells);
            }
            break;
        case Command::Kind::SetResults:
            if (auto found = m_pending.find(command.row); found != m_pending.end()) {
                PendingRow& row = found->second;
                // Results mostly come in column order: look just past the last one first.
                std::size_t next = 0;
                for (const auto& [target, code] : command.results) {
                    std::size_t at =
                        next < row.targets.size() && row.targets[next] == target
                            ? next
                            : static_cast<std::size_t>(std::find(row.targets.begin(), row.targets.end(), target) -
                                                       row.targets.begin());
                    if (at == row.targets.size()) continue;
                    row.cells[at] = code;
                    next = at + 1;
                }
            }
            break;
        case Command::Kind::Events:
            for (const WatchEvent& event : command.events) m_events.push_back({event, command.limitUs});
            while (m_events.size() > kMaxUnwrittenEvents) m_events.pop_front();
            break;
        case Command::Kind::Clear:
            // The rows committed so far leave the file: a grid that forgot them cannot read them back.
            m_safeThrough = 0;
            BreakPromise();
            m_pending.clear();
            m_ready.clear();
            // The events' rows go too; one still going is filed whole when it ends.
            m_eventRows.clear();
            m_paths.clear();
            m_minute.Reset();
            std::erase_if(m_targets, [](const auto& entry) { return entry.second.deletedMs.has_value(); });
            if (Writable()) {
                if (const int code = m_store.ClearAll(); code != SQLITE_OK) ReportFailure(code);
            }
            m_store.ReloadOpenMinute(m_minute);
            break;
        case Command::Kind::Retention:
            m_retention = command.retention;
            m_retentionDue = true;
            m_targetsDirty = true;  // a transaction soon, even while no row comes
            break;
        case Command::Kind::Flush:
            break;
        case Command::Kind::Path:
            m_paths.emplace_back(command.target, std::move(command.path));
            if (m_paths.size() > kMaxUnwrittenRows) m_paths.pop_front();
            m_targetsDirty = true;  // a transaction soon, even while no tick's row comes
            break;
    }
}

void History::Writer::TakeReadyRows(bool everything, std::int64_t now) {
    // Oldest first: a complete row behind an incomplete one waits for it, so rows reach the file in tick
    // order.
    while (!m_pending.empty()) {
        auto oldest = m_pending.begin();
        const bool ready = everything || RowComplete(oldest->second) || now - oldest->second.timeMs >= kRowWaitMs ||
                           m_pending.size() > kRowsAhead;
        if (!ready) break;
        m_ready.push_back({oldest->second.serial, oldest->second.timeMs, std::move(oldest->second.targets),
                           std::move(oldest->second.cells)});
        m_pending.erase(oldest);
    }
    if (m_ready.size() > kMaxUnwrittenRows) {
        while (m_ready.size() > kMaxUnwrittenRows) m_ready.pop_front();
        BreakPromise();
    }
}

void History::Writer::WriteReady(bool everything, bool retryDue, std::int64_t now) {
    TakeReadyRows(everything, now);
    const bool failing = m_state == HistoryState::DiskFull || m_state == HistoryState::Unwritable;
    // While another copy holds the history, a row ready to write tries the lock again at once (a cheap
    // flock), so a row that comes after that copy has gone is kept rather than dropped.
    const bool waitingForLock = m_state == HistoryState::InUse && !m_ready.empty();
    if (!m_store.IsOpen() && m_state != HistoryState::NewerVersion && (retryDue || everything || waitingForLock)) {
        // Another copy may have closed, the disk may have room again, the folder may be writable now.
        Open();
    }
    if (!Writable()) {
        if (!failing) {
            if (!m_ready.empty()) BreakPromise();
            m_ready.clear();  // nowhere to go: the samples live on in the grid only
            m_events.clear();
            m_paths.clear();
            m_targetsDirty = false;
        }
        return;  // a full or unwritable disk keeps the newest rows (up to kMaxUnwrittenRows) for a retry
    }
    if (failing && !retryDue && !everything) return;
    if (m_ready.empty() && !m_targetsDirty && m_events.empty()) return;
    int code = WriteBatch();
    if (StateOfError(code) == HistoryState::Damaged && code != SQLITE_OK) {
        HistoryStatus status = m_store.ReplaceDamaged(m_store.ErrorText());
        m_safeThrough = 0;  // the committed rows went aside with the damaged file
        BreakPromise();
        ForgetStoredIds();
        m_eventRows.clear();
        m_minute.Reset();
        Report(status);
        if (!m_store.IsOpen()) return;
        code = WriteBatch();
    }
    if (code == SQLITE_OK) {
        if (m_state != HistoryState::Recording && m_state != HistoryState::Damaged) {
            HistoryStatus status;
            status.state = HistoryState::Recording;
            status.file = m_store.File();
            Report(status);
        }
        return;
    }
    ReportFailure(code);
}

void History::Writer::ReportFailure(int code) {
    HistoryStatus status;
    status.state = StateOfError(code);
    status.file = m_store.File();
    status.detail = m_store.ErrorText();
    if (status.state != m_state) Report(status);
}

int History::Writer::RegisterTargets() {
    std::vector<HistoryTargetId> taken;
    for (const auto& [id, target] : m_targets) {
        if (target.stored != 0) taken.push_back(target.stored);
    }
    const std::int64_t now = m_options.clock();
    for (auto& [id, target] : m_targets) {
        if (target.stored == 0) {
            const int code = m_store.FindOrAddTarget(target.title, target.address, now, taken, target.stored);
            if (code != SQLITE_OK) return code;
            taken.push_back(target.stored);
            m_registered.push_back(id);
        }
        if (target.deletedMs && !target.deletionStored) {
            const int code = m_store.MarkTargetDeleted(target.stored, *target.deletedMs);
            if (code != SQLITE_OK) return code;
            target.deletionStored = true;
            m_markedDeleted.push_back(id);
        }
    }
    return SQLITE_OK;
}

int History::Writer::WriteBatch() {
    m_registered.clear();
    m_markedDeleted.clear();
    bool minuteEnded = false;
    int code = m_store.Begin();
    if (code == SQLITE_OK) code = RegisterTargets();
    std::vector<HistoryTargetId> layout;
    for (const ReadyRow& row : m_ready) {
        if (code != SQLITE_OK) break;
        layout.clear();
        for (const TargetId target : row.targets) {
            const HistoryTargetId* stored = StoredTarget(target, code);
            if (stored == nullptr) break;
            layout.push_back(*stored);
        }
        std::int64_t layoutId = 0;
        if (code == SQLITE_OK) code = m_store.LayoutOf(layout, layoutId);
        // Summed by the time it was filed at, which a clock set back holds after the stored rows.
        std::int64_t filedMs = row.timeMs;
        if (code == SQLITE_OK) code = m_store.InsertSample(row.timeMs, layoutId, row.cells, &filedMs);
        const std::int64_t minute = MinuteOf(filedMs);
        if (code == SQLITE_OK && m_minute.Minute() && *m_minute.Minute() != minute) {
            code = m_store.PutMinute(*m_minute.Minute(), m_minute.Summaries());
            m_minute.Reset();
            minuteEnded = true;
        }
        m_minute.Add(minute, layout, row.cells);
    }
    // After the rows, so an event's end is never filed before the tick that ended it.
    std::map<std::uint64_t, std::int64_t> eventRows = m_eventRows;
    if (code == SQLITE_OK) code = WriteEvents(eventRows);
    for (const auto& [target, path] : m_paths) {
        if (code != SQLITE_OK) break;
        const auto found = m_targets.find(target);
        // A path of a target never announced has nothing to be filed under.
        if (found == m_targets.end() || found->second.stored == 0) continue;
        code = m_store.PutPath(found->second.stored, path);
    }
    if (code == SQLITE_OK && (minuteEnded || m_retentionDue)) {
        code = m_store.ApplyRetention(m_options.clock(), m_retention);
    }
    if (code == SQLITE_OK) code = m_store.Commit();
    if (code != SQLITE_OK) {
        m_store.Rollback();
        // What the transaction changed in memory goes back with it: the targets it filed, and the minute,
        // summed again from the committed ticks.
        for (const TargetId id : m_registered) m_targets[id].stored = 0;
        for (const TargetId id : m_markedDeleted) m_targets[id].deletionStored = false;
        m_store.ReloadOpenMinute(m_minute);
        return code;
    }
    if (!m_promiseBroken && !m_ready.empty()) m_safeThrough = std::max(m_safeThrough, m_ready.back().serial);
    m_ready.clear();
    m_events.clear();
    m_eventRows = std::move(eventRows);
    m_paths.clear();
    m_targetsDirty = false;
    m_retentionDue = false;
    if (m_registered.empty()) {
        m_publish(m_safeThrough, nullptr);
    } else {
        const std::map<TargetId, HistoryTargetId> ids = StoredIds();
        m_publish(m_safeThrough, &ids);
    }
    return SQLITE_OK;
}

// The stored id of a target of this run; a target nobody announced is filed without title or address
// rather than lost. nullptr when filing it failed (code says why).
HistoryTargetId* History::Writer::StoredTarget(TargetId target, int& code) {
    auto found = m_targets.find(target);
    if (found == m_targets.end()) {
        found = m_targets.emplace(target, RunTarget{}).first;
        code = RegisterTargets();
        if (code != SQLITE_OK) return nullptr;
    }
    return &found->second.stored;
}

int History::Writer::WriteEvents(std::map<std::uint64_t, std::int64_t>& rows) {
    int code = SQLITE_OK;
    for (const PendingEvent& pending : m_events) {
        const WatchEvent& event = pending.event;
        HistoryTargetId target = 0;
        if (event.kind != EventKind::AllFailing) {
            const HistoryTargetId* stored = StoredTarget(event.target, code);
            if (stored == nullptr) return code;
            target = *stored;
        }
        const auto known = rows.find(event.id);
        std::int64_t row = known != rows.end() ? known->second : 0;
        code = m_store.PutEvent(event, target, pending.limitUs, row);
        if (code != SQLITE_OK) return code;
        if (event.endMs) {
            rows.erase(event.id);
        } else {
            rows[event.id] = row;
        }
    }
    return SQLITE_OK;
}

void History::Writer::ForgetStoredIds() {
    for (auto& [id, target] : m_targets) {
        target.stored = 0;
        target.deletionStored = false;
    }
    m_targetsDirty = true;
}

void History::Writer::Report(const HistoryStatus& status) {
    m_state = status.state;
    m_report(status);
}

History::History(HistoryOptions options) : m_options(std::move(options)) {
    m_status.file = m_options.file;
    m_writer = std::make_unique<Writer>(
        m_options,
        [this](const HistoryStatus& status) {
            {
                const MutexLock lock(m_mutex);
                m_status = status;
            }
            if (m_options.onStatus) m_options.onStatus(status);
        },
        [this](RowSerial safeThrough, const std::map<TargetId, HistoryTargetId>* ids) {
            // The ids first: a grid that sees rows safe through a serial finds their targets filed.
            if (ids != nullptr) {
                const MutexLock lock(m_mutex);
                m_storedIds = *ids;
            }
            m_safeThrough.store(safeThrough, std::memory_order_release);
        });
    m_thread = std::thread([this] { Run(); });
}

History::~History() {
    {
        const MutexLock lock(m_mutex);
        m_stopping = true;
    }
    m_wake.NotifyOne();
    m_thread.join();
}

void History::Run() {
    m_writer->Open();
    int wakes = 0;
    for (;;) {
        std::vector<Command> commands;
        bool stopping = false;
        {
            const MutexLock lock(m_mutex);
            const auto deadline = std::chrono::steady_clock::now() + kWakeInterval;
            while (m_queue.empty() && !m_stopping && m_wake.WaitUntil(m_mutex, deadline)) {
            }
            commands.swap(m_queue);
            stopping = m_stopping;
        }
        bool flush = stopping;
        const auto apply = [&](std::size_t from) {
            for (std::size_t i = from; i < commands.size(); ++i) {
                if (commands[i].kind == Command::Kind::Flush) flush = true;
                m_writer->Apply(commands[i]);
            }
        };
        apply(0);
        // A row is late when its results have not come by now - kRowWaitMs. Read the time first, then take
        // in what was queued meanwhile: a result posted before that moment reaches its row before the row
        // is judged, however far this thread has fallen behind the callers.
        const std::int64_t now = m_options.clock();
        {
            const std::size_t applied = commands.size();
            {
                const MutexLock lock(m_mutex);
                std::move(m_queue.begin(), m_queue.end(), std::back_inserter(commands));
                m_queue.clear();
            }
            apply(applied);
        }
        const bool retryDue = ++wakes % kRetryEveryWakes == 0;
        m_writer->WriteReady(flush, retryDue, now);
        for (Command& command : commands) {
            if (command.done) command.done->set_value();
        }
        if (stopping) return;
    }
}

void History::Post(Command command, bool wake) {
    {
        const MutexLock lock(m_mutex);
        m_queue.push_back(std::move(command));
    }
    if (wake) m_wake.NotifyOne();
}

void History::AddTarget(TargetId target, std::string title, std::string address, std::int64_t timeMs) {
    Command command(Command::Kind::AddTarget);
    command.target = target;
    command.title = std::move(title);
    command.address = std::move(address);
    command.timeMs = timeMs;
    Post(std::move(command));
}

void History::RemoveTarget(TargetId target, std::int64_t timeMs) {
    Command command(Command::Kind::RemoveTarget);
    command.target = target;
    command.timeMs = timeMs;
    Post(std::move(command));
}

void History::BeginRow(RowSerial row, std::int64_t timeMs, std::vector<TargetId> targets) {
    Command command(Command::Kind::BeginRow);
    command.row = row;
    command.timeMs = timeMs;
    command.targets = std::move(targets);
    Post(std::move(command));
}

void History::SetCells(RowSerial row, std::vector<CellCode> cells) {
    Command command(Command::Kind::SetCells);
    command.row = row;
    command.cells = std::move(cells);
    Post(std::move(command));
}

void History::SetResult(RowSerial row, TargetId target, const ProbeOutcome& outcome) {
    SetResults(row, {{target, EncodeCell(outcome)}});
}

void History::SetResults(RowSerial row, std::vector<std::pair<TargetId, CellCode>> cells, bool completesRow) {
    Command command(Command::Kind::SetResults);
    command.row = row;
    command.results = std::move(cells);
    // A large tick's results come in many batches, and only the one that completes its row needs the writer
    // at once, so that a complete row is on disk as soon as it can be. Waking it for every batch cost the
    // grid's thread a wake-up of another core every time.
    Post(std::move(command), completesRow);
}

void History::RecordEvents(std::vector<WatchEvent> events, std::int64_t latencyLimitUs) {
    if (events.empty()) return;
    Command command(Command::Kind::Events);
    command.events = std::move(events);
    command.limitUs = latencyLimitUs;
    Post(std::move(command));
}

void History::SetRetention(const HistoryRetention& retention) {
    Command command(Command::Kind::Retention);
    command.retention = retention;
    Post(std::move(command));
}

void History::AddPath(TargetId target, PathRow row) {
    Command command(Command::Kind::Path);
    command.target = target;
    command.path = std::move(row);
    Post(std::move(command));
}

void History::Clear() {
    Post(Command(Command::Kind::Clear));
}

void History::Flush() {
    Command command(Command::Kind::Flush);
    command.done = std::make_shared<std::promise<void>>();
    std::future<void> done = command.done->get_future();
    Post(std::move(command));
    done.wait();
}

std::optional<HistoryTargetId> History::StoredIdOf(TargetId target) const {
    const MutexLock lock(m_mutex);
    const auto found = m_storedIds.find(target);
    if (found == m_storedIds.end()) return std::nullopt;
    return found->second;
}

std::map<TargetId, HistoryTargetId> History::StoredIds() const {
    const MutexLock lock(m_mutex);
    return m_storedIds;
}

HistoryStatus History::Status() const {
    const MutexLock lock(m_mutex);
    return m_status;
}

}  // namespace tarvelin
