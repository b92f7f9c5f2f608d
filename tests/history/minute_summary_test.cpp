/*
 * Tests the per-minute summaries of the history. Summarise turns one target's cell codes for a
 * minute into counts and microsecond figures, and MinuteAccumulator gathers ticks of one minute,
 * summarising each target only over the ticks that listed it. MinuteOf maps milliseconds to minute
 * numbers. The encode and decode pairs for minute, layout and cell blobs are checked as round
 * trips.
 */
#include "history/minute_summary.h"

#include <vector>

#include <gtest/gtest.h>

namespace tarvelin {
namespace {

// Milliseconds to a cell code by way of microseconds: Ms(42) is CodeOfRoundTrip(42'000).
CellCode Ms(int ms) {
    return CodeOfRoundTrip(std::int64_t{ms} * 1000);
}

TEST(Summarise, TableOfMinutes_CountsAndFiguresAsStated) {
    struct Case {
        const char* name;
        std::vector<CellCode> cells;
        MinuteSummary expected;
    };
    // Fields by position: target, sent, answered, minimum, average, maximum, p95. Empty and text
    // cells are not sent; lost outcomes are sent but not answered. The average of 1..20 ms is 10.5
    // ms, or 10'500 us.
    const Case cases[] = {
        {"nothing sent", {kEmptyCode, kEmptyCode}, {7, 0, 0, 0, 0, 0, 0}},
        {"all lost", {kNoAnswerCode, kUnreachableCode, kNameNotFoundCode}, {7, 3, 0, 0, 0, 0, 0}},
        {"one answer", {Ms(42)}, {7, 1, 1, 42'000, 42'000, 42'000, 42'000}},
        // Twenty answers 1..20 ms: p95 is the 19th smallest (ceil(0.95 * 20) = 19).
        {"twenty answers",
         {Ms(20), Ms(19), Ms(18), Ms(17), Ms(16), Ms(15), Ms(14), Ms(13), Ms(12), Ms(11),
          Ms(10), Ms(9),  Ms(8),  Ms(7),  Ms(6),  Ms(5),  Ms(4),  Ms(3),  Ms(2),  Ms(1)},
         {7, 20, 20, 1000, 10'500, 20'000, 19'000}},
        {"empty and text cells are not sent",
         {kEmptyCode, kOtherTextCode, Ms(5), kNoAnswerCode},
         {7, 2, 1, 5000, 5000, 5000, 5000}},
    };
    for (const Case& c : cases) EXPECT_EQ(Summarise(7, c.cells), c.expected) << c.name;
}

TEST(MinuteAccumulator, TargetsChangeWithinTheMinute_EachSummarisedOverItsOwnTicks) {
    MinuteAccumulator acc;
    const std::vector<HistoryTargetId> both = {1, 2};
    const std::vector<HistoryTargetId> second = {2};
    // Target 2 is in both ticks and target 1 only in the first, so target 2 averages (20 + 40) / 2
    // = 30 ms over two sends.
    acc.Add(100, both, std::vector<CellCode>{Ms(10), Ms(20)});
    acc.Add(100, second, std::vector<CellCode>{Ms(40)});
    EXPECT_EQ(acc.Minute(), 100);
    EXPECT_EQ(acc.Targets(), both);
    const std::vector<MinuteSummary> summaries = acc.Summaries();
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0].sent, 1);
    EXPECT_EQ(summaries[1].sent, 2);
    EXPECT_EQ(summaries[1].averageUs, 30'000);
    acc.Reset();
    EXPECT_FALSE(acc.Minute());
    EXPECT_TRUE(acc.Summaries().empty());
}

// Rounds toward negative infinity: -1 ms falls in minute -1, and -60'001 ms in minute -2.
TEST(MinuteOf, BeforeAndAfter1970_RoundsDown) {
    EXPECT_EQ(MinuteOf(0), 0);
    EXPECT_EQ(MinuteOf(59'999), 0);
    EXPECT_EQ(MinuteOf(60'000), 1);
    EXPECT_EQ(MinuteOf(-1), -1);
    EXPECT_EQ(MinuteOf(-60'000), -1);
    EXPECT_EQ(MinuteOf(-60'001), -2);
}

// The summary blob round-trips through the file's byte layout, to the cell codes' precision.
TEST(HistoryFormat, MinuteRecords_DecodeToWhatWasEncoded) {
    const std::vector<MinuteSummary> summaries = {{3, 60, 58, 1000, 12'300, 99'000, 45'600}, {9, 2, 0, 0, 0, 0, 0}};
    const std::vector<HistoryTargetId> layout = {3, 9};
    EXPECT_EQ(DecodeMinute(EncodeMinute(summaries), layout), summaries);
    EXPECT_EQ(DecodeLayout(EncodeLayout(layout)), layout);
    const std::vector<CellCode> cells = {0, 1, 0xFFFF, 4242};
    EXPECT_EQ(DecodeCells(EncodeCells(cells)), cells);
    // A short blob from a damaged file gives what it holds and no more.
    EXPECT_EQ(DecodeMinute(std::vector<std::uint8_t>(15, 1), layout).size(), 1u);
}

}  // namespace
}  // namespace tarvelin
