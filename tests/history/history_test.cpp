// The history writer against the real SQLite file in a temporary folder: restart, crash, damage, an
// unwritable or full disk, a second copy, clearing, summaries, and retention and clock jumps on a driven clock.
#include "history/history.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../settings/temp_dir.h"
#include "history/history_reader.h"
#include "history_test_support.h"

namespace tarvelin {
namespace {

using testing::AddTargets;
using testing::CountRows;
using testing::DrivenClock;
using testing::IntegrityCheck;
using testing::kDay;
using testing::kT0;
using testing::StatusLog;
using testing::TempDir;
using testing::WriteRow;

class HistoryTest : public ::testing::Test {
  protected:
    std::unique_ptr<History> Make(HistoryRetention retention = {}) {
        HistoryOptions options;
        options.file = File();
        options.retention = retention;
        options.clock = m_clock.Clock();
        options.onStatus = m_statuses.Sink();
        return std::make_unique<History>(std::move(options));
    }
    std::filesystem::path File() const { return HistoryFileIn(m_dir.Path()); }

    TempDir m_dir;
    DrivenClock m_clock;
    StatusLog m_statuses;
};

TEST_F(HistoryTest, Restart_RowsAndTargetsReadBack_SameTargetKeepsItsId) {
    {
        auto history = Make();
        AddTargets(*history, 3);
        for (int row = 1; row <= 10; ++row) WriteRow(*history, row, kT0 + row * 1000, 3);
        history->Flush();
        EXPECT_EQ(history->Status().state, HistoryState::Recording);
    }
    {
        auto history = Make();
        AddTargets(*history, 3);  // the next run restores the same targets under new run ids
        for (int row = 11; row <= 15; ++row) WriteRow(*history, row, kT0 + row * 1000, 3);
    }
    HistoryReader reader;
    ASSERT_TRUE(reader.Open(File()));
    EXPECT_EQ(reader.Targets().size(), 3u);
    const std::vector<HistoryRow> rows = reader.Rows(kT0, kT0 + 3'600'000, 100);
    ASSERT_EQ(rows.size(), 15u);
    EXPECT_EQ(*rows.front().targets, *rows.back().targets);
    EXPECT_EQ(rows[4].timeMs, kT0 + 5000);
    EXPECT_EQ(DecodeCell(rows[4].cells[2])->roundTripUs, (5 + 3) * 1000);
    const std::vector<HistoryRow> newest = reader.Rows(kT0, kT0 + 3'600'000, 2, HistoryReader::Order::NewestFirst);
    ASSERT_EQ(newest.size(), 2u);
    EXPECT_EQ(newest[0].timeMs, kT0 + 15'000);
}

TEST_F(HistoryTest, ResultsArriveOneByOne_RowWrittenWhenComplete) {
    auto history = Make();
    AddTargets(*history, 2);
    history->BeginRow(1, kT0, {1, 2});
    history->SetResult(1, 2, ProbeOutcome::Failed(ProbeStatus::Timeout));
    history->SetResult(1, 1, ProbeOutcome::RoundTripOf(12'000));
    history->Flush();
    HistoryReader reader;
    ASSERT_TRUE(reader.Open(File()));
    const auto rows = reader.Rows(kT0, kT0 + 1, 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cells, (std::vector<CellCode>{CodeOfRoundTrip(12'000), kNoAnswerCode}));
}

// Results do not wake the writer; nothing else comes after the last row's, and that row must still be
// written and promised, without a Flush, by the writer's own next wake-up.
TEST_F(HistoryTest, LastResultsOfARun_WrittenWithoutFurtherCalls) {
    auto history = Make();
    AddTargets(*history, 2);
    history->BeginRow(1, kT0, {1, 2});
    // Time for the writer to take the row (incomplete, so not written) and wait again: the results below
    // find it asleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(history->SafeThrough(), 0);
    history->SetResult(1, 1, ProbeOutcome::RoundTripOf(12'000));
    history->SetResult(1, 2, ProbeOutcome::RoundTripOf(13'000));
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (history->SafeThrough() != 1 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(history->SafeThrough(), 1);
}

// The writer may fall far behind its callers. A result posted before the moment the writer takes as "now"
// must reach its row even when that moment is long past the row's wait: the row is not late, the writer is.
TEST_F(HistoryTest, WriterBehind_ResultPostedBeforeItsNow_KeptInTheRow) {
    std::atomic<bool> armed{false};
    std::atomic<bool> posted{false};
    std::atomic<History*> target{nullptr};
    HistoryOptions options;
    options.file = File();
    // The first reading of the clock once armed stands for a caller that posted the result and then saw
    // the time move a minute on, all while the writer was busy with what came before.
    options.clock = [&]() -> std::int64_t {
        if (!armed.load()) return kT0;
        if (!posted.exchange(true)) target.load()->SetResult(1, 1, ProbeOutcome::RoundTripOf(7'000));
        return kT0 + 60'000;
    };
    auto history = std::make_unique<History>(std::move(options));
    target = history.get();
    AddTargets(*history, 1);
    history->Flush();
    history->BeginRow(1, kT0, {1});
    armed = true;
    history->Flush();
    ASSERT_TRUE(posted.load());
    history.reset();
    HistoryReader reader;
    ASSERT_TRUE(reader.Open(File()));
    const auto rows = reader.Rows(kT0, kT0 + 1, 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cells, std::vector<CellCode>{CodeOfRoundTrip(7'000)});
}

TEST_F(HistoryTest, TargetRemoved_DeletionTimeStored) {
    auto history = Make();
    AddTargets(*history, 2);
    WriteRow(*history, 1, kT0, 2);
    history->RemoveTarget(2, kT0 + 500);
    history->Flush();
    HistoryReader reader;
    ASSERT_TRUE(reader.Open(File()));
    const auto targets = reader.Targets();
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_FALSE(targets[0].deletedMs);
    EXPECT_EQ(targets[1].deletedMs, kT0 + 500);
    EXPECT_EQ(targets[1].title, "title 2");
}

TEST_F(HistoryTest, MinuteCompletes_SummaryOfItsTicks) {
    auto history = Make();
    AddTargets(*history, 1);
    // Minute 0: 60 ticks, 1..57 ms and three timeouts. The first tick of minute 1 completes it.
    for (int s = 0; s < 60; ++s) {
        history->BeginRow(s + 1, kT0 + s * 1000, {1});
        history->SetResult(
            s + 1, 1, s < 57 ? ProbeOutcome::RoundTripOf((s + 1) * 1000) : ProbeOutcome::Failed(ProbeStatus::Timeout));
    }
    WriteRow(*history, 61, kT0 + 60'000, 1);
    history->Flush();
    HistoryReader reader;
    ASSERT_TRUE(reader.Open(File()));
    const auto minutes = reader.Minutes(MinuteOf(kT0), MinuteOf(kT0) + 10);
    ASSERT_EQ(minutes.size(), 1u);
    ASSERT_EQ(minutes[0].summaries.size(), 1u);
    const MinuteSummary& summary = minutes[0].summaries[0];
    EXPECT_EQ(summary.sent, 60);
    EXPECT_EQ(summary.received, 57);
    EXPECT_EQ(summary.minUs, 1000);
    EXPECT_EQ(summary.maxUs, 57'000);
    EXPECT_EQ(summary.averageUs, 29'000);
    EXPECT_EQ(summary.p95Us, 55'000);  // ceil(0.95 * 57) = 55th smallest
}

// A crash in the middle of a minute must not leave that minute summarised from its second half only.
TEST_F(HistoryTest, RestartMidMinute_SummaryCountsTicksFromBothRuns) {
    {
        auto history = Make();
        AddTargets(*history, 1);
        for (int s = 0; s < 30; ++s) WriteRow(*history, s + 1, kT0 + s * 1000, 1);
    }
    {
        auto history = Make();
        AddTargets(*history, 1);
        for (int s = 30; s < 61; ++s) WriteRow(*history, s + 1, kT0 + s * 1000, 1);
    }
    HistoryReader reader;
    ASSERT_TRUE(reader.Open(File()));
    const auto minutes = reader.Minutes(MinuteOf(kT0), MinuteOf(kT0) + 1);
    ASSERT_EQ(minutes.size(), 1u);
    EXPECT_EQ(minutes[0].summaries.at(0).sent, 60);
}

TEST_F(HistoryTest, FullResolutionPeriodPasses_TicksDroppedSummariesKept) {
    HistoryRetention retention;
    retention.fullResolutionDays = 2;
    retention.summaryDays = 5;
    auto history = Make(retention);
    AddTargets(*history, 2);
    RowSerial row = 1;
    // One minute's worth of ticks on each of days 0..6, each followed by the minute that completes it.
    for (int day = 0; day <= 6; ++day) {
        const std::int64_t start = kT0 + day * kDay;
        m_clock.now = start + 120'000;
        for (int s = 0; s <= 60; s += 5) WriteRow(*history, row++, start + s * 1000, 2);
        history->Flush();
    }
    HistoryReader reader;
    ASSERT_TRUE(reader.Open(File()));
    const std::int64_t now = m_clock.now;
    EXPECT_EQ(reader.RowCount(0, now - 2 * kDay - 120'000), 0);  // older than two days: gone
    EXPECT_GT(reader.RowCount(now - 2 * kDay, now), 0);
    const auto minutes = reader.Minutes(0, MinuteOf(now) + 1);
    ASSERT_FALSE(minutes.empty());
    EXPECT_GE(minutes.front().minute, MinuteOf(now - 5 * kDay));  // older than five days: gone
    EXPECT_LT(minutes.front().minute, MinuteOf(now - 2 * kDay));  // summaries outlive their ticks
}

// A history opened with a long period keeps old ticks from its first write on; a shorter period set later
// drops them at once, with no new row needed to get there. A tick every twelve hours: no pause of the
// program that retention would not count in full.
TEST_F(HistoryTest, RetentionChanged_AppliedAtOnce_LongerOneFromTheStart) {
    HistoryRetention longer;
    longer.fullResolutionDays = 90;
    m_clock.now = kT0 + 100 * kDay;
    auto history = Make(longer);
    AddTargets(*history, 1);
    for (int half = 0; half <= 2 * 59; ++half) WriteRow(*history, half + 1, kT0 + 40 * kDay + half * kDay / 2, 1);
    history->Flush();
    HistoryReader reader;
    ASSERT_TRUE(reader.Open(File()));
    EXPECT_EQ(reader.RowCount(0, INT64_MAX), 119);

    HistoryRetention shorter;
    shorter.fullResolutionDays = 30;
    history->SetRetention(shorter);
    history->Flush();
    EXPECT_EQ(reader.RowCount(0, INT64_MAX), 59);  // from day 70 on
    EXPECT_EQ(reader.OldestRowMs(), kT0 + 70 * kDay);
}

// What the file holds, by the clock's leap: ticks and summaries filed before it and from it on.
struct Kept {
    std::int64_t ticksBefore;
    std::int64_t minutesBefore;
};
Kept KeptBefore(const std::filesystem::path& file, std::int64_t leapMs) {
    SqliteDb db;
    if (db.Open(file, true) != SQLITE_OK) return {-1, -1};
    return {db.QueryInt(("SELECT count(*) FROM samples WHERE time_ms < " + std::to_string(leapMs)).c_str()),
            db.QueryInt(("SELECT count(*) FROM minutes WHERE minute < " + std::to_string(MinuteOf(leapMs))).c_str())};
}

// A clock set far ahead must not take the history with it, whether it comes back, stays there and rows
// follow it, or the program starts again on it: the leap is not time the rows have aged.
TEST_F(HistoryTest, ClockLeapsAhead_NothingDroppedForTheLeap) {
    struct Case {
        const char* name;
        bool rowsFollow;  // ticks are recorded at the new time
        bool restart;     // and the program starts again
    };
    const Case cases[] = {
        {"clock alone", false, false},
        {"rows follow", true, false},
        {"rows follow, then a restart", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        HistoryOptions options;
        options.file = HistoryFileIn(dir.Path());
        options.clock = m_clock.Clock();
        m_clock.now = kT0;
        auto history = std::make_unique<History>(options);
        AddTargets(*history, 2);
        // A tick a minute for 145 minutes: 145 ticks, 144 minutes summarised.
        for (int m = 0; m < 145; ++m) {
            m_clock.now = kT0 + m * 60'000;
            WriteRow(*history, m + 1, m_clock.now, 2);
        }
        history->Flush();
        ASSERT_EQ(KeptBefore(options.file, kT0 + 400 * kDay).ticksBefore, 145);
        ASSERT_EQ(KeptBefore(options.file, kT0 + 400 * kDay).minutesBefore, 144);

        const std::int64_t leap = kT0 + 400 * kDay;
        m_clock.now = leap;
        RowSerial row = 146;
        if (c.rowsFollow) {
            for (int m = 0; m < 5; ++m, ++row) WriteRow(*history, row, leap + m * 60'000, 2);
            m_clock.now = leap + 5 * 60'000;
        }
        if (c.restart) {
            history = std::make_unique<History>(options);
            AddTargets(*history, 2);
            WriteRow(*history, row, m_clock.now, 2);
        }
        history->SetRetention(HistoryRetention{});  // retention now, whatever else is written
        history->Flush();
        const Kept kept = KeptBefore(options.file, leap);
        EXPECT_EQ(kept.ticksBefore, 145);
        EXPECT_EQ(kept.minutesBefore, c.rowsFollow ? 145 : 144);  // a row after it completes the last minute
    }
}

// The user really changed the date: the rows from before it age from then on, the leap counting as one
// day, so two days' ticks go once a day has passed on the new date, and the summaries stay longer.
TEST_F(HistoryTest, ClockStaysAhead_RowsFromBeforeGoOncePeriodLessADayHasPassed) {
    HistoryRetention retention;
    retention.fullResolutionDays = 2;
    retention.summaryDays = 5;
    auto history = Make(retention);
    AddTargets(*history, 1);
    for (int m = 0; m < 10; ++m) {
        m_clock.now = kT0 + m * 60'000;
        WriteRow(*history, m + 1, m_clock.now, 1);
    }
    const std::int64_t leap = kT0 + 400 * kDay;
    const std::int64_t hour = 3'600'000;
    RowSerial row = 11;
    for (int h = 0; h <= 30; ++h, ++row) {
        m_clock.now = leap + h * hour;
        WriteRow(*history, row, m_clock.now, 1);
        history->Flush();
        const Kept kept = KeptBefore(File(), leap);
        // The newest tick from before the leap is a day (the leap) and h hours old on the record.
        if (h < 24) {
            EXPECT_EQ(kept.ticksBefore, 10) << "hour " << h;
        } else if (h > 24) {
            EXPECT_EQ(kept.ticksBefore, 0) << "hour " << h;
        }
        EXPECT_EQ(kept.minutesBefore, 10) << "hour " << h;
    }
}

// A clock set back must not file rows before those already stored, nor summarise a minute again over the
// summary it has: rows keep the order they were recorded in, and the history's time catches up.
TEST_F(HistoryTest, ClockSetBack_RowsFiledAfterThePast_SummariesKept) {
    auto history = Make();
    AddTargets(*history, 1);
    RowSerial row = 1;
    // Minutes 0 and 1, the first summarised.
    for (int s = 0; s < 120; ++s, ++row) WriteRow(*history, row, kT0 + s * 1000, 1);
    // The clock goes back into minute 0 for thirty ticks, then on past where it was.
    for (int s = 0; s < 30; ++s, ++row) WriteRow(*history, row, kT0 + 10'000 + s * 1000, 1);
    for (int s = 0; s < 100; ++s, ++row) WriteRow(*history, row, kT0 + 200'000 + s * 1000, 1);
    history->Flush();

    HistoryReader reader;
    ASSERT_TRUE(reader.Open(File()));
    const std::vector<HistoryRow> rows = reader.Rows(0, INT64_MAX, 1000);
    ASSERT_EQ(rows.size(), row - 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // WriteRow's round trip names the row it wrote.
        const RowSerial serial = static_cast<RowSerial>(i + 1);
        EXPECT_EQ(DecodeCell(rows[i].cells[0])->roundTripUs, (serial % 500 + 1) * 1000) << "place " << i;
    }
    EXPECT_EQ(rows[119].timeMs, kT0 + 119'000);
    EXPECT_EQ(rows.back().timeMs, kT0 + 299'000);  // caught up: filed at its own time again
    const auto minutes = reader.Minutes(MinuteOf(kT0), MinuteOf(kT0) + 1);
    ASSERT_EQ(minutes.size(), 1u);
    EXPECT_EQ(minutes[0].summaries.at(0).sent, 60);
}

TEST_F(HistoryTest, DiskBudgetExceeded_OldestTicksDroppedFirst) {
    HistoryRetention retention;
    retention.budgetBytes = 2 * 1024 * 1024;
    auto history = Make(retention);
    AddTargets(*history, 1000);
    // About 2 KB a tick: six hours of one tick a minute, then a minute's ticks to complete each minute.
    for (int minute = 0; minute < 6 * 60; ++minute) {
        const std::int64_t start = kT0 + minute * testing::kDay / 1440 * 1;
        m_clock.now = start;
        for (int s = 0; s < 3; ++s) WriteRow(*history, minute * 3 + s + 1, start + s * 20'000, 1000);
        if (minute % 30 == 0) history->Flush();
    }
    history->Flush();
    HistoryReader reader;
    ASSERT_TRUE(reader.Open(File()));
    const std::optional<std::int64_t> oldest = reader.OldestRowMs();
    ASSERT_TRUE(oldest);
    EXPECT_GT(*oldest, kT0);                                                // the oldest went
    EXPECT_EQ(reader.NewestRowMs(), kT0 + (6 * 60 - 1) * 60'000 + 40'000);  // the newest stayed
    SqliteDb db;
    ASSERT_EQ(db.Open(File(), true), SQLITE_OK);
    const std::int64_t used =
        (db.QueryInt("PRAGMA page_count") - db.QueryInt("PRAGMA freelist_count")) * db.QueryInt("PRAGMA page_size");
    EXPECT_LE(used, retention.budgetBytes + 1024 * 1024);  // within a minute's writing of the budget
}

TEST_F(HistoryTest, ClearHistory_EveryTickAndSummaryGone_LiveTargetsStay) {
    auto history = Make();
    AddTargets(*history, 2);
    for (int s = 0; s <= 60; ++s) WriteRow(*history, s + 1, kT0 + s * 1000, 2);
    history->RemoveTarget(2, kT0 + 61'000);
    history->Flush();
    ASSERT_GT(CountRows(File()), 0);
    history->Clear();
    history->Flush();
    EXPECT_EQ(CountRows(File()), 0);
    EXPECT_EQ(CountRows(File(), "minutes"), 0);
    EXPECT_EQ(CountRows(File(), "targets"), 1);
    WriteRow(*history, 100, kT0 + 100'000, 1);
    history->Flush();
    EXPECT_EQ(CountRows(File()), 1);
}

TEST_F(HistoryTest, RowsCommitted_SafeThroughTheNewestAndStoredIdsKnown_ClearWithdrawsThePromise) {
    auto history = Make();
    EXPECT_EQ(history->SafeThrough(), 0);
    AddTargets(*history, 2);
    for (int row = 1; row <= 20; ++row) WriteRow(*history, row, kT0 + row * 1000, 2);
    history->Flush();
    EXPECT_EQ(history->SafeThrough(), 20);
    HistoryReader reader;
    ASSERT_TRUE(reader.Open(File()));
    const std::vector<HistoryRow> rows = reader.Rows(kT0, kT0 + 100'000, 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(history->StoredIdOf(1), rows[0].targets->at(0));
    EXPECT_EQ(history->StoredIdOf(2), rows[0].targets->at(1));
    EXPECT_FALSE(history->StoredIdOf(3));

    history->Clear();
    WriteRow(*history, 21, kT0 + 21'000, 2);
    history->Flush();
    EXPECT_EQ(history->SafeThrough(), 0);
}

TEST_F(HistoryTest, SecondCopyOnSameFolder_ToldInUse_FirstKeepsRecording) {
    auto first = Make();
    first->Flush();
    StatusLog secondStatuses;
    HistoryOptions options;
    options.file = File();
    options.clock = m_clock.Clock();
    options.onStatus = secondStatuses.Sink();
    auto second = std::make_unique<History>(std::move(options));
    AddTargets(*second, 1);
    WriteRow(*second, 1, kT0, 1);
    second->Flush();
    EXPECT_EQ(second->Status().state, HistoryState::InUse);
    AddTargets(*first, 1);
    WriteRow(*first, 1, kT0 + 1000, 1);
    first->Flush();
    EXPECT_EQ(first->Status().state, HistoryState::Recording);
    EXPECT_EQ(CountRows(File()), 1);
}

// Two running programs: the lock belongs to a process, and goes when that process dies, even by kill -9.
TEST_F(HistoryTest, OtherProcessHoldsHistory_ToldInUse_RecordsOnceThatProcessIsGone) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        HistoryOptions options;
        options.file = File();
        History history(options);
        history.Flush();
        const char ready = history.Status().state == HistoryState::Recording ? 'y' : 'n';
        if (::write(pipeEnds[1], &ready, 1) != 1) ::_exit(2);
        for (;;) ::pause();
    }
    ::close(pipeEnds[1]);
    char ready = 0;
    ASSERT_EQ(::read(pipeEnds[0], &ready, 1), 1);
    ::close(pipeEnds[0]);
    ASSERT_EQ(ready, 'y');
    auto history = Make();
    AddTargets(*history, 1);
    WriteRow(*history, 1, kT0, 1);
    history->Flush();
    EXPECT_EQ(history->Status().state, HistoryState::InUse);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    WriteRow(*history, 2, kT0 + 1000, 1);
    history->Flush();
    EXPECT_EQ(history->Status().state, HistoryState::Recording);
    EXPECT_EQ(CountRows(File()), 1);  // rows are not kept while another copy records
}

TEST_F(HistoryTest, FileOfANewerVersion_LeftUntouched) {
    {
        SqliteDb db;
        ASSERT_EQ(db.Open(File(), false), SQLITE_OK);
        ASSERT_EQ(db.Exec("CREATE TABLE future(x); PRAGMA user_version=99;"), SQLITE_OK);
    }
    const std::string before = testing::ReadBytes(File());
    {
        auto history = Make();
        AddTargets(*history, 1);
        WriteRow(*history, 1, kT0, 1);
        history->Flush();
        EXPECT_EQ(history->Status().state, HistoryState::NewerVersion);
    }
    EXPECT_EQ(testing::ReadBytes(File()), before);
}

// A damaged file is never written into: it is moved aside whole and recording starts afresh.
TEST_F(HistoryTest, DamagedFile_MovedAsideUnchanged_NewHistoryRecords) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
    };
    const Case cases[] = {
        {"garbage", [](const std::filesystem::path& file) { testing::WriteBytes(file, std::string(9000, 'x')); }},
        {"truncated",
         [](const std::filesystem::path& file) {
             std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
         }},
        {"zeroed page",
         [](const std::filesystem::path& file) {
             std::string bytes = testing::ReadBytes(file);
             std::fill(bytes.begin() + 4096 * 3, bytes.begin() + 4096 * 5, '\xA5');
             testing::WriteBytes(file, bytes);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::filesystem::path file = HistoryFileIn(dir.Path());
        {
            HistoryOptions options;
            options.file = file;
            options.clock = m_clock.Clock();
            History history(options);
            AddTargets(history, 50);
            for (int s = 0; s < 400; ++s) WriteRow(history, s + 1, kT0 + s * 1000, 50);
        }
        ASSERT_FALSE(std::filesystem::exists(file.string() + "-wal"));
        c.damage(file);
        const std::string damaged = testing::ReadBytes(file);
        StatusLog statuses;
        HistoryOptions options;
        options.file = file;
        options.clock = m_clock.Clock();
        options.onStatus = statuses.Sink();
        {
            History history(options);
            AddTargets(history, 1);
            WriteRow(history, 1, kT0 + 1'000'000, 1);
            history.Flush();
            const HistoryStatus status = history.Status();
            ASSERT_EQ(status.state, HistoryState::Damaged);
            ASSERT_FALSE(status.movedAside.empty());
            EXPECT_EQ(testing::ReadBytes(status.movedAside), damaged);
        }
        EXPECT_EQ(IntegrityCheck(file), "ok");
        EXPECT_EQ(CountRows(file), 1);
    }
}

// Root ignores permission bits, so an unwritable folder is a read-only mount; skipped where mounting is
// not allowed.
class MountedFolder {
  public:
    MountedFolder(const std::filesystem::path& where, unsigned long flags, const char* options) : m_where(where) {
        m_mounted = ::mount("tmpfs", where.c_str(), "tmpfs", flags, options) == 0;
    }
    ~MountedFolder() {
        if (m_mounted) ::umount2(m_where.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }

  private:
    std::filesystem::path m_where;
    bool m_mounted = false;
};

TEST_F(HistoryTest, ReadOnlyFolder_ToldUnwritable_CallsStillSafe) {
    MountedFolder folder(m_dir.Path(), MS_RDONLY, "size=1m");
    if (!folder.Mounted()) GTEST_SKIP() << "cannot mount a read-only tmpfs here (needs root)";
    auto history = Make();
    AddTargets(*history, 2);
    for (int s = 0; s < 5; ++s) WriteRow(*history, s + 1, kT0 + s * 1000, 2);
    history->Clear();
    history->Flush();
    EXPECT_EQ(history->Status().state, HistoryState::Unwritable);
    EXPECT_FALSE(std::filesystem::exists(File()));
}

TEST_F(HistoryTest, NowhereToWrite_NoRowPromised) {
    MountedFolder folder(m_dir.Path(), MS_RDONLY, "size=1m");
    if (!folder.Mounted()) GTEST_SKIP() << "cannot mount a read-only tmpfs here (needs root)";
    auto history = Make();
    AddTargets(*history, 1);
    for (int row = 1; row <= 5; ++row) WriteRow(*history, row, kT0 + row * 1000, 1);
    history->Flush();
    EXPECT_EQ(history->SafeThrough(), 0);
}

TEST_F(HistoryTest, DiskFills_ToldDiskFull_FileStaysWhole_NothingLostOnceRoomIsMade) {
    MountedFolder folder(m_dir.Path(), 0, "size=1m");
    if (!folder.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    const std::filesystem::path filler = m_dir.Path() / "filler";
    testing::WriteBytes(filler, std::string(400 * 1024, 'f'));
    auto history = Make();
    AddTargets(*history, 1000);
    RowSerial row = 1;
    for (int batch = 0; batch < 200 && history->Status().state != HistoryState::DiskFull; ++batch) {
        for (int s = 0; s < 10; ++s, ++row) WriteRow(*history, row, kT0 + row * 1000, 1000);
        history->Flush();
    }
    ASSERT_EQ(history->Status().state, HistoryState::DiskFull);
    EXPECT_EQ(IntegrityCheck(File()), "ok");
    EXPECT_LT(CountRows(File()), row - 1);

    std::filesystem::remove(filler);  // the user makes room
    for (int s = 0; s < 3; ++s, ++row) WriteRow(*history, row, kT0 + row * 1000, 1000);
    history->Flush();
    EXPECT_EQ(history->Status().state, HistoryState::Recording);
    EXPECT_EQ(IntegrityCheck(File()), "ok");
    EXPECT_EQ(CountRows(File()), row - 1);  // the rows that waited through the full disk are all there
}

TEST_F(HistoryTest, DiskFullFromTheStart_RecordingStartsOnceRoomIsMade) {
    MountedFolder folder(m_dir.Path(), 0, "size=1m");
    if (!folder.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    const std::filesystem::path filler = m_dir.Path() / "filler";
    testing::WriteBytes(filler, std::string(1024 * 1024, 'f'));
    auto history = Make();
    AddTargets(*history, 5);
    for (int s = 1; s <= 3; ++s) WriteRow(*history, s, kT0 + s * 1000, 5);
    history->Flush();
    const HistoryState atStart = history->Status().state;
    EXPECT_TRUE(atStart == HistoryState::DiskFull || atStart == HistoryState::Unwritable) << static_cast<int>(atStart);
    std::filesystem::remove(filler);
    for (int s = 4; s <= 5; ++s) WriteRow(*history, s, kT0 + s * 1000, 5);
    history->Flush();
    EXPECT_EQ(history->Status().state, HistoryState::Recording);
    EXPECT_EQ(CountRows(File()), 5);  // the rows from before the room was made waited for it
}

// kill -9 at random moments while rows are being written: the file always passes integrity_check and
// holds at least every row whose commit was confirmed before the kill, and no more than were handed over.
TEST_F(HistoryTest, KilledWhileWriting_FileWholeAndCommittedRowsKept) {
    std::mt19937 random(20261212);
    std::int64_t confirmed = 0;
    for (int round = 0; round < 25; ++round) {
        // Serials go on from the rows already in the file, so a row's serial is also the count up to it.
        const std::int64_t first = std::max<std::int64_t>(CountRows(File()), 0) + 1;
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeEnds[0]);
            HistoryOptions options;
            options.file = File();
            options.clock = [] { return kT0; };
            History history(options);
            AddTargets(history, 200);
            for (std::int64_t row = first;; ++row) {
                WriteRow(history, row, kT0 + row * 1000, 200);
                if (row % 7 == 0) {
                    history.Flush();
                    if (::write(pipeEnds[1], &row, sizeof row) != sizeof row) ::_exit(2);
                }
            }
        }
        ::close(pipeEnds[1]);
        ::usleep(std::uniform_int_distribution<useconds_t>(20'000, 250'000)(random));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        std::int64_t report = 0;
        std::int64_t lastConfirmed = first - 1;
        while (::read(pipeEnds[0], &report, sizeof report) == sizeof report) lastConfirmed = report;
        ::close(pipeEnds[0]);
        confirmed = std::max(confirmed, lastConfirmed);
        {
            // A kill during the first open may leave the rollback journal of the switch to WAL behind; the
            // next run's open rolls it back, which a read-only check cannot.
            SqliteDb db;
            ASSERT_EQ(db.Open(File(), false), SQLITE_OK);
            db.QueryInt("PRAGMA user_version");
        }
        ASSERT_EQ(IntegrityCheck(File()), "ok") << "round " << round;
        // Killed before the first open made the tables: no rows.
        const std::int64_t rows = std::max<std::int64_t>(CountRows(File()), 0);
        EXPECT_GE(rows, lastConfirmed) << "round " << round;
        // After the last confirmation the child hands over seven more rows, may see the next Flush return
        // and be killed before it says so, then hands over six more.
        EXPECT_LE(rows, lastConfirmed + 13) << "round " << round;
    }
    EXPECT_GT(confirmed, 0);
}

}  // namespace
}  // namespace tarvelin
