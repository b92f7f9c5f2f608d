#include "monitor/target_stats.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarvelin {
namespace {

// One outcome at a second: us >= 0 a round trip, otherwise the failure kind.
struct Step {
    std::int64_t second;
    std::int64_t us;
    ProbeStatus failure = ProbeStatus::Timeout;
};

ProbeOutcome OutcomeOf(const Step& step) {
    return step.us >= 0 ? ProbeOutcome::RoundTripOf(step.us) : ProbeOutcome::Failed(step.failure);
}

struct Expected {
    std::int64_t sent;
    std::int64_t received;
    double lossPercent;
    std::optional<std::int64_t> minUs, averageUs, medianUs, p95Us, maxUs, jitterUs;
    std::int64_t failureRun;
};

struct Case {
    std::string name;
    std::vector<Step> steps;
    std::int64_t now;  // AdvanceTo after the steps
    StatsWindow window;
    Expected expected;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

constexpr std::nullopt_t kNone = std::nullopt;

// Every value is hand-computed; round trips under 128 µs fall in one-microsecond buckets and so are exact.
const std::vector<Case> kCases = {
    {"NothingSent_EmptySummary", {}, 0, StatsWindow::OneMinute, {0, 0, 0, kNone, kNone, kNone, kNone, kNone, kNone, 0}},
    {"ThreeTripsOneTimeout_CountsLossQuantilesJitter",
     {{0, 10}, {1, 30}, {2, 20}, {3, -1}},
     3,
     StatsWindow::OneMinute,
     // sorted 10 20 30: median rank ceil(1.5)=2 -> 20, p95 rank ceil(2.85)=3 -> 30; jitter (20 + 10) / 2
     {4, 3, 25.0, 10, 20, 20, 30, 30, 15, 1}},
    {"FailuresBetweenTrips_JitterSkipsThem",
     {{0, 10}, {1, -1}, {2, -1, ProbeStatus::Unreachable}, {3, 40}},
     3,
     StatsWindow::OneMinute,
     {4, 2, 50.0, 10, 25, 10, 40, 40, 30, 0}},
    {"OldTripOutsideMinute_OnlyNewOneCounts",
     {{0, 100}, {70, 50}},
     70,
     StatsWindow::OneMinute,
     // a difference counts with the later trip of its pair, which is inside the window
     {1, 1, 0.0, 50, 50, 50, 50, 50, 50, 0}},
    {"OldTripOutsideMinute_SinceStartKeepsBoth",
     {{0, 100}, {70, 50}},
     70,
     StatsWindow::SinceStart,
     // jitter |50 - 100|; median rank 1 -> 50, p95 rank 2 -> 100
     {2, 2, 0.0, 50, 75, 50, 100, 100, 50, 0}},
    {"QuietMinuteAfterTrips_WindowEmptiesOnAdvance",
     {{0, 10}, {1, 20}},
     200,
     StatsWindow::OneMinute,
     {0, 0, 0.0, kNone, kNone, kNone, kNone, kNone, kNone, 0}},
    {"TripsSpreadOverHour_TenMinutesKeepsRecentSlotsOnly",
     // 10-second slots: at 1000 the window holds slots 41..100, seconds 410..1009.
     {{100, 90}, {409, 80}, {410, 70}, {1000, 60}},
     1000,
     StatsWindow::TenMinutes,
     {2, 2, 0.0, 60, 65, 60, 70, 70, 10, 0}},
    {"AllFailures_LossHundredRunCounts",
     {{0, -1}, {1, -1, ProbeStatus::NameNotFound}, {2, -1, ProbeStatus::NotPermitted}},
     2,
     StatsWindow::OneHour,
     {3, 0, 100.0, kNone, kNone, kNone, kNone, kNone, kNone, 3}},
    // Average and jitter to the nearest microsecond, not cut short: jitter (10 + 10 + 30) / 3 = 16.67.
    {"JitterOfThirds_RoundsToNearestMicrosecond",
     {{0, 12}, {1, 22}, {2, 12}, {3, 42}},
     3,
     StatsWindow::SinceStart,
     {4, 4, 0.0, 12, 22, 12, 42, 42, 17, 0}},
    {"AverageOfHalves_RoundsHalfUp",
     {{0, 10}, {1, 11}},
     1,
     StatsWindow::OneMinute,
     {2, 2, 0.0, 10, 11, 10, 11, 11, 1, 0}},
    {"LateOutcomeWithinWindow_Counts",
     {{30, 10}, {10, 20}},
     30,
     StatsWindow::OneMinute,
     {2, 2, 0.0, 10, 15, 10, 20, 20, 10, 0}},
    {"LateOutcomeOlderThanWindow_OnlySinceStart",
     {{100, 10}, {10, 20}},
     100,
     StatsWindow::OneMinute,
     {1, 1, 0.0, 10, 10, 10, 10, 10, kNone, 0}},
};

class TargetStatsCases : public testing::TestWithParam<Case> {};

TEST_P(TargetStatsCases, Summary_MatchesHandComputed) {
    const Case& c = GetParam();
    TargetStats stats;
    for (const Step& step : c.steps) stats.Add(step.second, OutcomeOf(step));
    stats.AdvanceTo(c.now);
    const TargetSummary summary = stats.Summary(c.window);
    EXPECT_EQ(summary.sent, c.expected.sent);
    EXPECT_EQ(summary.received, c.expected.received);
    EXPECT_DOUBLE_EQ(summary.lossPercent, c.expected.lossPercent);
    EXPECT_EQ(summary.minUs, c.expected.minUs);
    EXPECT_EQ(summary.averageUs, c.expected.averageUs);
    EXPECT_EQ(summary.medianUs, c.expected.medianUs);
    EXPECT_EQ(summary.p95Us, c.expected.p95Us);
    EXPECT_EQ(summary.maxUs, c.expected.maxUs);
    EXPECT_EQ(summary.jitterUs, c.expected.jitterUs);
    EXPECT_EQ(summary.failureRun, c.expected.failureRun);
    if (!c.steps.empty()) {
        EXPECT_EQ(summary.last, OutcomeOf(c.steps.back()));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TargetStatsCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Outcomes read back from the history before this run count in the windows that reach them, and the gap
// between the runs counts as nothing; "since start" is this run alone.
TEST(TargetStats, EarlierRunThenGap_WindowsSpanBoth_SinceStartThisRunOnly) {
    TargetStats stats;
    for (std::int64_t s = 0; s < 60; ++s) stats.AddEarlier(1000 + s, ProbeOutcome::RoundTripOf(10'000));
    for (std::int64_t s = 0; s < 30; ++s) stats.Add(1300 + s, ProbeOutcome::RoundTripOf(20'000));
    stats.AdvanceTo(1330);
    const TargetSummary tenMinutes = stats.Summary(StatsWindow::TenMinutes);
    EXPECT_EQ(tenMinutes.sent, 90);
    EXPECT_EQ(tenMinutes.received, 90);
    EXPECT_EQ(tenMinutes.lossPercent, 0.0);
    EXPECT_EQ(tenMinutes.minUs, 10'000);
    EXPECT_EQ(tenMinutes.maxUs, 20'000);
    const TargetSummary sinceStart = stats.Summary(StatsWindow::SinceStart);
    EXPECT_EQ(sinceStart.sent, 30);
    EXPECT_EQ(sinceStart.minUs, 20'000);
}

TEST(TargetStats, FailureKinds_CountedApart) {
    TargetStats stats;
    const ProbeStatus kinds[] = {ProbeStatus::Timeout,      ProbeStatus::Timeout,    ProbeStatus::Unreachable,
                                 ProbeStatus::NameNotFound, ProbeStatus::SendFailed, ProbeStatus::NotPermitted};
    std::int64_t second = 0;
    for (const ProbeStatus kind : kinds) stats.Add(second++, ProbeOutcome::Failed(kind));
    const TargetSummary summary = stats.Summary(StatsWindow::OneMinute);
    EXPECT_EQ(summary.failures[FailureIndex(ProbeStatus::Timeout)], 2);
    EXPECT_EQ(summary.failures[FailureIndex(ProbeStatus::Unreachable)], 1);
    EXPECT_EQ(summary.failures[FailureIndex(ProbeStatus::NameNotFound)], 1);
    EXPECT_EQ(summary.failures[FailureIndex(ProbeStatus::SendFailed)], 1);
    EXPECT_EQ(summary.failures[FailureIndex(ProbeStatus::NotPermitted)], 1);
}

// The prober's lean statistics: the same since-start totals as the full ones (a count, extreme or jitter
// kept apart from them would drift), only no quantiles.
TEST(TargetStats, SinceStartTotals_SameAsEveryWindowButQuantiles) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> kind(0, 5);
    std::uniform_int_distribution<std::int64_t> us(0, 90'000);
    TargetStats full;
    TargetStats lean(StatsDepth::SinceStartTotals);
    for (std::int64_t second = 0; second < 500; ++second) {
        const int k = kind(random);
        const ProbeOutcome outcome = k < 3 ? ProbeOutcome::RoundTripOf(us(random))
                                           : ProbeOutcome::Failed(kFailureKinds[static_cast<std::size_t>(k)]);
        full.Add(second * 37, outcome);
        lean.Add(second * 37, outcome);
    }
    const TargetSummary want = full.Summary(StatsWindow::SinceStart);
    const TargetSummary got = lean.Summary(StatsWindow::SinceStart);
    EXPECT_EQ(got.sent, want.sent);
    EXPECT_EQ(got.received, want.received);
    EXPECT_EQ(got.failures, want.failures);
    EXPECT_DOUBLE_EQ(got.lossPercent, want.lossPercent);
    EXPECT_EQ(got.last, want.last);
    EXPECT_EQ(got.minUs, want.minUs);
    EXPECT_EQ(got.averageUs, want.averageUs);
    EXPECT_EQ(got.maxUs, want.maxUs);
    EXPECT_EQ(got.jitterUs, want.jitterUs);
    EXPECT_EQ(got.failureRun, want.failureRun);
    EXPECT_TRUE(want.medianUs && want.p95Us);
    EXPECT_FALSE(got.medianUs || got.p95Us);
}

// Catches a bucket layout or quantile rank that drifts more than 1 % from the sorted samples' own value.
TEST(TargetStats, RandomRoundTrips_QuantilesWithinOnePercentOfSorted) {
    std::mt19937 random(7);
    std::lognormal_distribution<double> latency(std::log(30'000.0), 0.6);
    for (const int n : {1, 2, 3, 17, 1000, 3600}) {
        TargetStats stats;
        std::vector<std::int64_t> values;
        for (int i = 0; i < n; ++i) {
            const auto us = static_cast<std::int64_t>(latency(random));
            values.push_back(us);
            stats.Add(i, ProbeOutcome::RoundTripOf(us));
        }
        std::sort(values.begin(), values.end());
        const TargetSummary summary = stats.Summary(StatsWindow::SinceStart);
        for (const auto& [q, got] : {std::pair{0.5, summary.medianUs}, std::pair{0.95, summary.p95Us}}) {
            const auto rank = static_cast<std::size_t>(std::ceil(q * n));
            const auto want = static_cast<double>(values[rank - 1]);
            ASSERT_TRUE(got.has_value());
            EXPECT_NEAR(static_cast<double>(*got), want, want * 0.01) << "n=" << n << " q=" << q;
        }
        EXPECT_EQ(summary.minUs, values.front());
        EXPECT_EQ(summary.maxUs, values.back());
    }
}

// Every figure of a summary, for comparing two of them whole.
std::vector<std::optional<std::int64_t>> Figures(const TargetSummary& s) {
    std::vector<std::optional<std::int64_t>> figures = {
        s.sent,  s.received, s.minUs,    s.averageUs,  s.medianUs,
        s.p95Us, s.maxUs,    s.jitterUs, s.failureRun, static_cast<std::int64_t>(s.lossPercent * 1000)};
    for (const std::int64_t count : s.failures) figures.push_back(count);
    figures.push_back(s.last ? s.last->roundTripUs : -1);
    return figures;
}

// Outcomes wait in a queue and go into the windows a batch at a time. Catches a batch taken in another order
// than the outcomes and advances came (a late outcome, a pause, earlier outcomes first): a TargetStats
// summarised after every step, whose queue never holds more than one entry, must agree at every checkpoint
// with one summarised only now and then. And catches an AdvanceTo that says "nothing changed" when a window
// lost an outcome, or a window that keeps one too long: the counts must match a brute-force count over the
// outcomes whose slot is still inside each window.
TEST(TargetStats, QueuedOutcomes_SameSummariesAsEachTakenAtOnce) {
    std::mt19937 random(13);
    const StatsWindow windows[] = {StatsWindow::OneMinute, StatsWindow::TenMinutes, StatsWindow::OneHour,
                                   StatsWindow::OneDay, StatsWindow::SinceStart};
    TargetStats eager;
    TargetStats batched;
    // Outcomes still inside the day's window, the longest: second, and whether it counts since start.
    std::vector<std::pair<std::int64_t, bool>> outcomes;
    std::int64_t sinceStart = 0;
    std::int64_t second = 100'000;
    std::int64_t reach = 0;
    const auto bruteForceSent = [&] {
        constexpr std::int64_t kDaySlot = 86400 / 60;
        std::erase_if(outcomes, [&](const auto& outcome) { return outcome.first / kDaySlot < reach / kDaySlot - 59; });
        std::vector<std::int64_t> sent;
        for (const StatsWindow window : windows) {
            const std::int64_t slot = StatsWindowSeconds(window) / 60;
            sent.push_back(slot == 0 ? sinceStart : std::count_if(outcomes.begin(), outcomes.end(), [&](const auto& o) {
                return o.first / slot >= reach / slot - 59;
            }));
        }
        return sent;
    };
    for (int i = 0; i < 30; ++i) {
        const auto at = second - 3000 + static_cast<std::int64_t>(random() % 3000);
        const ProbeOutcome earlier = ProbeOutcome::RoundTripOf(500 + static_cast<std::int64_t>(random() % 5000));
        eager.AddEarlier(at, earlier);
        batched.AddEarlier(at, earlier);
        outcomes.emplace_back(at, false);
        reach = std::max(reach, at);
    }
    for (int step = 0; step < 12'000; ++step) {
        const unsigned pick = random() % 100;
        if (pick < 80) {
            // The tick's outcome; now and then a late one for an earlier second.
            const std::int64_t at = pick < 75 ? ++second : second - static_cast<std::int64_t>(random() % 200);
            // As in the window, where the tick's row advances the windows just before its outcome comes.
            if (pick < 40) {
                eager.AdvanceTo(at);
                batched.AdvanceTo(at);
                reach = std::max(reach, at);
            }
            const ProbeOutcome outcome = random() % 7 == 0
                                             ? ProbeOutcome::Failed(kFailureKinds[random() % kFailureKinds.size()])
                                             : ProbeOutcome::RoundTripOf(static_cast<std::int64_t>(random() % 200'000));
            eager.Add(at, outcome);
            batched.Add(at, outcome);
            outcomes.emplace_back(at, true);
            ++sinceStart;
            reach = std::max(reach, at);
        } else {
            // A quiet stretch: a few seconds, or long enough to empty a window or all of them.
            const std::int64_t gaps[] = {1, 5, 61, 700, 1440, 4000, 84'000, 90'000};
            second += gaps[random() % std::size(gaps)];
            const std::vector<std::int64_t> sentBefore = bruteForceSent();
            eager.AdvanceTo(second);
            const bool said = batched.AdvanceTo(second);
            reach = std::max(reach, second);
            if (!said) {
                ASSERT_EQ(bruteForceSent(), sentBefore) << "step " << step << ": AdvanceTo said no change";
            }
        }
        std::vector<std::vector<std::optional<std::int64_t>>> eagerFigures;
        for (const StatsWindow window : windows) eagerFigures.push_back(Figures(eager.Summary(window)));
        if (random() % 50 != 0) continue;
        const std::vector<std::int64_t> sent = bruteForceSent();
        for (std::size_t w = 0; w < std::size(windows); ++w) {
            const TargetSummary summary = batched.Summary(windows[w]);
            ASSERT_EQ(summary.sent, sent[w]) << "step " << step << ", window " << w;
            ASSERT_EQ(Figures(summary), eagerFigures[w]) << "step " << step << ", window " << w;
        }
    }
}

// A slot keeps a bucket's count in 16 bits: more outcomes of one bucket than that in one slot must still count
// in full, and leave nothing behind when the slot falls out of its window.
TEST(TargetStats, MoreOfOneBucketThanAnEntryHolds_CountedAndSubtractedInFull) {
    TargetStats stats;
    constexpr std::int64_t kSecond = 1'000;
    constexpr std::int64_t kMany = 70'000;
    for (std::int64_t i = 0; i < kMany; ++i) stats.AddEarlier(kSecond, ProbeOutcome::RoundTripOf(50));
    for (int i = 0; i < 4'000; ++i) stats.AddEarlier(kSecond, ProbeOutcome::RoundTripOf(90));
    for (std::int64_t i = 0; i < kMany; ++i) stats.AddEarlier(kSecond, ProbeOutcome::RoundTripOf(50));
    const TargetSummary full = stats.Summary(StatsWindow::OneMinute);
    EXPECT_EQ(full.received, 2 * kMany + 4'000);
    EXPECT_EQ(full.medianUs, 50);
    EXPECT_EQ(full.p95Us, 50);

    stats.AdvanceTo(kSecond + 60);  // the one-second slot is out of the minute
    // Either side of the old round trips, so a count left behind would show in the p95 and not be clamped away.
    stats.Add(kSecond + 60, ProbeOutcome::RoundTripOf(40));
    stats.Add(kSecond + 61, ProbeOutcome::RoundTripOf(120));
    const TargetSummary after = stats.Summary(StatsWindow::OneMinute);
    EXPECT_EQ(after.received, 2);
    EXPECT_EQ(after.medianUs, 40);
    EXPECT_EQ(after.p95Us, 120);
    EXPECT_EQ(stats.Summary(StatsWindow::OneDay).received, 2 * kMany + 4'002);
}

// Catches a slot that is subtracted twice or never: after any run of ticks the day window's counts must
// equal a brute-force count over the outcomes whose slot is still inside it.
TEST(TargetStats, LongRunWithGaps_WindowCountsMatchBruteForce) {
    std::mt19937 random(11);
    TargetStats stats;
    std::vector<std::pair<std::int64_t, bool>> outcomes;
    std::int64_t second = 0;
    for (int i = 0; i < 20000; ++i) {
        second += random() % 50 == 0 ? 2000 : 1;  // now and then a pause
        const bool ok = random() % 10 != 0;
        outcomes.emplace_back(second, ok);
        stats.Add(second, ok ? ProbeOutcome::RoundTripOf(1000 + i % 700) : ProbeOutcome::Failed(ProbeStatus::Timeout));
    }
    for (const StatsWindow window : {StatsWindow::OneMinute, StatsWindow::TenMinutes, StatsWindow::OneHour}) {
        const std::int64_t slot = StatsWindowSeconds(window) / 60;
        const std::int64_t oldestIndex = second / slot - 59;
        std::int64_t sent = 0;
        std::int64_t received = 0;
        for (const auto& [at, ok] : outcomes) {
            if (at / slot < oldestIndex) continue;
            ++sent;
            received += ok ? 1 : 0;
        }
        const TargetSummary summary = stats.Summary(window);
        EXPECT_EQ(summary.sent, sent);
        EXPECT_EQ(summary.received, received);
    }
}

}  // namespace
}  // namespace tarvelin
