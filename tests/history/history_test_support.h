// Shared by the history tests: a driven clock, a status recorder, and direct looks into the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "history/history.h"
#include "history/sqlite_db.h"

namespace tarvelin::testing {

// 2026-01-01 00:00:00 UTC: a whole minute, so tests can count minutes from it.
inline constexpr std::int64_t kT0 = 1'767'225'600'000;
inline constexpr std::int64_t kDay = 86'400'000;

// The writer's clock, driven by the test.
struct DrivenClock {
    std::atomic<std::int64_t> now{kT0};
    HistoryClock Clock() {
        return [this] { return now.load(); };
    }
};

// Every status the writer reports, in order.
class StatusLog {
  public:
    std::function<void(const HistoryStatus&)> Sink() {
        return [this](const HistoryStatus& status) {
            const std::lock_guard lock(m_mutex);
            m_statuses.push_back(status);
        };
    }
    std::vector<HistoryStatus> All() const {
        const std::lock_guard lock(m_mutex);
        return m_statuses;
    }
    bool Saw(HistoryState state) const {
        for (const HistoryStatus& status : All()) {
            if (status.state == state) return true;
        }
        return false;
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<HistoryStatus> m_statuses;
};

inline std::int64_t CountRows(const std::filesystem::path& file, const char* table = "samples") {
    SqliteDb db;
    if (db.Open(file, true) != SQLITE_OK) return -1;
    return db.QueryInt((std::string("SELECT count(*) FROM ") + table).c_str(), -1);
}

inline std::string IntegrityCheck(const std::filesystem::path& file) {
    SqliteDb db;
    if (db.Open(file, true) != SQLITE_OK) return "cannot open";
    return db.QueryText("PRAGMA integrity_check");
}

// A complete row for targets 1..n at timeMs, every target answering in (row + target) ms.
inline void WriteRow(History& history, RowSerial row, std::int64_t timeMs, int targets) {
    std::vector<TargetId> ids;
    std::vector<CellCode> cells;
    for (int t = 1; t <= targets; ++t) {
        ids.push_back(static_cast<TargetId>(t));
        cells.push_back(CodeOfRoundTrip((row % 500 + t) * std::int64_t{1000}));
    }
    history.BeginRow(row, timeMs, std::move(ids));
    history.SetCells(row, std::move(cells));
}

inline void AddTargets(History& history, int targets, std::int64_t timeMs = kT0) {
    for (int t = 1; t <= targets; ++t) {
        history.AddTarget(static_cast<TargetId>(t), "title " + std::to_string(t), "host" + std::to_string(t) + ".test",
                          timeMs);
    }
}

}  // namespace tarvelin::testing
