// The probe engine against the hosts of tools/testhosts.sh, from inside its namespaces, so nothing leaves
// the machine: every outcome kind, IPv4 and IPv6, raw and datagram sockets, root and an ordinary user (a
// child process of this binary enters the namespace and drops to that user), a thousand requests at once,
// and the privileges given up once the sockets are open. Making namespaces needs root; without it these
// tests skip. Names come from the test hosts' own hosts file, bound over /etc/hosts in a mount namespace
// of this process alone; the resolver is pointed at 127.0.0.1 in the namespace, where nothing answers
// unless a test runs a resolver of its own there (dnsmasq).
#include "monitor/probe_engine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../support/test_hosts.h"
#include "monitor/ip_address.h"
#include "monitor/privileges.h"

namespace tarvelin {
namespace {

constexpr const char* kChildVariable = "TARVELIN_ENGINE_CHILD";
constexpr auto kPatience = std::chrono::seconds(20);  // only ever reached when something is broken

// This thread (and every thread it starts later) sees the test hosts' names and a resolver that fails at
// once. Call while the process has one thread.
bool UseTestNames(const std::string& tag) {
    const std::string resolv = ::testing::TempDir() + "tarvelin_resolv_" + std::to_string(getpid());
    std::ofstream(resolv) << "nameserver 127.0.0.1\noptions attempts:1 timeout:1\n";
    const std::string hosts = "/etc/netns/" + tag + "-client/hosts";
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0 &&
           mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
}

// A child runs as "TAG NAMESPACE USER": names and namespace first (as root), then USER when not root.
bool BecomeChild(const std::string& assignment) {
    const auto first = assignment.find(' ');
    const auto second = assignment.find(' ', first + 1);
    const std::string tag = assignment.substr(0, first);
    return UseTestNames(tag) && testing::EnterNetworkNamespace(assignment.substr(first + 1, second - first - 1)) &&
           testing::BecomeUser(static_cast<uid_t>(std::stoul(assignment.substr(second + 1))));
}

const testing::TestHostsEnvironment& g_hosts = testing::AddTestHosts(
    "tve", kChildVariable, BecomeChild,
    [](const std::string& tag) { return UseTestNames(tag) && testing::EnterNetworkNamespace(tag + "-client"); });

bool InChild() {
    return g_hosts.InChild();
}

// Runs this binary again with only the tests matching filter, as "NAMESPACE USER" says; its exit status.
int RunChild(const std::string& filter, const std::string& space, const std::string& user) {
    const std::string& tag = g_hosts.Tag();
    return testing::RunSelf(filter, std::string(kChildVariable) + "=" + tag + " " + tag + space + " " + user);
}

IpAddress Address(const char* text) {
    return LiteralAddress(text).value_or(IpAddress{});
}

// Collects what the engine hands back, keyed by target.
class Collector {
  public:
    std::shared_ptr<const ProbeSink> Sink() {
        return std::make_shared<const ProbeSink>([state = m_state](std::vector<ProbeResult> results) {
            const std::lock_guard lock(state->mutex);
            for (const ProbeResult& result : results) {
                ++state->count;
                state->byTarget[result.target].push_back(result);
            }
            state->changed.notify_all();
        });
    }
    // Waits until count results have come; all results so far, by target.
    std::map<std::uint64_t, std::vector<ProbeResult>> Wait(std::size_t count) {
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait_for(lock, kPatience, [&] { return m_state->count >= count; });
        return m_state->byTarget;
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t count = 0;
        std::map<std::uint64_t, std::vector<ProbeResult>> byTarget;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

struct Case {
    std::string host;
    ProbeStatus status;
    std::int64_t lowestUs = 0;  // RoundTrip: the round trip's lower bound
    std::uint8_t icmpType = 0;  // Unreachable: what the error must say
    std::uint8_t icmpCode = 0;
    const char* reporter = nullptr;
};

// What every kind of socket, for every user, must give against the test hosts.
const std::vector<Case> kCases = {
    {"127.0.0.1", ProbeStatus::RoundTrip},
    {"127.1", ProbeStatus::RoundTrip},
    {"::1", ProbeStatus::RoundTrip},
    {"[::1]", ProbeStatus::RoundTrip},
    {"198.18.0.10", ProbeStatus::RoundTrip},
    {"fd00:7476::10", ProbeStatus::RoundTrip},
    {"198.18.0.20", ProbeStatus::RoundTrip, 40'000},
    {"198.18.0.21", ProbeStatus::RoundTrip, 40'000},  // the junk sent first must not count
    {"198.18.0.22", ProbeStatus::Unreachable, 0, 3, 1, "198.18.0.22"},
    {"198.18.1.5", ProbeStatus::Unreachable, 0, 3, 1, "198.18.0.30"},        // a router says so
    {"fd00:7476:1::5", ProbeStatus::Unreachable, 0, 1, 0, "fd00:7476::30"},  // ICMPv6: no route
    {"198.18.0.23", ProbeStatus::Timeout},
    {"fd00:7476::23", ProbeStatus::Timeout},
    {"198.18.2.5", ProbeStatus::SendFailed},  // a blackhole route
    {"fd00:7476:2::5", ProbeStatus::SendFailed},
    {"echo.tarvelin.test", ProbeStatus::RoundTrip},
    {"v6only.tarvelin.test", ProbeStatus::RoundTrip},
    {"both.tarvelin.test", ProbeStatus::RoundTrip},  // IPv6 (silent) first in the file, IPv4 (echo) taken
    {"nowhere.tarvelin.test", ProbeStatus::NameNotFound},
    {"", ProbeStatus::NameNotFound},
    {std::string("127.0.0.1\0.evil", 15), ProbeStatus::NameNotFound},
};

void ExpectCases(ProbeEngine& engine) {
    Collector collector;
    std::vector<ProbeRequest> requests;
    for (std::size_t i = 0; i < kCases.size(); ++i) requests.push_back({7, i + 1, kCases[i].host});
    engine.Submit(std::move(requests), 1000, collector.Sink());
    const auto results = collector.Wait(kCases.size());
    for (std::size_t i = 0; i < kCases.size(); ++i) {
        const Case& c = kCases[i];
        const auto found = results.find(i + 1);
        ASSERT_NE(found, results.end()) << "no result for " << c.host;
        ASSERT_EQ(found->second.size(), 1u) << c.host;
        const ProbeResult& result = found->second.front();
        EXPECT_EQ(result.row, 7) << c.host;
        EXPECT_EQ(result.outcome.status, c.status) << c.host;
        if (c.status == ProbeStatus::RoundTrip) {
            EXPECT_GE(result.outcome.roundTripUs, c.lowestUs) << c.host;
            EXPECT_LT(result.outcome.roundTripUs, 1'000'000) << c.host;
        }
        if (c.status == ProbeStatus::Unreachable) {
            EXPECT_EQ(result.outcome.icmpType, c.icmpType) << c.host;
            EXPECT_EQ(result.outcome.icmpCode, c.icmpCode) << c.host;
            EXPECT_EQ(result.outcome.reporter, Address(c.reporter)) << c.host;
        }
    }
}

std::unique_ptr<ProbeEngine> OpenEngine() {
    auto opened = ProbeEngine::Open();
    EXPECT_TRUE(opened.engine) << EngineProblemSentence(opened.why);
    return std::move(opened.engine);
}

const char* KindName(ProbeEngine::SocketKind kind) {
    switch (kind) {
        case ProbeEngine::SocketKind::Raw:
            return "raw";
        case ProbeEngine::SocketKind::Datagram:
            return "datagram";
        case ProbeEngine::SocketKind::None:
            break;
    }
    return "none";
}

// Run in children only: the socket kinds and the user are the child's.
TEST(EngineChild, EveryOutcomeKind_BothFamilies) {
    if (!InChild()) GTEST_SKIP() << "runs only in a child started by the tests below";
    ASSERT_TRUE(g_hosts.SkipReason().empty()) << g_hosts.SkipReason();
    auto opened = ProbeEngine::Open();
    const std::string expected = std::getenv("TARVELIN_ENGINE_KIND");
    if (expected == "none") {
        EXPECT_FALSE(opened.engine);
        const std::string problem = EngineProblemSentence(opened.why);
        EXPECT_NE(problem.find("setcap cap_net_raw+ep /"), std::string::npos) << problem;
        EXPECT_NE(problem.find("ping_group_range"), std::string::npos) << problem;
        return;
    }
    ASSERT_TRUE(opened.engine) << EngineProblemSentence(opened.why);
    EXPECT_STREQ(KindName(opened.engine->Kind(IpFamily::V4)), expected.c_str());
    EXPECT_STREQ(KindName(opened.engine->Kind(IpFamily::V6)), expected.c_str());
    ExpectCases(*opened.engine);
}

TEST(ProbeEngine, EachSocketKindAndUser_EveryOutcomeKindInBothFamilies) {
    SKIP_WITHOUT_TEST_HOSTS(g_hosts);
    if (InChild()) GTEST_SKIP() << "already a child";
    struct Child {
        std::string space;
        std::string user;
        std::string kind;  // the sockets the child must end up with
    };
    const Child children[] = {
        {"-client", "0", "raw"},            // ping_group_range closed: root falls back to raw sockets
        {"-uclient", "0", "datagram"},      // open: even root takes the unprivileged ones
        {"-uclient", "65534", "datagram"},  // an ordinary user
        {"-client", "65534", "none"},       // neither allowed: the engine says why and how to allow it
    };
    for (const Child& child : children) {
        setenv("TARVELIN_ENGINE_KIND", child.kind.c_str(), 1);
        EXPECT_EQ(RunChild("EngineChild.EveryOutcome*", child.space, child.user), 0)
            << child.space << " as " << child.user;
    }
    unsetenv("TARVELIN_ENGINE_KIND");
}

TEST(ProbeEngine, LoopbackRoundTrips_KeepTheirMicroseconds) {
    SKIP_WITHOUT_TEST_HOSTS(g_hosts);
    // Whole milliseconds would make every one of these a multiple of 1000 us (mostly 0).
    auto engine = OpenEngine();
    ASSERT_TRUE(engine);
    Collector collector;
    std::vector<ProbeRequest> requests;
    for (std::uint64_t i = 1; i <= 20; ++i) requests.push_back({1, i, "127.0.0.1"});
    engine->Submit(std::move(requests), 1000, collector.Sink());
    int fractional = 0;
    for (const auto& [target, results] : collector.Wait(20)) {
        ASSERT_EQ(results.front().outcome.status, ProbeStatus::RoundTrip);
        fractional += results.front().outcome.roundTripUs % 1000 != 0;
    }
    EXPECT_GT(fractional, 0);
}

TEST(ProbeEngine, ThousandsAtOnce_EveryRequestAnsweredOnceInItsOwnRow) {
    SKIP_WITHOUT_TEST_HOSTS(g_hosts);
    auto engine = OpenEngine();
    ASSERT_TRUE(engine);
    Collector collector;
    // Two ticks' worth: loopback addresses that answer, and a silent host; one submission each.
    constexpr std::uint64_t kPerTick = 1500;
    for (std::int64_t row = 1; row <= 2; ++row) {
        std::vector<ProbeRequest> requests;
        for (std::uint64_t i = 0; i < kPerTick; ++i) {
            const std::string host = i % 3 == 2
                                         ? std::string("198.18.0.23")
                                         : "127.0." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
            requests.push_back({row, (static_cast<std::uint64_t>(row) << 32) | i, host});
        }
        engine->Submit(std::move(requests), 1000, collector.Sink());
    }
    const auto results = collector.Wait(2 * kPerTick);
    ASSERT_EQ(results.size(), 2 * kPerTick);
    std::size_t answered = 0;
    for (const auto& [target, list] : results) {
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list.front().row, static_cast<std::int64_t>(target >> 32));
        const bool silent = (target & 0xFFFFFFFF) % 3 == 2;
        if (silent) {
            EXPECT_EQ(list.front().outcome.status, ProbeStatus::Timeout);
        } else {
            answered += list.front().outcome.status == ProbeStatus::RoundTrip;
        }
    }
    // Loopback answers them all; a round trip past the second on a starved machine would be a timeout.
    EXPECT_GE(answered * 100, std::size_t{2 * 1000 * 99});
}

TEST(ProbeEngine, DestroyedWithRequestsInFlight_StopsPromptlyAndCallsNoSink) {
    SKIP_WITHOUT_TEST_HOSTS(g_hosts);
    Collector collector;
    {
        auto engine = OpenEngine();
        ASSERT_TRUE(engine);
        engine->Submit({{1, 1, "198.18.0.23"}, {1, 2, "fd00:7476::23"}}, 10'000, collector.Sink());
    }
    EXPECT_TRUE(collector.Wait(0).empty());
}

TEST(ProbeEngine, ZeroTimeout_FailsAtOnceWithoutSending) {
    SKIP_WITHOUT_TEST_HOSTS(g_hosts);
    auto engine = OpenEngine();
    ASSERT_TRUE(engine);
    Collector collector;
    engine->Submit({{1, 1, "198.18.0.10"}, {1, 2, "echo.tarvelin.test"}}, 0, collector.Sink());
    const auto results = collector.Wait(2);
    ASSERT_EQ(results.size(), 2u);
    for (const auto& [target, list] : results) EXPECT_EQ(list.front().outcome.status, ProbeStatus::Timeout);
}

// Outcomes of one submission, in the order of its requests.
std::vector<ProbeOutcome> Probe(ProbeEngine& engine, const std::vector<std::string>& hosts, int timeoutMs) {
    Collector collector;
    std::vector<ProbeRequest> requests;
    for (std::size_t i = 0; i < hosts.size(); ++i) requests.push_back({1, i, hosts[i]});
    engine.Submit(std::move(requests), timeoutMs, collector.Sink());
    const auto results = collector.Wait(hosts.size());
    std::vector<ProbeOutcome> outcomes(hosts.size(), ProbeOutcome::Failed(ProbeStatus::NotPermitted));
    for (const auto& [target, list] : results) outcomes[target] = list.front().outcome;
    EXPECT_EQ(results.size(), hosts.size());
    return outcomes;
}

// Run in children only (raw sockets in -client, datagram sockets in -uclient): what must hold on either.
TEST(EngineChild, Link_RoundTripsTimedByTheKernelAtBothEnds) {
    if (!InChild()) GTEST_SKIP() << "runs only in a child started by the tests below";
    ASSERT_TRUE(g_hosts.SkipReason().empty()) << g_hosts.SkipReason();
    auto engine = OpenEngine();
    ASSERT_TRUE(engine);
    // Loopback, a host across the bridge and the slow one behind the shaped link, in both families.
    const std::vector<std::string> hosts = {"127.0.0.1", "::1", "198.18.0.10", "fd00:7476::10", "198.18.3.10"};
    for (const ProbeOutcome& outcome : Probe(*engine, hosts, 1000)) {
        ASSERT_EQ(outcome.status, ProbeStatus::RoundTrip);
        EXPECT_TRUE(outcome.kernelSendTime);
        EXPECT_TRUE(outcome.kernelReceiveTime);
    }
}

TEST(EngineChild, Link_RoundTripNamesTheRequestTheHostAnswered) {
    if (!InChild()) GTEST_SKIP() << "runs only in a child started by the tests below";
    ASSERT_TRUE(g_hosts.SkipReason().empty()) << g_hosts.SkipReason();
    auto engine = OpenEngine();
    ASSERT_TRUE(engine);
    // The responder prints "hold IDENTIFIER SEQUENCE NS" for each request it answered, as it saw the
    // request on the wire (on a datagram socket the kernel writes the identifier): each round trip must name
    // one of those, and no two the same, so that a figure can be set beside the host's own of that request.
    const auto outcomes = Probe(*engine, std::vector<std::string>(20, "198.18.0.20"), 1000);
    std::set<std::pair<unsigned, unsigned>> named;
    for (const ProbeOutcome& outcome : outcomes) {
        ASSERT_EQ(outcome.status, ProbeStatus::RoundTrip);
        named.insert({outcome.echoIdentifier, outcome.echoSequence});
    }
    EXPECT_EQ(named.size(), outcomes.size());
    const std::string assignment = std::getenv(kChildVariable);
    const std::string path = "/run/tarvelin-testhosts/" + assignment.substr(0, assignment.find(' ')) + "/responder.out";
    std::set<std::pair<unsigned, unsigned>> held;
    // A hold is printed once its reply's departure stamp is in, which may be just after the reply came.
    for (const auto until = std::chrono::steady_clock::now() + kPatience; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        std::ifstream out(path);
        std::string word;
        unsigned identifier = 0;
        unsigned sequence = 0;
        long long ns = 0;
        while (out >> word) {
            if (word == "hold" && out >> identifier >> sequence >> ns) held.insert({identifier, sequence});
        }
        if (std::includes(held.begin(), held.end(), named.begin(), named.end())) break;
    }
    for (const auto& [identifier, sequence] : named) {
        EXPECT_TRUE(held.count({identifier, sequence})) << "identifier " << identifier << ", sequence " << sequence;
    }
}

TEST(EngineChild, Link_ShapedToOneMegabit_AThousandRequestsOfATickAllAnswered) {
    if (!InChild()) GTEST_SKIP() << "runs only in a child started by the tests below";
    ASSERT_TRUE(g_hosts.SkipReason().empty()) << g_hosts.SkipReason();
    auto engine = OpenEngine();
    ASSERT_TRUE(engine);
    // Sent as one burst, two thirds of these overflow the link's 50 ms queue; paced, they all fit.
    const auto outcomes = Probe(*engine, std::vector<std::string>(1000, "198.18.3.10"), 1000);
    std::map<ProbeStatus, int> byStatus;
    for (const ProbeOutcome& outcome : outcomes) ++byStatus[outcome.status];
    EXPECT_GE(byStatus[ProbeStatus::RoundTrip], 950)
        << "send failed " << byStatus[ProbeStatus::SendFailed] << ", timeouts " << byStatus[ProbeStatus::Timeout];
}

TEST(EngineChild, Link_OverfilledQueue_EveryLocalDropIsASendFailureDroppedHere) {
    if (!InChild()) GTEST_SKIP() << "runs only in a child started by the tests below";
    ASSERT_TRUE(g_hosts.SkipReason().empty()) << g_hosts.SkipReason();
    auto engine = OpenEngine();
    ASSERT_TRUE(engine);
    // Five times what the link carries in half a second: its queue must drop most of them here.
    const auto outcomes = Probe(*engine, std::vector<std::string>(5000, "198.18.3.10"), 1000);
    int dropped = 0;
    for (const ProbeOutcome& outcome : outcomes) {
        if (outcome.status == ProbeStatus::RoundTrip) continue;
        ASSERT_EQ(outcome.status, ProbeStatus::SendFailed);
        EXPECT_TRUE(outcome.droppedHere);
        ++dropped;
    }
    EXPECT_GT(dropped, 0);
}

TEST(ProbeEngine, EachSocketKind_PacedStampedAndLocalDropsAlike) {
    SKIP_WITHOUT_TEST_HOSTS(g_hosts);
    if (InChild()) GTEST_SKIP() << "already a child";
    EXPECT_EQ(RunChild("EngineChild.Link_*", "-client", "0"), 0) << "raw sockets";
    EXPECT_EQ(RunChild("EngineChild.Link_*", "-uclient", "0"), 0) << "datagram sockets";
}

TEST(ProbeEngine, LateReply_NeverCreditedToALaterRequestWithTheSameSequence) {
    SKIP_WITHOUT_TEST_HOSTS(g_hosts);
    auto engine = OpenEngine();
    ASSERT_TRUE(engine);
    // 198.18.0.24 answers after 2.5 s: the first request has timed out by then.
    ASSERT_EQ(Probe(*engine, {"198.18.0.24"}, 1000).front().status, ProbeStatus::Timeout);
    // A full round of sequences to a silent host, then the late host again: that request has the first
    // one's identifier and sequence, and the first one's reply comes while it waits.
    std::vector<std::string> hosts(65535, "198.18.0.23");
    hosts.push_back("198.18.0.24");
    const auto outcomes = Probe(*engine, hosts, 2000);
    EXPECT_EQ(outcomes.back().status, ProbeStatus::Timeout) << outcomes.back().roundTripUs << " us";
}

TEST(ProbeEngine, TwentyThousandLoopbackRequests_NoReplyThatCameIsATimeout) {
    SKIP_WITHOUT_TEST_HOSTS(g_hosts);
    auto engine = OpenEngine();
    ASSERT_TRUE(engine);
    std::vector<std::string> hosts;
    for (int i = 0; i < 20'000; ++i)
        hosts.push_back("127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250));
    int answered = 0;
    for (const ProbeOutcome& outcome : Probe(*engine, hosts, 1000)) {
        if (outcome.status == ProbeStatus::RoundTrip) {
            ++answered;
            continue;
        }
        // Loopback answers every one; only a reply this machine had no room for may be missing.
        ASSERT_EQ(outcome.status, ProbeStatus::Timeout);
        EXPECT_TRUE(outcome.droppedHere);
    }
    EXPECT_GE(answered, 19'000);
}

// A name server that never answers: a UDP socket on the resolver's address that only counts what comes.
class DeadResolver {
  public:
    DeadResolver() {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_bound = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (m_bound) m_reader = std::thread([this] { Read(); });
    }
    ~DeadResolver() {
        m_stop = true;
        if (m_reader.joinable()) m_reader.join();
        if (m_fd >= 0) close(m_fd);
    }
    bool Bound() const { return m_bound; }
    int Queries() const { return m_queries; }

  private:
    void Read() {
        while (!m_stop) {
            pollfd watch{m_fd, POLLIN, 0};
            if (poll(&watch, 1, 50) <= 0) continue;
            std::array<char, 1500> packet{};
            while (recv(m_fd, packet.data(), packet.size(), 0) >= 0) ++m_queries;
        }
    }
    int m_fd = -1;
    bool m_bound = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_queries{0};
    std::thread m_reader;
};

TEST(ProbeEngine, DeadResolver_EachNameLookedUpOnceAndTheResolverLeftAlone) {
    SKIP_WITHOUT_TEST_HOSTS(g_hosts);
    const DeadResolver resolver;
    ASSERT_TRUE(resolver.Bound());
    auto engine = OpenEngine();
    ASSERT_TRUE(engine);
    constexpr int kNames = 100;
    constexpr int kTicks = 5;
    // Each tick: a hundred names, and one more name that a hundred targets share.
    std::vector<std::string> hosts;
    for (int i = 0; i < kNames; ++i) hosts.push_back("n" + std::to_string(i) + ".dead.tarvelin.test");
    for (int i = 0; i < kNames; ++i) hosts.push_back("shared.dead.tarvelin.test");
    Collector collector;
    for (int tick = 0; tick < kTicks; ++tick) {
        std::vector<ProbeRequest> requests;
        for (std::size_t i = 0; i < hosts.size(); ++i) requests.push_back({tick, i, hosts[i]});
        engine->Submit(std::move(requests), 1000, collector.Sink());
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const auto results = collector.Wait(kTicks * hosts.size());
    for (const auto& [target, list] : results) {
        ASSERT_EQ(list.size(), static_cast<std::size_t>(kTicks));
        for (const ProbeResult& result : list) EXPECT_EQ(result.outcome.status, ProbeStatus::NameNotFound);
    }
    // A lookup asks for A and AAAA, each tried twice; one name at a time then tries the resolver again.
    constexpr int kQueriesPerLookup = 4;
    EXPECT_LE(resolver.Queries(), (kNames + 1) * kQueriesPerLookup + kTicks * kQueriesPerLookup);
}

// A resolver of the test's own in the client namespace, on the 127.0.0.1 the test's resolv.conf names:
// dnsmasq answering one name from a hosts file of its own with a TTL of kTtlSeconds, and reading that
// file again on SIGHUP. It logs each reading of the file, which tells when an answer has changed.
class LocalResolver {
  public:
    static constexpr int kTtlSeconds = 3;
    static constexpr const char* kProgram = "/usr/sbin/dnsmasq";

    LocalResolver(const std::string& name, const std::string& address) : m_name(name) {
        const std::string base = ::testing::TempDir() + "tarvelin_dns_" + std::to_string(getpid());
        m_hosts = base + ".hosts";
        m_log = base + ".log";
        Answer(address);
        std::vector<std::string> args = {kProgram,
                                         "--keep-in-foreground",
                                         "--conf-file=/dev/null",
                                         "--no-resolv",
                                         "--no-hosts",
                                         "--addn-hosts=" + m_hosts,
                                         "--local-ttl=" + std::to_string(kTtlSeconds),
                                         "--listen-address=127.0.0.1",
                                         "--bind-interfaces",
                                         "--user=root",
                                         "--group=root",
                                         "--pid-file=",
                                         "--log-facility=" + m_log};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, kProgram, nullptr, nullptr, argv.data(), environ) != 0) m_pid = -1;
    }
    ~LocalResolver() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        std::remove(m_hosts.c_str());
        std::remove(m_log.c_str());
    }
    LocalResolver(const LocalResolver&) = delete;
    LocalResolver& operator=(const LocalResolver&) = delete;

    // Waits until dnsmasq has read its file the given number of times; false if it never does.
    bool WaitForReadings(int readings) const {
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (m_pid > 0 && std::chrono::steady_clock::now() < until) {
            std::ifstream log(m_log);
            std::string line;
            int seen = 0;
            while (std::getline(log, line)) seen += line.find("read " + m_hosts) != std::string::npos;
            if (seen >= readings) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // From now on the name has this address (after dnsmasq has read the file again).
    void ChangeTo(const std::string& address) {
        Answer(address);
        kill(m_pid, SIGHUP);
    }

  private:
    void Answer(const std::string& address) const { std::ofstream(m_hosts) << address << " " << m_name << "\n"; }

    std::string m_name;
    std::string m_hosts;
    std::string m_log;
    pid_t m_pid = -1;
};

TEST(ProbeEngine, NameChanges_OldAddressUntilItsTtlRunsOutThenTheNewOne) {
    SKIP_WITHOUT_TEST_HOSTS(g_hosts);
    if (access(LocalResolver::kProgram, X_OK) != 0) GTEST_SKIP() << "dnsmasq is not installed (dnsmasq-base)";
    // The name first leads to the kernel's echo (a round trip), then to the host that answers with an ICMP
    // error: each outcome shows which address was probed.
    const std::string name = "moving.tarvelin.test";
    LocalResolver resolver(name, "198.18.0.10");
    ASSERT_TRUE(resolver.WaitForReadings(1));
    auto engine = OpenEngine();
    ASSERT_TRUE(engine);
    using Clock = std::chrono::steady_clock;
    // The answer is kept from when it came, which is after this; so until this plus the TTL it is kept.
    const auto beforeLookup = Clock::now();
    ASSERT_EQ(Probe(*engine, {name}, 1000).front().status, ProbeStatus::RoundTrip);
    resolver.ChangeTo("198.18.0.22");
    ASSERT_TRUE(resolver.WaitForReadings(2));
    const auto keptUntil = beforeLookup + std::chrono::seconds(LocalResolver::kTtlSeconds);
    // Probes a few times a second: each that ends before keptUntil must still reach the old address; one
    // must reach the new address soon after the TTL. On a slow machine fewer probes fall in the TTL, none
    // is taken for the wrong address.
    int withinTtl = 0;
    std::optional<ProbeOutcome> changed;
    const auto giveUp = Clock::now() + kPatience;
    while (!changed && Clock::now() < giveUp) {
        const ProbeOutcome outcome = Probe(*engine, {name}, 1000).front();
        const bool beforeExpiry = Clock::now() < keptUntil;
        if (beforeExpiry) {
            ++withinTtl;
            EXPECT_EQ(outcome.status, ProbeStatus::RoundTrip) << "the new address was used within the TTL";
        }
        if (outcome.status != ProbeStatus::RoundTrip) changed = outcome;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(changed) << "the old address was still used long after its TTL";
    EXPECT_EQ(changed->status, ProbeStatus::Unreachable);
    EXPECT_EQ(changed->reporter, Address("198.18.0.22"));
    RecordProperty("probes_within_ttl", withinTtl);
}

int CapabilitiesLeft() {
    int left = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("CapEff:") || line.starts_with("CapPrm:")) {
                left += line.find_first_not_of("0\t ", 7) != std::string::npos;
            }
        }
    }
    return left;
}

TEST(EngineChild, SocketsOpenThenPrivilegesDropped_ProbesStillWorkWithNoCapabilityLeft) {
    if (!InChild()) GTEST_SKIP() << "runs only in a child started by the tests below";
    auto engine = OpenEngine();
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->Kind(IpFamily::V4), ProbeEngine::SocketKind::Raw);
    std::error_code dropError;
    ASSERT_TRUE(DropPrivileges(dropError)) << dropError.message();
    Collector collector;
    engine->Submit({{1, 1, "198.18.0.10"}, {1, 2, "fd00:7476::10"}, {1, 3, "echo.tarvelin.test"}}, 1000,
                   collector.Sink());
    for (const auto& [target, list] : collector.Wait(3)) {
        EXPECT_EQ(list.front().outcome.status, ProbeStatus::RoundTrip) << target;
    }
    EXPECT_EQ(CapabilitiesLeft(), 0);  // the engine's thread too, started after the drop
    EXPECT_FALSE(ProbeEngine::Open().engine) << "a raw socket could still be opened";
}

TEST(ProbeEngine, RawSocketsThenPrivilegesDropped_NoThreadKeepsACapability) {
    SKIP_WITHOUT_TEST_HOSTS(g_hosts);
    if (InChild()) GTEST_SKIP() << "already a child";
    EXPECT_EQ(RunChild("EngineChild.SocketsOpenThen*", "-client", "0"), 0);
}

}  // namespace
}  // namespace tarvelin
