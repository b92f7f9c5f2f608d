// The real tarvelin-probe --history on a real history file (one the first schema wrote: two runs an hour
// apart, a target deleted and one renamed between them), in Europe/Berlin: a range across both runs as
// csv and jsonl, the file left as it was, and files it cannot read told in one line with status 2.
#include <filesystem>

#include <gtest/gtest.h>

#include "../settings/temp_dir.h"
#include "../support/time_zone.h"
#include "prober_test_support.h"

namespace tarvelin::testing {
namespace {

const std::filesystem::path kFirstSchemaFile =
    std::filesystem::path(TARVELIN_SOURCE_DIR) / "tests/history/data/history_v1.sqlite3";

TEST(ProberHistoryTest, RangeAcrossTwoRuns_CsvWithoutTheGapAndFileUnchanged) {
    const ScopedTimeZone berlin("Europe/Berlin");  // the child inherits it
    TempDir dir;
    const std::filesystem::path file = dir.File("history.sqlite3");
    std::filesystem::copy_file(kFirstSchemaFile, file);
    const std::string before = ReadBytes(file);
    // The first run's ticks are 03:00:00 to 03:00:09 local, the second's 04:00:00 to 04:00:09.
    const ProgramResult csv =
        RunProber({"--history", file.string(), "--from", "2026-12-11T03:00:07", "--to", "2026-12-11T03:00:02Z"});
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.err, "");
    EXPECT_EQ(csv.out,
              "time,alpha,'=cmd|' /C calc'!A0,gamma,delta\r\n"
              "2026-12-11T03:00:07+01:00,0.010,37.100,8.000,\r\n"
              "2026-12-11T03:00:08+01:00,1230.000,timeout,9.000,\r\n"
              "2026-12-11T03:00:09+01:00,,unreachable,10.000,\r\n"
              "2026-12-11T04:00:00+01:00,2.000,,,timeout\r\n"
              "2026-12-11T04:00:01+01:00,4.000,,,0.500\r\n");
    EXPECT_EQ(ReadBytes(file), before);

    const ProgramResult json =
        RunProber({"--history=" + file.string(), "--format", "jsonl", "--from", "2026-12-11T04:00:09+01:00"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out,
              "{\"time\":\"2026-12-11T04:00:09+01:00\",\"cells\":[{\"title\":\"alpha\",\"ms\":20.000},"
              "{\"title\":\"delta\",\"ms\":0.500}]}\n");
}

TEST(ProberHistoryTest, UnreadableFile_OneLineAndStatus2) {
    TempDir dir;
    WriteBytes(dir.File("words.txt"), "these are words, not a database: nothing here is a history");
    const struct {
        std::string file;
        const char* reason;
    } cases[] = {
        {dir.File("history.sqlite3").string(), "there is no history file"},
        {dir.File("words.txt").string(), "cannot read the history file"},
    };
    for (const auto& c : cases) {
        const ProgramResult result = RunProber({"--history", c.file});
        EXPECT_EQ(result.status, 2) << c.file;
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.err.starts_with("tarvelin-probe: ")) << result.err;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("history.sqlite3")));
}

}  // namespace
}  // namespace tarvelin::testing
