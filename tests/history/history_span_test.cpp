// Reading a stretch of the history back for the plot and the statistics, on a real file in a temporary
// folder written by the real writer on a driven clock: two runs with the time between them, deleted
// targets, summaries standing in where the ticks are gone, and a read that is cancelled or finds no file.
#include "history/history_span.h"

#include <fstream>

#include <gtest/gtest.h>

#include "../settings/temp_dir.h"
#include "history/minute_summary.h"
#include "history_test_support.h"

namespace tarvelin {
namespace {

using testing::DrivenClock;
using testing::kDay;
using testing::kT0;

constexpr std::int64_t kHour = 3'600'000;

struct Read {
    HistorySpanResult result;
    std::vector<std::int64_t> rowTimes;
    std::vector<std::int64_t> minutes;
    std::vector<std::string> order;  // "minute" or "row", as the calls came
    double lastProgress = -1;
};

Read ReadSpan(const std::filesystem::path& file, std::int64_t fromMs, std::int64_t toMs, bool cancelled = false) {
    Read read;
    HistorySpanSink sink;
    sink.onRow = [&](const HistoryRow& row) {
        read.rowTimes.push_back(row.timeMs);
        read.order.emplace_back("row");
    };
    sink.onMinute = [&](const HistoryMinute& minute) {
        read.minutes.push_back(minute.minute);
        read.order.emplace_back("minute");
    };
    sink.onProgress = [&](double done) {
        EXPECT_GE(done, read.lastProgress);
        read.lastProgress = done;
    };
    const std::atomic<bool> cancel{cancelled};
    read.result = ReadHistorySpan(file, fromMs, toMs, sink, cancel);
    return read;
}

class HistorySpanTest : public ::testing::Test {
  protected:
    std::filesystem::path File() const { return HistoryFileIn(m_dir.Path()); }
    std::unique_ptr<History> Run(HistoryRetention retention = {}) {
        HistoryOptions options;
        options.file = File();
        options.retention = retention;
        options.clock = m_clock.Clock();
        return std::make_unique<History>(std::move(options));
    }
    // Ticks of target ids at one a second over [fromMs, toMs), each answering in 5 ms.
    void Sample(History& history, RowSerial& serial, std::int64_t fromMs, std::int64_t toMs,
                const std::vector<TargetId>& ids) {
        for (std::int64_t at = fromMs; at < toMs; at += 1000) {
            m_clock.now = at;
            history.BeginRow(serial, at, ids);
            history.SetCells(serial, std::vector<CellCode>(ids.size(), CodeOfRoundTrip(5'000)));
            ++serial;
        }
        m_clock.now = toMs + 10'000;
        history.Flush();
    }

    testing::TempDir m_dir;
    DrivenClock m_clock;
};

// Last night: a run from 01:50 to 02:10 with targets 甲 and 乙 (乙 deleted at 02:05), the program closed,
// a run from 02:40 with 甲 and the new 丙. Between 02:00 and 03:00 both runs read back, nothing in between.
TEST_F(HistorySpanTest, TwoRunsWithATimeBetween_BothReadBack_NothingBetween) {
    const std::int64_t night = kT0 + 2 * kHour;
    RowSerial serial = 1;
    {
        auto first = Run();
        first->AddTarget(1, "甲", "a.test", night - 10 * 60'000);
        first->AddTarget(2, "乙", "b.test", night - 10 * 60'000);
        Sample(*first, serial, night - 10 * 60'000, night + 5 * 60'000, {1, 2});
        first->RemoveTarget(2, night + 5 * 60'000);
        Sample(*first, serial, night + 5 * 60'000, night + 10 * 60'000, {1});
    }
    {
        auto second = Run();
        second->AddTarget(1, "甲", "a.test", night + 40 * 60'000);
        second->AddTarget(2, "丙", "c.test", night + 40 * 60'000);
        Sample(*second, serial, night + 40 * 60'000, night + 50 * 60'000, {1, 2});
    }
    const Read read = ReadSpan(File(), night, night + kHour);
    ASSERT_EQ(read.result.end, HistorySpanEnd::Complete) << read.result.error;
    EXPECT_EQ(read.result.rows, 20 * 60);
    EXPECT_EQ(read.result.minutes, 0);
    EXPECT_EQ(read.result.ticksFromMs, night);
    ASSERT_EQ(read.rowTimes.size(), 20u * 60u);
    EXPECT_EQ(read.rowTimes.front(), night);
    for (const std::int64_t at : read.rowTimes) {
        EXPECT_TRUE(at < night + 10 * 60'000 || at >= night + 40 * 60'000) << "a row where nothing ran: " << at;
    }
    EXPECT_TRUE(std::is_sorted(read.rowTimes.begin(), read.rowTimes.end()));
    EXPECT_DOUBLE_EQ(read.lastProgress, 1.0);
    // The targets as they were: the same 甲 in both runs, 乙 deleted under its own title, 丙 new.
    ASSERT_EQ(read.result.targets.size(), 3u);
    EXPECT_EQ(read.result.targets[0].title, "甲");
    EXPECT_FALSE(read.result.targets[0].deletedMs.has_value());
    EXPECT_EQ(read.result.targets[1].title, "乙");
    EXPECT_EQ(read.result.targets[1].deletedMs, night + 5 * 60'000);
    EXPECT_EQ(read.result.targets[2].title, "丙");
}

// Ticks kept a day: three days on, the first day's minutes come back as summaries, in time order before
// the ticks that are still there; a stretch that starts mid-minute takes no summary of a minute it cuts.
TEST_F(HistorySpanTest, TicksPastTheirDays_SummariesStandIn_BeforeTheTicks) {
    HistoryRetention retention;
    retention.fullResolutionDays = 1;
    RowSerial serial = 1;
    {
        auto history = Run(retention);
        history->AddTarget(1, "甲", "a.test", kT0);
        Sample(*history, serial, kT0, kT0 + 3 * 60'000 + 1000, {1});  // three whole minutes and one tick
        Sample(*history, serial, kT0 + 3 * kDay, kT0 + 3 * kDay + 2 * 60'000, {1});
    }
    const Read read = ReadSpan(File(), kT0, kT0 + 4 * kDay);
    ASSERT_EQ(read.result.end, HistorySpanEnd::Complete) << read.result.error;
    const std::int64_t first = MinuteOf(kT0);
    EXPECT_EQ(read.minutes, (std::vector<std::int64_t>{first, first + 1, first + 2, first + 3}));
    EXPECT_EQ(read.result.rows, 2 * 60);
    EXPECT_EQ(read.result.ticksFromMs, kT0 + 3 * kDay);
    ASSERT_FALSE(read.order.empty());
    EXPECT_EQ(read.order.front(), "minute");
    EXPECT_EQ(read.order.back(), "row");

    const Read cut = ReadSpan(File(), kT0 + 30'000, kT0 + 4 * kDay);
    EXPECT_EQ(cut.minutes, (std::vector<std::int64_t>{first + 1, first + 2, first + 3}));
}

// A run that began mid-minute a few seconds ago: its minute has no summary yet, so its ticks are read.
TEST_F(HistorySpanTest, OnlyTicksOfAnOpenMinute_TicksRead) {
    RowSerial serial = 1;
    {
        auto history = Run();
        history->AddTarget(1, "甲", "a.test", kT0 + 30'000);
        Sample(*history, serial, kT0 + 30'000, kT0 + 40'000, {1});
    }
    const Read read = ReadSpan(File(), kT0 - kDay, kT0 + 40'000);
    ASSERT_EQ(read.result.end, HistorySpanEnd::Complete) << read.result.error;
    EXPECT_EQ(read.result.rows, 10);
    EXPECT_EQ(read.result.minutes, 0);
}

TEST_F(HistorySpanTest, CancelledOrNoFileOrNotAHistory_SaysSoAndGivesNothing) {
    RowSerial serial = 1;
    {
        auto history = Run();
        history->AddTarget(1, "甲", "a.test", kT0);
        Sample(*history, serial, kT0, kT0 + 60'000, {1});
    }
    const Read cancelled = ReadSpan(File(), kT0, kT0 + kHour, true);
    EXPECT_EQ(cancelled.result.end, HistorySpanEnd::Cancelled);
    EXPECT_TRUE(cancelled.rowTimes.empty());

    const Read missing = ReadSpan(m_dir.Path() / "nothing.sqlite3", kT0, kT0 + kHour);
    EXPECT_EQ(missing.result.end, HistorySpanEnd::NoHistory);

    const std::filesystem::path other = m_dir.Path() / "other.sqlite3";
    std::ofstream(other) << "not a database, just some text that is long enough to be read as a header";
    const Read failed = ReadSpan(other, kT0, kT0 + kHour);
    EXPECT_EQ(failed.result.end, HistorySpanEnd::Failed);
    EXPECT_FALSE(failed.result.error.empty());
}

}  // namespace
}  // namespace tarvelin
