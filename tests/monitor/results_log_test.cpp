/*
 * Exercises ResultsLog, a table whose column 0 holds each row's time label and whose further
 * columns each belong to one target id. Rows are inserted on top and named by serials that keep
 * rising. A result written later through SetResult therefore finds its row and column by serial
 * and target id, even after newer rows, deleted columns or a Clear. The tests also cover
 * hand-typed cell text, the probe outcome stored behind a cell, memory per row, and dropping the
 * oldest rows.
 */
#include "monitor/results_log.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarvelin {
namespace {

// All rows in these tests share the date 2016-03-16. FromFields returns an optional, which is
// dereferenced here because the fields given are always valid.
DateTime At(int hour, int minute, int second) {
    return *DateTime::FromFields(2016, 3, 16, hour, minute, second);
}

// Every cell of the log as text, row by row.
std::vector<std::vector<std::string>> Grid(const ResultsLog& log) {
    // The outer vector is sized up front so each row index can be filled in place. With no rows
    // the grid is empty, not one empty row.
    std::vector<std::vector<std::string>> grid(static_cast<std::size_t>(log.RowCount()));
    for (int row = 0; row < log.RowCount(); ++row) {
        for (int column = 0; column < log.ColumnCount(); ++column) grid[row].push_back(log.CellText(row, column));
    }
    return grid;
}

TEST(ResultsLogTest, NewLog_HasTimeColumnAloneAndNoRows) {
    const ResultsLog log;
    // A new log already has the time column, so the column count starts at 1. Reading a cell of a
    // row that does not exist gives empty text.
    EXPECT_EQ(log.ColumnCount(), 1);
    EXPECT_EQ(log.RowCount(), 0);
    EXPECT_EQ(log.ColumnCaption(0), "时间");
    EXPECT_EQ(log.CellText(0, 0), "");
}

TEST(ResultsLogTest, InsertTopRow_Twice_NewestOnTopWithDefaultLabelAndEmptyCells) {
    ResultsLog log;
    log.AppendColumn("a", 7);
    const RowSerial first = log.InsertTopRow(At(9, 5, 7));
    const RowSerial second = log.InsertTopRow(At(23, 59, 59));
    // Serials rise by one per insert, while positions run the other way: the newer row takes index
    // 0 and pushes the first one to index 1.
    EXPECT_EQ(second, first + 1);
    // Labels are year/month/day with a 24-hour time, each field zero-padded, so 9:05:07 reads
    // 09:05:07. Result cells start empty.
    EXPECT_EQ(Grid(log),
              (std::vector<std::vector<std::string>>{{"2016/03/16 23:59:59", ""}, {"2016/03/16 09:05:07", ""}}));
    EXPECT_EQ(log.RowOf(first), 1);
    EXPECT_EQ(log.SerialOf(0), second);
    EXPECT_EQ(log.RowTime(1), At(9, 5, 7));
}

TEST(ResultsLogTest, SetResult_EachOutcome_ShowsItsText) {
    struct Case {
        int ms;
        std::string text;
    } const cases[] = {
        {0, "0ms"},
        {37, "37ms"},
        {-1,
         "\u2265"
         "1000ms"},
        {-7, "≥1000ms"},
        {999, "999ms"},
        {1000, "1000ms"},
        {65532, "65532ms"},
        {65533, "65533ms"},
        {65534, "65534ms"},
        {2000000000, "2000000000ms"},
    };
    // Values from 0 upward show as whole milliseconds however large, e.g. 65533 gives 65533ms. Any
    // negative value, -1 or -7, gives the ≥1000ms text, written once with a universal character
    // name and once as plain UTF-8.
    for (const auto& c : cases) {
        ResultsLog log;
        log.AppendColumn("a", 1);
        const RowSerial row = log.InsertTopRow(At(0, 0, 0));
        // Target id 1 owns the column at index 1, right after the time column. The returned place
        // gives the row index and column index the result landed in.
        const auto place = log.SetResult(row, 1, c.ms);
        ASSERT_TRUE(place) << c.ms;
        EXPECT_EQ(place->row, 0);
        EXPECT_EQ(place->column, 1);
        EXPECT_EQ(log.CellText(0, 1), c.text) << c.ms;
        // ResultText must produce, for every case, the same text the cell holds.
        EXPECT_EQ(ResultText(c.ms), c.text) << c.ms;
    }
}

TEST(ResultsLogTest, SetCellText_AnyText_ReadsBackExactly) {
    // These include texts that look like results, such as 037ms or -1ms, as well as the empty
    // string. Each must come back byte for byte, not reformatted as a result.
    const std::string texts[] = {"",     "0ms",     "37ms",          "≥1000ms", "037ms", "ms",  "-1ms",
                                 "1 ms", "65533ms", "99999999999ms", "abc",     "≥",     "时间"};
    for (const std::string& text : texts) {
        ResultsLog log;
        log.AppendColumn("a", 1);
        log.InsertTopRow(At(0, 0, 0));
        // Writing old text first makes every case a replacement, so the empty text also shows that
        // a cell can be cleared.
        ASSERT_TRUE(log.SetCellText(0, 1, "old text"));
        EXPECT_TRUE(log.SetCellText(0, 1, text)) << text;
        EXPECT_EQ(log.CellText(0, 1), text);
    }
}

TEST(ResultsLogTest, SetCellText_TimeColumn_ReplacesLabelOfThatRowOnly) {
    ResultsLog log;
    log.AppendColumn("a", 1);
    log.InsertTopRow(At(1, 0, 0));
    log.InsertTopRow(At(2, 0, 0));
    // Row 1 is the 01:00 row. After the next insert it moves to index 2 and keeps its note, so the
    // edit follows the row, not the position, while the other labels still come from their times.
    ASSERT_TRUE(log.SetCellText(1, 0, "note"));
    log.InsertTopRow(At(3, 0, 0));
    EXPECT_EQ(log.CellText(2, 0), "note");
    EXPECT_EQ(log.CellText(1, 0), "2016/03/16 02:00:00");
    EXPECT_EQ(log.CellText(0, 0), "2016/03/16 03:00:00");
}

TEST(ResultsLogTest, SetCellText_NoSuchCell_ChangesNothing) {
    ResultsLog log;
    log.AppendColumn("a", 1);
    log.InsertTopRow(At(1, 0, 0));
    const auto before = Grid(log);
    // Rejected cells: a negative row or column, a row equal to RowCount, a column equal to
    // ColumnCount, and both far out. Each returns false and the grid stays as it was.
    for (const auto& [row, column] : std::vector<std::pair<int, int>>{{-1, 0}, {1, 0}, {0, -1}, {0, 2}, {5, 5}}) {
        EXPECT_FALSE(log.SetCellText(row, column, "x")) << row << "," << column;
    }
    EXPECT_EQ(Grid(log), before);
}

TEST(ResultsLogTest, AppendColumn_WithRows_OlderCellsEmptyAndWritable) {
    ResultsLog log;
    log.AppendColumn("a", 1);
    const RowSerial old = log.InsertTopRow(At(1, 0, 0));
    log.SetResult(old, 1, 5);
    // Column b for target 2 is added after a row exists. That older row gets an empty cell in it
    // and keeps its 5ms result in column 1.
    log.AppendColumn("b", 2);
    EXPECT_EQ(log.ColumnCount(), 3);
    EXPECT_EQ(log.ColumnCaption(2), "b");
    EXPECT_EQ(log.CellText(0, 1), "5ms");
    EXPECT_EQ(log.CellText(0, 2), "");
    const RowSerial fresh = log.InsertTopRow(At(2, 0, 0));
    log.SetResult(fresh, 2, 8);
    // Row 1 is the older row. Its cell in the new column takes typed text like any other cell, and
    // writing empty text afterwards clears it.
    EXPECT_TRUE(log.SetCellText(1, 2, "12ms"));
    EXPECT_EQ(Grid(log), (std::vector<std::vector<std::string>>{{"2016/03/16 02:00:00", "", "8ms"},
                                                                {"2016/03/16 01:00:00", "5ms", "12ms"}}));
    EXPECT_TRUE(log.SetCellText(1, 2, ""));
    EXPECT_EQ(log.CellText(1, 2), "");
}

TEST(ResultsLogTest, DeleteColumn_EachIndex_OnlyThatColumnGoes) {
    struct Case {
        int column;
        bool deleted;
        std::vector<std::string> row;
    } const cases[] = {
        {0, false, {"2016/03/16 01:00:00", "1ms", "2ms", "3ms"}},
        {1, true, {"2016/03/16 01:00:00", "2ms", "3ms"}},
        {2, true, {"2016/03/16 01:00:00", "1ms", "3ms"}},
        {3, true, {"2016/03/16 01:00:00", "1ms", "2ms"}},
        {4, false, {"2016/03/16 01:00:00", "1ms", "2ms", "3ms"}},
        {-1, false, {"2016/03/16 01:00:00", "1ms", "2ms", "3ms"}},
    };
    // Targets 1 to 3 fill columns 1 to 3 with results of 1, 2 and 3 ms. Only indices 1 to 3 can be
    // deleted; the time column 0 and the out-of-range 4 and -1 return false and leave the row
    // intact.
    for (const auto& c : cases) {
        ResultsLog log;
        for (TargetId id = 1; id <= 3; ++id) log.AppendColumn("t" + std::to_string(id), id);
        const RowSerial row = log.InsertTopRow(At(1, 0, 0));
        for (TargetId id = 1; id <= 3; ++id) log.SetResult(row, id, static_cast<int>(id));
        EXPECT_EQ(log.DeleteColumn(c.column), c.deleted) << c.column;
        EXPECT_EQ(Grid(log), (std::vector<std::vector<std::string>>{c.row})) << c.column;
    }
}

TEST(ResultsLogTest, SetResult_LateAfterNewerRowsAndDelete_LandsInOwnRowAndOwnColumn) {
    ResultsLog log;
    for (TargetId id = 1; id <= 3; ++id) log.AppendColumn("t", id);
    const RowSerial own = log.InsertTopRow(At(1, 0, 0));
    log.InsertTopRow(At(1, 0, 1));
    // Deleting column 2 removes target 2, so target 3 moves from column 3 to column 2. Meanwhile
    // the row named by own has been pushed to index 1 by the newer row.
    log.DeleteColumn(2);
    const auto third = log.SetResult(own, 3, 990);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->row, 1);
    EXPECT_EQ(third->column, 2);
    // Target 2 has no column any more, so its late result is dropped with nullopt. The grid shows
    // column 2 still holding target 3's 990ms.
    EXPECT_EQ(log.SetResult(own, 2, 5), std::nullopt);
    EXPECT_EQ(Grid(log), (std::vector<std::vector<std::string>>{{"2016/03/16 01:00:01", "", ""},
                                                                {"2016/03/16 01:00:00", "", "990ms"}}));
}

TEST(ResultsLogTest, SetResult_RowOrTargetUnknown_Dropped) {
    ResultsLog log;
    log.AppendColumn("t", 1);
    const RowSerial row = log.InsertTopRow(At(1, 0, 0));
    // Serial row + 1 has not been issued yet, and serial 0 belongs to no row. Target ids 2 and 0
    // have no column.
    EXPECT_EQ(log.SetResult(row + 1, 1, 5), std::nullopt);
    EXPECT_EQ(log.SetResult(0, 1, 5), std::nullopt);
    EXPECT_EQ(log.SetResult(row, 2, 5), std::nullopt);
    EXPECT_EQ(log.SetResult(row, 0, 5), std::nullopt);
    // After Clear, target 1 and a new row exist again, yet the old serial still finds nothing,
    // because serials are not reused after Clear.
    log.Clear();
    log.AppendColumn("t", 1);
    log.InsertTopRow(At(2, 0, 0));
    EXPECT_EQ(log.SetResult(row, 1, 5), std::nullopt);
    EXPECT_EQ(log.CellText(0, 1), "");
}

TEST(ResultsLogTest, Clear_WithRowsAndColumns_BackToTimeColumnAlone) {
    ResultsLog log;
    log.AppendColumn("t", 1);
    const RowSerial before = log.InsertTopRow(At(1, 0, 0));
    // The hand-set label goes away with its row. The row inserted after Clear gets a larger serial
    // and a label taken from its own time.
    log.SetCellText(0, 0, "note");
    log.Clear();
    EXPECT_EQ(log.RowCount(), 0);
    EXPECT_EQ(log.ColumnCount(), 1);
    EXPECT_GT(log.InsertTopRow(At(2, 0, 0)), before);
    EXPECT_EQ(log.CellText(0, 0), "2016/03/16 02:00:00");
}

TEST(ResultsLogTest, ManyRows_TwentyTargets_AtMost64BytesPerRow) {
    // 100,000 rows of 20 results must average at most 64 bytes a row. Values i % 1200 - 100 run
    // from -100 to 1099, so both the ≥1000ms text and plain values get stored.
    constexpr int kRows = 100000;
    ResultsLog log;
    for (TargetId id = 1; id <= 20; ++id) log.AppendColumn("t", id);
    const DateTime when = At(0, 0, 0);
    for (int i = 0; i < kRows; ++i) {
        const RowSerial row = log.InsertTopRow(when);
        for (TargetId id = 1; id <= 20; ++id) log.SetResult(row, id, i % 1200 - 100);
    }
    EXPECT_LE(log.StorageBytes() / kRows, 64u);
    // Row 0 is the newest, i = 99999: 99999 % 1200 is 399, and minus 100 gives 299ms. The oldest
    // row, i = 0, stored -100, which reads as ≥1000ms.
    EXPECT_EQ(log.CellText(0, 20), ResultText((kRows - 1) % 1200 - 100));
    EXPECT_EQ(log.CellText(kRows - 1, 1), "≥1000ms");
}

TEST(ResultsLogTest, SetResult_RoundTrips_KeptWithin10UsOr1PercentAndTextInWholeMs) {
    ResultsLog log;
    log.AppendColumn("a", 1);
    const RowSerial row = log.InsertTopRow(At(9, 0, 0));
    // Microseconds from 0 to over 123 seconds. The stored value may sit below the given one by
    // less than 10 us or 1 percent, whichever is larger, e.g. by up to 1,234,567 us for
    // 123,456,789.
    const std::int64_t cases[] = {0,      5,      16,      999,     1'000,     1'234,      9'999,      10'000,
                                  37'900, 99'999, 100'000, 999'999, 1'000'000, 10'000'000, 123'456'789};
    for (const std::int64_t us : cases) {
        ASSERT_TRUE(log.SetResult(row, 1, ProbeOutcome::RoundTripOf(us)));
        const auto stored = log.CellOutcome(0, 1);
        ASSERT_TRUE(stored) << us;
        EXPECT_EQ(stored->status, ProbeStatus::RoundTrip) << us;
        EXPECT_LE(stored->roundTripUs, us) << us;
        EXPECT_LT(us - stored->roundTripUs, std::max<std::int64_t>(10, us / 100)) << us;
        // Each pass overwrites the same cell, and the text is checked against the stored, already
        // reduced value rather than the value given.
        EXPECT_EQ(log.CellText(0, 1), std::to_string(stored->roundTripUs / 1000) + "ms") << us;
    }
    // 37,900 us shows as 37ms, not 38, and 16 us shows as 0ms, so the text truncates rather than
    // rounds.
    ASSERT_TRUE(log.SetResult(row, 1, ProbeOutcome::RoundTripOf(37'900)));
    EXPECT_EQ(log.CellText(0, 1), "37ms");
    ASSERT_TRUE(log.SetResult(row, 1, ProbeOutcome::RoundTripOf(16)));
    EXPECT_EQ(log.CellText(0, 1), "0ms");
}

TEST(ResultsLogTest, SetResult_EachFailureKind_NoAnswerTextAndKindKept) {
    ResultsLog log;
    log.AppendColumn("a", 1);
    const RowSerial row = log.InsertTopRow(At(9, 0, 0));
    // Every failure kind reads as kNoAnswerText in the cell, yet CellOutcome still reports which
    // kind it was.
    for (const ProbeStatus status : {ProbeStatus::Timeout, ProbeStatus::Unreachable, ProbeStatus::NameNotFound,
                                     ProbeStatus::SendFailed, ProbeStatus::NotPermitted}) {
        ProbeOutcome outcome = ProbeOutcome::Failed(status);
        outcome.icmpType = 3;  // details are not kept: only the kind
        ASSERT_TRUE(log.SetResult(row, 1, outcome));
        EXPECT_EQ(log.CellText(0, 1), kNoAnswerText);
        ASSERT_TRUE(log.CellOutcome(0, 1));
        EXPECT_EQ(log.CellOutcome(0, 1)->status, status);
    }
    // CellOutcome is empty for the time column and for a cell whose text was typed by hand, even
    // if that cell held an outcome before.
    EXPECT_FALSE(log.CellOutcome(0, 0));
    EXPECT_TRUE(log.SetCellText(0, 1, "typed by hand"));
    EXPECT_FALSE(log.CellOutcome(0, 1));
}

TEST(ResultsLogTest, Rows_TwentyTargets_TwoBytesACellAndTheStamp) {
    ResultsLog log;
    for (TargetId id = 1; id <= 20; ++id) log.AppendColumn("t", id);
    // 40,960 rows of 20 round trips, from 1 to 286,733 us. The bound of 49 bytes a row allows 8
    // for the stamp, 2 per cell and one more.
    constexpr int kRows = 40'960;
    for (int i = 0; i < kRows; ++i) {
        const RowSerial row = log.InsertTopRow(At(9, 0, 0));
        for (TargetId id = 1; id <= 20; ++id) log.SetResult(row, id, ProbeOutcome::RoundTripOf(i * 7 + id));
    }
    EXPECT_LE(log.StorageBytes() / kRows, 8u + 20u * 2u + 1u);
}

TEST(ResultsLogTest, DropOldestRows_ManyBlocks_KeepsNewerRowsAndFreesMemory) {
    ResultsLog log;
    log.AppendColumn("a", 1);
    // 20,580 rows: five runs of 4096 plus 100. Rows up to i = 4113 get no result for target 2,
    // because column b is only added after that row is inserted.
    constexpr int kRows = 5 * 4096 + 100;
    std::vector<RowSerial> serials;
    for (int i = 0; i < kRows; ++i) {
        // Minutes and seconds cycle, so labels repeat every 3600 rows. The checks below tell rows
        // apart by serial, not by time.
        const RowSerial row = log.InsertTopRow(At(9, (i / 60) % 60, i % 60));
        serials.push_back(row);
        log.SetResult(row, 1, i % 900);
        // A column appended in the middle of a block holds cells from its own first row on.
        if (i == 4096 + 17) log.AppendColumn("b", 2);
        if (i > 4096 + 17) log.SetResult(row, 2, i % 500);
    }
    const std::size_t before = log.StorageBytes();
    // The grid is taken before the hand edits below. All three edits fall in rows about to be
    // dropped, so the kept rows must still match it.
    const std::vector<std::vector<std::string>> grid = Grid(log);
    log.SetCellText(kRows - 1, 0, "edited label");       // the oldest row
    log.SetCellText(kRows - 3, 1, "typed by hand");      // an older row, a cell of another kind
    log.SetCellText(kRows - 2, 2, "before the column");  // a row older than column b

    // Drops 12,288 rows. For those dropped rows it returns each hand-typed text with its row
    // serial and column.
    const std::vector<ResultsLog::DroppedText> texts = log.DropOldestRows(3 * 4096);

    // 20,580 - 12,288 leaves 8,292 rows. The oldest kept row is the 12,289th inserted, and memory
    // must fall below three fifths of what it was.
    EXPECT_EQ(log.RowCount(), kRows - 3 * 4096);
    EXPECT_EQ(log.OldestSerial(), serials[3 * 4096]);
    EXPECT_LT(log.StorageBytes(), before * 3 / 5);
    for (int row = 0; row < log.RowCount(); ++row) {
        ASSERT_EQ(std::vector<std::string>({log.CellText(row, 0), log.CellText(row, 1), log.CellText(row, 2)}),
                  grid[static_cast<std::size_t>(row)])
            << row;
        // Indices count from the newest, so index row holds the serial inserted at step kRows - 1
        // - row.
        EXPECT_EQ(log.SerialOf(row), serials[static_cast<std::size_t>(kRows - 1 - row)]);
    }
    EXPECT_FALSE(log.RowOf(serials[3 * 4096 - 1]));
    std::vector<std::string> kept;
    for (const auto& text : texts)
        kept.push_back(std::to_string(text.serial) + "/" + std::to_string(text.column) + "/" + text.text);
    std::sort(kept.begin(), kept.end());
    // The three oldest rows carry serials 1, 2 and 3, so a new log numbers its first row 1. Only
    // typed text is listed, including the label edit in column 0 and the text in the row older
    // than column b; result cells are not.
    EXPECT_EQ(kept, (std::vector<std::string>{"1/0/edited label", "2/2/before the column", "3/1/typed by hand"}));
    // Rows go on growing at the top after a drop.
    const RowSerial next = log.InsertTopRow(At(10, 0, 0));
    log.SetResult(next, 2, 12);
    EXPECT_EQ(log.CellText(0, 2), "12ms");
    // Asking to drop more rows than exist drops them all and returns no texts, since the remaining
    // rows hold none. The next insert still continues the serial count.
    EXPECT_EQ(log.DropOldestRows(kRows).size(), 0u);
    EXPECT_EQ(log.RowCount(), 0);
    EXPECT_EQ(log.InsertTopRow(At(10, 0, 1)), next + 1);
}

}  // namespace
}  // namespace tarvelin
