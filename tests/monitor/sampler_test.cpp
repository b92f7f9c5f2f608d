/*
 * Tests the Sampler, which on each tick inserts a time-labelled top row into a ResultsLog and
 * submits probes for the targets, and the SampleTimer, which decides when a tick is due. The
 * fixture wires a Sampler to a FakeEngine whose replies can be scripted or held until opened, to a
 * local clock that moves one second per call, and to a ResultQueue that collects results from the
 * engine's side. The test thread then plays the UI thread: it takes results and writes each into
 * the cell of its own row and target. The tests check that held or late replies land in their own
 * tick's row and that replies for deleted targets land nowhere. The last test repeats the cycle
 * with a real ProbeEngine against test hosts, from inside their client namespace.
 */
#include "monitor/sampler.h"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "../support/sampling_doubles.h"
#include "../support/test_hosts.h"

namespace tarvelin {
namespace {

using fakes::FakeEngine;

constexpr auto kPatience = std::chrono::seconds(10);  // only ever reached when something is broken

// Collects what the engine hands back, for the test thread to apply as the UI thread would.
class ResultQueue {
  public:
    ResultSink Sink() const {
        // The lambda holds its own copy of the shared_ptr, so the State stays alive for as long as
        // the engine keeps the sink, even after the ResultQueue is gone.
        return [state = m_state](const SampleResult& result) {
            const std::lock_guard lock(state->mutex);
            state->results.push_back(result);
            // Called under the lock, so a Take waiting on the predicate cannot miss this push.
            state->changed.notify_all();
        };
    }
    std::vector<SampleResult> Take(std::size_t count) {
        std::unique_lock lock(m_state->mutex);
        // If the wait times out, the function returns whatever is queued, possibly fewer than
        // count. A test then fails on a short count instead of hanging.
        m_state->changed.wait_for(lock, kPatience, [&] { return m_state->results.size() >= count; });
        std::vector<SampleResult> taken;
        while (!m_state->results.empty() && taken.size() < count) {
            taken.push_back(m_state->results.front());
            m_state->results.pop_front();
        }
        return taken;
    }
    std::vector<SampleResult> TakeAvailable() {
        const std::lock_guard lock(m_state->mutex);
        // Copying and clearing under one lock means a result pushed meanwhile is either taken now
        // or left for the next call, never lost.
        std::vector<SampleResult> taken(m_state->results.begin(), m_state->results.end());
        m_state->results.clear();
        return taken;
    }
    std::size_t Pending() const {
        const std::lock_guard lock(m_state->mutex);
        return m_state->results.size();
    }

  private:
    // The mutex guards results; changed is signalled on every push.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<SampleResult> results;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Seconds after 2016/03/16 09:05:00, so the rows' labels can be predicted: Stamp(2) is "2016/03/16
// 09:05:02".
DateTime Stamp(int second) {
    return DateTime::FromWallSeconds(DateTime::FromFields(2016, 3, 16, 9, 5, 0)->WallSeconds() + second);
}

class SamplerTest : public ::testing::Test {
  protected:
    SamplerTest() {
        m_sampler.SetSubmit(m_engine.AsSubmit());
        // Each call of the clock advances m_ticks, so the first labelled row reads 09:05:00, the
        // next 09:05:01, and so on.
        m_sampler.SetLocalClock([this] { return Stamp(m_ticks++); });
    }

    // The column is keyed by the target's id, so a result naming that id can find its column even
    // after other columns move.
    TargetId Add(const std::string& title, const std::string& address) {
        const TargetId id = m_targets.AppendTarget(title, address);
        m_log.AppendColumn(title, id);
        return id;
    }
    void Remove(int k) {
        m_targets.RemoveTarget(k);
        m_log.DeleteColumn(k);
    }
    // What the UI thread does with results as they arrive; counts those that found their cell.
    int Apply(std::size_t count) {
        int landed = 0;
        for (const SampleResult& result : m_results.Take(count)) {
            // SetResult returns false when the row or the target's column no longer exists; only
            // results that found a cell are counted.
            if (m_log.SetResult(result.row, result.target, result.outcome)) ++landed;
        }
        return landed;
    }
    std::vector<std::string> Row(int row) const {
        std::vector<std::string> cells;
        // Column 0 holds the row's time label; target columns follow in the order they were added.
        for (int column = 0; column < m_log.ColumnCount(); ++column) cells.push_back(m_log.CellText(row, column));
        return cells;
    }

    TargetList m_targets;
    ResultsLog m_log;
    FakeEngine m_engine;
    ResultQueue m_results;
    int m_ticks = 0;
    // Members are constructed in declaration order, so m_sampler must stay below m_targets, m_log
    // and m_results, which it uses as it is built.
    Sampler m_sampler{m_targets, [this](const DateTime& when) { return m_log.InsertTopRow(when); }, m_results.Sink()};
};

TEST_F(SamplerTest, SampleTick_NoTargets_AddsNoRowAndProbesNothing) {
    // SampleTick returns the number of probes it submitted; with no targets it neither inserts a
    // row nor calls the engine.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m_sampler.SampleTick(), 0);
    EXPECT_EQ(m_log.RowCount(), 0);
    EXPECT_TRUE(m_engine.Calls().empty());
}

TEST_F(SamplerTest, SampleTick_EachTick_OneLabelledRowAndOneProbePerTarget) {
    Add("a", "a.example");
    Add("b", "b.example");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m_sampler.SampleTick(), 2);
    EXPECT_EQ(Apply(6), 6);
    ASSERT_EQ(m_log.RowCount(), 3);
    // The newest row is on top: the third tick took clock value 2, so row 0 reads 09:05:02 and row
    // 2 reads 09:05:00.
    EXPECT_EQ(Row(0), (std::vector<std::string>{"2016/03/16 09:05:02", "0ms", "0ms"}));
    EXPECT_EQ(Row(2), (std::vector<std::string>{"2016/03/16 09:05:00", "0ms", "0ms"}));
    EXPECT_EQ(m_engine.Calls().size(), 6u);
}

TEST_F(SamplerTest, SampleTick_EachOutcome_CellTextAndHostAsExtracted) {
    struct Case {
        std::string address;
        std::string host;
        int ms;
        std::string text;
    } const cases[] = {
        {"zero.example", "zero.example", 0, "0ms"},
        {"HTTP://Www.Typical.Example:8080/path?q=1", "www.typical.example", 37, "37ms"},
        {"silent.example:80", "silent.example", -1, "≥1000ms"},
        {"slowest.example", "slowest.example", 1000, "1000ms"},
    };
    std::map<std::string, int> replies;
    std::vector<std::string> expectedRow{"2016/03/16 09:05:00"};
    for (const Case& c : cases) {
        Add(c.host, c.address);
        replies[c.host] = c.ms;
        expectedRow.push_back(c.text);
    }
    // The script is keyed by the extracted host. at() throws for any other host, so a wrongly
    // extracted host fails the test.
    m_engine.SetScript([replies](const std::string& host, int) { return FakeEngine::Reply{replies.at(host)}; });
    m_sampler.SampleTick();
    EXPECT_EQ(Apply(std::size(cases)), static_cast<int>(std::size(cases)));
    EXPECT_EQ(Row(0), expectedRow);
    std::set<std::pair<std::string, int>> calls;
    for (const auto& call : m_engine.Calls()) calls.insert(call);
    // Every probe is checked with the 1000 ms timeout; a set is used because the order of probing
    // is not fixed.
    for (const Case& c : cases) EXPECT_TRUE(calls.contains({c.host, 1000})) << c.host;
}

TEST_F(SamplerTest, SampleTick_SlowResult_LandsInItsOwnTicksRow) {
    Add("fast", "fast.example");
    Add("slow", "slow.example");
    m_engine.SetScript([](const std::string& host, int call) {
        // The second field holds the reply until Open. Only the slow host's first call is held,
        // replying 999 ms; later calls answer 12 ms.
        if (host == "slow.example") return FakeEngine::Reply{call == 0 ? 999 : 12, call == 0};
        return FakeEngine::Reply{3};
    });
    m_sampler.SampleTick();
    ASSERT_EQ(m_engine.HeldCount(), 1);
    EXPECT_EQ(Apply(1), 1);
    m_sampler.SampleTick();
    EXPECT_EQ(Apply(2), 2);
    // Releasing the first tick's reply after the second tick's row is on top: it must still land
    // in row 1, not row 0.
    m_engine.Open();
    EXPECT_EQ(Apply(1), 1);
    EXPECT_EQ(Row(0), (std::vector<std::string>{"2016/03/16 09:05:01", "3ms", "12ms"}));
    EXPECT_EQ(Row(1), (std::vector<std::string>{"2016/03/16 09:05:00", "3ms", "999ms"}));
}

TEST_F(SamplerTest, SampleTick_TargetDeletedInFlight_ResultDroppedAndLaterColumnUntouched) {
    Add("t1", "one.example");
    Add("t2", "two.example");
    Add("t3", "three.example");
    m_engine.SetScript([](const std::string& host, int) {
        // Only two.example's reply is held, so it arrives after its column is gone.
        if (host == "two.example") return FakeEngine::Reply{-1, true};
        return FakeEngine::Reply{host == "one.example" ? 1 : 3};
    });
    m_sampler.SampleTick();
    ASSERT_EQ(m_engine.HeldCount(), 1);
    EXPECT_EQ(Apply(2), 2);
    Remove(2);
    m_engine.Open();
    // The late result names the deleted target, so no cell takes it. In particular, t3's column,
    // which has moved to index 2, keeps 3ms.
    EXPECT_EQ(Apply(1), 0);
    EXPECT_EQ(Row(0), (std::vector<std::string>{"2016/03/16 09:05:00", "1ms", "3ms"}));
    EXPECT_EQ(m_log.ColumnCaption(2), "t3");
}

TEST_F(SamplerTest, SampleTick_TargetAddedWhileRunning_TakesPartFromNextTick) {
    Add("a", "a.example");
    m_sampler.SampleTick();
    EXPECT_EQ(Apply(1), 1);
    Add("b", "b.example");
    EXPECT_EQ(m_sampler.SampleTick(), 2);
    EXPECT_EQ(Apply(2), 2);
    EXPECT_EQ(Row(0), (std::vector<std::string>{"2016/03/16 09:05:01", "0ms", "0ms"}));
    // A target added after a tick leaves its cell empty in that earlier tick's row.
    EXPECT_EQ(Row(1), (std::vector<std::string>{"2016/03/16 09:05:00", "0ms", ""}));
}

TEST_F(SamplerTest, SampleTick_SameAddressTwice_ProbedSeparately) {
    Add("first", "same.example");
    Add("second", "same.example");
    m_engine.SetScript([](const std::string&, int call) { return FakeEngine::Reply{10 + call}; });
    m_sampler.SampleTick();
    EXPECT_EQ(Apply(2), 2);
    EXPECT_EQ(m_engine.Calls().size(), 2u);
    // A set is compared because the order of the two probes is not fixed; both 10ms and 11ms must
    // appear once.
    const std::set<std::string> cells{m_log.CellText(0, 1), m_log.CellText(0, 2)};
    EXPECT_EQ(cells, (std::set<std::string>{"10ms", "11ms"}));
}

TEST(SampleTimerTest, PeriodChange_EachWrite_FollowsTheRules) {
    struct Case {
        int current;
        int requested;
        std::optional<int> change;
    } const cases[] = {
        {0, 1000, 1000}, {1000, 1000, std::nullopt}, {1000, 0, 0},  {0, 0, std::nullopt},
        {1000, -5, 0},   {0, -1, std::nullopt},      {0, 250, 250},
    };
    // PeriodChange returns the period to apply, or nullopt when nothing changes. A negative
    // request counts as 0, so it stops a running timer and does nothing to a stopped one.
    for (const Case& c : cases) {
        EXPECT_EQ(PeriodChange(c.current, c.requested), c.change) << c.current << " <- " << c.requested;
    }
    EXPECT_EQ(ToggledPeriod(1000), 0);
    EXPECT_EQ(ToggledPeriod(0), 1000);
}

TEST(SampleTimerTest, SetPeriod_Sequence_TicksOnePeriodAfterStartAndKeepsPhase) {
    std::int64_t now = 0;
    // The clock is injected, so each step sets the time exactly.
    SampleTimer timer([&now] { return now; });
    // Each step: move the clock, optionally write the period, then see whether a tick is due.
    struct Step {
        std::int64_t at;
        std::optional<int> write;
        bool tick;
    } const steps[] = {
        {0, std::nullopt, false},   {500, 1000, false},          {1499, std::nullopt, false},
        {1500, std::nullopt, true}, {1500, std::nullopt, false}, {2200, 1000, false},
        {2500, std::nullopt, true},                               // same value: same phase
        {2600, -3, false},          {3500, std::nullopt, false},  // negative stops it
        {4000, 1000, false},        {4999, std::nullopt, false}, {5000, std::nullopt, true},
        {8700, std::nullopt, true}, {8800, std::nullopt, false}, {9000, std::nullopt, true},  // missed ticks collapse
    };
    // At 500 a 1000 ms period makes 1500 due. Rewriting the same value at 2200 keeps 2500 due. At
    // 8700 the missed ticks at 6000, 7000 and 8000 give a single tick, and the phase still makes
    // 9000 due.
    for (const Step& step : steps) {
        now = step.at;
        if (step.write) timer.SetPeriod(*step.write);
        EXPECT_EQ(timer.TakeTick(), step.tick) << "at " << step.at;
    }
    EXPECT_EQ(timer.Period(), 1000);
    // The tick at 9000 makes 10000 the next due time.
    EXPECT_EQ(timer.NextTickAt(), 10000);
}

TEST_F(SamplerTest, Pause_WithProbeInFlight_ResultStillLandsAndResumeTicksOnePeriodLater) {
    std::int64_t now = 0;
    SampleTimer timer([&now] { return now; });
    // The loop steps 50 ms at a time and leaves now at until, so each call carries on from where
    // the last stopped.
    const auto runUntil = [&](std::int64_t until) {
        for (; now < until; now += 50) {
            if (timer.TakeTick()) m_sampler.SampleTick();
        }
    };
    Add("a", "a.example");
    // The first reply, 800 ms, is held, so it is still in flight when the timer is paused.
    m_engine.SetScript([](const std::string&, int call) { return FakeEngine::Reply{call == 0 ? 800 : 5, call == 0}; });
    timer.SetPeriod(kSampleIntervalMs);
    runUntil(1200);
    ASSERT_EQ(m_log.RowCount(), 1);
    ASSERT_EQ(m_engine.HeldCount(), 1);
    timer.SetPeriod(0);
    m_engine.Open();
    // Pausing the timer does not stop a held result from landing in its row.
    EXPECT_EQ(Apply(1), 1);
    runUntil(5000);
    EXPECT_EQ(m_log.RowCount(), 1);
    EXPECT_EQ(m_log.CellText(0, 1), "800ms");
    timer.SetPeriod(kSampleIntervalMs);  // at 5000
    // After the resume at 5000, no tick is due before 6000: resuming waits a full period instead
    // of ticking at once.
    runUntil(6000);
    EXPECT_EQ(m_log.RowCount(), 1);
    runUntil(6050);
    EXPECT_EQ(m_log.RowCount(), 2);
}

// The milliseconds a result cell shows; -1 for the no-answer text or an empty cell.
int MsOf(const std::string& text) {
    // from_chars leaves ms unchanged when the text does not start with a digit. So "≥1000ms" and
    // "" give -1, while "37ms" gives 37.
    int ms = -1;
    std::from_chars(text.data(), text.data() + text.size(), ms);
    return ms;
}

TEST(SamplerRealCycleTest, RealProbes_TestHosts_EachResultInItsOwnTicksRow) {
    // This thread, and the probe engine it opens, probe from inside the client namespace.
    testing::TestHosts hosts("tvs");
    hosts.EnterClient();
    SKIP_WITHOUT_TEST_HOSTS(hosts);
    TargetList targets;
    ResultsLog log;
    ResultQueue results;
    // Opened here, inside the client namespace, so its sockets and thread probe from there.
    ProbeEngine::OpenResult opened = ProbeEngine::Open();
    ASSERT_TRUE(opened.engine) << EngineProblemSentence(opened.why);
    ProbeEngine& engine = *opened.engine;
    Sampler sampler(
        targets, [&log](const DateTime& when) { return log.InsertTopRow(when); }, results.Sink());
    // The fixture is not used here, so probes are forwarded to the real engine. The engine is
    // declared before the sampler and so outlives it.
    sampler.SetSubmit(
        [&engine](std::vector<ProbeRequest> requests, int timeoutMs, std::shared_ptr<const ProbeSink> sink) {
            engine.Submit(std::move(requests), timeoutMs, std::move(sink));
        });
    for (const auto& [title, address] : std::vector<std::pair<std::string, std::string>>{
             {"echo", "198.18.0.10"}, {"delayed", "HTTP://198.18.0.20:8080/path"}, {"silent", "198.18.0.23"}}) {
        log.AppendColumn(title, targets.AppendTarget(title, address));
    }
    using SteadyClock = std::chrono::steady_clock;
    // The steady clock in milliseconds does not jump with wall-clock changes, so the timer's phase
    // holds.
    SampleTimer timer([] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch()).count();
    });
    timer.SetPeriod(kSampleIntervalMs);
    // The UI thread's part, polled: ticks when due, results applied as they come, for two ticks.
    int ticks = 0;
    int applied = 0;
    const auto deadline = SteadyClock::now() + kPatience;
    // The loop runs until two ticks have probed and all six results have landed. The deadline
    // stops it if results never come.
    while ((ticks < 2 || applied < 6) && SteadyClock::now() < deadline) {
        // Only a tick that submitted probes counts. The ticks < 2 guard keeps the loop from adding
        // a third row while it waits for results.
        if (ticks < 2 && timer.TakeTick()) ticks += sampler.SampleTick() > 0 ? 1 : 0;
        for (const SampleResult& result : results.TakeAvailable()) {
            if (log.SetResult(result.row, result.target, result.outcome)) ++applied;
        }
        // A short sleep keeps the polling loop from spinning while results arrive on the engine's
        // thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    timer.SetPeriod(0);
    // Exactly two rows, one per counted tick, so every later check reads a row made by this loop.
    ASSERT_EQ(log.RowCount(), 2);
    // Bounds only as tight as a busy machine keeps: the echo and the delayed host answered within the
    // probe's 1000 ms timeout, and the delayed host no sooner than its 40 ms delay. What they catch: a late
    // answer written to the row on top when it comes (the silent host's first answer comes a whole second
    // after its tick, when the next row is on top, leaving its own row's cell empty), and results written
    // to each other's column (the echo's quick answer under the delayed host).
    for (int row = 0; row < 2; ++row) {
        // Column 3 is the silent host, which must show the timeout text in both rows.
        EXPECT_EQ(log.CellText(row, 3), "≥1000ms") << row;
        EXPECT_GE(MsOf(log.CellText(row, 1)), 0) << log.CellText(row, 1);
        EXPECT_LE(MsOf(log.CellText(row, 1)), 1000) << log.CellText(row, 1);
        EXPECT_GE(MsOf(log.CellText(row, 2)), 40) << log.CellText(row, 2);
        EXPECT_LE(MsOf(log.CellText(row, 2)), 1000) << log.CellText(row, 2);
    }
}

}  // namespace
}  // namespace tarvelin
