// Real probes against the hosts of tools/testhosts.sh, from inside its namespaces, so nothing leaves the
// machine. Making namespaces needs root; without it these tests skip. Some checks need a process whose
// probe has not been set up yet, or that runs as another user: the test binary runs itself again for those.
#include "monitor/echo_probe.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "../support/test_hosts.h"
#include "monitor/echo_probe_testing.h"

namespace tarvelin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kChildVariable = "TARVELIN_ECHO_CHILD";
constexpr const char* kEcho = "198.18.0.10";
constexpr const char* kDelayed = "198.18.0.20";
constexpr const char* kGarbage = "198.18.0.21";
constexpr const char* kUnreachable = "198.18.0.22";
constexpr const char* kSilent = "198.18.0.23";

// A child runs as "NAMESPACE USER": enter the namespace, then drop to USER when it is not root.
bool BecomeChild(const std::string& assignment) {
    const auto space = assignment.find(' ');
    return testing::EnterNetworkNamespace(assignment.substr(0, space)) &&
           testing::BecomeUser(static_cast<uid_t>(std::stoul(assignment.substr(space + 1))));
}

// Every probe of this process, and of the children it starts, goes out from the client namespace.
const testing::TestHostsEnvironment& g_hosts = testing::AddTestHosts("tvp", kChildVariable, BecomeChild);

// Timing in these tests is bounded only as far as a loaded two-core machine keeps it. How close a round
// trip comes to the truth is a benchmark's figure (bench/probe_accuracy.sh), not a test's. What a bound does
// catch: the 40 ms hosts answer no sooner than 40 ms after the request arrived, so a result below 40 is a
// reply matched to the wrong call, or garbage taken for a reply; -1 for a host that answers is a lost reply.
constexpr int kDelayMs = 40;  // tools/testhosts.sh's responder delay
// Long enough that no loaded machine misses it, and that a call which waits out its deadline even though
// its reply came (a waiter nobody woke) shows clearly: answered calls must end within half of it.
constexpr int kAnsweredTimeoutMs = 5000;

struct Expectation {
    std::string host;
    std::optional<int> timeoutMs;
    int lowest;  // result range, -1 for a failure
    int highest;
    int maxElapsedMs;  // half the time the call's fault would take (see the table)
};

void ExpectResults(const std::vector<Expectation>& cases) {
    for (const auto& c : cases) {
        const auto start = Clock::now();
        const int result = PingHost(c.host, c.timeoutMs);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_GE(result, c.lowest) << c.host;
        EXPECT_LE(result, c.highest) << c.host;
        EXPECT_LE(elapsed, c.maxElapsedMs) << c.host;
        if (c.host == kSilent) {
            // The call takes its deadline after this start, so only a call that gives up early ends sooner.
            EXPECT_GE(elapsed, c.timeoutMs.value_or(10000)) << c.host;
        }
    }
}

// What every kind of socket must show against the test hosts. Answered calls get a result from 0 (or the
// delay) up to their timeout, and must end well before that timeout: a waiter left asleep after its reply
// came would end at the deadline.
constexpr int kAnswered = kAnsweredTimeoutMs;
constexpr int kHalf = kAnsweredTimeoutMs / 2;
const std::vector<Expectation> kHostCases = {
    {"127.0.0.1", kAnswered, 0, kAnswered, kHalf},
    {"127.1", kAnswered, 0, kAnswered, kHalf},  // a short dotted form inet_aton accepts
    {"localhost", kAnswered, 0, kAnswered, kHalf},
    {kEcho, kAnswered, 0, kAnswered, kHalf},
    {kDelayed, kAnswered, kDelayMs, kAnswered, kHalf},
    {kDelayed, std::nullopt, kDelayMs, 10000, 5000},  // the default timeout is 10 s
    // The junk sent first must not end the call early: taken for a reply it would give 0 (or -1).
    {kGarbage, kAnswered, kDelayMs, kAnswered, kHalf},
    // An ICMP error is no round-trip time, and ends the wait: not ending it takes the whole 6 s.
    {kUnreachable, 6000, -1, -1, 3000},
    // Waits its own timeout, not the 10 s default (the lower bound is checked in ExpectResults).
    {kSilent, 300, -1, -1, 5000},
    {kDelayed, 20, -1, -1, 5000},  // the reply comes after the timeout: a late reply is no result
    // Failures before anything is sent end at once, not after the 6 s timeout.
    {"nonexistent.invalid", 6000, -1, -1, 3000},
    {"", 6000, -1, -1, 3000},
    {std::string("127.0.0.1\0.evil", 15), kAnswered, -1, -1, kHalf},
    // No time to wait: nothing is sent, so not even the at-once echo counts, and nothing waits the 10 s default.
    {kEcho, 0, -1, -1, 5000},
    {kEcho, -5, -1, -1, 5000},
};

struct Call {
    std::string host;
    int timeoutMs = kAnsweredTimeoutMs;
};

// Makes every call at the same moment, each from its own thread, and gives each result.
std::vector<int> ProbeTogether(const std::vector<Call>& calls) {
    std::vector<int> results(calls.size(), -2);
    std::latch start(1);  // threads sleep until all exist: spinning would starve the responder
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        threads.emplace_back([&, i] {
            start.wait();
            results[i] = PingHost(calls[i].host, calls[i].timeoutMs);
        });
    }
    start.count_down();
    for (auto& thread : threads) thread.join();
    return results;
}

// Replies of the 40 ms responder to calls made together. Each is at least the delay and within the timeout:
// a reply matched to the wrong call, or garbage taken for a reply, shows as less than 40 or -1. How many
// land near 40 on a busy machine is the benchmark's business.
void ExpectDelayedReplies(const std::vector<int>& results) {
    int lost = 0;
    int early = 0;
    for (int result : results) {
        lost += result < 0;
        early += result >= 0 && result < kDelayMs;
        EXPECT_LE(result, kAnsweredTimeoutMs);
    }
    EXPECT_EQ(g_hosts.ResponderDrops(), "") << "the responder had no room for requests: a fault of the test hosts";
    EXPECT_EQ(lost, 0) << "of " << results.size() << " calls lost their reply";
    EXPECT_EQ(early, 0) << "of " << results.size() << " calls took a reply before the responder sent it";
}

// Whether calls to host reach the kernel's echo (0 ms or so) rather than the 40 ms responder. The responder
// never answers under 40 ms, so one result below that proves it; a loaded machine may stretch one echo past
// 40 ms, so a few calls are made before the answer is no.
bool ReachesInstantEcho(const std::string& host) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int result = PingHost(host, kAnsweredTimeoutMs);
        if (result >= 0 && result < kDelayMs) return true;
    }
    return false;
}

// Whether a call to host reaches the 40 ms responder: an answer of at least its delay.
bool ReachesDelayedHost(const std::string& host) {
    const int result = PingHost(host, kAnsweredTimeoutMs);
    return result >= kDelayMs && result <= kAnsweredTimeoutMs;
}

struct ChildOutcome {
    int status = -1;
    long long elapsedMs = 0;
};

// Runs this test binary again with only the tests matching filter, as assignment ("NAMESPACE USER") says.
ChildOutcome RunChild(const std::string& filter, const std::string& assignment) {
    const auto start = Clock::now();
    ChildOutcome outcome;
    outcome.status = testing::RunSelf(filter, std::string(kChildVariable) + "=" + assignment);
    outcome.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return outcome;
}

bool InChild() {
    return g_hosts.InChild();
}

TEST(PingHost, TestHosts_GiveTheirRoundTripTimesOrMinusOne) {
    SKIP_WITHOUT_TEST_HOSTS(g_hosts);
    ExpectResults(kHostCases);
}

TEST(PingHost, NoTimeoutGiven_WaitsTenSecondsForASilentHost) {
    SKIP_WITHOUT_TEST_HOSTS(g_hosts);
    if (InChild()) GTEST_SKIP() << "the parent covers this";
    // Giving up early shows below 10 s; waiting far past the default (or for ever) above 15 s.
    ExpectResults({{kSilent, std::nullopt, -1, -1, 15000}});
}

TEST(PingHost, HundredsOfConcurrentCalls_EachGetsItsOwnAnswer) {
    SKIP_WITHOUT_TEST_HOSTS(g_hosts);
    // The short silent calls give up while the others still wait, so the reading passes between callers. A
    // reply handed to the wrong caller shows as an answer for a silent host, or as -1 or less than 40 ms.
    const Call kinds[] = {{kDelayed}, {kGarbage}, {kSilent, 1000}, {kSilent, 20}};
    std::vector<Call> calls;
    for (int i = 0; i < 300; ++i) calls.push_back(kinds[i % 4]);
    const auto results = ProbeTogether(calls);
    std::vector<int> delayed;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].host == kSilent) {
            EXPECT_EQ(results[i], -1) << i;
        } else {
            delayed.push_back(results[i]);
        }
    }
    ExpectDelayedReplies(delayed);
}

// Run only in a child process: it must make the very first probe calls of its process.
TEST(EchoChild, FirstCallsTogether_SetUpOnceThenProbe) {
    if (!InChild()) GTEST_SKIP() << "runs only in a child started by the tests below";
    ASSERT_TRUE(g_hosts.SkipReason().empty()) << g_hosts.SkipReason();
    const auto results = ProbeTogether(std::vector<Call>(8, {"127.0.0.1"}));
    const bool usable = ActiveEchoSocketKind() != EchoSocketKind::None;
    // Once for all when it works; a failed set-up is tried again by every later call, one at a time.
    EXPECT_EQ(EchoSetUpCount(), usable ? 1 : 8);
    for (int result : results) EXPECT_EQ(result, usable ? 0 : -1);
    if (!usable) {
        const auto reason = EchoUnavailableReason();
        ASSERT_TRUE(reason.has_value());
        EXPECT_NE(reason->find("ping_group_range"), std::string::npos) << *reason;
        EXPECT_NE(reason->find("cap_net_raw"), std::string::npos) << *reason;
        EXPECT_EQ(EchoSetUpCount(), 9);
        return;
    }
    EXPECT_FALSE(EchoUnavailableReason().has_value());
    const char* expected = std::getenv("TARVELIN_ECHO_KIND");
    EXPECT_EQ(ActiveEchoSocketKind() == EchoSocketKind::Raw ? "raw" : "datagram",
              std::string(expected ? expected : ""));
    ExpectResults(kHostCases);
    ExpectDelayedReplies(ProbeTogether(std::vector<Call>(100, {kDelayed})));
}

// Points /etc/hosts, for this thread and those it starts only, at a file of our own.
bool UseOwnHostsFile(const std::string& path) {
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(path.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

TEST(EchoChild, NameOfSeveralAddresses_FirstIsProbedAndLookedUpAfresh) {
    if (!InChild()) GTEST_SKIP() << "runs only in a child started by the tests below";
    const std::string hosts = ::testing::TempDir() + "tarvelin_hosts_" + std::to_string(getpid());
    WriteFile(hosts, std::string("127.0.0.1 localhost\n") + kDelayed + " several.tarvelin.test\n" + kEcho +
                         " several.tarvelin.test\n");
    ASSERT_TRUE(UseOwnHostsFile(hosts)) << std::strerror(errno);
    // The name's first address in the answer is probed; the hosts file gives its lines in order (no sorting
    // by address), so each order shows in which host answered.
    EXPECT_TRUE(ReachesDelayedHost("several.tarvelin.test"));
    WriteFile(hosts, std::string("127.0.0.1 localhost\n") + kEcho + " several.tarvelin.test\n" + kDelayed +
                         " several.tarvelin.test\n");
    EXPECT_TRUE(ReachesInstantEcho("several.tarvelin.test"));
    // A changed answer shows at the very next call: nothing is cached.
    WriteFile(hosts, std::string("127.0.0.1 localhost\n") + kDelayed + " several.tarvelin.test\n");
    EXPECT_TRUE(ReachesDelayedHost("several.tarvelin.test"));
    WriteFile(hosts, std::string("127.0.0.1 localhost\n") + kEcho + " several.tarvelin.test\n");
    EXPECT_TRUE(ReachesInstantEcho("several.tarvelin.test"));
    WriteFile(hosts, "127.0.0.1 localhost\n");
    EXPECT_EQ(PingHost("several.tarvelin.test", kAnsweredTimeoutMs), -1);
    std::remove(hosts.c_str());
}

constexpr int kProbeInFlightMs = 60000;  // far beyond the time a child needs to start and exit

TEST(EchoChild, ProbesInFlight_ExitDoesNotWaitForThem) {
    if (!InChild()) GTEST_SKIP() << "runs only in a child started by the tests below";
    for (int i = 0; i < 50; ++i) std::thread([] { PingHost(kSilent, kProbeInFlightMs); }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

TEST(PingHost, EachSocketKindAndUser_BehaveAlike) {
    SKIP_WITHOUT_TEST_HOSTS(g_hosts);
    if (InChild()) GTEST_SKIP() << "already a child";
    struct Case {
        std::string namespaceSuffix;
        std::string user;
        std::string kind;  // the socket the child must end up with, or "none"
    };
    const Case cases[] = {
        {"-client", "0", "raw"},            // ping_group_range closed: root falls back to a raw socket
        {"-uclient", "0", "datagram"},      // open: even root takes the unprivileged socket
        {"-uclient", "65534", "datagram"},  // an ordinary user
        {"-client", "65534", "none"},       // neither allowed: every call fails and says why
    };
    for (const auto& c : cases) {
        setenv("TARVELIN_ECHO_KIND", c.kind.c_str(), 1);
        const auto outcome = RunChild("EchoChild.FirstCalls*", g_hosts.Tag() + c.namespaceSuffix + " " + c.user);
        EXPECT_EQ(outcome.status, 0) << c.namespaceSuffix << " as " << c.user;
    }
    unsetenv("TARVELIN_ECHO_KIND");
}

TEST(PingHost, HostName_ResolvedAfreshAndFirstAddressProbed) {
    SKIP_WITHOUT_TEST_HOSTS(g_hosts);
    if (InChild()) GTEST_SKIP() << "already a child";
    // In a child: it gives itself a private /etc/hosts, which nobody else on the machine may see.
    EXPECT_EQ(RunChild("EchoChild.NameOfSeveral*", g_hosts.Tag() + "-client 0").status, 0);
}

TEST(PingHost, ExitWithProbesInFlight_IsPromptAndClean) {
    SKIP_WITHOUT_TEST_HOSTS(g_hosts);
    if (InChild()) GTEST_SKIP() << "already a child";
    for (const char* kind : {"-client", "-uclient"}) {
        const auto outcome = RunChild("EchoChild.ProbesInFlight*", g_hosts.Tag() + kind + " 0");
        EXPECT_EQ(outcome.status, 0) << kind;
        // A child that waits for its probes takes their whole timeout; starting a sanitized child on a
        // busy machine takes a few seconds at most.
        EXPECT_LT(outcome.elapsedMs, kProbeInFlightMs / 3) << kind << ": exit waited for the probes' timeout";
    }
}

}  // namespace
}  // namespace tarvelin
