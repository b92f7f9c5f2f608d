// The real tarvelin-probe as a user runs it: malformed arguments and files end with one line and status
// 2; runs against 127.0.0.1 (answers) and 127.0.0.2 (silent, dropped in the test's own namespace) give the
// grid's rows, a summary and the exit status; a stop signal ends a run cleanly; --listen serves metrics;
// --events appends event lines with the settings file's thresholds.
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "../settings/temp_dir.h"
#include "prober_test_support.h"

namespace tarvelin::testing {
namespace {

// Empty when EnterPrivateNetwork reported no problem; otherwise it holds the reason, and every
// test that probes a network skips with that text instead of failing.
std::optional<std::string> g_networkProblem;

// The environment's SetUp runs once before any test, so each test already runs inside the private
// namespace or sees why it could not be entered.
class PrivateNetwork : public ::testing::Environment {
  public:
    void SetUp() override { g_networkProblem = EnterPrivateNetwork(); }
};
// Registering during static initialisation hands the environment to gtest, which owns and deletes
// it; the pointer is kept only so the call runs.
[[maybe_unused]] const auto* const kPrivateNetwork = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

// Expands to a bare if-statement, so callers end it with their own semicolon; an else written
// after it would bind to this if.
#define SKIP_WITHOUT_NETWORK() \
    if (g_networkProblem) GTEST_SKIP() << *g_networkProblem

// Counts newline characters, so a last line without '\n' is not counted: "a\nb" gives 1 and
// "a\nb\n" gives 2.
std::size_t LineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A file of the test's temporary folder, named by the case, with the case's bytes; "{dir}" stands for the
// folder itself.
struct FileCase {
    // Also the test's name suffix through the instantiation lambda, so it must be unique in the
    // table and hold only characters gtest allows in names.
    const char* name;
    // Only a whole argument equal to "{file}" is replaced, while "{dir}" is replaced only as a
    // prefix, keeping what follows it.
    std::vector<std::string> args;  // "{file}" is replaced by the file's path, "{dir}" by the folder's
    const char* fileBytes;          // nullptr: no file is made
    // nullptr and "" both give an empty standard input; StandardInputEmpty spells "" out.
    const char* stdinText;
    // Matched with find anywhere in standard error, not as the whole line.
    const char* reason;  // a fragment of the one-line reason
};

class ProberUsageTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(ProberUsageTest, Run_MalformedInput_OneLineReasonAndStatus2) {
    const FileCase& c = GetParam();
    // A fresh folder per case, so one case's file never leaks into another; the "input" file
    // exists only when the case gives bytes.
    TempDir dir;
    const std::filesystem::path file = dir.File("input");
    if (c.fileBytes) WriteBytes(file, c.fileBytes);
    std::vector<std::string> args;
    // Taken by value so the replacements change the copy, not the shared case table.
    for (std::string arg : c.args) {
        if (arg == "{file}") arg = file.string();
        // substr(5) drops the five characters of "{dir}": "{dir}/no\nsuch" becomes the folder's
        // path followed by "/no\nsuch".
        if (arg.starts_with("{dir}")) arg = dir.Path().string() + arg.substr(5);
        args.push_back(arg);
    }
    const ProgramResult result = RunProber(args, c.stdinText ? c.stdinText : "");
    EXPECT_EQ(result.status, 2) << result.err;
    // Nothing may reach standard output: each malformed input must be rejected before any row is
    // printed.
    EXPECT_EQ(result.out, "");
    // Exactly one newline in standard error, so the reason is a single line even when the input
    // itself holds a line break.
    EXPECT_EQ(LineCount(result.err), 1u) << result.err;
    EXPECT_TRUE(result.err.starts_with("tarvelin-probe: ")) << result.err;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
}

// CountMissing puts --count last so it has no value to take. FileNameWithLineBreak's fragment has
// a space where the name had '\n', since the reason must stay on one line. ConfigBinary splits its
// literal after "\x7f" because a hex escape takes every following hex digit, and "E" is one.
// ConfigItemNumberHuge gives the largest int as the item count with no items.
const FileCase kUsageCases[] = {
    {"NoTargets", {}, nullptr, nullptr, "no targets"},
    {"UnknownOption", {"--colour", "127.0.0.1"}, nullptr, nullptr, "unknown option '--colour'"},
    {"CountZero", {"--count", "0", "127.0.0.1"}, nullptr, nullptr, "--count"},
    {"CountText", {"--count=ten", "127.0.0.1"}, nullptr, nullptr, "--count"},
    {"CountMissing", {"127.0.0.1", "--count"}, nullptr, nullptr, "needs a value"},
    {"FormatUnknown", {"--format", "xml", "127.0.0.1"}, nullptr, nullptr, "unknown format"},
    {"ListenName", {"--listen", "localhost:9107", "127.0.0.1"}, nullptr, nullptr, "--listen"},
    {"ListenPortTooLarge", {"--listen", "127.0.0.1:65536", "127.0.0.1"}, nullptr, nullptr, "--listen"},
    {"ListenSameSeriesTwice",
     {"--listen", "127.0.0.1:0", "127.0.0.1", "127.0.0.1"},
     nullptr,
     nullptr,
     "give them different titles"},
    {"AddressNotUtf8", {"--count", "1", "--listen", "127.0.0.1:0", "caf\xE9"}, nullptr, nullptr, "is not UTF-8 text"},
    {"FileNameWithLineBreak", {"-f", "{dir}/no\nsuch"}, nullptr, nullptr, "no such does not exist"},
    {"ConfigTwice", {"--config", "a", "--config", "b"}, nullptr, nullptr, "twice"},
    {"TargetFileMissing", {"-f", "{file}"}, nullptr, nullptr, "does not exist"},
    {"TargetFileIsFolder", {"-f", "{dir}"}, nullptr, nullptr, "cannot be read"},
    {"TargetFileOnlyComments", {"-f", "{file}"}, "# nothing\n\n   \n", nullptr, "holds no targets"},
    {"TargetFileNotUtf8", {"-f", "{file}"}, "127.0.0.1\n\xff\xfe\n", nullptr, "line 2: the line is not UTF-8"},
    {"TargetFileNoAddress", {"-f", "{file}"}, "home||\n", nullptr, "line 1"},
    {"StandardInputEmpty", {"-f", "-"}, nullptr, "", "standard input holds no targets"},
    {"ConfigMissing", {"--config", "{file}"}, nullptr, nullptr, "does not exist"},
    {"ConfigIsFolder", {"--config", "{dir}"}, nullptr, nullptr, "cannot be read"},
    {"ConfigWithoutTargets",
     {"--config", "{file}"},
     "[Internet_Check_Settings_And_URL]\r\nStart=1\r\n",
     nullptr,
     "holds no targets"},
    {"ConfigBinary",
     {"--config", "{file}"},
     "\x7f"
     "ELF\x02\x01\x01\x00\x00\x00",
     nullptr,
     "holds no targets"},
    {"ConfigItemNumberHuge",
     {"--config", "{file}"},
     "[Internet_Check_Settings_And_URL]\nItem_Number=2147483647\n",
     nullptr,
     "holds no targets"},
};

// Names each instance after the case's name field, so a failure points at its row of the table.
INSTANTIATE_TEST_SUITE_P(Cases, ProberUsageTest, ::testing::ValuesIn(kUsageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProberProgramTest, Run_Help_PrintsUsageAndSucceeds) {
    const ProgramResult result = RunProber({"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out.starts_with("Usage: tarvelin-probe")) << result.out;
}

TEST(ProberProgramTest, Run_Version_NamesProgramAndVersion) {
    const ProgramResult result = RunProber({"--version"});
    EXPECT_EQ(result.status, 0);
    // regex_match needs the whole output to match: the name, a space, a number with at least one
    // dot-separated part after the first, and one newline.
    EXPECT_TRUE(std::regex_match(result.out, std::regex(R"(tarvelin-probe \d+(\.\d+)+\n)"))) << result.out;
}

// The text rows name no targets; a line naming the columns comes first on standard output when asked for,
// or on standard error when a person watches the rows on a terminal, and never in a pipe unasked.
TEST(ProberProgramTest, Run_TextColumns_NamedByHeaderOptionOrOnTerminal) {
    SKIP_WITHOUT_NETWORK();
    // The header has one column per target: a plain address names itself, and the title "No\ttab"
    // appears as "No tab", keeping tab as the only column separator.
    const std::string columns = "time\t127.0.0.1\tNo tab\n";
    // "-f -" reads targets from standard input; the second line gives a title before "||" and the
    // address after it.
    const ProgramResult asked = RunProber({"--count", "1", "--header", "-f", "-"}, "127.0.0.1\nNo\ttab||127.0.0.1\n");
    EXPECT_EQ(asked.status, 0) << asked.err;
    EXPECT_TRUE(asked.out.starts_with(columns)) << asked.out;
    // With --header the column line goes to standard output only, never also to standard error.
    EXPECT_EQ(asked.err.find("time\t"), std::string::npos) << asked.err;

    // Standard output is a terminal here, which moves the column line to standard error unasked.
    Child watched({kProberProgram, "--count", "1", "-f", "-"}, Child::Output::Terminal);
    ASSERT_TRUE(watched.Started());
    watched.WriteInput("127.0.0.1\nNo\ttab||127.0.0.1\n");
    const ProgramResult seen = watched.Finish(std::chrono::seconds(60));
    EXPECT_EQ(seen.status, 0) << seen.err;
    EXPECT_TRUE(seen.err.starts_with(columns)) << seen.err;
    EXPECT_EQ(seen.out.find("time\t"), std::string::npos) << seen.out;

    // Neither stream gets a column line when output is not a terminal and --header is absent.
    const ProgramResult piped = RunProber({"--count", "1", "127.0.0.1"});
    EXPECT_EQ(piped.out.find("time\t"), std::string::npos) << piped.out;
    EXPECT_EQ(piped.err.find("time\t"), std::string::npos) << piped.err;
}

TEST(ProberProgramTest, Run_LoopbackWithCount_OneGridRowPerTickAndStatus0) {
    SKIP_WITHOUT_NETWORK();
    const ProgramResult result = RunProber({"--count", "2", "127.0.0.1", "http://127.0.0.1:8080/page"});
    EXPECT_EQ(result.status, 0) << result.err;
    const std::regex row(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\t\d+ms\t\d+ms\n)");
    // Exactly two rows, one per tick of --count 2; each has the time and one whole-millisecond
    // cell per target, the URL being probed at its host.
    const std::regex rows("(" + std::string(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\t\d+ms\t\d+ms\n)") + "){2}");
    EXPECT_TRUE(std::regex_match(result.out, rows)) << result.out;
    EXPECT_NE(result.err.find("127.0.0.1: 2 sent, 2 received, 0.0% loss, min/avg/max "), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("http://127.0.0.1:8080/page (127.0.0.1): 2 sent, 2 received"), std::string::npos)
        << result.err;
}

TEST(ProberProgramTest, Run_IPv6Literals_ProbedAtTheWholeAddress) {
    SKIP_WITHOUT_NETWORK();
    // The same loopback address written plain, in brackets and inside a URL; only the plain form
    // is summarised without an address in parentheses.
    const ProgramResult result = RunProber({"--count", "1", "::1", "[::1]", "http://[::1]:8080/"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The plain literal is given first, so its summary line opens standard error.
    EXPECT_TRUE(result.err.starts_with("::1: 1 sent, 1 received")) << result.err;
    EXPECT_NE(result.err.find("[::1] (::1): 1 sent, 1 received"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("http://[::1]:8080/ (::1): 1 sent, 1 received"), std::string::npos) << result.err;
}

TEST(ProberProgramTest, Run_SilentTarget_NoAnswerTextAndStatus1) {
    SKIP_WITHOUT_NETWORK();
    const ProgramResult result = RunProber({"--count", "1", "127.0.0.1", kSilentAddress});
    EXPECT_EQ(result.status, 1) << result.err;
    // A cell that got no answer ends in "1000ms" after a fixed prefix instead of a measured time;
    // the literal is split there because "1" is a hex digit and would otherwise join the preceding
    // escape.
    EXPECT_TRUE(std::regex_match(result.out, std::regex(R"(\S+ \S+\t\d+ms\t\xE2\x89\xA5)"
                                                        "1000ms\n")))
        << result.out;
    // The silent target makes the status 1, and its summary counts the kind of failure.
    EXPECT_NE(result.err.find("127.0.0.2: 1 sent, 0 received, 100.0% loss (1 timeout)\n"), std::string::npos)
        << result.err;
}

TEST(ProberProgramTest, Run_TargetsFromSettingsFileAndStandardInput_TitlesInSummaryInOrder) {
    SKIP_WITHOUT_NETWORK();
    TempDir dir;
    WriteBytes(dir.File(), "[Internet_Check_Settings_And_URL]\r\nItem_Number=1\r\nItem_1=Home||https://127.0.0.1/\r\n");
    const ProgramResult result = RunProber({"--count", "1", "--config", dir.File().string(), "-f", "-", "127.0.0.1"},
                                           "# loopback\n\nLoop two||127.0.0.1:7\n");
    EXPECT_EQ(result.status, 0) << result.err;
    const std::size_t home = result.err.find("Home (127.0.0.1): 1 sent");
    const std::size_t two = result.err.find("Loop two (127.0.0.1): 1 sent");
    // The leading newline makes this match a line of its own for the untitled target, and means it
    // is not the first line.
    const std::size_t plain = result.err.find("\n127.0.0.1: 1 sent");
    EXPECT_NE(home, std::string::npos) << result.err;
    // Summaries follow the order the sources are given here: settings file, then standard input,
    // then the command line.
    EXPECT_LT(home, two);
    EXPECT_LT(two, plain);
    // One tick of three targets: the time plus three cells gives three tabs.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\t'), 3) << result.out;
}

TEST(ProberProgramTest, Run_ExportFormats_HeaderAndOneRowPerTick) {
    SKIP_WITHOUT_NETWORK();
    // CSV starts with a header of target names, ends lines in CRLF, writes milliseconds with three
    // decimals and writes "timeout" for the silent target.
    const ProgramResult csv = RunProber({"--format", "csv", "--count", "2", "127.0.0.1", kSilentAddress});
    EXPECT_EQ(csv.status, 1) << csv.err;
    EXPECT_TRUE(std::regex_match(
        csv.out,
        std::regex("time,127\\.0\\.0\\.1,127\\.0\\.0\\.2\r\n"
                   "(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d,\\d+\\.\\d{3},timeout\r\n){2}")))
        << csv.out;
    // Options also take their value after '='.
    const ProgramResult json = RunProber({"--format=jsonl", "--count=1", "127.0.0.1"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(std::regex_match(json.out, std::regex(R"(\{"time":"[^"]+","cells":\[\{"title":"127\.0\.0\.1","ms":)"
                                                      R"(\d+\.\d{3}\}\]\}\n)")))
        << json.out;
}

// The settings file's Outage_Failures=2 makes two silent ticks an outage (the default needs three); its
// lines are appended to what the events file held, and the run's end closes it.
TEST(ProberProgramTest, Run_EventsWithSettingsThresholds_OutageLinesAppended) {
    SKIP_WITHOUT_NETWORK();
    TempDir dir;
    // Item_Number=2 lists both targets; with Outage_Failures=2 the two ticks of --count 2 are just
    // enough to begin an outage.
    WriteBytes(dir.File(),
               "[Internet_Check_Settings_And_URL]\nOutage_Failures=2\nItem_Number=2\nItem_1=Up||127.0.0.1\n"
               "Item_2=Silent||" +
                   std::string(kSilentAddress) + "\n");
    const std::filesystem::path events = dir.File("events.jsonl");
    // Existing content proves the file is appended to rather than truncated.
    WriteBytes(events, "earlier\n");
    const ProgramResult result =
        RunProber({"--count", "2", "--config", dir.File().string(), "--events", events.string()});
    EXPECT_EQ(result.status, 1) << result.err;
    std::ifstream file(events);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The outage opened on the second timeout is closed with "stopped" because the run ends at its
    // count, not because the target answered.
    EXPECT_TRUE(std::regex_match(
        text, std::regex("earlier\n"
                         R"(\{"event":"outage","state":"begin","id":1,"title":"Silent","host":"127\.0\.0\.2",)"
                         R"("start":"[^"]+","failures":\{"timeout":2\}\}\n)"
                         R"(\{"event":"outage","state":"end","id":1,[^\n]*"ended":"stopped"\}\n)")))
        << text;
}

TEST(ProberProgramTest, Run_UserWithoutIcmpRight_SetUpErrorNamesTheCommand) {
    SKIP_WITHOUT_NETWORK();
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is not installed";
    // Starts at the program file itself and walks each parent up to the root; any one lacking
    // execute for others means "nobody" cannot reach the program, so the case could not show the
    // ICMP error.
    for (std::filesystem::path part = kProberProgram; part != part.root_path(); part = part.parent_path()) {
        const auto perms = std::filesystem::status(part).permissions();
        if ((perms & std::filesystem::perms::others_exec) == std::filesystem::perms::none) {
            GTEST_SKIP() << part << " cannot be reached by other users, so the program cannot run as one";
        }
    }
    // The test's namespace keeps ping_group_range closed, so "nobody" may open neither kind of ICMP socket.
    const ProgramResult result = RunProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                             "--inh-caps=-all", kProberProgram, "--count", "1", "127.0.0.1"});
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(LineCount(result.err), 1u) << result.err;
    // The one-line reason must name both ways out: the setcap command and the ping_group_range
    // setting.
    EXPECT_NE(result.err.find("setcap cap_net_raw+ep "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("ping_group_range"), std::string::npos) << result.err;
}

TEST(ProberProgramTest, StopSignal_WhileRunning_EndsWithSummaryAndStatus) {
    SKIP_WITHOUT_NETWORK();
    // Each stop signal is tried on its own child, since the first ends the program.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        Child child({kProberProgram, "127.0.0.1"});
        ASSERT_TRUE(child.Started());
        // Generous: the first row comes at once, a busy machine may take seconds to start the program.
        ASSERT_TRUE(
            child.WaitUntil([](const ProgramResult& r) { return LineCount(r.out) >= 1; }, std::chrono::seconds(30)));
        child.Signal(signal);
        const ProgramResult result = child.Finish(std::chrono::seconds(30));
        // Status 0 because loopback answered every probe before the stop.
        EXPECT_EQ(result.status, 0) << "signal " << signal << ": " << result.err;
        EXPECT_NE(result.err.find("127.0.0.1: "), std::string::npos) << result.err;
        // The only line on standard error is the one target's summary.
        EXPECT_EQ(LineCount(result.err), 1u) << result.err;
    }
}

TEST(ProberProgramTest, Listen_WhileRunning_ServesMetricsAndHealth) {
    SKIP_WITHOUT_NETWORK();
    // Port 0 lets the program pick a free port, which it reports on standard error.
    Child child({kProberProgram, "--listen", "127.0.0.1:0", "127.0.0.1", kSilentAddress});
    ASSERT_TRUE(child.Started());
    std::smatch port;
    const std::regex served("serving metrics on port (\\d+)\n");
    ASSERT_TRUE(child.WaitUntil([&](const ProgramResult& r) { return std::regex_search(r.err, port, served); },
                                std::chrono::seconds(30)))
        << child.SoFar().err;
    const std::string base = "http://127.0.0.1:" + port[1].str();
    // -f makes curl exit non-zero on an HTTP error status, so the status checks that the health
    // path answered with success.
    const ProgramResult health = RunProgram({"curl", "-sS", "-f", base + "/-/healthy"});
    EXPECT_EQ(health.status, 0) << health.err;
    // The silent target's first timeout comes a second after the first tick.
    ProgramResult metrics;
    // Up to 60 tries half a second apart, about 30 seconds, until the silent target's timeout
    // counter reads 1.
    for (int attempt = 0; attempt < 60; ++attempt) {
        metrics = RunProgram({"curl", "-sS", "-f", "-i", base + "/metrics"});
        if (metrics.out.find("kind=\"timeout\"} 1") != std::string::npos) break;
        usleep(500'000);
    }
    // -i puts the response headers in the output so the content type can be checked.
    EXPECT_NE(metrics.out.find("Content-Type: text/plain; version=0.0.4"), std::string::npos) << metrics.out;
    EXPECT_NE(
        metrics.out.find("tarvelin_probe_failures_total{title=\"127.0.0.2\",host=\"127.0.0.2\",kind=\"timeout\"} "),
        std::string::npos)
        << metrics.out;
    // The bucket's bound label must match this exact text, formatting included.
    EXPECT_NE(metrics.out.find("tarvelin_probe_round_trip_seconds_bucket{title=\"127.0.0.1\",host=\"127.0.0.1\","
                               "le=\"26.2144\"} "),
              std::string::npos);
    // Every thread holds no privilege: the main thread, the HTTP server's and the probe engine's, which
    // both start after the drop.
    int threads = 0;
    // Each entry of /proc/<pid>/task is one thread; its status file has one CapEff line, so the
    // count is the number of threads checked.
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(child.Pid()) + "/task")) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("CapEff:")) {
                EXPECT_EQ(line, "CapEff:\t0000000000000000") << "thread " << task.path().filename();
                ++threads;
            }
        }
    }
    EXPECT_GE(threads, 3);
    // A second prober cannot have the same port: a set-up error, not a run without metrics.
    const ProgramResult taken = RunProber({"--count", "1", "--listen", "127.0.0.1:" + port[1].str(), "127.0.0.1"});
    EXPECT_EQ(taken.status, 2);
    EXPECT_NE(taken.err.find("cannot serve metrics on 127.0.0.1:" + port[1].str()), std::string::npos) << taken.err;
    EXPECT_EQ(LineCount(taken.err), 1u) << taken.err;
    // Without -f curl still prints the status code, which must be 404 for an unknown path.
    const ProgramResult missing = RunProgram({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", base + "/x"});
    EXPECT_EQ(missing.out, "404");
    child.Signal(SIGTERM);
    // Status 1 because the silent target never answered.
    EXPECT_EQ(child.Finish(std::chrono::seconds(30)).status, 1);
}

}  // namespace
}  // namespace tarvelin::testing
