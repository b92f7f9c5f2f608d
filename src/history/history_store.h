// The history file itself, history.sqlite3: opening (with its lock, schema version and migrations),
// writing ticks, targets and minute summaries, keeping it within its retention and disk budget, and
// moving a damaged file aside. Synchronous and not thread-safe: the history's writer thread owns the one
// HistoryStore of a run (tests drive one directly). Readers use HistoryReader, on connections of their own.
//
// Schema (user_version 3):
//   targets(id INTEGER PRIMARY KEY, title TEXT, address TEXT, added_ms INTEGER, deleted_ms INTEGER NULL)
//   layouts(id INTEGER PRIMARY KEY, targets BLOB)      -- the targets a row's cells belong to, in order
//   samples(time_ms INTEGER PRIMARY KEY, layout INTEGER, cells BLOB)   -- one row per tick, 2 bytes a cell
//   minutes(minute INTEGER PRIMARY KEY, layout INTEGER, stats BLOB)    -- per-minute summaries
//   VIEW results(time_ms, time, target, title, address, rtt_ms, failure)  -- (version 2) the samples' cells
//       decoded in SQL, one row per tick and target that holds an outcome, for anyone with sqlite3
//   events(id INTEGER PRIMARY KEY, kind TEXT, target INTEGER NULL, start_ms INTEGER, end_ms INTEGER NULL,
//          ended TEXT, timeout, unreachable, name_not_found, send_failed, not_permitted, average_us,
//          limit_us, targets)   -- (version 3) the outage log, one row per event; end_ms NULL while open
//   paths(target INTEGER, time_ms INTEGER, hops BLOB, reached INTEGER, PRIMARY KEY(target, time_ms))
//       -- (version 3) a followed path's rows, the hops' blob as path_record.h has it
// Times are milliseconds since 1970 UTC; a minute is such a time divided by 60,000. The blobs' byte
// layouts are in history_format.h; the view is documented for users in docs/history.md.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "history/file_lock.h"
#include "history/history_format.h"
#include "history/minute_summary.h"
#include "history/sqlite_db.h"
#include "monitor/event_detector.h"
#include "monitor/path_probe.h"

namespace tarvelin {

inline constexpr int kHistorySchemaVersion = 3;
inline constexpr char kHistoryFileName[] = "history.sqlite3";

// What the history can do at the moment, as the user is to be told.
enum class HistoryState : std::uint8_t {
    Opening,       // not yet known
    Recording,     // writing normally
    InUse,         // another running copy holds the history
    Unwritable,    // the folder or file cannot be written (permissions, read-only disk, I/O error)
    DiskFull,      // the disk is full; recording resumes by itself when there is room
    NewerVersion,  // written by a newer program; left untouched
    Damaged,       // found damaged: moved aside (movedAside) and a new history started
};

struct HistoryStatus {
    HistoryState state = HistoryState::Opening;
    std::filesystem::path file;        // the history file
    std::filesystem::path movedAside;  // Damaged: where the damaged file went
    std::string detail;                // SQLite's or the system's own words, for the curious

    bool operator==(const HistoryStatus&) const = default;
};

struct HistoryRetention {
    int fullResolutionDays = 30;                       // every tick is kept this long
    int summaryDays = 365;                             // per-minute summaries are kept this long
    std::int64_t budgetBytes = std::int64_t{1} << 30;  // the file's live pages; oldest dropped first above it
};

// The state a failed SQLite call puts the history in.
HistoryState StateOfError(int sqliteCode);

class HistoryStore {
  public:
    explicit HistoryStore(std::filesystem::path file);
    ~HistoryStore();

    // Takes the lock, opens or creates the file, checks and migrates it. A damaged file is moved aside
    // and a new one made (state Damaged, but open). Open() is true afterwards exactly when writes can go on.
    HistoryStatus Open();
    bool IsOpen() const { return m_db.IsOpen(); }
    void Close();
    // Moves the file (and its -wal and -shm) aside after damage found while writing, then opens a new
    // one. The status says where it went, or why no new file could be made.
    HistoryStatus ReplaceDamaged(std::string detail);

    // Every write below returns an SQLite result code (SQLITE_OK, or SQLITE_DONE folded into it).
    int Begin();
    int Commit();
    void Rollback();

    // The live target with that title and address not in taken, or a new one added at addedMs.
    int FindOrAddTarget(std::string_view title, std::string_view address, std::int64_t addedMs,
                        std::span<const HistoryTargetId> taken, HistoryTargetId& id);
    int MarkTargetDeleted(HistoryTargetId id, std::int64_t deletedMs);
    int LayoutOf(std::span<const HistoryTargetId> targets, std::int64_t& layout);
    // Stores a tick at timeMs, or, when timeMs is not after the newest stored row or summarised minute (the
    // clock was set back), half a second after it: rows keep the order they were recorded in, and the
    // history's time stays monotonic and catches up with the clock after twice the step back. filedMs, when
    // given, receives the time the tick was filed at.
    int InsertSample(std::int64_t timeMs, std::int64_t layout, std::span<const CellCode> cells,
                     std::int64_t* filedMs = nullptr);
    int PutMinute(std::int64_t minute, std::span<const MinuteSummary> summaries);
    // Stores an event as it begins, or again as it has ended: a new row when row is 0 (row receives its id),
    // else that row's end, counts and average (a new row again when that one has gone: cleared, dropped).
    // target is the history's id of its target, 0 for all failing; limitUs the high-latency limit.
    int PutEvent(const WatchEvent& event, HistoryTargetId target, std::int64_t limitUs, std::int64_t& row);
    // Events a run left open (it was killed, the machine stopped) end "stopped" at the newest tick stored,
    // never before their start, so the log reads them as over. The rows in keep (events of this run still
    // going) stay open.
    int CloseLeftOpenEvents(std::span<const std::int64_t> keep);
    // One row of a followed path (a row at the same time replaces it).
    int PutPath(HistoryTargetId target, const PathRow& row);

    // Drops ticks, path rows and summaries past their time, then the oldest ticks and path rows (then
    // summaries) while the live pages, those of every table, exceed the budget. nowMs is the clock's time.
    // A path row is kept as long as a tick of its time: its age is told by the ticks' record (below), or
    // by the paths' own while there is no tick.
    //
    // A clock that jumps ages no row by more than a day. A row is past its period only when it is so twice
    // over: by the clock (nowMs less its time), and by the history's own record: the time from the row up to
    // now (up to the newest row, when the clock is behind it), where every stretch of more than a day that
    // holds no row, between two rows or from the newest row to now, counts as one day. So a clock set
    // ahead, however far, for a moment or for good (the user really changed the date), ages the rows from
    // before it by one day: they go once the period less that day has passed on the new date (at once with
    // a period of one day: the ticks go, the summaries, kept a year, stay). A clock set back ages nothing.
    // The price: the file cannot tell a leap from the program being closed, so rows from before a pause of
    // more than a day are kept longer too, by the pause less a day; the disk budget still bounds the file,
    // oldest first.
    int ApplyRetention(std::int64_t nowMs, const HistoryRetention& retention);
    // Events go with the ticks and summaries they happened in: one that ended before the oldest of them
    // kept is dropped with it.
    //
    // Forgets every tick, summary, event, path row and deleted target; live targets keep their ids. Gives the space
    // back.
    int ClearAll();
    // Refills acc with the ticks of the newest minute that has no summary yet (after a crash or restart).
    int ReloadOpenMinute(MinuteAccumulator& acc);

    std::int64_t UsedBytes();
    std::int64_t SampleCount();
    const std::filesystem::path& File() const { return m_file; }
    std::string ErrorText() const { return m_db.ErrorText(); }

  private:
    HistoryStatus OpenDatabase();
    // The latest moment a tick is filed at or covered by a summary; nothing in an empty history.
    int NewestFiledMs(std::optional<std::int64_t>& newestMs);
    HistoryStatus StatusOf(HistoryState state, std::string detail) const;
    std::filesystem::path MoveAside();
    int Migrate();

    std::filesystem::path m_file;
    FileLock m_lock;
    SqliteDb m_db;
    std::map<std::vector<HistoryTargetId>, std::int64_t> m_layouts;  // cache of layouts already stored
    // Cache of NewestFiledMs, read again after anything but a tick's insert may have changed it.
    bool m_newestKnown = false;
    std::optional<std::int64_t> m_newestFiledMs;
};

}  // namespace tarvelin
