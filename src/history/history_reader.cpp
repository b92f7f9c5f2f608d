/*
 * Reads a history SQLite file. Open checks that the file has a samples table; after that, each
 * query binds the half-open range [from, to) to a fresh statement and steps its rows into plain
 * structs. Layout blobs are decoded once per id and cached in m_layouts as shared, immutable
 * vectors. The rows of one layout therefore share one vector at one address until the next Open
 * clears the cache. Methods taking failed report a step that ends in anything but SQLITE_DONE.
 */
#include "history/history_reader.h"

#include <set>

#include <sqlite3.h>

#include "monitor/event_text.h"

namespace tarvelin {

bool HistoryReader::Open(const std::filesystem::path& file) {
    // Layout ids belong to one file, so layouts cached from an earlier file must not be reused.
    m_layouts.clear();
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return false;
    if (m_db.Open(file, true) != SQLITE_OK) return false;
    // Waits up to 2000 ms on a lock the writer holds, instead of failing at once with SQLITE_BUSY.
    m_db.Exec("PRAGMA busy_timeout=2000");
    // The first read: fails for a file that is not a history.
    return m_db.QueryInt("SELECT count(*) FROM sqlite_master WHERE name='samples'", -1) == 1;
}

std::vector<HistoryTargetInfo> HistoryReader::Targets() {
    std::vector<HistoryTargetInfo> targets;
    SqliteStatement query(m_db, "SELECT id, title, address, added_ms, deleted_ms FROM targets ORDER BY id");
    while (query.Step() == SQLITE_ROW) {
        HistoryTargetInfo target;
        target.id = query.ColumnInt(0);
        target.title = query.ColumnText(1);
        target.address = query.ColumnText(2);
        target.addedMs = query.ColumnInt(3);
        // A NULL deleted_ms leaves deletedMs empty, meaning the target still exists.
        if (!query.ColumnIsNull(4)) target.deletedMs = query.ColumnInt(4);
        targets.push_back(std::move(target));
    }
    return targets;
}

std::shared_ptr<const std::vector<HistoryTargetId>> HistoryReader::Layout(std::int64_t id) {
    if (const auto known = m_layouts.find(id); known != m_layouts.end()) return known->second;
    SqliteStatement query(m_db, "SELECT targets FROM layouts WHERE id=?1");
    query.Bind(1, id);
    // An id with no layouts row decodes to an empty vector, and that is cached too. Rows then
    // resizes such a row's cells to zero.
    auto layout = std::make_shared<const std::vector<HistoryTargetId>>(
        query.Step() == SQLITE_ROW ? DecodeLayout(query.ColumnBlob(0)) : std::vector<HistoryTargetId>());
    m_layouts.emplace(id, layout);
    return layout;
}

std::vector<HistoryRow> HistoryReader::Rows(std::int64_t fromMs, std::int64_t toMs, std::size_t limit, Order order,
                                            bool* failed) {
    std::vector<HistoryRow> rows;
    SqliteStatement query(m_db, order == Order::OldestFirst
                                    ? "SELECT time_ms, layout, cells FROM samples WHERE time_ms >= ?1 AND "
                                      "time_ms < ?2 ORDER BY time_ms LIMIT ?3"
                                    : "SELECT time_ms, layout, cells FROM samples WHERE time_ms >= ?1 AND "
                                      "time_ms < ?2 ORDER BY time_ms DESC LIMIT ?3");
    query.Bind(1, fromMs).Bind(2, toMs).Bind(3, static_cast<std::int64_t>(limit));
    int code = SQLITE_ROW;
    while ((code = query.Step()) == SQLITE_ROW) {
        HistoryRow row;
        row.timeMs = query.ColumnInt(0);
        row.targets = Layout(query.ColumnInt(1));
        // DecodeCells drops an odd trailing byte. A 4-byte blob under a 3-target layout gives 2
        // cells, and the resize below pads the third with kEmptyCode.
        row.cells = DecodeCells(query.ColumnBlob(2));
        row.cells.resize(row.targets->size(), kEmptyCode);  // one cell per target, even from a damaged file
        rows.push_back(std::move(row));
    }
    if (failed != nullptr) *failed = code != SQLITE_DONE;
    return rows;
}

std::vector<HistoryTargetId> HistoryReader::TargetsIn(std::int64_t fromMs, std::int64_t toMs, bool* failed) {
    // One pass over the range's keys and layout numbers; the cells (most of each row) are not read.
    SqliteStatement query(m_db,
                          "SELECT layout, min(time_ms) AS first FROM samples WHERE time_ms >= ?1 AND time_ms < ?2"
                          " GROUP BY layout ORDER BY first");
    query.Bind(1, fromMs).Bind(2, toMs);
    std::vector<HistoryTargetId> targets;
    // A target may appear in many layouts, so seen keeps its first place only. Layouts {3, 5},
    // then {5, 8}, give 3, 5, 8.
    std::set<HistoryTargetId> seen;
    int code = SQLITE_ROW;
    while ((code = query.Step()) == SQLITE_ROW) {
        for (const HistoryTargetId id : *Layout(query.ColumnInt(0))) {
            if (seen.insert(id).second) targets.push_back(id);
        }
    }
    if (failed != nullptr) *failed = code != SQLITE_DONE;
    return targets;
}

std::vector<HistoryMinute> HistoryReader::Minutes(std::int64_t fromMinute, std::int64_t toMinute) {
    std::vector<HistoryMinute> minutes;
    SqliteStatement query(
        m_db, "SELECT minute, layout, stats FROM minutes WHERE minute >= ?1 AND minute < ?2 ORDER BY minute");
    query.Bind(1, fromMinute).Bind(2, toMinute);
    while (query.Step() == SQLITE_ROW) {
        HistoryMinute minute;
        minute.minute = query.ColumnInt(0);
        const auto layout = Layout(query.ColumnInt(1));
        minute.summaries = DecodeMinute(query.ColumnBlob(2), *layout);
        minutes.push_back(std::move(minute));
    }
    return minutes;
}

std::int64_t HistoryReader::RowCount(std::int64_t fromMs, std::int64_t toMs) {
    SqliteStatement query(m_db, "SELECT count(*) FROM samples WHERE time_ms >= ?1 AND time_ms < ?2");
    query.Bind(1, fromMs).Bind(2, toMs);
    // A failed step reads as 0, the same as an empty range.
    return query.Step() == SQLITE_ROW ? query.ColumnInt(0) : 0;
}

std::optional<std::int64_t> HistoryReader::OldestRowMs(bool* failed) {
    SqliteStatement query(m_db, "SELECT min(time_ms) FROM samples");
    const bool read = query.PrepareResult() == SQLITE_OK && query.Step() == SQLITE_ROW;
    if (failed != nullptr) *failed = !read;
    // min() over no rows still gives one row, holding NULL, so an empty file returns nothing
    // without setting failed.
    if (!read || query.ColumnIsNull(0)) return std::nullopt;
    return query.ColumnInt(0);
}

std::optional<std::int64_t> HistoryReader::NewestRowMs() {
    // INT64_MIN marks no value, so an empty table or a failed read gives nothing.
    const std::int64_t value = m_db.QueryInt("SELECT max(time_ms) FROM samples", INT64_MIN);
    return value == INT64_MIN ? std::nullopt : std::optional<std::int64_t>(value);
}

std::optional<std::int64_t> HistoryReader::OldestMinute() {
    const std::int64_t value = m_db.QueryInt("SELECT min(minute) FROM minutes", INT64_MIN);
    return value == INT64_MIN ? std::nullopt : std::optional<std::int64_t>(value);
}

std::vector<StoredEvent> HistoryReader::Events(std::int64_t fromMs, std::int64_t toMs, std::size_t limit,
                                               bool* failed) {
    std::vector<StoredEvent> events;
    // A file without an events table returns no events and leaves failed unset.
    if (m_db.QueryInt("SELECT count(*) FROM sqlite_master WHERE name='events'", 0) != 1) return events;
    // An event overlaps when it starts before toMs and has not ended before fromMs. A NULL end_ms
    // matches every range after its start.
    SqliteStatement query(m_db,
                          "SELECT id, kind, target, start_ms, end_ms, ended, timeout, unreachable, name_not_found,"
                          " send_failed, not_permitted, average_us, limit_us, targets FROM events"
                          " WHERE start_ms < ?2 AND (end_ms IS NULL OR end_ms >= ?1)"
                          " ORDER BY start_ms DESC, id DESC LIMIT ?3");
    query.Bind(1, fromMs).Bind(2, toMs).Bind(3, static_cast<std::int64_t>(limit));
    int code = SQLITE_ROW;
    while ((code = query.Step()) == SQLITE_ROW) {
        StoredEvent stored;
        WatchEvent& event = stored.event;
        event.id = static_cast<std::uint64_t>(query.ColumnInt(0));
        // A kind name this program does not know is read as Outage.
        event.kind = EventKindNamed(query.ColumnText(1)).value_or(EventKind::Outage);
        // A NULL target becomes 0, the all-failing event.
        event.target = query.ColumnIsNull(2) ? 0 : static_cast<std::uint64_t>(query.ColumnInt(2));
        event.startMs = query.ColumnInt(3);
        if (!query.ColumnIsNull(4)) event.endMs = query.ColumnInt(4);
        // An end the file names that this program does not know still ends the event.
        event.end = event.endMs ? EventEndNamed(query.ColumnText(5)).value_or(EventEnd::Stopped) : EventEnd::Open;
        if (event.endMs && event.end == EventEnd::Open) event.end = EventEnd::Stopped;
        // Statuses 1 to 5 come from columns 6 to 10 (timeout to not_permitted); failures[0] is
        // left as it was.
        for (int status = 1; status <= 5; ++status)
            event.failures[static_cast<std::size_t>(status)] = query.ColumnInt(5 + status);
        event.averageUs = query.ColumnInt(11);
        stored.limitUs = query.ColumnInt(12);
        event.targets = query.ColumnInt(13);
        events.push_back(stored);
    }
    // Unlike Rows and TargetsIn, failed is only ever set here, never cleared, so the caller must
    // start it at false.
    if (code != SQLITE_DONE && failed != nullptr) *failed = true;
    return events;
}

}  // namespace tarvelin
