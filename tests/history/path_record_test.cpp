// The followed paths in the history: the hops' blob both ways (and what a spoiled one gives), the step to
// schema version 3 on a file today's program wrote (tests/history/data/history_v2.sqlite3, copied), and
// paths written through the writer thread beside the ticks, cleared with them and read back in order
// with the route change found again; retention taking path rows with the ticks, by age (on the ticks'
// record, so a clock set ahead ages them no more than the ticks) and by the disk budget.
#include "history/path_record.h"

#include <gtest/gtest.h>

#include "../settings/temp_dir.h"
#include "history/history.h"
#include "history/history_store.h"
#include "history_test_support.h"
#include "monitor/cell_code.h"

namespace tarvelin {
namespace {

using testing::TempDir;

HopResult Hop(int hop, const char* address, std::int64_t us) {
    return {hop, ProbeOutcome::RoundTripOf(us), LiteralAddress(address).value()};
}

HopResult Silent(int hop) {
    return {hop, ProbeOutcome::Failed(ProbeStatus::Timeout), {}};
}

PathRow RowAt(std::int64_t timeMs, const char* thirdHop) {
    PathRow row;
    row.timeMs = timeMs;
    row.hops = {Hop(1, "198.19.1.1", 120), Silent(2), Hop(3, thirdHop, 2500), Hop(4, "2001:db8::4", 3000)};
    row.target = row.hops.back().address;
    row.reached = true;
    return row;
}

TEST(PathHops, EncodeThenDecode_GivesTheSameHops) {
    const std::vector<std::vector<HopResult>> cases = {
        {},
        {Silent(1)},
        {Hop(1, "10.0.0.1", 0), Silent(2), Hop(3, "2001:db8::3", 1'230'000)},
        RowAt(0, "198.19.3.2").hops,
    };
    for (const auto& hops : cases) {
        const auto bytes = EncodePathHops(hops);
        const auto decoded = DecodePathHops(bytes);
        ASSERT_TRUE(decoded) << hops.size();
        ASSERT_EQ(decoded->size(), hops.size());
        for (std::size_t i = 0; i < hops.size(); ++i) {
            EXPECT_EQ((*decoded)[i].hop, hops[i].hop);
            EXPECT_EQ((*decoded)[i].address, hops[i].address);
            EXPECT_EQ((*decoded)[i].outcome.status, hops[i].outcome.status);
            // Stored at the cells' resolution: 10 us steps under a millisecond, three digits above.
            EXPECT_EQ((*decoded)[i].outcome.Ms(), hops[i].outcome.Ms());
        }
    }
    // An IPv4 hop takes seven bytes, a silent one three.
    EXPECT_EQ(EncodePathHops(std::vector<HopResult>{Hop(1, "10.0.0.1", 5)}).size(), 7u);
    EXPECT_EQ(EncodePathHops(std::vector<HopResult>{Silent(1)}).size(), 3u);
}

TEST(PathHops, SpoiledBytes_GiveNothing) {
    const std::vector<std::vector<std::uint8_t>> cases = {
        {5, 0xFF, 0xFF},                   // no such family
        {4, 10, 0, 0},                     // address cut short
        {4, 10, 0, 0, 1, 0xFF},            // code cut short
        {0, 0x00, 0x00},                   // an empty cell is no outcome
        {0, 0xFE, 0xFF},                   // nor is a typed text
        std::vector<std::uint8_t>(93, 0),  // 31 hops, more than any path has
    };
    for (const auto& bytes : cases) {
        std::vector<std::uint8_t> filled = bytes;
        if (filled.size() == 93) {
            for (std::size_t i = 0; i < filled.size(); i += 3) filled[i + 1] = filled[i + 2] = 0xFF;
        }
        EXPECT_FALSE(DecodePathHops(filled)) << filled.size();
    }
}

TEST(PathHistory, FileOfVersionTwo_MigratedWithItsTicksAndTakesPaths) {
    TempDir dir;
    const std::filesystem::path file = dir.File(kHistoryFileName);
    std::filesystem::copy_file(std::filesystem::path(TARVELIN_SOURCE_DIR) / "tests/history/data/history_v2.sqlite3",
                               file);
    HistoryStore store(file);
    ASSERT_EQ(store.Open().state, HistoryState::Recording);
    EXPECT_EQ(store.SampleCount(), 70);
    ASSERT_EQ(store.Begin(), SQLITE_OK);
    ASSERT_EQ(store.PutPath(1, RowAt(1'767'225'700'000, "198.19.3.2")), SQLITE_OK);
    ASSERT_EQ(store.PutPath(1, RowAt(1'767'225'701'000, "198.19.5.2")), SQLITE_OK);
    ASSERT_EQ(store.PutPath(2, RowAt(1'767'225'701'000, "198.19.3.2")), SQLITE_OK);
    ASSERT_EQ(store.Commit(), SQLITE_OK);
    store.Close();

    SqliteDb db;
    ASSERT_EQ(db.Open(file, true), SQLITE_OK);
    EXPECT_EQ(db.QueryInt("PRAGMA user_version"), 3);
    EXPECT_EQ(db.QueryInt("SELECT count(*) FROM targets"), 2);
    EXPECT_EQ(db.QueryInt("SELECT count(*) FROM results"), 140);  // the view still reads the old ticks
    std::string error;
    const auto rows = ReadStoredPaths(file, 1, 0, INT64_MAX, error);
    ASSERT_EQ(rows.size(), 2u) << error;
    EXPECT_EQ(AddressText(rows[0].hops[2].address), "198.19.3.2");
    EXPECT_EQ(rows[0].hops[1].outcome.status, ProbeStatus::Timeout);
    EXPECT_EQ(rows[1].changedHop, 3);
    EXPECT_EQ(AddressText(rows[1].target), "2001:db8:0:0:0:0:0:4");
    EXPECT_EQ(ReadStoredPaths(file, 1, 1'767'225'701'000, INT64_MAX, error).size(), 1u);
}

TEST(PathHistory, NewFile_HasThePathsTableAsAMigratedOne) {
    TempDir dir;
    HistoryStore store(dir.File(kHistoryFileName));
    ASSERT_EQ(store.Open().state, HistoryState::Recording);
    store.Close();
    SqliteDb db;
    ASSERT_EQ(db.Open(dir.File(kHistoryFileName), true), SQLITE_OK);
    EXPECT_EQ(db.QueryText("SELECT sql FROM sqlite_master WHERE name = 'paths'"),
              "CREATE TABLE paths(target INTEGER NOT NULL, time_ms INTEGER NOT NULL, hops BLOB NOT NULL,"
              " reached INTEGER NOT NULL, PRIMARY KEY(target, time_ms)) WITHOUT ROWID");
}

TEST(PathHistory, PathsThroughTheWriter_KeptBesideTheTicksAndClearedWithThem) {
    TempDir dir;
    testing::DrivenClock clock;
    HistoryOptions options;
    options.file = dir.File(kHistoryFileName);
    options.clock = clock.Clock();
    History history(options);
    history.AddTarget(7, "path", "198.19.4.2", testing::kT0);
    history.AddPath(7, RowAt(testing::kT0, "198.19.3.2"));
    history.AddPath(7, RowAt(testing::kT0 + 1000, "198.19.3.2"));
    history.AddPath(99, RowAt(testing::kT0 + 1000, "198.19.3.2"));  // a target never announced
    history.Flush();
    const auto stored = history.StoredIdOf(7);
    ASSERT_TRUE(stored);
    std::string error;
    EXPECT_EQ(ReadStoredPaths(options.file, *stored, 0, INT64_MAX, error).size(), 2u) << error;
    {
        SqliteDb db;
        ASSERT_EQ(db.Open(options.file, true), SQLITE_OK);
        EXPECT_EQ(db.QueryInt("SELECT count(*) FROM paths"), 2);
    }
    history.Clear();
    history.Flush();
    EXPECT_TRUE(ReadStoredPaths(options.file, *stored, 0, INT64_MAX, error).empty()) << error;
}

TEST(PathHistory, ReadWithALimit_TheNewestRowsOldestFirstJudgedAmongThemselves) {
    TempDir dir;
    HistoryStore store(dir.File(kHistoryFileName));
    ASSERT_EQ(store.Open().state, HistoryState::Recording);
    ASSERT_EQ(store.Begin(), SQLITE_OK);
    const char* thirds[] = {"198.19.3.2", "198.19.5.2", "198.19.5.2", "198.19.3.2", "198.19.3.2"};
    for (int i = 0; i < 5; ++i) ASSERT_EQ(store.PutPath(1, RowAt(testing::kT0 + i * 1000, thirds[i])), SQLITE_OK);
    ASSERT_EQ(store.Commit(), SQLITE_OK);
    store.Close();
    std::string error;
    const auto rows = ReadStoredPaths(dir.File(kHistoryFileName), 1, 0, testing::kT0 + 4000, error, 3);
    ASSERT_EQ(rows.size(), 3u) << error;
    EXPECT_EQ(rows[0].timeMs, testing::kT0 + 1000);
    EXPECT_EQ(rows[2].timeMs, testing::kT0 + 3000);
    // The first row read has nothing before it to differ from; the change after it is still found.
    EXPECT_EQ(rows[0].changedHop, 0);
    EXPECT_EQ(rows[1].changedHop, 0);
    EXPECT_EQ(rows[2].changedHop, 3);
}

// A store with one target whose ticks and path rows are at the times given.
void WriteTicksAndPaths(HistoryStore& store, std::span<const std::int64_t> ticks, std::span<const std::int64_t> paths,
                        const char* thirdHop = "198.19.3.2") {
    ASSERT_EQ(store.Begin(), SQLITE_OK);
    const HistoryTargetId targets[] = {1};
    std::int64_t layout = 0;
    ASSERT_EQ(store.LayoutOf(targets, layout), SQLITE_OK);
    const CellCode cells[] = {CodeOfRoundTrip(1000)};
    for (const std::int64_t time : ticks) ASSERT_EQ(store.InsertSample(time, layout, cells), SQLITE_OK);
    for (const std::int64_t time : paths) ASSERT_EQ(store.PutPath(1, RowAt(time, thirdHop)), SQLITE_OK);
    ASSERT_EQ(store.Commit(), SQLITE_OK);
}

std::vector<std::int64_t> PathTimes(const std::filesystem::path& file) {
    std::string error;
    std::vector<std::int64_t> times;
    for (const PathRow& row : ReadStoredPaths(file, 1, INT64_MIN, INT64_MAX, error)) times.push_back(row.timeMs);
    EXPECT_EQ(error, "");
    return times;
}

TEST(PathHistory, Retention_TakesPathRowsWithTheTicksOfTheirTime) {
    using testing::kDay;
    using testing::kT0;
    struct Case {
        const char* why;
        std::int64_t nowMs;
        int days;
        std::vector<std::int64_t> kept;  // of the rows of the four days written, in both tables
    };
    const Case cases[] = {
        {"the oldest row past its days", kT0 + 3 * kDay, 2, {kT0 + kDay, kT0 + 2 * kDay, kT0 + 3 * kDay}},
        {"within their days", kT0 + 3 * kDay, 30, {kT0, kT0 + kDay, kT0 + 2 * kDay, kT0 + 3 * kDay}},
        // The ticks' record ages them by a day, not a year: the path rows of their time stay with them.
        {"a clock set a year ahead", kT0 + 368 * kDay, 30, {kT0, kT0 + kDay, kT0 + 2 * kDay, kT0 + 3 * kDay}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir;
        HistoryStore store(dir.File(kHistoryFileName));
        ASSERT_EQ(store.Open().state, HistoryState::Recording);
        const std::int64_t times[] = {kT0, kT0 + kDay, kT0 + 2 * kDay, kT0 + 3 * kDay};
        WriteTicksAndPaths(store, times, times);
        HistoryRetention retention;
        retention.fullResolutionDays = c.days;
        ASSERT_EQ(store.Begin(), SQLITE_OK);
        ASSERT_EQ(store.ApplyRetention(c.nowMs, retention), SQLITE_OK);
        ASSERT_EQ(store.Commit(), SQLITE_OK);
        EXPECT_EQ(store.SampleCount(), static_cast<std::int64_t>(c.kept.size()));
        store.Close();
        EXPECT_EQ(PathTimes(dir.File(kHistoryFileName)), c.kept);
    }
}

TEST(PathHistory, OverTheBudget_OldestPathRowsGoWithTheOldestTicks) {
    using testing::kT0;
    TempDir dir;
    HistoryStore store(dir.File(kHistoryFileName));
    ASSERT_EQ(store.Open().state, HistoryState::Recording);
    // Eight hours of a path followed, a row every ten seconds (some 200 kB), between a tick before them and
    // ten after them: the paths fill the file.
    std::vector<std::int64_t> paths;
    for (std::int64_t i = 0; i < 8 * 360; ++i) paths.push_back(kT0 + 60'000 + i * 10'000);
    std::vector<std::int64_t> ticks = {kT0};
    for (std::int64_t i = 0; i < 10; ++i) ticks.push_back(kT0 + 9 * 3'600'000 + i * 1000);
    WriteTicksAndPaths(store, ticks, paths);
    const std::int64_t before = store.UsedBytes();
    HistoryRetention retention;
    retention.budgetBytes = before / 2;
    ASSERT_EQ(store.Begin(), SQLITE_OK);
    ASSERT_EQ(store.ApplyRetention(kT0 + 9 * 3'600'000, retention), SQLITE_OK);
    ASSERT_EQ(store.Commit(), SQLITE_OK);
    // The file within its budget, its pages counting the paths' too: the oldest hours gone, paths and the
    // tick among them, the newer ticks and path rows kept.
    EXPECT_LE(store.UsedBytes(), retention.budgetBytes);
    EXPECT_EQ(store.SampleCount(), 10);
    store.Close();
    const std::vector<std::int64_t> kept = PathTimes(dir.File(kHistoryFileName));
    ASSERT_FALSE(kept.empty());
    EXPECT_LT(kept.size(), paths.size() * 3 / 4);
    EXPECT_GT(kept.front(), paths.front());
    EXPECT_EQ(kept.back(), paths.back());
}

// Without ticks, the path rows' own record stands in for theirs.
TEST(PathHistory, RowsPastTheirDaysWithoutTicks_Dropped) {
    TempDir dir;
    HistoryStore store(dir.File(kHistoryFileName));
    ASSERT_EQ(store.Open().state, HistoryState::Recording);
    const std::int64_t times[] = {testing::kT0, testing::kT0 + testing::kDay, testing::kT0 + 2 * testing::kDay};
    WriteTicksAndPaths(store, {}, times);
    HistoryRetention retention;
    retention.fullResolutionDays = 1;
    ASSERT_EQ(store.Begin(), SQLITE_OK);
    ASSERT_EQ(store.ApplyRetention(testing::kT0 + 2 * testing::kDay, retention), SQLITE_OK);
    ASSERT_EQ(store.Commit(), SQLITE_OK);
    store.Close();
    EXPECT_EQ(PathTimes(dir.File(kHistoryFileName)),
              (std::vector<std::int64_t>{testing::kT0 + testing::kDay, testing::kT0 + 2 * testing::kDay}));
}

}  // namespace
}  // namespace tarvelin
