// tarvelin-probe --path as a user runs it, inside the routed path of tools/pathhosts.sh (hop 2 never
// answers, hop 3 limits its answers, the route through hop 3 is switched mid-run): a row a second in each
// format, with every hop's address, the silent hop as no answer, the switch marked, and the summary that
// tells the silent hop and the rate-limited one apart from loss. Needs root; without it the tests skip.
#include <gtest/gtest.h>

#include "../support/path_hosts.h"
#include "prober_test_support.h"

namespace tarvelin::testing {
namespace {

PathHosts* g_hosts = nullptr;

class PathEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { g_hosts = new PathHosts; }
    void TearDown() override { delete g_hosts; }
};
[[maybe_unused]] const auto* const kPathEnvironment = ::testing::AddGlobalTestEnvironment(new PathEnvironment);

std::size_t RowLines(const std::string& out, const std::string& format) {
    const auto lines = static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
    return format == "csv" && lines > 0 ? lines - 1 : lines;
}

TEST(ProberPathTest, Path_EachFormat_HopsSilentLimitedAndSwitchShown) {
    if (!g_hosts->Ready()) GTEST_SKIP() << g_hosts->Why();
    struct Case {
        const char* format;
        std::vector<std::string> expectInRows;
    };
    const Case cases[] = {
        {"text", {"\t1 198.19.1.1 ", "\t2 *\t", "\t4 198.19.4.2 ", "route changed at hop 3"}},
        {"csv",
         {"time,target,reached,route_change,hop1,hop1_ms,", ",198.19.4.2,1,,198.19.1.1,", ",198.19.4.2,1,3,198.19.1.1,",
          ",,timeout,"}},
        {"jsonl",
         {"\"hops\":[{\"hop\":1,\"address\":\"198.19.1.1\",\"ms\":", "{\"hop\":2,\"address\":null,\"ms\":null}",
          "\"route_change\":3,", "{\"hop\":4,\"address\":\"198.19.4.2\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        ASSERT_TRUE(g_hosts->Reset());
        Child child({"ip", "netns", "exec", g_hosts->Namespace("p"), kProberProgram, "--path", "target.path.test",
                     "--count", "10", "--format", c.format});
        ASSERT_TRUE(child.Started());
        // The switch comes once r3's two answers are spent, so the rows show both its limit and the change.
        ASSERT_TRUE(child.WaitUntil([&](const ProgramResult& r) { return RowLines(r.out, c.format) >= 6; },
                                    std::chrono::seconds(60)));
        ASSERT_TRUE(g_hosts->Switch());
        const ProgramResult result = child.Finish(std::chrono::seconds(60));
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(RowLines(result.out, c.format), 10u) << result.out;
        for (const std::string& expected : c.expectInRows) {
            EXPECT_NE(result.out.find(expected), std::string::npos) << expected << " in\n" << result.out;
        }
        EXPECT_NE(result.err.find("hop 2 *: 10 sent, 0 answered, 100.0% loss; silent"), std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("hop 3 198.19.5.2: 10 sent"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("; rate-limited"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("hop 4 198.19.4.2: 10 sent, 10 answered, 0.0% loss"), std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("route changes: 1\n"), std::string::npos) << result.err;
    }
}

TEST(ProberPathTest, Path_CapBelowTheTarget_StopsThereAndSaysNotReached) {
    if (!g_hosts->Ready()) GTEST_SKIP() << g_hosts->Why();
    ASSERT_TRUE(g_hosts->Reset());
    const ProgramResult result = RunProgram({"ip", "netns", "exec", g_hosts->Namespace("p"), kProberProgram, "--path",
                                             "198.19.4.2", "--count", "2", "--max-hops", "2"});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 2) << result.out;
    EXPECT_EQ(result.out.find("\t3 "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\tnot reached"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace tarvelin::testing
