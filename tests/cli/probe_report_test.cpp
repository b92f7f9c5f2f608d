/*
 * Checks what the prober prints. TextRowLine and RowFormatter turn one tick's row of optional
 * outcomes into a text, CSV or JSON Lines line, SummaryLine turns a target's statistics since
 * start into its closing line, and ExitStatusOf picks the exit status from all targets' summaries.
 * Rows are timed with At on one fixed day, and SummaryOf replays outcomes through a TargetStats.
 */
#include "cli/probe_report.h"

#include <gtest/gtest.h>

#include "../support/time_zone.h"

namespace tarvelin {
namespace {

DateTime At(int hour, int minute, int second) {
    return *DateTime::FromFields(2016, 3, 16, hour, minute, second);
}

ProbeOutcome Us(std::int64_t us) {
    return ProbeOutcome::RoundTripOf(us);
}

ProbeOutcome Failed(ProbeStatus status) {
    return ProbeOutcome::Failed(status);
}

// The summary the prober prints: its targets' statistics since start, fed in tick order.
TargetSummary SummaryOf(const std::vector<ProbeOutcome>& outcomes) {
    // Each outcome gets the next second (0, 1, 2, …), so the fed order is the tick order that the
    // jitter pairs depend on.
    TargetStats stats(StatsDepth::SinceStartTotals);
    std::int64_t second = 0;
    for (const ProbeOutcome& outcome : outcomes) stats.Add(second++, outcome);
    return stats.Summary(StatsWindow::SinceStart);
}

struct RowCase {
    const char* name;
    std::vector<std::optional<ProbeOutcome>> cells;
    const char* line;
};

class TextRowLineTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(TextRowLineTest, Line_Cells_GridTextsTabSeparated) {
    const RowCase& c = GetParam();
    EXPECT_EQ(TextRowLine({At(9, 5, 7), c.cells, std::nullopt}), c.line);
}

// 37'999 µs prints 37ms and 999 µs prints 0ms, so text truncates to whole milliseconds rather than
// rounding. Every failure kind prints the same no-answer cell, a missing cell leaves an empty
// field after its tab, and no targets leaves only the time.
const RowCase kRowCases[] = {
    {"OneTarget", {Us(37'999)}, "2016/03/16 09:05:07\t37ms\n"},
    {"ZeroMs", {Us(999)}, "2016/03/16 09:05:07\t0ms\n"},
    {"EveryFailureIsNoAnswer",
     {Failed(ProbeStatus::Timeout), Failed(ProbeStatus::NameNotFound), Failed(ProbeStatus::Unreachable)},
     "2016/03/16 09:05:07\t\xE2\x89\xA5"
     "1000ms\t\xE2\x89\xA5"
     "1000ms\t\xE2\x89\xA5"
     "1000ms\n"},
    {"MissingCellEmpty", {Us(1000), std::nullopt}, "2016/03/16 09:05:07\t1ms\t\n"},
    {"NoTargets", {}, "2016/03/16 09:05:07\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, TextRowLineTest, ::testing::ValuesIn(kRowCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FormatCase {
    const char* name;
    OutputFormat format;
    const char* header;
    const char* line;
};

class RowFormatterTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(RowFormatterTest, Format_Row_HeaderAndLineOfThatFormat) {
    const FormatCase& c = GetParam();
    // The zone gives the +01:00 offset in the CSV and JSON times; text prints the local time
    // without an offset.
    const testing::ScopedTimeZone berlin("Europe/Berlin");
    const RowFormatter formatter(c.format, {{"Home", "home.tld"}, {"Say \"hi\"", "b"}, {"C", "c"}});
    EXPECT_EQ(formatter.Header(), c.header);
    EXPECT_EQ(formatter.Line({At(21, 5, 7), {Us(37'125), Failed(ProbeStatus::Timeout), std::nullopt}, std::nullopt}),
              c.line);
}

// 37'125 µs gives 37.125 in CSV and JSON, with three decimals. A failure gives its kind name
// there, and a missing cell gives an empty CSV field or a JSON cell holding only its title. Only
// CSV has a header, in which quotes inside a title are doubled, and CSV lines end in CR LF.
const FormatCase kFormatCases[] = {
    {"Text", OutputFormat::Text, "",
     "2016/03/16 21:05:07\t37ms\t\xE2\x89\xA5"
     "1000ms\t\n"},
    {"Csv", OutputFormat::Csv, "time,Home,\"Say \"\"hi\"\"\",C\r\n", "2016-03-16T21:05:07+01:00,37.125,timeout,\r\n"},
    {"JsonLines", OutputFormat::JsonLines, "",
     "{\"time\":\"2016-03-16T21:05:07+01:00\",\"cells\":[{\"title\":\"Home\",\"ms\":37.125},"
     "{\"title\":\"Say \\\"hi\\\"\",\"failure\":\"timeout\"},{\"title\":\"C\"}]}\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RowFormatterTest, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct SummaryCase {
    const char* name;
    std::vector<ProbeOutcome> outcomes;
    const char* line;
};

class SummaryLineTest : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(SummaryLineTest, Summary_Outcomes_CountsLossRangeAndJitter) {
    const SummaryCase& c = GetParam();
    EXPECT_EQ(SummaryLine("Home", "home.tld", SummaryOf(c.outcomes)), c.line);
}

// With nothing sent the loss still prints 0.0%, and min/avg/max appears only once something was
// received. In the jitter case, loss is 1/5 = 20.0% and avg is (1 + 2 + 1 + 4)/4 = 2.000 ms. With
// every probe failed, the kinds print in a fixed order rather than the order they occurred, each
// with its count.
const SummaryCase kSummaryCases[] = {
    {"NothingSent", {}, "Home (home.tld): 0 sent, 0 received, 0.0% loss\n"},
    {"OneReply", {Us(1500)}, "Home (home.tld): 1 sent, 1 received, 0.0% loss, min/avg/max 1.500/1.500/1.500 ms\n"},
    // Jitter: |2000-1000| and |1000-2000| and |4000-1000| over three pairs, failures skipped.
    {"JitterOverConsecutiveReplies",
     {Us(1000), Us(2000), Failed(ProbeStatus::Timeout), Us(1000), Us(4000)},
     "Home (home.tld): 5 sent, 4 received, 20.0% loss (1 timeout), min/avg/max 1.000/2.000/4.000 ms, jitter 1.667 "
     "ms\n"},
    {"AllFailedByKind",
     {Failed(ProbeStatus::Timeout), Failed(ProbeStatus::Unreachable), Failed(ProbeStatus::NameNotFound),
      Failed(ProbeStatus::SendFailed), Failed(ProbeStatus::NotPermitted), Failed(ProbeStatus::Timeout)},
     "Home (home.tld): 6 sent, 0 received, 100.0% loss (2 timeout, 1 unreachable, 1 name not found, 1 send failed, "
     "1 not permitted)\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SummaryLineTest, ::testing::ValuesIn(kSummaryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SummaryLineTest, Summary_HostEqualsTitle_HostNotRepeated) {
    EXPECT_EQ(SummaryLine("127.0.0.2", "127.0.0.2", SummaryOf({Failed(ProbeStatus::Timeout)})),
              "127.0.0.2: 1 sent, 0 received, 100.0% loss (1 timeout)\n");
}

struct StatusCase {
    const char* name;
    std::vector<std::vector<ProbeOutcome>> perTarget;
    int status;
};

class ExitStatusTest : public ::testing::TestWithParam<StatusCase> {};

// A target counts as answered once it has any reply, whatever its failures. A target with nothing
// sent counts as silent, so a run that sent nothing cannot exit with kExitAllAnswered.
TEST_P(ExitStatusTest, Status_Replies_ZeroOnlyWhenEveryTargetAnswered) {
    const StatusCase& c = GetParam();
    std::vector<TargetSummary> summaries;
    for (const std::vector<ProbeOutcome>& outcomes : c.perTarget) summaries.push_back(SummaryOf(outcomes));
    EXPECT_EQ(ExitStatusOf(summaries), c.status);
}

const StatusCase kStatusCases[] = {
    {"AllAnswered", {{Us(1)}, {Us(2)}}, kExitAllAnswered},
    {"AnsweredOnceAmongFailures", {{Failed(ProbeStatus::Timeout), Us(1)}}, kExitAllAnswered},
    {"OneNeverAnswered", {{Us(1)}, {Failed(ProbeStatus::Timeout)}}, kExitSomeSilent},
    {"NothingSentYet", {{}}, kExitSomeSilent},
};

INSTANTIATE_TEST_SUITE_P(Cases, ExitStatusTest, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvelin
