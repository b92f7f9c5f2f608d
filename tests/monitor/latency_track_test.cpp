#include "monitor/latency_track.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarvelin {
namespace {

// A sample per second from second 3600 on (so buckets line up with multiples of their size): us < 0 is a
// timeout, 0 an empty second.
std::vector<std::int64_t> RandomRun(std::size_t seconds, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::int64_t> run(seconds);
    for (auto& us : run) {
        const unsigned roll = random() % 100;
        us = roll < 3 ? -1 : roll < 5 ? 0 : 1000 + static_cast<std::int64_t>(random() % 200'000);
    }
    return run;
}

constexpr std::int64_t kStart = 3600;

// Shuffled: each minute's seconds come in a random order, so outcomes also land in buckets older than a
// level's newest (late answers, a history read back). The first second still comes first: the buckets line
// up with the first second added.
LatencyTrack TrackOf(const std::vector<std::int64_t>& run, bool shuffled = false) {
    std::vector<std::size_t> order(run.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (shuffled) {
        std::mt19937 random(11);
        for (std::size_t minute = 0; minute < order.size(); minute += 60) {
            std::shuffle(order.begin() + static_cast<std::ptrdiff_t>(std::max<std::size_t>(minute, 1)),
                         order.begin() + static_cast<std::ptrdiff_t>(std::min(minute + 60, order.size())), random);
        }
    }
    LatencyTrack track;
    for (const std::size_t i : order) {
        if (run[i] == 0) continue;
        const auto outcome =
            run[i] < 0 ? ProbeOutcome::Failed(ProbeStatus::Timeout) : ProbeOutcome::RoundTripOf(run[i]);
        track.Add(kStart + static_cast<std::int64_t>(i), outcome);
    }
    return track;
}

ColumnSummary BruteForce(const std::vector<std::int64_t>& run, std::int64_t from, std::int64_t to) {
    ColumnSummary out;
    for (std::int64_t s = std::max(from, kStart); s < to && s - kStart < static_cast<std::int64_t>(run.size()); ++s) {
        const std::int64_t us = run[static_cast<std::size_t>(s - kStart)];
        if (us < 0) out.anyFailure = true;
        if (us <= 0) continue;
        const float ms = static_cast<float>(us) / 1000.0f;
        out.minMs = out.anyRoundTrip ? std::min(out.minMs, ms) : ms;
        out.maxMs = out.anyRoundTrip ? std::max(out.maxMs, ms) : ms;
        out.anyRoundTrip = true;
    }
    return out;
}

struct Case {
    std::string name;
    std::size_t seconds;  // length of the run
    std::int64_t from;    // first column's start; columns of `width` seconds
    std::int64_t width;
    std::size_t columns;
    bool shuffled = false;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// Columns on bucket boundaries, so each summary must equal the brute force over exactly its seconds.
const std::vector<Case> kCases = {
    {"LastMinute_OneSecondColumns_FromDetail", 7200, kStart + 7140, 1, 60},
    {"Hour_SixteenSecondColumns_FromDetail", 7200, kStart + 3600, 16, 225},
    {"OldHour_Level0Buckets", 30000, kStart, 32, 112},  // older than the detail reaches
    {"Day_512SecondColumns", 86400, 0, 512, 170},
    {"Week_2048SecondColumns", std::size_t{7} * 86400, 0, 2048, 296},
    {"BeforeAndAfterRun_Empty", 600, 0, 8, 1000},
    {"Day_EachMinuteShuffled_512SecondColumns", 86400, 0, 512, 170, true},
    {"Week_EachMinuteShuffled_2048SecondColumns", std::size_t{7} * 86400, 0, 2048, 296, true},
};

class LatencyTrackCases : public testing::TestWithParam<Case> {};

TEST_P(LatencyTrackCases, Summarize_AlignedColumns_MatchBruteForceWithinOnePercent) {
    const Case& c = GetParam();
    const std::vector<std::int64_t> run = RandomRun(c.seconds, 5);
    const LatencyTrack track = TrackOf(run, c.shuffled);
    std::vector<ColumnSummary> columns(c.columns);
    track.Summarize(static_cast<double>(c.from),
                    static_cast<double>(c.from + c.width * static_cast<std::int64_t>(c.columns)), columns);
    for (std::size_t i = 0; i < c.columns; ++i) {
        const std::int64_t start = c.from + c.width * static_cast<std::int64_t>(i);
        const ColumnSummary want = BruteForce(run, start, start + c.width);
        ASSERT_EQ(columns[i].anyRoundTrip, want.anyRoundTrip) << "column " << i;
        ASSERT_EQ(columns[i].anyFailure, want.anyFailure) << "column " << i;
        if (!want.anyRoundTrip) continue;
        ASSERT_NEAR(columns[i].minMs, want.minMs, want.minMs * 0.01) << "column " << i;
        ASSERT_NEAR(columns[i].maxMs, want.maxMs, want.maxMs * 0.01) << "column " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LatencyTrackCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(LatencyTrack, Empty_NoSecondsAndEmptyColumns) {
    const LatencyTrack track;
    EXPECT_FALSE(track.FirstSecond());
    std::vector<ColumnSummary> columns(4);
    track.Summarize(0, 100, columns);
    for (const ColumnSummary& column : columns) EXPECT_FALSE(column.anyRoundTrip || column.anyFailure);
}

TEST(LatencyTrack, LateOutcome_LandsInItsSecond) {
    LatencyTrack track;
    track.Add(100, ProbeOutcome::RoundTripOf(5000));
    track.Add(99, ProbeOutcome::Failed(ProbeStatus::Unreachable));
    EXPECT_EQ(track.FirstSecond(), 99);
    EXPECT_EQ(track.LastSecond(), 100);
    std::vector<ColumnSummary> columns(2);
    track.Summarize(99, 101, columns);
    EXPECT_TRUE(columns[0].anyFailure);
    EXPECT_FALSE(columns[0].anyRoundTrip);
    EXPECT_TRUE(columns[1].anyRoundTrip);
    EXPECT_NEAR(columns[1].minMs, 5.0f, 0.05f);
}

// Catches a ring that keeps a lap-old second: after a gap longer than the detail reaches, the seconds of
// the gap must read empty, not as the outcomes of a lap before.
TEST(LatencyTrack, GapLongerThanDetail_OldLapNotShown) {
    LatencyTrack track;
    for (std::int64_t s = 0; s < 100; ++s) track.Add(s, ProbeOutcome::RoundTripOf(7000));
    const std::int64_t later = LatencyTrack::kDetailSeconds + 50;
    track.Add(later, ProbeOutcome::RoundTripOf(9000));
    std::vector<ColumnSummary> columns(10);
    track.Summarize(static_cast<double>(later - 10), static_cast<double>(later), columns);
    for (const ColumnSummary& column : columns) EXPECT_FALSE(column.anyRoundTrip);
}

}  // namespace
}  // namespace tarvelin
