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

ProberOptions Addresses(std::vector<std::string> addresses) {
    ProberOptions options;
    options.addresses = std::move(addresses);
    return options;
}

template <typename Change>
ProberOptions With(ProberOptions options, Change change) {
    change(options);
    return options;
}

class ParseArgumentsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseArgumentsTest, Parse_Case_GivesOptionsOrReason) {
    const ParseCase& c = GetParam();
    const auto parsed = ParseProberArguments(c.args);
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
              o.listen = ListenAddress{"127.0.0.1", 9107};
          }),
     ""},
    {"ListenV6",
     {"--listen", "[::1]:0", "a"},
     With(Addresses({"a"}),
          [](auto& o) {
              o.listen = ListenAddress{"::1", 0};
          }),
     ""},
    {"ListenAny",
     {"--listen", ":9107", "a"},
     With(Addresses({"a"}),
          [](auto& o) {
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
};

INSTANTIATE_TEST_SUITE_P(Cases, ParseArgumentsTest, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProberUsageTest, Usage_Always_NamesEveryOption) {
    const std::string usage = ProberUsage();
    for (const char* option : {"--config", "-f FILE", "--format", "--count", "--listen", "--events", "--help"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace tarvelin
