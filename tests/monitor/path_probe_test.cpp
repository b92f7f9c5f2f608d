// The path prober: its decisions on tables of made-up rows (which hops a tick sends, where the next tick
// stops, which hop is silent, rate-limited or lossy, where the route changed), and the real prober on the
// routed path of tools/pathhosts.sh (three routers, one silent, one rate-limited, a route switched
// mid-run), over datagram and raw sockets, in IPv4 and IPv6. The path needs root; without it those tests
// skip.
#include "monitor/path_probe.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "../support/path_hosts.h"

namespace tarvelin {
namespace {

// Unwraps the parse with value(), so every literal a test passes must be a valid address.
IpAddress Address(const std::string& text) {
    return LiteralAddress(text).value();
}

// The default of 100 us keeps round trips fixed where a case does not care about them, so averages
// stay predictable.
HopResult Answered(int hop, const std::string& from, std::int64_t us = 100) {
    return {hop, ProbeOutcome::RoundTripOf(us), Address(from)};
}

// A timeout with a default address; the PathJudge cases expect such a hop to count as no answer,
// not as a different address.
HopResult Lost(int hop) {
    return {hop, ProbeOutcome::Failed(ProbeStatus::Timeout), {}};
}

// A row from a pattern per hop: 'a' answered (from 10.0.0.HOP), '-' lost, 'T' the target (10.0.0.99).
PathRow Row(std::int64_t timeMs, const std::string& pattern) {
    PathRow row;
    row.timeMs = timeMs;
    row.target = Address("10.0.0.99");
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const int hop = static_cast<int>(i + 1);
        if (pattern[i] == '-') {
            row.hops.push_back(Lost(hop));
        } else if (pattern[i] == 'T') {
            row.hops.push_back(Answered(hop, "10.0.0.99"));
            // Only a 'T' marks the row as having reached the target; a pattern without one leaves
            // reached false.
            row.reached = true;
        } else {
            // Any character other than '-' and 'T' counts as a router that answered from its own
            // hop's address.
            row.hops.push_back(Answered(hop, "10.0.0." + std::to_string(hop)));
        }
    }
    return row;
}

// Each case builds a PathTick from where the target answered last and a cap, then drains NextHop,
// which must count up from 1. For example {5, 30, 2, 2}: a five-hop path is known, but the target
// answers at hop 2 and the tick stops there. A cap of 99 is held to kMostPathHops.
TEST(PathTick, EachStart_SendsHopsUpToTheTargetOrTheCap) {
    struct Case {
        int lastReached;
        int cap;
        int targetAnswersAt;  // 0: never, within the tick
        int expectSent;
    };
    const Case cases[] = {
        {0, 30, 0, 30},  // unknown path: up to the cap
        {0, 30, 4, 4},   // the target's answer stops the tick
        {0, 8, 0, 8},    // a lower cap
        {0, 99, 0, kMostPathHops},
        {5, 30, 0, 5},  // known from before: no further than the target was
        {5, 3, 0, 3},
        {5, 30, 2, 2},  // the path got shorter
    };
    for (const Case& c : cases) {
        PathTick tick(c.lastReached, c.cap);
        int sent = 0;
        // Each hop is reported as sent before any answer to it, the order the prober follows.
        while (const auto hop = tick.NextHop()) {
            EXPECT_EQ(*hop, sent + 1);
            tick.Sent(*hop);
            ++sent;
            // The true marks the reply as the target's, which is what ends the tick early.
            if (*hop == c.targetAnswersAt) tick.Answered(*hop, true);
        }
        EXPECT_EQ(sent, c.expectSent) << c.lastReached << " " << c.cap << " " << c.targetAnswersAt;
    }
}

// One PathReach sees the rows in order. Three lost target replies in a row forget the hop, and so
// does a router answering where the target was. A target answering nearer, as in "aT", moves the
// hop down to 2.
TEST(PathReach, RowsOneAfterAnother_RemembersWhereTheTargetAnswered) {
    struct Case {
        std::vector<std::string> rows;
        int expectHop;
    };
    const Case cases[] = {
        {{"aaaT"}, 4},
        {{"aaaT", "aaa-"}, 4},                  // one lost reply keeps it
        {{"aaaT", "aaa-", "aaa-", "aaa-"}, 0},  // three forget it
        {{"aaaT", "aaa-", "aaaT"}, 4},
        {{"aaaT", "aaaa"}, 0},  // a router where the target was: the path grew
        {{"aaaT", "aT"}, 2},
        {{"aaa-"}, 0},
    };
    for (const Case& c : cases) {
        PathReach reach;
        // Every row has time 0; these cases depend only on the order of Record calls.
        for (const std::string& pattern : c.rows) reach.Record(Row(0, pattern));
        EXPECT_EQ(reach.LastReachedHop(), c.expectHop) << ::testing::PrintToString(c.rows);
    }
}

// Hop state comes from the pattern of losses across rows. A hop that never answers while later
// hops do is Silent. One that answered once and then only lost while later hops answered is
// RateLimited. Loss that carries on through the target makes that hop and every later one Lossy.
TEST(SummarizeHops, LossPatterns_JudgedAsSilentRateLimitedOrLossy) {
    using S = HopState;
    struct Case {
        const char* why;
        std::vector<std::string> rows;
        std::vector<HopState> expect;
    };
    const Case cases[] = {
        {"all answer", {"aaT", "aaT"}, {S::Answering, S::Answering, S::Answering}},
        {"a router that never reports",
         {"a-aT", "a-aT", "a-aT"},
         {S::Answering, S::Silent, S::Answering, S::Answering}},
        {"a router that limits its reports",
         {"aaaT", "a-aT", "a-aT", "a-aT"},
         {S::Answering, S::RateLimited, S::Answering, S::Answering}},
        {"loss that goes on to the target is real",
         {"aaaT", "a---", "aaaT", "a---"},
         {S::Answering, S::Lossy, S::Lossy, S::Lossy}},
        {"loss from a hop on, partly beyond it",
         {"aaT", "a--", "a-T", "aaT"},
         {S::Answering, S::RateLimited, S::Lossy}},
        {"nothing beyond answers: not silent but lost", {"a--", "a--"}, {S::Answering, S::Lossy, S::Lossy}},
    };
    for (const Case& c : cases) {
        std::vector<PathRow> rows;
        // Rows get times 0, 1, 2 in listed order, so the last pattern is the newest.
        for (std::size_t i = 0; i < c.rows.size(); ++i) rows.push_back(Row(static_cast<std::int64_t>(i), c.rows[i]));
        const std::vector<HopSummary> hops = SummarizeHops(rows);
        // An ASSERT failure ends the whole test, not only this case, because it returns from the
        // test function.
        ASSERT_EQ(hops.size(), c.expect.size()) << c.why;
        for (std::size_t i = 0; i < hops.size(); ++i) {
            EXPECT_EQ(hops[i].hop, static_cast<int>(i + 1));
            EXPECT_EQ(hops[i].state, c.expect[i]) << c.why << ", hop " << i + 1;
        }
    }
}

// The newer row comes first in the vector, so the summary must pick the latest by timeMs, not by
// position. Its address and 300 us become the hop's address and lastUs, and the average is (100 +
// 300) / 2 = 200.
TEST(SummarizeHops, AnsweredRows_KeepTheNewestAddressAndTheAverage) {
    PathRow older = Row(1000, "aT");
    PathRow newer = Row(2000, "aT");
    newer.hops[0] = Answered(1, "10.0.0.77", 300);
    older.hops[0].outcome = ProbeOutcome::RoundTripOf(100);
    const std::vector<PathRow> rows = {newer, older};  // any order
    const auto hops = SummarizeHops(rows);
    ASSERT_EQ(hops.size(), 2u);
    EXPECT_EQ(AddressText(hops[0].address), "10.0.0.77");
    EXPECT_EQ(hops[0].lastUs, 300);
    EXPECT_EQ(hops[0].averageUs, 200);
    EXPECT_EQ(hops[0].LossPercent(), 0.0);
}

TEST(PathJudge, RowsOneAfterAnother_MarksTheFirstHopWhoseAddressChanged) {
    struct Case {
        const char* why;
        std::vector<std::vector<std::string>> rows;  // per row, per hop: an address or "" for lost
        std::vector<int> expect;
    };
    const Case cases[] = {
        {"same path", {{"1.1.1.1", "2.2.2.2"}, {"1.1.1.1", "2.2.2.2"}}, {0, 0}},
        {"hop 2 switched", {{"1.1.1.1", "2.2.2.2"}, {"1.1.1.1", "3.3.3.3"}, {"1.1.1.1", "3.3.3.3"}}, {0, 2, 0}},
        {"a lost answer is no change", {{"1.1.1.1", "2.2.2.2"}, {"1.1.1.1", ""}, {"1.1.1.1", "2.2.2.2"}}, {0, 0, 0}},
        {"changed behind a lost one", {{"1.1.1.1", "2.2.2.2"}, {"1.1.1.1", ""}, {"1.1.1.1", "4.4.4.4"}}, {0, 0, 2}},
        {"a first answer is no change", {{"1.1.1.1", ""}, {"1.1.1.1", "2.2.2.2"}}, {0, 0}},
        {"the first of two", {{"1.1.1.1", "2.2.2.2"}, {"5.5.5.5", "6.6.6.6"}}, {0, 1}},
    };
    for (const Case& c : cases) {
        PathJudge judge;
        for (std::size_t r = 0; r < c.rows.size(); ++r) {
            // These rows carry no target or time; only the hops' addresses matter to Judge.
            PathRow row;
            for (std::size_t h = 0; h < c.rows[r].size(); ++h) {
                const int hop = static_cast<int>(h + 1);
                row.hops.push_back(c.rows[r][h].empty() ? Lost(hop) : Answered(hop, c.rows[r][h]));
            }
            judge.Judge(row);
            EXPECT_EQ(row.changedHop, c.expect[r]) << c.why << ", row " << r;
        }
    }
}

// Rows and names as the prober hands them over, for waiting on.
class Collected {
  public:
    // Both callbacks take the lock and notify, so a WaitFor predicate is checked again after each
    // row or name, whatever thread the prober calls them on.
    PathProber::Sinks Sinks() {
        return {[this](PathRow row) {
                    const std::lock_guard lock(m_mutex);
                    m_rows.push_back(std::move(row));
                    m_changed.notify_all();
                },
                [this](IpAddress address, std::string name) {
                    const std::lock_guard lock(m_mutex);
                    // Names are keyed by the address text; a later name for the same address
                    // replaces the earlier one.
                    m_names[AddressText(address)] = std::move(name);
                    m_changed.notify_all();
                }};
    }
    // Waits (generously: only a broken prober takes this long) until done holds for the rows so far.
    bool WaitFor(const std::function<bool(const std::vector<PathRow>&)>& done) {
        std::unique_lock lock(m_mutex);
        // With a predicate, wait_for returns its final value, so this is false only when done
        // still fails after 60 seconds.
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return done(m_rows); });
    }
    // Returns a copy, so callers can inspect rows without holding the lock.
    std::vector<PathRow> Rows() {
        const std::lock_guard lock(m_mutex);
        return m_rows;
    }
    std::map<std::string, std::string> Names() {
        const std::lock_guard lock(m_mutex);
        return m_names;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<PathRow> m_rows;
    std::map<std::string, std::string> m_names;
};

// Set in the environment's SetUp before any test runs and deleted in TearDown, so the tests may
// dereference it unchecked.
testing::PathHosts* g_hosts = nullptr;

class PathEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        g_hosts = new testing::PathHosts;
        // Only a path that is ready but could not bind its names is a failure; a path that is not
        // ready makes the tests skip with Why().
        if (g_hosts->Ready() && !g_hosts->UseNames()) ADD_FAILURE() << "could not bind the path's names";
    }
    void TearDown() override { delete g_hosts; }
};

// Registers at static initialisation, before main runs the tests; gtest owns and deletes the
// environment object.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new PathEnvironment);

std::size_t RowsWith(const std::vector<PathRow>& rows, const std::function<bool(const PathRow&)>& test) {
    return static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), test));
}

TEST(PathProber, RoutedPath_EachHopSilentLimitedAndTheSwitchShown) {
    // Without root the path is not ready and Why() says so.
    if (!g_hosts->Ready()) GTEST_SKIP() << g_hosts->Why();
    using Hosts = testing::PathHosts;
    struct Case {
        const char* space;
        IpFamily family;
        const char* name;  // the target's, which has an address of this family alone
        const char* firstHop;
        const char* limitedHop;
        const char* otherHop;
        const char* target;
        bool raw;
    };
    const Case cases[] = {
        {"p", IpFamily::V4, "target.path.test", Hosts::kFirstHop, Hosts::kLimitedHop, Hosts::kOtherHop, Hosts::kTarget,
         false},
        {"praw", IpFamily::V4, "target.path.test", Hosts::kFirstHopRaw, Hosts::kLimitedHop, Hosts::kOtherHop,
         Hosts::kTarget, true},
        {"p", IpFamily::V6, "target6.path.test", Hosts::kFirstHop6, Hosts::kLimitedHop6, Hosts::kOtherHop6,
         Hosts::kTarget6, false},
        {"praw", IpFamily::V6, "target6.path.test", Hosts::kFirstHopRaw6, Hosts::kLimitedHop6, Hosts::kOtherHop6,
         Hosts::kTarget6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.space) + " " + c.name);
        const IpAddress target = Address(c.target);
        const IpAddress otherHop = Address(c.otherHop);
        // A row counts only if it reached the expected target at exactly four hops, which also
        // checks the name resolved in this case's family.
        const auto reachedAt4 = [&](const PathRow& row) {
            return row.reached && row.hops.size() == 4 && row.target == target;
        };
        // Puts back the route the previous case switched, so every case starts on the same path.
        ASSERT_TRUE(g_hosts->Reset());
        Collected collected;
        std::vector<PathRow> before;
        // An ASSERT inside this lambda returns only from the lambda; entered tells whether the
        // namespace was entered at all.
        const bool entered = testing::PathHosts::RunIn(g_hosts->Namespace(c.space), [&] {
            PathProber::OpenResult opened = PathProber::Open();
            ASSERT_TRUE(opened.prober) << opened.problem;
            EXPECT_EQ(opened.prober->UsesRawSockets(c.family), c.raw);
            const std::uint64_t watch = opened.prober->Add(c.name, kMostPathHops, collected.Sinks());
            // Enough rows for r3's burst of two reports to be spent.
            ASSERT_TRUE(collected.WaitFor([&](const auto& rows) { return RowsWith(rows, reachedAt4) >= 6; }));
            // Summaries use only these rows from before the switch, so the changed third hop
            // cannot alter their states.
            before = collected.Rows();
            ASSERT_TRUE(g_hosts->Switch());
            // Exactly one row must mark hop 3 as changed to the other router: later rows on the
            // new path count as no change.
            ASSERT_TRUE(collected.WaitFor([&](const auto& rows) {
                return RowsWith(rows, [&](const PathRow& row) {
                           return row.changedHop == 3 && row.hops[2].address == otherHop;
                       }) == 1;
            }));
            // The watch is removed inside the namespace, before collected is read below.
            opened.prober->Remove(watch);
        });
        ASSERT_TRUE(entered);

        // Every row after the first stops at the target: four probes a second, not thirty.
        for (std::size_t i = 1; i < before.size(); ++i) EXPECT_LE(before[i].hops.size(), 4u) << "row " << i;
        // Hop 2 must have answered nothing (Silent); hop 3 answered its burst and then went quiet
        // (RateLimited).
        const std::vector<HopSummary> hops = SummarizeHops(before);
        ASSERT_GE(hops.size(), 4u);
        EXPECT_EQ(hops[0].address, Address(c.firstHop)) << AddressText(hops[0].address);
        EXPECT_EQ(hops[0].state, HopState::Answering);
        EXPECT_EQ(hops[1].state, HopState::Silent);
        EXPECT_EQ(hops[1].answered, 0);
        EXPECT_EQ(hops[2].state, HopState::RateLimited);
        EXPECT_EQ(hops[2].address, Address(c.limitedHop)) << AddressText(hops[2].address);
        EXPECT_EQ(hops[3].address, target) << AddressText(hops[3].address);
        EXPECT_GT(hops[3].lastUs, 0);
        // The names, looked up once from the hosts file.
        const auto names = collected.Names();
        // Gives an empty string for an address that was never named.
        const auto nameOf = [&](const char* address) {
            const auto found = names.find(AddressText(Address(address)));
            return found == names.end() ? std::string() : found->second;
        };
        EXPECT_EQ(nameOf(c.firstHop), "r1.path.test");
        EXPECT_EQ(nameOf(c.otherHop), "r4.path.test");
    }
}

TEST(PathProber, NameWithoutAddress_RowsSayNameNotFound) {
    if (!g_hosts->Ready()) GTEST_SKIP() << g_hosts->Why();
    Collected collected;
    // The return value is not checked here; if the namespace was not entered, the rows stay empty
    // and the ASSERT below fails.
    testing::PathHosts::RunIn(g_hosts->Namespace("p"), [&] {
        PathProber::OpenResult opened = PathProber::Open();
        ASSERT_TRUE(opened.prober);
        // The cap of 5 does not matter: a name without an address yields a row with no hops.
        const std::uint64_t watch = opened.prober->Add("nowhere.path.test", 5, collected.Sinks());
        ASSERT_TRUE(collected.WaitFor([](const auto& rows) { return !rows.empty(); }));
        opened.prober->Remove(watch);
    });
    const auto rows = collected.Rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].failure, ProbeStatus::NameNotFound);
    EXPECT_TRUE(rows[0].hops.empty());
}

}  // namespace
}  // namespace tarvelin
