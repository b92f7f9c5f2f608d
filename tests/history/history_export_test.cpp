// The history read back without the program and by the export: the view "results" that sqlite3 answers
// from (read here with the sqlite3 library, as docs/history.md shows it), its migration onto a file that
// the first schema wrote, and the export of a time range across two runs with an hour's gap between them.
#include "history/history_export.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "../settings/temp_dir.h"
#include "history/history_store.h"

namespace tarvelin {
namespace {

using testing::TempDir;

// Written by the first schema (user_version 1) before the view existed: two runs, ticks each second from
// 2026-12-11T02:00:00Z and from 03:00:00Z; targets 1 "alpha", 2 (a title like a formula) and 3 "gamma" in
// the first, 1 and 4 "delta" (gamma's address under a new title) in the second.
const std::filesystem::path kFirstSchemaFile =
    std::filesystem::path(TARVELIN_SOURCE_DIR) / "tests/history/data/history_v1.sqlite3";
constexpr std::int64_t kFirstRunMs = 1'796'954'400'000;
constexpr std::int64_t kSecondRunMs = kFirstRunMs + 3'600'000;

std::filesystem::path CopyOfFirstSchemaFile(const TempDir& dir) {
    const std::filesystem::path file = dir.File(kHistoryFileName);
    std::filesystem::copy_file(kFirstSchemaFile, file);
    return file;
}

// (second, title, cell text as the export writes it), for every cell that holds an outcome.
using Cell = std::tuple<std::int64_t, std::string, std::string>;

std::vector<Cell> ExportedCells(const std::filesystem::path& file, std::int64_t fromMs, std::int64_t toMs) {
    HistoryRangeExport range;
    EXPECT_TRUE(range.Open(file, fromMs, toMs)) << range.Detail();
    std::vector<Cell> cells;
    ExportRow row;
    std::string error;
    while (range.Next(row, error)) {
        for (std::size_t k = 0; k < row.cells.size(); ++k) {
            if (row.cells[k]) cells.emplace_back(row.unixSeconds, range.Titles()[k], ExportCellText(row.cells[k]));
        }
    }
    EXPECT_EQ(error, "");
    return cells;
}

// The same cells as the documented view gives them to anyone with the sqlite3 library.
std::vector<Cell> ViewCells(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* query = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT time_ms, title, rtt_ms, failure FROM results ORDER BY time_ms, target", -1,
                                 &query, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    std::vector<Cell> cells;
    while (sqlite3_step(query) == SQLITE_ROW) {
        std::string text;
        if (sqlite3_column_type(query, 2) != SQLITE_NULL) {
            char ms[32];
            std::snprintf(ms, sizeof ms, "%.3f", sqlite3_column_double(query, 2));
            text = ms;
            EXPECT_EQ(sqlite3_column_type(query, 3), SQLITE_NULL);
        } else {
            text = reinterpret_cast<const char*>(sqlite3_column_text(query, 3));
        }
        cells.emplace_back(sqlite3_column_int64(query, 0) / 1000,
                           reinterpret_cast<const char*>(sqlite3_column_text(query, 1)), text);
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    return cells;
}

TEST(HistoryMigration, FileOfTheFirstSchema_GetsTheViewAndKeepsEveryRow) {
    TempDir dir;
    const std::filesystem::path file = CopyOfFirstSchemaFile(dir);
    HistoryStore store(file);
    ASSERT_EQ(store.Open().state, HistoryState::Recording);
    EXPECT_EQ(store.SampleCount(), 20);
    // Still written as before.
    const std::vector<CellCode> cells = {CodeOfRoundTrip(5000), kNoAnswerCode};
    ASSERT_EQ(store.InsertSample(kSecondRunMs + 60'000, 2, cells), SQLITE_OK);
    store.Close();

    SqliteDb db;
    ASSERT_EQ(db.Open(file, true), SQLITE_OK);
    EXPECT_EQ(db.QueryInt("PRAGMA user_version"), kHistorySchemaVersion);
    EXPECT_EQ(db.QueryInt("SELECT count(*) FROM targets"), 4);
    EXPECT_EQ(db.QueryInt("SELECT count(*) FROM samples"), 21);
    // 30 + 20 cells, less the first run's four empty and other-text ones (codes 0 and 0xFFFE), plus the new two.
    EXPECT_EQ(db.QueryInt("SELECT count(*) FROM results"), 30 + 20 - 4 + 2);
}

// A file that holds every kind of cell, the edges of every decade of the round-trip codes, two layouts
// that put the targets in different orders, and a tick a clock set back moved a millisecond on.
std::filesystem::path FileOfEveryCell(const TempDir& dir) {
    const std::filesystem::path file = dir.File(kHistoryFileName);
    HistoryStore store(file);
    EXPECT_EQ(store.Open().state, HistoryState::Recording);
    HistoryTargetId a = 0, b = 0;
    std::int64_t ab = 0, ba = 0;
    EXPECT_EQ(store.FindOrAddTarget("A", "a.test", kFirstRunMs, {}, a), SQLITE_OK);
    EXPECT_EQ(store.FindOrAddTarget("B, \"quoted\"", "b.test", kFirstRunMs, {}, b), SQLITE_OK);
    const std::vector<HistoryTargetId> abOrder = {a, b};
    const std::vector<HistoryTargetId> baOrder = {b, a};
    EXPECT_EQ(store.LayoutOf(abOrder, ab), SQLITE_OK);
    EXPECT_EQ(store.LayoutOf(baOrder, ba), SQLITE_OK);
    std::vector<CellCode> codes = {kEmptyCode,
                                   kNoAnswerCode,
                                   kUnreachableCode,
                                   kNameNotFoundCode,
                                   kSendFailedCode,
                                   kNotPermittedCode,
                                   kOtherTextCode,
                                   13601,
                                   0xFFF9,
                                   1,
                                   100,
                                   101,
                                   13600};
    for (std::int64_t us = 1000; us < 1'000'000'000'000'000; us *= 10) {
        codes.push_back(CodeOfRoundTrip(us));
        codes.push_back(CodeOfRoundTrip(us * 10 - 1));
    }
    std::int64_t timeMs = kFirstRunMs;
    for (std::size_t i = 0; i < codes.size(); ++i, timeMs += 1000) {
        const std::vector<CellCode> cells = {codes[i], codes[codes.size() - 1 - i]};
        EXPECT_EQ(store.InsertSample(timeMs, i % 2 == 0 ? ab : ba, cells), SQLITE_OK);
    }
    const std::vector<CellCode> again = {CodeOfRoundTrip(7000), kNoAnswerCode};
    EXPECT_EQ(store.InsertSample(timeMs - 1000, ab, again), SQLITE_OK);
    return file;
}

TEST(HistoryView, EveryKindOfCell_SameValuesAsTheExport) {
    TempDir first;
    TempDir every;
    for (const std::filesystem::path& file : {CopyOfFirstSchemaFile(first), FileOfEveryCell(every)}) {
        {
            HistoryStore store(file);  // migrates the first-schema file
            ASSERT_EQ(store.Open().state, HistoryState::Recording);
        }
        const std::vector<Cell> viewed = ViewCells(file);
        EXPECT_GT(viewed.size(), 20u);
        EXPECT_EQ(viewed, ExportedCells(file, INT64_MIN, INT64_MAX)) << file;
    }
}

TEST(HistoryRangeExport, RangeAcrossTwoRuns_NoRowsForTheGapAndEachTargetUnderItsOldTitle) {
    TempDir dir;
    const std::filesystem::path file = CopyOfFirstSchemaFile(dir);
    HistoryRangeExport range;
    ASSERT_TRUE(range.Open(file, kFirstRunMs + 5000, kSecondRunMs + 3000));
    EXPECT_EQ(range.Titles(), (std::vector<std::string>{"alpha", "=cmd|' /C calc'!A0", "gamma", "delta"}));
    EXPECT_EQ(range.RowCount(), 8u);
    std::vector<std::int64_t> seconds;
    std::vector<std::vector<std::string>> texts;
    ExportRow row;
    std::string error;
    while (range.Next(row, error)) {
        seconds.push_back(row.unixSeconds);
        std::vector<std::string> cells;
        for (const ExportCell& cell : row.cells) cells.push_back(ExportCellText(cell));
        texts.push_back(cells);
    }
    EXPECT_EQ(error, "");
    const std::int64_t first = kFirstRunMs / 1000;
    const std::int64_t second = kSecondRunMs / 1000;
    EXPECT_EQ(seconds, (std::vector<std::int64_t>{first + 5, first + 6, first + 7, first + 8, first + 9, second,
                                                  second + 1, second + 2}));
    ASSERT_EQ(texts.size(), 8u);
    EXPECT_EQ(texts[0], (std::vector<std::string>{"not-permitted", "1230.000", "6.000", ""}));
    EXPECT_EQ(texts[5], (std::vector<std::string>{"2.000", "", "", "timeout"}));
}

TEST(HistoryRangeExport, NoFileOrNotAHistory_SaysWhichAndCreatesNothing) {
    TempDir dir;
    HistoryRangeExport missing;
    EXPECT_FALSE(missing.Open(dir.File(kHistoryFileName), 0, INT64_MAX));
    EXPECT_EQ(missing.Problem(), HistoryExportProblem::NoFile);
    EXPECT_FALSE(std::filesystem::exists(dir.File(kHistoryFileName)));
    testing::WriteBytes(dir.File("notes.txt"), "not a database at all, just some words in a file");
    HistoryRangeExport text;
    EXPECT_FALSE(text.Open(dir.File("notes.txt"), 0, INT64_MAX));
    EXPECT_EQ(text.Problem(), HistoryExportProblem::Unreadable);
}

// The export reads beside a writer that holds the history's lock and commits meanwhile: neither waits, and
// the rows read are whole. Many pages, so the export reads again after each commit.
TEST(HistoryRangeExport, WriterCommitsMeanwhile_BothGoOn) {
    TempDir dir;
    const std::filesystem::path file = dir.File(kHistoryFileName);
    HistoryStore store(file);
    ASSERT_EQ(store.Open().state, HistoryState::Recording);
    HistoryTargetId a = 0;
    std::int64_t layout = 0;
    ASSERT_EQ(store.FindOrAddTarget("A", "a.test", kFirstRunMs, {}, a), SQLITE_OK);
    const std::vector<HistoryTargetId> targets = {a};
    ASSERT_EQ(store.LayoutOf(targets, layout), SQLITE_OK);
    const std::vector<CellCode> cells = {CodeOfRoundTrip(1000)};
    ASSERT_EQ(store.Begin(), SQLITE_OK);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(store.InsertSample(kFirstRunMs + i * 1000, layout, cells), SQLITE_OK);
    ASSERT_EQ(store.Commit(), SQLITE_OK);

    HistoryRangeExport range;
    ASSERT_TRUE(range.Open(file, kFirstRunMs, kFirstRunMs + 2000 * 1000));
    ExportRow row;
    std::string error;
    int read = 0;
    while (range.Next(row, error)) {
        ASSERT_EQ(row.cells.size(), 1u);
        EXPECT_EQ(ExportCellText(row.cells[0]), "1.000");
        if (++read % 300 == 0) {
            ASSERT_EQ(store.Begin(), SQLITE_OK);
            ASSERT_EQ(store.InsertSample(kFirstRunMs + (3000 + read) * std::int64_t{1000}, layout, cells), SQLITE_OK);
            ASSERT_EQ(store.Commit(), SQLITE_OK);
        }
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(read, 2000);
}

}  // namespace
}  // namespace tarvelin
