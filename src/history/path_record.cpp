/*
 * Turns a path's hops into the per-hop blob of the paths table and back, and reads one target's
 * stored rows within a time range. Decode walks the layout Encode writes and refuses any blob
 * whose family byte, remaining length or cell code does not fit, or that holds more than
 * kMostPathHops hops. ReadStoredPaths fetches rows newest first, skips rows whose blob fails to
 * decode, restores oldest-first order, then passes every kept row to one PathJudge in turn.
 */
#include "history/path_record.h"

#include <algorithm>

#include <sqlite3.h>

#include "history/sqlite_db.h"
#include "monitor/cell_code.h"

namespace tarvelin {

std::vector<std::uint8_t> EncodePathHops(std::span<const HopResult> hops) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(hops.size() * 7);
    for (const HopResult& hop : hops) {
        const std::size_t length = hop.address.family == IpFamily::V4 ? 4 : hop.address.family == IpFamily::V6 ? 16 : 0;
        // The family byte follows from the address length: an address of neither family writes 0
        // and no address bytes.
        bytes.push_back(static_cast<std::uint8_t>(length == 4 ? 4 : length == 16 ? 6 : 0));
        bytes.insert(bytes.end(), hop.address.bytes.begin(), hop.address.bytes.begin() + length);
        const CellCode code = EncodeCell(hop.outcome);
        // Low byte first, as DecodePathHops reads it back.
        bytes.push_back(static_cast<std::uint8_t>(code & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(code >> 8));
    }
    return bytes;
}

std::optional<std::vector<HopResult>> DecodePathHops(std::span<const std::uint8_t> bytes) {
    std::vector<HopResult> hops;
    std::size_t at = 0;
    while (at < bytes.size()) {
        HopResult hop;
        hop.hop = static_cast<int>(hops.size() + 1);
        // Hops are numbered from 1 by their position, so a blob with more than kMostPathHops hops
        // is refused rather than cut short.
        if (hop.hop > kMostPathHops) return std::nullopt;
        const std::uint8_t family = bytes[at++];
        const std::size_t length = family == 4 ? 4 : family == 6 ? 16 : family == 0 ? 0 : SIZE_MAX;
        // at never passes bytes.size() here, so the subtraction cannot wrap; an IPv4 hop needs 6
        // more bytes after its family byte, a silent hop 2.
        if (length == SIZE_MAX || bytes.size() - at < length + 2) return std::nullopt;
        if (length > 0) hop.address.family = family == 4 ? IpFamily::V4 : IpFamily::V6;
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + length), hop.address.bytes.begin());
        at += length;
        const auto code = static_cast<CellCode>(bytes[at] | bytes[at + 1] << 8);
        at += 2;
        const std::optional<ProbeOutcome> outcome = DecodeCell(code);
        if (!outcome) return std::nullopt;
        hop.outcome = *outcome;
        hops.push_back(hop);
    }
    return hops;
}

std::vector<PathRow> ReadStoredPaths(const std::filesystem::path& file, HistoryTargetId target, std::int64_t fromMs,
                                     std::int64_t toMs, std::string& error, std::size_t newest) {
    std::vector<PathRow> rows;
    SqliteDb db;
    if (const int code = db.Open(file, true); code != SQLITE_OK) {
        error = sqlite3_errstr(code);
        return rows;
    }
    // Newest first from the key's end, so a limit reads no more than it keeps; turned round below.
    SqliteStatement select(db,
                           "SELECT time_ms, hops, reached FROM paths WHERE target = ?1 AND time_ms >= ?2"
                           " AND time_ms < ?3 ORDER BY time_ms DESC LIMIT ?4");
    // The default newest of SIZE_MAX does not fit a signed 64-bit bind, so it is clamped to
    // INT64_MAX, which means no limit.
    select.Bind(1, target).Bind(2, fromMs).Bind(3, toMs).Bind(
        4, static_cast<std::int64_t>(std::min<std::size_t>(newest, INT64_MAX)));
    int code = SQLITE_ROW;
    while ((code = select.Step()) == SQLITE_ROW) {
        PathRow row;
        row.timeMs = select.ColumnInt(0);
        auto hops = DecodePathHops(select.ColumnBlob(1));
        if (!hops) continue;  // a row another program spoiled says nothing; the others still do
        row.hops = std::move(*hops);
        row.reached = select.ColumnInt(2) != 0;
        // The target's address is taken from the last hop only when the path reached it.
        if (row.reached && !row.hops.empty()) row.target = row.hops.back().address;
        rows.push_back(std::move(row));
    }
    // A failed step discards the rows read so far, so a caller sees either all matching rows or
    // none with error set.
    if (code != SQLITE_DONE) {
        error = db.ErrorText();
        rows.clear();
    }
    std::reverse(rows.begin(), rows.end());
    PathJudge judge;
    // The same judge sees the rows oldest first, so each row is judged after the ones before it in
    // time.
    for (PathRow& row : rows) judge.Judge(row);
    return rows;
}

}  // namespace tarvelin
