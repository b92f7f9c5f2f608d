// Export of sampled rows: the cell texts, CSV read back through an RFC 4180 reader, JSON Lines escaping, and
// all-or-nothing files in real temporary folders (a cancel, a missing folder, a full disk).
#include "monitor/sample_export.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include "../settings/temp_dir.h"
#include "../support/time_zone.h"

namespace tarvelin {
namespace {

using testing::ReadBytes;
using testing::ScopedTimeZone;
using testing::TempDir;
using testing::WriteBytes;

ProbeOutcome Rtt(std::int64_t us) {
    return ProbeOutcome::RoundTripOf(us);
}

// A date in December, so Berlin time in these tests carries +01:00.
DateTime At(int hour, int minute, int second) {
    return *DateTime::FromFields(2026, 12, 12, hour, minute, second);
}

// A strict RFC 4180 reader: records end in CRLF, quoted fields may hold anything, quotes doubled inside.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    // quoted is true between an opening quote and its closing quote; only then may commas, CR and
    // LF be field text.
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes, a doubled quote stands for one literal quote. A single quote ends the
            // quoting, and any characters after it join the same field.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"' && field.empty()) {
            // A quote opens quoting only as the first character of a field. Anywhere else it falls
            // through to the bare-quote check below.
            quoted = true;
        } else if (c == ',') {
            record.push_back(std::move(field));
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            record.push_back(std::move(field));
            field.clear();
            records.push_back(std::move(record));
            record.clear();
            ++i;
        } else {
            // Any other character, a lone CR included, joins the field. A quote or LF here is
            // reported as a failure but still kept, so the parse goes on.
            EXPECT_NE(c, '"') << "a bare quote inside an unquoted field";
            EXPECT_NE(c, '\n') << "a bare line feed outside quotes";
            field += c;
        }
    }
    // The text must end right after a CRLF. An empty text yields no records and passes.
    EXPECT_TRUE(field.empty() && record.empty()) << "the last record does not end in CRLF";
    return records;
}

TEST(ExportCellText, EachOutcome_WritesMsWithThreeDecimalsOrItsKind) {
    // An unreachable outcome with an ICMP type set still exports only its kind name.
    ProbeOutcome unreachable = ProbeOutcome::Failed(ProbeStatus::Unreachable);
    unreachable.icmpType = 3;
    const struct {
        ExportCell cell;
        std::string text;
    } cases[] = {
        {std::nullopt, ""},
        {Rtt(0), "0.000"},
        {Rtt(16), "0.016"},
        {Rtt(37125), "37.125"},
        {Rtt(999999), "999.999"},
        {Rtt(1000000), "1000.000"},
        {ProbeOutcome::Failed(ProbeStatus::Timeout), "timeout"},
        {unreachable, "unreachable"},
        {ProbeOutcome::Failed(ProbeStatus::NameNotFound), "name-not-found"},
        {ProbeOutcome::Failed(ProbeStatus::SendFailed), "send-failed"},
        {ProbeOutcome::Failed(ProbeStatus::NotPermitted), "not-permitted"},
    };
    // An empty cell gives empty text. Round trips are microseconds shown as milliseconds with
    // exactly three decimals, e.g. 37125 us gives 37.125 and 16 us gives 0.016. Failures give
    // lower-case hyphenated names.
    for (const auto& c : cases) EXPECT_EQ(ExportCellText(c.cell), c.text);
}

TEST(SampleRowWriter, Csv_ReadsBackThroughAnRfc4180Reader) {
    // Berlin in December is at +01:00, so At(9, 5, 3) appears as 09:05:03+01:00 in the time
    // column.
    const ScopedTimeZone berlin("Europe/Berlin");
    // Titles cover quoting of a comma, a quote and a line feed, UTF-8 passed through unchanged,
    // and the invalid byte 0xFF, which comes back replaced by U+FFFD (EF BF BD).
    const std::vector<std::string> titles = {"plain", "a,b", "say \"hi\"", "two\nlines", "百度", "bad\xFF"};
    const SampleRowWriter writer(ExportFormat::Csv, titles);
    std::string text = writer.Header();
    const std::vector<ExportCell> first = {Rtt(37125), ProbeOutcome::Failed(ProbeStatus::Timeout),      std::nullopt,
                                           Rtt(16),    ProbeOutcome::Failed(ProbeStatus::NameNotFound), Rtt(1000)};
    writer.AppendRow(text, At(9, 5, 3), first);
    writer.AppendRow(text, At(9, 5, 4), std::vector<ExportCell>{Rtt(1)});  // fewer cells than titles

    // The header plus two rows gives three records, each of which must end in CRLF.
    const auto records = ParseCsv(text);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], (std::vector<std::string>{"time", "plain", "a,b", "say \"hi\"", "two\nlines", "百度",
                                                    "bad\xEF\xBF\xBD"}));
    EXPECT_EQ(records[1], (std::vector<std::string>{"2026-12-12T09:05:03+01:00", "37.125", "timeout", "", "0.016",
                                                    "name-not-found", "1.000"}));
    // The short row is padded to one field per title, so it still has seven fields. Rtt(1) is 1
    // us, shown as 0.001.
    EXPECT_EQ(records[2], (std::vector<std::string>{"2026-12-12T09:05:04+01:00", "0.001", "", "", "", "", ""}));
}

TEST(SampleRowWriter, JsonLines_OneEscapedObjectPerRow) {
    const ScopedTimeZone berlin("Europe/Berlin");
    // Titles hold a quote, a backslash, a tab, a line feed and the invalid byte 0x80.
    const SampleRowWriter writer(ExportFormat::JsonLines, {"A", "q\"\\", "tab\tnl\n", "bad\x80"});
    // JSON Lines has no header line.
    EXPECT_EQ(writer.Header(), "");
    std::string text;
    const std::vector<ExportCell> cells = {Rtt(37125), ProbeOutcome::Failed(ProbeStatus::Unreachable), std::nullopt,
                                           Rtt(0)};
    writer.AppendRow(text, At(16, 5, 3), cells);
    EXPECT_EQ(text,
              "{\"time\":\"2026-12-12T16:05:03+01:00\",\"cells\":[{\"title\":\"A\",\"ms\":37.125},"
              "{\"title\":\"q\\\"\\\\\",\"failure\":\"unreachable\"},{\"title\":\"tab\\u0009nl\\u000a\"},"
              "{\"title\":\"bad\xEF\xBF\xBD\",\"ms\":0.000}]}\n");
}

// A title a spreadsheet would run as a formula (=, +, -, @, and the tab and carriage return OWASP names)
// is written as text, with an apostrophe in front; the cells (numbers, failure names) never need one. JSON
// Lines keeps the title as it is.
TEST(SampleRowWriter, CsvTitleLikeAFormula_StartsWithAnApostrophe) {
    const struct {
        std::string title;
        std::string field;
    } cases[] = {
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"=1+2", "'=1+2"},
        {"+1", "'+1"},
        {"-1", "'-1"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"\rx", "\"'\rx\""},
        {"a=b", "a=b"},
        {" =x", " =x"},
        {"'quoted", "'quoted"},
        {"", ""},
    };
    // A field is quoted when it holds a quote or CR, with inner quotes doubled, so the HYPERLINK
    // and CR cases are quoted after the apostrophe; the tab case is prefixed but not quoted. Only
    // the first character counts: an = after a letter or a space, a title already starting with an
    // apostrophe, and the empty title all pass unchanged.
    for (const auto& c : cases) {
        const SampleRowWriter csv(ExportFormat::Csv, {c.title});
        EXPECT_EQ(csv.Header(), "time," + c.field + "\r\n") << c.title;
    }
    const SampleRowWriter json(ExportFormat::JsonLines, {"=1+2"});
    std::string line;
    json.AppendRow(line, At(9, 5, 3), std::vector<ExportCell>{Rtt(1000)});
    // The line only has to contain this cell. Rtt(1000) is 1000 us, so ms is 1.000.
    EXPECT_NE(line.find("{\"title\":\"=1+2\",\"ms\":1.000}"), std::string::npos) << line;
}

std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    // directory_iterator gives no order, which is fine because callers only compare against lists
    // of at most one name.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

ExportRowSource Rows() {
    return [](std::size_t i, DateTime& when, std::vector<ExportCell>& cells) {
        // Row i is i seconds after midnight with a round trip of i milliseconds, e.g. row 9999 is
        // 02:46:39 and 9999.000.
        when = DateTime::FromWallSeconds(At(0, 0, 0).WallSeconds() + static_cast<std::int64_t>(i));
        cells[0] = Rtt(static_cast<std::int64_t>(i) * 1000);
    };
}

TEST(ExportToFile, WholeExport_WritesEveryRowAndLeavesNoTemporary) {
    const ScopedTimeZone berlin("Europe/Berlin");
    TempDir dir;
    const auto file = dir.File("week.csv");
    std::vector<std::pair<std::size_t, std::size_t>> told;
    // The progress callback records each (done, total) report and returns true to keep going. The
    // last report must be 10000 of 10000.
    const ExportStatus status =
        ExportToFile(file.string(), ExportFormat::Csv, {"A"}, 10000, Rows(), [&](std::size_t done, std::size_t total) {
            told.emplace_back(done, total);
            return true;
        });
    ASSERT_TRUE(status.ok) << status.error;
    // Only the target name remains, so no temporary file is left beside it.
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"week.csv"});
    const auto records = ParseCsv(ReadBytes(file));
    // One header record plus 10,000 rows.
    ASSERT_EQ(records.size(), 10001u);
    EXPECT_EQ(records[10000], (std::vector<std::string>{"2026-12-12T02:46:39+01:00", "9999.000"}));
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), std::make_pair(std::size_t{10000}, std::size_t{10000}));
}

// The rows of the night the clocks go back show 02:00 to 02:59 twice; each must name its own moment, so
// the offset changes from +02:00 to +01:00 where the local time steps back.
TEST(ExportToFile, NightTheClocksGoBack_EachRowCarriesItsOffset) {
    const ScopedTimeZone berlin("Europe/Berlin");
    TempDir dir;
    const auto file = dir.File("night.csv");
    const std::int64_t first = 1'792'889'998;  // 2026-10-25T02:59:58+02:00
    const ExportRowSource rows = [&](std::size_t i, DateTime& when, std::vector<ExportCell>& cells) {
        // LocalOf turns Unix seconds into local time and is dereferenced as an optional. Rows i =
        // 0 to 3 span the step back, and the third row is the first second after it.
        when = *DateTime::LocalOf(first + static_cast<std::int64_t>(i));
        cells[0] = Rtt(1000);
    };
    const ExportStatus status = ExportToFile(file.string(), ExportFormat::Csv, {"A"}, 4, rows);
    ASSERT_TRUE(status.ok) << status.error;
    const auto records = ParseCsv(ReadBytes(file));
    ASSERT_EQ(records.size(), 5u);
    const std::vector<std::string> times = {records[1][0], records[2][0], records[3][0], records[4][0]};
    EXPECT_EQ(times, (std::vector<std::string>{"2026-10-25T02:59:58+02:00", "2026-10-25T02:59:59+02:00",
                                               "2026-10-25T02:00:00+01:00", "2026-10-25T02:00:01+01:00"}));
}

// Rows that end because they could not be read fail the export with the reader's words; nothing is left.
TEST(ExportStreamToFile, ReadFailsPartWay_FailsAndLeavesNoFile) {
    TempDir dir;
    const auto file = dir.File("part.csv");
    int given = 0;
    // The stream hands out rows until it has given 5000, then fails with its own error text. Each
    // row's Unix seconds and first cell are filled in place.
    const ExportRowStream rows = [&](ExportRow& row, std::string& error) {
        if (given == 5000) {
            error = "the disk said no";
            return false;
        }
        row.unixSeconds = 1'800'000'000 + given++;
        row.cells[0] = Rtt(1000);
        return true;
    };
    const ExportStatus status = ExportStreamToFile(file.string(), ExportFormat::Csv, {"A"}, 10, rows);
    EXPECT_FALSE(status.ok);
    EXPECT_FALSE(status.cancelled);
    EXPECT_EQ(status.error, "the disk said no");
    // Neither the target file nor a temporary remains after a failed read.
    EXPECT_TRUE(FilesIn(dir.Path()).empty());
}

TEST(ExportToFile, Cancelled_KeepsTheFileThatWasThere) {
    TempDir dir;
    const auto file = dir.File("log.csv");
    WriteBytes(file, "earlier export");
    const ExportStatus status = ExportToFile(file.string(), ExportFormat::Csv, {"A"}, 100000, Rows(),
                                             [](std::size_t done, std::size_t) { return done < 8192; });
    EXPECT_TRUE(status.cancelled);
    EXPECT_FALSE(status.ok);
    // The file already at the path keeps its old bytes, and no temporary is left next to it.
    EXPECT_EQ(ReadBytes(file), "earlier export");
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"log.csv"});
}

TEST(ExportToFile, FolderMissing_SaysWhichFileAndWhy) {
    TempDir dir;
    const auto file = dir.Path() / "gone" / "log.csv";
    // The folder gone does not exist inside the temp dir, so opening the file fails. The error
    // must hold the full path and the system's reason text.
    const ExportStatus status = ExportToFile(file.string(), ExportFormat::JsonLines, {"A"}, 3, Rows());
    EXPECT_FALSE(status.ok);
    EXPECT_FALSE(status.cancelled);
    EXPECT_NE(status.error.find(file.string()), std::string::npos) << status.error;
    EXPECT_NE(status.error.find("No such file or directory"), std::string::npos) << status.error;
}

// A disk that fills up half way: the error names the reason, the older file stays whole, and the partly
// written temporary is gone.
TEST(ExportToFile, DiskFull_KeepsTheOldFileAndLeavesNoTemporary) {
    // Mounting needs root; without it, or if the mount fails, the test is skipped rather than
    // failed.
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    TempDir dir;
    // A 256 KiB tmpfs over the temporary folder makes the disk fill long before 200,000 rows of
    // three columns are written.
    if (mount("tarvelin-export-test", dir.Path().c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "could not mount a tmpfs here";
    }
    const auto file = dir.File("log.csv");
    WriteBytes(file, "earlier export");
    const ExportStatus status = ExportToFile(file.string(), ExportFormat::Csv, {"A", "B", "C"}, 200000, Rows());
    // Files and contents are read before the unmount, since once the tmpfs is detached the folder
    // no longer shows what was written on it.
    const auto left = FilesIn(dir.Path());
    const std::string kept = ReadBytes(file);
    umount2(dir.Path().c_str(), MNT_DETACH);
    EXPECT_FALSE(status.ok);
    EXPECT_NE(status.error.find("No space left on device"), std::string::npos) << status.error;
    EXPECT_EQ(kept, "earlier export");
    EXPECT_EQ(left, std::vector<std::string>{"log.csv"});
}

}  // namespace
}  // namespace tarvelin
