#include "history/history_store.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <system_error>

#include <sqlite3.h>

#include "history/path_record.h"
#include "monitor/event_text.h"

namespace tarvelin {

namespace {

// Step i takes the file from version i to version i + 1: its statements run in order, inside the
// transaction that also sets the new user_version. A new file runs every step. Add steps at the end; never
// change one that has shipped.
// 0 -> 1: the first schema.
constexpr const char* kSchema1[] = {
    "CREATE TABLE targets(id INTEGER PRIMARY KEY, title TEXT NOT NULL, address TEXT NOT NULL,"
    " added_ms INTEGER NOT NULL, deleted_ms INTEGER);"
    "CREATE TABLE layouts(id INTEGER PRIMARY KEY, targets BLOB NOT NULL);"
    "CREATE TABLE samples(time_ms INTEGER PRIMARY KEY, layout INTEGER NOT NULL, cells BLOB NOT NULL);"
    "CREATE TABLE minutes(minute INTEGER PRIMARY KEY, layout INTEGER NOT NULL, stats BLOB NOT NULL);"};
// 1 -> 2: the view "results", so that sqlite3 alone answers questions about the history. A view costs
// no space and leaves the compact tables as they are. Plain SQL that any sqlite3 parses (no MATERIALIZED:
// a reader that cannot parse the schema can read nothing), with a blob's bytes read through hex(). Two
// small tables are made per query: each layout spread into one row per target (the ids decoded once
// there), and every cell code with its meaning (the little-endian u16 of history_format.h as hex(),
// decoded as monitor/cell_code.h does; 13,605 rows). The samples join both by key, so a condition on
// time_ms reaches the samples' key, and a cell with no outcome (empty, a typed text, an unused code)
// finds no code and gives no row.
constexpr const char* kSchema2[] = {
    "CREATE VIEW results AS"
    " WITH RECURSIVE slot_targets(layout, hex, i, target) AS ("
    "  SELECT id, hex(targets), 0,"
    "   ((instr('0123456789ABCDEF', substr(hex(targets), 8 * (0) + 1, 1)) - 1) * 16 + (instr('0123456789ABCDEF', "
    "substr(hex(targets), 8 * (0) + 2, 1)) - 1)) * 1"
    "   + ((instr('0123456789ABCDEF', substr(hex(targets), 8 * (0) + 3, 1)) - 1) * 16 + (instr('0123456789ABCDEF', "
    "substr(hex(targets), 8 * (0) + 4, 1)) - 1)) * 256"
    "   + ((instr('0123456789ABCDEF', substr(hex(targets), 8 * (0) + 5, 1)) - 1) * 16 + (instr('0123456789ABCDEF', "
    "substr(hex(targets), 8 * (0) + 6, 1)) - 1)) * 65536"
    "   + ((instr('0123456789ABCDEF', substr(hex(targets), 8 * (0) + 7, 1)) - 1) * 16 + (instr('0123456789ABCDEF', "
    "substr(hex(targets), 8 * (0) + 8, 1)) - 1)) * 16777216"
    "  FROM layouts WHERE length(targets) >= 4"
    "  UNION ALL SELECT layout, hex, i + 1,"
    "   ((instr('0123456789ABCDEF', substr(hex, 8 * (i + 1) + 1, 1)) - 1) * 16 + (instr('0123456789ABCDEF', "
    "substr(hex, 8 * (i + 1) + 2, 1)) - 1)) * 1"
    "   + ((instr('0123456789ABCDEF', substr(hex, 8 * (i + 1) + 3, 1)) - 1) * 16 + (instr('0123456789ABCDEF', "
    "substr(hex, 8 * (i + 1) + 4, 1)) - 1)) * 256"
    "   + ((instr('0123456789ABCDEF', substr(hex, 8 * (i + 1) + 5, 1)) - 1) * 16 + (instr('0123456789ABCDEF', "
    "substr(hex, 8 * (i + 1) + 6, 1)) - 1)) * 65536"
    "   + ((instr('0123456789ABCDEF', substr(hex, 8 * (i + 1) + 7, 1)) - 1) * 16 + (instr('0123456789ABCDEF', "
    "substr(hex, 8 * (i + 1) + 8, 1)) - 1)) * 16777216"
    "  FROM slot_targets WHERE (i + 2) * 8 <= length(hex)),"
    " codes(code, us) AS (SELECT 1, 0 UNION ALL"
    "  SELECT code + 1, CASE WHEN code + 1 < 101 THEN code * 10"
    "   ELSE (100 + (code - 100) % 900) * CASE (code - 100) / 900"
    "    WHEN 0 THEN 10 WHEN 1 THEN 100 WHEN 2 THEN 1000 WHEN 3 THEN 10000 WHEN 4 THEN 100000"
    "    WHEN 5 THEN 1000000 WHEN 6 THEN 10000000 WHEN 7 THEN 100000000 WHEN 8 THEN 1000000000"
    "    WHEN 9 THEN 10000000000 WHEN 10 THEN 100000000000 WHEN 11 THEN 1000000000000"
    "    WHEN 12 THEN 10000000000000 WHEN 13 THEN 100000000000000 ELSE 1000000000000000 END END"
    "  FROM codes WHERE code < 13600),"
    " decode(h, rtt_ms, failure) AS ("
    "  SELECT printf('%02X%02X', code % 256, code / 256), us / 1000.0, NULL FROM codes"
    "  UNION ALL VALUES ('FFFF', NULL, 'timeout'), ('FDFF', NULL, 'unreachable'),"
    "   ('FCFF', NULL, 'name-not-found'), ('FBFF', NULL, 'send-failed'), ('FAFF', NULL, 'not-permitted'))"
    " SELECT s.time_ms AS time_ms,"
    "  strftime('%Y-%m-%dT%H:%M:%S', s.time_ms / 1000, 'unixepoch', 'localtime') AS time,"
    "  st.target AS target, t.title AS title, t.address AS address, d.rtt_ms AS rtt_ms, d.failure AS failure"
    " FROM samples AS s JOIN slot_targets AS st ON st.layout = s.layout"
    "  JOIN decode AS d ON d.h = hex(substr(s.cells, 2 * st.i + 1, 2))"
    "  LEFT JOIN targets AS t ON t.id = st.target;"};
// The outage log's events (version 3): one row per outage, high-latency episode or all-failing spell,
// written when it begins (end_ms NULL) and updated when it ends. Kinds and ends by the names the prober's
// event lines use (monitor/event_text.h); target is targets.id, NULL for all failing; the failure columns
// count the failures by kind. Kept apart so that every step that brings the events table (the migration
// and a new file alike) takes exactly these statements.
constexpr const char kEventsSchema[] =
    "CREATE TABLE events(id INTEGER PRIMARY KEY, kind TEXT NOT NULL, target INTEGER,"
    " start_ms INTEGER NOT NULL, end_ms INTEGER, ended TEXT NOT NULL DEFAULT '',"
    " timeout INTEGER NOT NULL DEFAULT 0, unreachable INTEGER NOT NULL DEFAULT 0,"
    " name_not_found INTEGER NOT NULL DEFAULT 0, send_failed INTEGER NOT NULL DEFAULT 0,"
    " not_permitted INTEGER NOT NULL DEFAULT 0, average_us INTEGER NOT NULL DEFAULT 0,"
    " limit_us INTEGER NOT NULL DEFAULT 0, targets INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX events_by_start ON events(start_ms);";

// 2 -> 3: the events table and the followed paths (path_record.h), each in its own constant.
constexpr const char* kSchema3[] = {kEventsSchema, kPathsSchema};
constexpr std::span<const char* const> kMigrations[] = {kSchema1, kSchema2, kSchema3};
static_assert(std::size(kMigrations) == kHistorySchemaVersion);
// The view spells these codes out (its last round-trip code, and the failures' codes as hex() shows their
// little-endian bytes).
static_assert(detail::kFirstDecadeCode + detail::kDecades * detail::kCodesPerDecade - 1 == 13600);
static_assert(kNoAnswerCode == 0xFFFF && kUnreachableCode == 0xFFFD && kNameNotFoundCode == 0xFFFC &&
              kSendFailedCode == 0xFFFB && kNotPermittedCode == 0xFFFA);

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kDayMinutes = 1440;
constexpr std::int64_t kBudgetStepMs = 3'600'000;  // ticks dropped an hour at a time over the budget
constexpr std::int64_t kBudgetStepMinutes = 1440;  // summaries a day at a time
// A tick whose time is not after the newest row's is filed this long after it: half a tick, so the
// history's time gains on a clock set back by half a second a tick and meets it again after twice the
// step back, while a minute never holds more than twice its ticks.
constexpr std::int64_t kHeldStepMs = 500;

int Done(int code) {
    return code == SQLITE_DONE || code == SQLITE_ROW ? SQLITE_OK : code;
}

// The rows of one table keyed by their time (samples by millisecond, minutes by minute), as retention
// looks at them: which key is at or before a moment, which comes after it.
class TimeKeyedRows {
  public:
    TimeKeyedRows(const SqliteDb& db, const std::string& table, const std::string& key)
        : m_atOrBefore(db, "SELECT max(" + key + ") FROM " + table + " WHERE " + key + " <= ?1"),
          m_after(db, "SELECT min(" + key + ") FROM " + table + " WHERE " + key + " > ?1") {}

    // SQLITE_OK, with found empty when there is no such row.
    int AtOrBefore(std::int64_t at, std::optional<std::int64_t>& found) { return One(m_atOrBefore, at, found); }
    int After(std::int64_t at, std::optional<std::int64_t>& found) { return One(m_after, at, found); }

  private:
    static int One(SqliteStatement& statement, std::int64_t at, std::optional<std::int64_t>& found) {
        found.reset();
        const int code = statement.Bind(1, at).Step();
        if (code == SQLITE_ROW && !statement.ColumnIsNull(0)) found = statement.ColumnInt(0);
        statement.Reset();
        return Done(code);
    }

    SqliteStatement m_atOrBefore;
    SqliteStatement m_after;
};

// The key below which rows are past period on the history's own record: counted back from now (from the
// newest row when the clock is behind it), each stretch longer than gap that holds no row, between two rows
// or from the newest row to now, counting as gap. Such a stretch always holds one of the points gap, 2 gap,
// 3 gap... below the newest row or below the stretch found before it, so probing those finds each in turn,
// newest first, at a cost of period / gap probes rather than a look at every row.
int RecordCutoff(TimeKeyedRows& rows, std::int64_t now, std::int64_t period, std::int64_t gap, std::int64_t& cutoff) {
    std::optional<std::int64_t> newest;
    int code = rows.AtOrBefore(INT64_MAX, newest);
    cutoff = INT64_MIN;
    if (code != SQLITE_OK || !newest) return code;
    std::int64_t from = *newest;  // the rows from here on are within the period
    std::int64_t left = period - std::clamp(now - from, std::int64_t{0}, gap);  // what rows below from may span
    for (;;) {
        std::optional<std::int64_t> before;
        std::optional<std::int64_t> after;
        bool found = false;
        for (std::int64_t probe = from - gap; probe > from - left && !found; probe -= gap) {
            code = rows.AtOrBefore(probe, before);
            if (code != SQLITE_OK) return code;
            if (!before) break;  // nothing older
            code = rows.After(probe, after);
            if (code != SQLITE_OK) return code;
            found = after && *after - *before > gap;
        }
        if (!found) {
            cutoff = from - left;
            return SQLITE_OK;
        }
        left -= from - *after + gap;
        if (left < 0) {
            cutoff = *before + 1;
            return SQLITE_OK;
        }
        from = *before;
    }
}

// Deletes the rows of table past period by both counts (see ApplyRetention); now and period in the
// table's units. The history's own record is that of recordTable's rows (the table's own when empty): path
// rows go by the ticks' record, since a path view open now and then leaves gaps of days that are no leap
// of the clock.
int DropPast(SqliteDb& db, const std::string& table, const std::string& key, std::int64_t now, std::int64_t period,
             std::int64_t gap, const std::string& recordTable = {}) {
    TimeKeyedRows rows(db, table, key);
    const std::int64_t byClock = now - period;
    std::optional<std::int64_t> oldest;
    int code = rows.After(INT64_MIN, oldest);
    if (code != SQLITE_OK || !oldest || *oldest >= byClock) return code;
    std::int64_t byRecord = INT64_MIN;
    if (recordTable.empty()) {
        code = RecordCutoff(rows, now, period, gap, byRecord);
    } else {
        TimeKeyedRows record(db, recordTable, key);
        code = RecordCutoff(record, now, period, gap, byRecord);
    }
    if (code != SQLITE_OK) return code;
    SqliteStatement drop(db, "DELETE FROM " + table + " WHERE " + key + " < ?1");
    return Done(drop.Bind(1, std::min(byClock, byRecord)).Run());
}

std::filesystem::path WithSuffix(const std::filesystem::path& file, std::string_view suffix) {
    std::filesystem::path result = file;
    result += suffix;
    return result;
}

}  // namespace

HistoryState StateOfError(int sqliteCode) {
    switch (PrimaryCode(sqliteCode)) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return HistoryState::Damaged;
        case SQLITE_FULL:
            return HistoryState::DiskFull;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return HistoryState::InUse;
        default:
            return HistoryState::Unwritable;
    }
}

HistoryStore::HistoryStore(std::filesystem::path file) : m_file(std::move(file)) {}

HistoryStore::~HistoryStore() {
    Close();
}

void HistoryStore::Close() {
    m_db.Close();
    m_layouts.clear();
    m_newestKnown = false;
    m_lock.Release();
}

HistoryStatus HistoryStore::StatusOf(HistoryState state, std::string detail) const {
    HistoryStatus status;
    status.state = state;
    status.file = m_file;
    status.detail = std::move(detail);
    return status;
}

HistoryStatus HistoryStore::Open() {
    Close();
    switch (m_lock.Acquire(WithSuffix(m_file, ".lock"))) {
        case FileLockResult::Acquired:
            break;
        case FileLockResult::HeldElsewhere:
            return StatusOf(HistoryState::InUse, "the lock file is held by another process");
        case FileLockResult::CannotCreate:
            return StatusOf(HistoryState::Unwritable, std::error_code(errno, std::generic_category()).message());
    }
    HistoryStatus status = OpenDatabase();
    if (status.state == HistoryState::Damaged) return ReplaceDamaged(status.detail);
    if (status.state != HistoryState::Recording) Close();
    return status;
}

HistoryStatus HistoryStore::OpenDatabase() {
    m_layouts.clear();
    m_newestKnown = false;
    int code = m_db.Open(m_file, false);
    if (code != SQLITE_OK) return StatusOf(StateOfError(code), sqlite3_errstr(code));
    m_db.Exec("PRAGMA busy_timeout=2000");
    // The first read of the file: a file that is not a database fails here.
    const std::int64_t version = m_db.QueryInt("PRAGMA user_version", -1);
    if (version < 0) {
        code = sqlite3_extended_errcode(m_db.Handle());
        return StatusOf(StateOfError(code), m_db.ErrorText());
    }
    if (version > kHistorySchemaVersion) {
        return StatusOf(HistoryState::NewerVersion, "schema version " + std::to_string(version));
    }
    // auto_vacuum only takes effect before the first table exists; it lets a cleared history give its
    // space back to the disk.
    if (version == 0) m_db.Exec("PRAGMA auto_vacuum=INCREMENTAL");
    // WAL: a writer never blocks the readers (plot, statistics, export), and a crash at any moment leaves
    // the last committed transaction whole. NORMAL sync: a power cut may lose the last transactions, never
    // the file's consistency.
    const std::string mode = m_db.QueryText("PRAGMA journal_mode=WAL");
    if (mode != "wal") {
        code = sqlite3_extended_errcode(m_db.Handle());
        return StatusOf(code == SQLITE_OK ? HistoryState::Unwritable : StateOfError(code),
                        "journal mode " + mode + ": " + m_db.ErrorText());
    }
    m_db.Exec("PRAGMA synchronous=NORMAL");
    m_db.Exec("PRAGMA journal_size_limit=16777216");
    // Only damage moves a file aside: what the check finds, or SQLite's own word for it. A check that could
    // not run (the file busy, a read that failed, no memory) says nothing about the file.
    {
        SqliteStatement check(m_db, "PRAGMA quick_check(1)");
        if (check.Step() != SQLITE_ROW) {
            code = sqlite3_extended_errcode(m_db.Handle());
            // SQLITE_PROTOCOL: another process held the WAL's locks through all of SQLite's retries.
            const HistoryState state = code == SQLITE_OK                      ? HistoryState::Unwritable
                                       : PrimaryCode(code) == SQLITE_PROTOCOL ? HistoryState::InUse
                                                                              : StateOfError(code);
            return StatusOf(state, m_db.ErrorText());
        }
        if (const std::string found = check.ColumnText(0); found != "ok") {
            return StatusOf(HistoryState::Damaged, found);
        }
    }
    code = Migrate();
    if (code != SQLITE_OK) return StatusOf(StateOfError(code), m_db.ErrorText());
    return StatusOf(HistoryState::Recording, {});
}

int HistoryStore::Migrate() {
    const std::int64_t version = m_db.QueryInt("PRAGMA user_version", -1);
    if (version == kHistorySchemaVersion) return SQLITE_OK;
    int code = m_db.Exec("BEGIN IMMEDIATE");
    if (code != SQLITE_OK) return code;
    for (std::int64_t step = version; step < kHistorySchemaVersion && code == SQLITE_OK; ++step) {
        for (const char* statement : kMigrations[step]) {
            if (code == SQLITE_OK) code = m_db.Exec(statement);
        }
    }
    if (code == SQLITE_OK) code = m_db.Exec(("PRAGMA user_version=" + std::to_string(kHistorySchemaVersion)).c_str());
    if (code == SQLITE_OK) code = m_db.Exec("COMMIT");
    if (code != SQLITE_OK) m_db.Exec("ROLLBACK");
    return code;
}

std::filesystem::path HistoryStore::MoveAside() {
    m_db.Close();
    m_layouts.clear();
    m_newestKnown = false;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::filesystem::path target;
    std::error_code error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix = ".damaged-";
        suffix += std::to_string(seconds);
        if (attempt > 0) {
            suffix += '-';
            suffix += std::to_string(attempt);
        }
        target = WithSuffix(m_file, suffix);
        if (!std::filesystem::exists(target, error)) break;
    }
    // The journal files belong to the damaged file: they move with it, or a new file would replay them.
    std::filesystem::rename(m_file, target, error);
    if (error) return {};
    for (const char* suffix : {"-wal", "-shm"}) {
        std::error_code ignored;
        if (std::filesystem::exists(WithSuffix(m_file, suffix), ignored)) {
            std::filesystem::rename(WithSuffix(m_file, suffix), WithSuffix(target, suffix), ignored);
        }
    }
    return target;
}

HistoryStatus HistoryStore::ReplaceDamaged(std::string detail) {
    const std::filesystem::path movedAside = MoveAside();
    if (movedAside.empty()) {
        m_db.Close();
        return StatusOf(HistoryState::Unwritable, "the damaged file could not be moved aside: " + detail);
    }
    HistoryStatus status = OpenDatabase();
    if (status.state != HistoryState::Recording) {
        Close();
        return status;
    }
    status.state = HistoryState::Damaged;
    status.movedAside = movedAside;
    status.detail = std::move(detail);
    return status;
}

int HistoryStore::Begin() {
    return Done(m_db.Cached("BEGIN IMMEDIATE").Run());
}

int HistoryStore::Commit() {
    return Done(m_db.Cached("COMMIT").Run());
}

void HistoryStore::Rollback() {
    m_db.Exec("ROLLBACK");
    m_layouts.clear();  // layouts added in the transaction are gone again
    m_newestKnown = false;
}

int HistoryStore::FindOrAddTarget(std::string_view title, std::string_view address, std::int64_t addedMs,
                                  std::span<const HistoryTargetId> taken, HistoryTargetId& id) {
    SqliteStatement find(m_db,
                         "SELECT id FROM targets WHERE title=?1 AND address=?2 AND deleted_ms IS NULL ORDER BY id");
    find.Bind(1, title).Bind(2, address);
    int code = find.Step();
    for (; code == SQLITE_ROW; code = find.Step()) {
        const HistoryTargetId candidate = find.ColumnInt(0);
        if (std::find(taken.begin(), taken.end(), candidate) == taken.end()) {
            id = candidate;
            return SQLITE_OK;
        }
    }
    if (code != SQLITE_DONE) return code;
    SqliteStatement add(m_db, "INSERT INTO targets(title, address, added_ms) VALUES(?1, ?2, ?3)");
    code = add.Bind(1, title).Bind(2, address).Bind(3, addedMs).Run();
    id = m_db.LastInsertId();
    return Done(code);
}

int HistoryStore::MarkTargetDeleted(HistoryTargetId id, std::int64_t deletedMs) {
    SqliteStatement mark(m_db, "UPDATE targets SET deleted_ms=?2 WHERE id=?1 AND deleted_ms IS NULL");
    return Done(mark.Bind(1, id).Bind(2, deletedMs).Run());
}

int HistoryStore::LayoutOf(std::span<const HistoryTargetId> targets, std::int64_t& layout) {
    std::vector<HistoryTargetId> key(targets.begin(), targets.end());
    if (const auto known = m_layouts.find(key); known != m_layouts.end()) {
        layout = known->second;
        return SQLITE_OK;
    }
    const std::vector<std::uint8_t> blob = EncodeLayout(targets);
    SqliteStatement find(m_db, "SELECT id FROM layouts WHERE targets=?1");
    find.BindBlob(1, blob);
    int code = find.Step();
    if (code == SQLITE_ROW) {
        layout = find.ColumnInt(0);
    } else if (code == SQLITE_DONE) {
        SqliteStatement add(m_db, "INSERT INTO layouts(targets) VALUES(?1)");
        code = add.BindBlob(1, blob).Run();
        if (code != SQLITE_DONE) return code;
        layout = m_db.LastInsertId();
    } else {
        return code;
    }
    m_layouts.emplace(std::move(key), layout);
    return SQLITE_OK;
}

int HistoryStore::NewestFiledMs(std::optional<std::int64_t>& newestMs) {
    newestMs.reset();
    SqliteStatement newest(m_db, "SELECT (SELECT max(time_ms) FROM samples), (SELECT max(minute) FROM minutes)");
    const int code = newest.Step();
    if (code != SQLITE_ROW) return code;
    // A summarised minute is over: no tick may be filed in it again.
    if (!newest.ColumnIsNull(1)) newestMs = (newest.ColumnInt(1) + 1) * kMinuteMs - 1;
    if (!newest.ColumnIsNull(0) && (!newestMs || newest.ColumnInt(0) > *newestMs)) newestMs = newest.ColumnInt(0);
    return SQLITE_OK;
}

int HistoryStore::InsertSample(std::int64_t timeMs, std::int64_t layout, std::span<const CellCode> cells,
                               std::int64_t* filedMs) {
    int code = SQLITE_OK;
    if (!m_newestKnown) {
        code = NewestFiledMs(m_newestFiledMs);
        if (code != SQLITE_OK) return code;
        m_newestKnown = true;
    }
    const std::int64_t at = !m_newestFiledMs || timeMs > *m_newestFiledMs ? timeMs : *m_newestFiledMs + kHeldStepMs;
    SqliteStatement& insert = m_db.Cached("INSERT INTO samples(time_ms, layout, cells) VALUES(?1, ?2, ?3)");
    code = Done(insert.Bind(1, at).Bind(2, layout).BindBlob(3, EncodeCells(cells)).Run());
    if (code == SQLITE_OK) m_newestFiledMs = at;
    if (filedMs != nullptr) *filedMs = at;
    return code;
}

int HistoryStore::PutMinute(std::int64_t minute, std::span<const MinuteSummary> summaries) {
    std::vector<HistoryTargetId> targets;
    for (const MinuteSummary& summary : summaries) targets.push_back(summary.target);
    std::int64_t layout = 0;
    int code = LayoutOf(targets, layout);
    if (code != SQLITE_OK) return code;
    SqliteStatement put(m_db, "INSERT OR REPLACE INTO minutes(minute, layout, stats) VALUES(?1, ?2, ?3)");
    m_newestKnown = false;
    return Done(put.Bind(1, minute).Bind(2, layout).BindBlob(3, EncodeMinute(summaries)).Run());
}

int HistoryStore::PutEvent(const WatchEvent& event, HistoryTargetId target, std::int64_t limitUs, std::int64_t& row) {
    // The failure columns in ProbeStatus order, Timeout first.
    static_assert(static_cast<int>(ProbeStatus::Timeout) == 1 && static_cast<int>(ProbeStatus::NotPermitted) == 5);
    const auto bindCounts = [&](SqliteStatement& statement, int first) {
        for (int status = 1; status <= 5; ++status) {
            statement.Bind(first + status - 1, event.Failures(static_cast<ProbeStatus>(status)));
        }
    };
    if (row != 0) {
        SqliteStatement update(m_db,
                               "UPDATE events SET end_ms=?2, ended=?3, timeout=?4, unreachable=?5, name_not_found=?6,"
                               " send_failed=?7, not_permitted=?8, average_us=?9, limit_us=?10 WHERE id=?1");
        update.Bind(1, row).Bind(3, EventEndName(event.end)).Bind(9, event.averageUs).Bind(10, limitUs);
        if (event.endMs) {
            update.Bind(2, *event.endMs);
        } else {
            update.BindNull(2);
        }
        bindCounts(update, 4);
        const int code = Done(update.Run());
        if (code != SQLITE_OK || sqlite3_changes(m_db.Handle()) > 0) return code;
    }
    SqliteStatement insert(m_db,
                           "INSERT INTO events(kind, target, start_ms, end_ms, ended, timeout, unreachable,"
                           " name_not_found, send_failed, not_permitted, average_us, limit_us, targets)"
                           " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    insert.Bind(1, EventKindName(event.kind)).Bind(3, event.startMs).Bind(5, EventEndName(event.end));
    if (target != 0) {
        insert.Bind(2, target);
    } else {
        insert.BindNull(2);
    }
    if (event.endMs) {
        insert.Bind(4, *event.endMs);
    } else {
        insert.BindNull(4);
    }
    bindCounts(insert, 6);
    insert.Bind(11, event.averageUs).Bind(12, limitUs).Bind(13, event.targets);
    const int code = Done(insert.Run());
    if (code == SQLITE_OK) row = m_db.LastInsertId();
    return code;
}

int HistoryStore::CloseLeftOpenEvents(std::span<const std::int64_t> keep) {
    std::string kept;
    for (const std::int64_t row : keep) {
        if (!kept.empty()) kept += ',';
        kept += std::to_string(row);
    }
    const std::string sql =
        "UPDATE events SET ended='stopped',"
        " end_ms=max(start_ms, coalesce((SELECT max(time_ms) FROM samples), start_ms))"
        " WHERE end_ms IS NULL AND id NOT IN (" +
        kept + ")";
    return m_db.Exec(sql.c_str());
}

std::int64_t HistoryStore::UsedBytes() {
    const std::int64_t pages = m_db.QueryInt("PRAGMA page_count", 0);
    const std::int64_t freePages = m_db.QueryInt("PRAGMA freelist_count", 0);
    return (pages - freePages) * m_db.QueryInt("PRAGMA page_size", 4096);
}

std::int64_t HistoryStore::SampleCount() {
    return m_db.QueryInt("SELECT count(*) FROM samples", 0);
}

int HistoryStore::ApplyRetention(std::int64_t nowMs, const HistoryRetention& retention) {
    m_newestKnown = false;  // the budget may take every row
    const std::int64_t fullPeriod = std::int64_t{retention.fullResolutionDays} * kDayMs;
    // A path row goes with the ticks of its time, by the ticks' record while they have one: before them, so
    // that the record is whole.
    const bool ticksKept = m_db.QueryInt("SELECT EXISTS(SELECT 1 FROM samples)", 0) != 0;
    int code = DropPast(m_db, "paths", "time_ms", nowMs, fullPeriod, kDayMs, ticksKept ? "samples" : "");
    if (code != SQLITE_OK) return code;
    code = DropPast(m_db, "samples", "time_ms", nowMs, fullPeriod, kDayMs);
    if (code != SQLITE_OK) return code;
    code = DropPast(m_db, "minutes", "minute", MinuteOf(nowMs), retention.summaryDays * kDayMinutes, kDayMinutes);
    if (code != SQLITE_OK) return code;
    // Over the budget (the live pages of every table, the paths' too): the oldest ticks and path rows go
    // first, an hour at a time from the older of the two (the ticks' minutes are summarised already), then
    // the oldest summaries.
    SqliteStatement dropSamples(m_db, "DELETE FROM samples WHERE time_ms < ?1");
    SqliteStatement dropPaths(m_db, "DELETE FROM paths WHERE time_ms < ?1");
    SqliteStatement dropMinutes(m_db, "DELETE FROM minutes WHERE minute < ?1");
    while (UsedBytes() > retention.budgetBytes) {
        const std::int64_t oldestSample = m_db.QueryInt("SELECT min(time_ms) FROM samples", INT64_MAX);
        const std::int64_t oldestPath = m_db.QueryInt("SELECT min(time_ms) FROM paths", INT64_MAX);
        const std::int64_t oldest = std::min(oldestSample, oldestPath);
        if (oldest != INT64_MAX) {
            code = dropSamples.Bind(1, oldest + kBudgetStepMs).Run();
            if (code == SQLITE_DONE) code = dropPaths.Bind(1, oldest + kBudgetStepMs).Run();
        } else {
            const std::int64_t oldestMinute = m_db.QueryInt("SELECT min(minute) FROM minutes", INT64_MIN);
            if (oldestMinute == INT64_MIN) break;
            code = dropMinutes.Bind(1, oldestMinute + kBudgetStepMinutes).Run();
        }
        if (code != SQLITE_DONE) return code;
    }
    return m_db.Exec(
        "DELETE FROM events WHERE end_ms < (SELECT min(kept) FROM (SELECT min(time_ms) AS kept FROM samples"
        " UNION ALL SELECT min(minute) * 60000 FROM minutes))");
}

int HistoryStore::PutPath(HistoryTargetId target, const PathRow& row) {
    SqliteStatement& insert =
        m_db.Cached("INSERT OR REPLACE INTO paths(target, time_ms, hops, reached) VALUES(?1, ?2, ?3, ?4)");
    return Done(insert.Bind(1, target)
                    .Bind(2, row.timeMs)
                    .BindBlob(3, EncodePathHops(row.hops))
                    .Bind(4, std::int64_t{row.reached ? 1 : 0})
                    .Run());
}

int HistoryStore::ClearAll() {
    int code = m_db.Exec(
        "BEGIN IMMEDIATE;"
        "DELETE FROM samples; DELETE FROM minutes; DELETE FROM layouts; DELETE FROM events; DELETE FROM paths;"
        "DELETE FROM targets WHERE deleted_ms IS NOT NULL;"
        "COMMIT;");
    m_layouts.clear();
    m_newestKnown = false;
    if (code != SQLITE_OK) {
        m_db.Exec("ROLLBACK");
        return code;
    }
    m_db.Exec("PRAGMA incremental_vacuum");
    m_db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return SQLITE_OK;
}

int HistoryStore::ReloadOpenMinute(MinuteAccumulator& acc) {
    acc.Reset();
    const std::int64_t newest = m_db.QueryInt("SELECT max(time_ms) FROM samples", INT64_MIN);
    if (newest == INT64_MIN) return SQLITE_OK;
    const std::int64_t minute = MinuteOf(newest);
    SqliteStatement summarised(m_db, "SELECT 1 FROM minutes WHERE minute=?1");
    if (summarised.Bind(1, minute).Step() == SQLITE_ROW) return SQLITE_OK;
    SqliteStatement rows(m_db,
                         "SELECT s.cells, l.targets FROM samples s JOIN layouts l ON l.id = s.layout"
                         " WHERE s.time_ms >= ?1 AND s.time_ms < ?2 ORDER BY s.time_ms");
    rows.Bind(1, minute * kMinuteMs).Bind(2, (minute + 1) * kMinuteMs);
    int code = rows.Step();
    for (; code == SQLITE_ROW; code = rows.Step()) {
        const std::vector<CellCode> cells = DecodeCells(rows.ColumnBlob(0));
        const std::vector<HistoryTargetId> layout = DecodeLayout(rows.ColumnBlob(1));
        acc.Add(minute, layout, cells);
    }
    return Done(code);
}

}  // namespace tarvelin
