/*
 * Checks ParseProberArguments, which turns an argument list into either ProberOptions or a
 * UsageError with a one-line reason, using a table that pairs each argument list with the options
 * expected or a fragment of the reason. Cases cover the separate and =value spellings,
 * out-of-range values, repeats, and the modes whose options exclude each other: a live run over
 * targets, --history reading a stored file, and --path. A last test checks that ProberUsage names
 * every option.
 */
#include "cli/prober_options.h"

#include <gtest/gtest.h>

namespace tarvelin {
namespace {

struct ParseCase {
    const char* name;
    std::vector<std::string> args;
    ProberOptions expected;  // compared when reason is empty
    const char* reason;      // fragment of the usage error; "" for success
};

// Builds options that differ from the defaults only in their addresses, so a case states just what
// its arguments change.
ProberOptions Addresses(std::vector<std::string> addresses) {
    ProberOptions options;
    options.addresses = std::move(addresses);
    return options;
}

// Takes the options by value, applies the lambda to that copy and returns it, so each expected
// value stays one expression in the table.
template <typename Change>
ProberOptions With(ProberOptions options, Change change) {
    change(options);
    return options;
}

class ParseArgumentsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseArgumentsTest, Parse_Case_GivesOptionsOrReason) {
    const ParseCase& c = GetParam();
    const auto parsed = ParseProberArguments(c.args);
    // On success, the parsed options must equal expected in every field, so a field the parser
    // sets that the case did not name is caught. On failure, the reason must hold the fragment and
    // contain no newline.
    if (std::string(c.reason).empty()) {
        ASSERT_TRUE(std::holds_alternative<ProberOptions>(parsed)) << std::get<UsageError>(parsed).reason;
        EXPECT_EQ(std::get<ProberOptions>(parsed), c.expected);
    } else {
        ASSERT_TRUE(std::holds_alternative<UsageError>(parsed));
        const std::string& reason = std::get<UsageError>(parsed).reason;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
    }
}

// --count takes plain digits from 1 to 1,000,000,000; a sign, a suffix, zero or overflow is
// rejected. Each option may be given once. --help and --version win over a later unknown option.
// After --, an argument starting with a dash is an address. Addresses must be UTF-8 text, and in
// messages a non-UTF-8 or non-printing byte shows as '?'. FormatText equals bare addresses because
// text is the default.
const ParseCase kParseCases[] = {
    {"Positional", {"127.0.0.1", "example.org"}, Addresses({"127.0.0.1", "example.org"}), ""},
    {"CountSeparate", {"--count", "5", "a"}, With(Addresses({"a"}), [](auto& o) { o.count = 5; }), ""},
    {"CountInline", {"a", "--count=1000000000"}, With(Addresses({"a"}), [](auto& o) { o.count = 1000000000; }), ""},
    {"FormatCsv", {"--format", "csv", "a"}, With(Addresses({"a"}), [](auto& o) { o.format = OutputFormat::Csv; }), ""},
    {"FormatJsonl",
     {"--format=jsonl", "a"},
     With(Addresses({"a"}), [](auto& o) { o.format = OutputFormat::JsonLines; }),
     ""},
    {"FormatText", {"--format", "text", "a"}, Addresses({"a"}), ""},
    {"Config", {"--config", "c.ini"}, With(ProberOptions{}, [](auto& o) { o.configFile = "c.ini"; }), ""},
    {"TargetFileStdin", {"-f", "-"}, With(ProberOptions{}, [](auto& o) { o.targetFile = "-"; }), ""},
    {"ListenV4",
     {"--listen", "127.0.0.1:9107", "a"},
     With(Addresses({"a"}),
          [](auto& o) {
              // --listen needs a numeric IPv4 host or a bracketed IPv6 host, then a colon and a
              // decimal port up to 65535. A name, a missing or text port, 65536, or unbracketed
              // IPv6 is rejected.
              o.listen = ListenAddress{"127.0.0.1", 9107};
          }),
     ""},
    {"ListenV6",
     {"--listen", "[::1]:0", "a"},
     With(Addresses({"a"}),
          [](auto& o) {
              // The brackets are stripped from the stored host, and port 0 is accepted.
              o.listen = ListenAddress{"::1", 0};
          }),
     ""},
    {"ListenAny",
     {"--listen", ":9107", "a"},
     With(Addresses({"a"}),
          [](auto& o) {
              // Nothing before the colon stores an empty host.
              o.listen = ListenAddress{"", 9107};
          }),
     ""},
    {"EventsFile",
     {"--events", "ev.jsonl", "a"},
     With(Addresses({"a"}), [](auto& o) { o.eventsFile = "ev.jsonl"; }),
     ""},
    {"EventsStdout", {"a", "--events=-"}, With(Addresses({"a"}), [](auto& o) { o.eventsFile = "-"; }), ""},
    {"EventsTwice", {"--events", "x", "--events", "y", "a"}, {}, "twice"},
    {"EventsEmpty", {"--events=", "a"}, {}, "--events needs a file name"},
    {"DashDashThenDashAddress", {"--", "-weird"}, Addresses({"-weird"}), ""},
    {"HelpWins", {"--help", "--bogus"}, With(ProberOptions{}, [](auto& o) { o.help = true; }), ""},
    {"ShortHelp", {"-h"}, With(ProberOptions{}, [](auto& o) { o.help = true; }), ""},
    {"Nothing", {}, {}, "no targets"},
    {"OnlyOptions", {"--count", "3"}, {}, "no targets"},
    {"Unknown", {"-x", "a"}, {}, "unknown option '-x'"},
    {"UnknownLongWithValue", {"--colour=red", "a"}, {}, "unknown option '--colour'"},
    {"ControlBytesShownSafely", {"--\x1b[31m", "a"}, {}, "unknown option '--?[31m'"},
    {"EmptyAddress", {""}, {}, "empty target address"},
    {"LoneDash", {"-"}, {}, "unknown option '-'"},
    {"CountZero", {"--count", "0", "a"}, {}, "--count"},
    {"CountNegative", {"--count", "-1", "a"}, {}, "--count"},
    {"CountPlus", {"--count", "+3", "a"}, {}, "--count"},
    {"CountTooLarge", {"--count", "1000000001", "a"}, {}, "--count"},
    {"CountOverflow", {"--count", "99999999999999999999999", "a"}, {}, "--count"},
    {"CountTrailing", {"--count", "3s", "a"}, {}, "--count"},
    {"CountNoValue", {"a", "--count"}, {}, "needs a value"},
    {"CountTwice", {"--count", "1", "--count", "2", "a"}, {}, "twice"},
    {"FormatUnknown", {"--format", "CSV", "a"}, {}, "unknown format 'CSV'"},
    {"FormatTwice", {"--format", "csv", "--format=csv", "a"}, {}, "twice"},
    {"ConfigEmpty", {"--config="}, {}, "file name"},
    {"TargetFileEmpty", {"-f", ""}, {}, "file name"},
    {"TargetFileTwice", {"-f", "a", "-f", "b"}, {}, "twice"},
    {"ListenNoPort", {"--listen", "127.0.0.1", "a"}, {}, "--listen"},
    {"ListenName", {"--listen", "localhost:80", "a"}, {}, "--listen"},
    {"ListenPortText", {"--listen", "127.0.0.1:http", "a"}, {}, "--listen"},
    {"ListenPortLarge", {"--listen", "127.0.0.1:65536", "a"}, {}, "--listen"},
    {"ListenV6WithoutBrackets", {"--listen", "::1:80", "a"}, {}, "--listen"},
    {"ListenBadV6", {"--listen", "[::g]:80", "a"}, {}, "--listen"},
    {"HelpWithValue", {"--help=1"}, {}, "no value"},
    {"AddressUtf8", {"caf\xC3\xA9"}, Addresses({"caf\xC3\xA9"}), ""},
    {"AddressNotUtf8", {"127.0.0.1", "caf\xE9"}, {}, "'caf?' is not UTF-8 text"},
    {"AddressAfterDashDashNotUtf8", {"--", "\xFF\xFE"}, {}, "is not UTF-8 text"},
    {"PathTargetNotUtf8", {"--path", "caf\xE9"}, {}, "'caf?' is not UTF-8 text"},
    {"Version", {"--version", "--bogus"}, With(ProberOptions{}, [](auto& o) { o.version = true; }), ""},
    {"VersionWithValue", {"--version=1"}, {}, "no value"},
    {"Header", {"--header", "a"}, With(Addresses({"a"}), [](auto& o) { o.header = true; }), ""},
    {"HeaderWithCsv", {"--header", "--format=csv", "a"}, {}, "--header"},
    {"HeaderTwice", {"--header", "--header", "a"}, {}, "twice"},
    {"HistoryWholeFileAsCsv",
     {"--history", "h.sqlite3"},
     With(ProberOptions{},
          [](auto& o) {
              // --history alone switches the format to CSV, and rejects text format, targets and
              // --count.
              o.historyFile = "h.sqlite3";
              o.format = OutputFormat::Csv;
          }),
     ""},
    {"HistoryRangeAsJsonl",
     {"--history=h.sqlite3", "--from", "2026-12-11T01:00:00Z", "--to=2026-12-11T03:00:00+01:00", "--format", "jsonl"},
     With(ProberOptions{},
          [](auto& o) {
              o.historyFile = "h.sqlite3";
              // --from 01:00:00Z and --to 03:00:00+01:00 (that is, 02:00:00Z) are one hour apart,
              // and so are the two values: 1,796,954,400,000 − 1,796,950,800,000 = 3,600,000 ms.
              // --from and --to are rejected without --history, on an impossible date, or when
              // --from is after --to.
              o.fromMs = 1'796'950'800'000;
              o.toMs = 1'796'954'400'000;
              o.format = OutputFormat::JsonLines;
          }),
     ""},
    {"HistoryAsText", {"--history", "h", "--format", "text"}, {}, "csv or jsonl"},
    {"HistoryWithTargets", {"--history", "h", "127.0.0.1"}, {}, "give no targets"},
    {"HistoryWithCount", {"--history", "h", "--count", "3"}, {}, "--count"},
    {"HistoryEmpty", {"--history="}, {}, "file name"},
    {"HistoryTwice", {"--history", "a", "--history", "b"}, {}, "twice"},
    {"FromWithoutHistory", {"--from", "2026-12-11", "a"}, {}, "go with --history"},
    {"FromNotATime", {"--history", "h", "--from", "last night"}, {}, "2026-12-11T02:00:00"},
    {"ToNoSuchDay", {"--history", "h", "--to", "2026-02-30T00:00:00"}, {}, "--to needs a date and time"},
    {"FromAfterTo", {"--history", "h", "--from", "2026-12-11T03:00Z", "--to", "2026-12-11T02:00Z"}, {}, "before"},
    {"FromTwice", {"--history", "h", "--from", "2026-12-11", "--from", "2026-12-12"}, {}, "twice"},
    {"PathWithCapAndFormat",
     {"--path", "host.tld", "--max-hops=12", "--format", "jsonl", "--count", "3"},
     With(ProberOptions{},
          [](auto& o) {
              // --path allows --max-hops from 1 to 30, --format and --count. It rejects other
              // targets, --config, --history, --listen, --events, --header and a time range.
              o.pathTarget = "host.tld";
              o.maxHops = 12;
              o.format = OutputFormat::JsonLines;
              o.count = 3;
          }),
     ""},
    {"PathWithTargets", {"--path", "a", "b"}, {}, "give no other targets"},
    {"PathWithConfig", {"--config", "c.ini", "--path", "a"}, {}, "give no other targets"},
    {"PathWithHistory", {"--path", "a", "--history", "h"}, {}, "give one of them"},
    {"PathWithListen", {"--path", "a", "--listen", ":9107"}, {}, "do not go with --path"},
    {"PathWithEvents", {"--path", "a", "--events", "-"}, {}, "do not go with --path"},
    {"PathWithHeader", {"--path", "a", "--header"}, {}, "hop columns"},
    {"PathWithFrom", {"--path", "a", "--from=2026-12-11"}, {}, "go with --history"},
    {"PathWithTo", {"--to", "2026-12-11", "--path", "a"}, {}, "go with --history"},
    {"PathEmpty", {"--path="}, {}, "needs a host"},
    {"PathTwice", {"--path", "a", "--path", "b"}, {}, "twice"},
    {"MaxHopsWithoutPath", {"--max-hops", "5", "a"}, {}, "goes with --path"},
    {"MaxHopsTooMany", {"--path", "a", "--max-hops", "31"}, {}, "from 1 to 30, not '31'"},
    {"MaxHopsNone", {"--path", "a", "--max-hops", "0"}, {}, "from 1 to 30"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParseArgumentsTest, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// -f must appear together with its FILE argument; the other entries are matched as bare option
// names.
TEST(ProberUsageTest, Usage_Always_NamesEveryOption) {
    const std::string usage = ProberUsage();
    for (const char* option : {"--config", "-f FILE", "--format", "--count", "--listen", "--header", "--version",
                               "--help", "--history", "--from", "--to", "--events", "--path", "--max-hops"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace tarvelin
