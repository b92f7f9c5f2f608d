// The once-a-second sampling cycle without a toolkit: the timer's period rules over a clock the caller
// supplies, and the tick that adds a row and hands one request per target to the probe engine (or, where a
// test replaces the probe, to a thread per target). SampleTimer and Sampler belong to one thread (the UI
// thread); results come back on the engine's thread (or the workers') through the result sink.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/probe_engine.h"
#include "monitor/probe_outcome.h"
#include "monitor/results_log.h"
#include "monitor/targets.h"
#include "timefmt/date_time.h"

namespace tarvelin {

inline constexpr int kSampleIntervalMs = 1000;
inline constexpr int kProbeTimeoutMs = 1000;

// The period the timer has after writing requested to a timer that has current: a negative value counts
// as 0; nothing when that is the period it already has, so a running timer keeps its phase.
std::optional<int> PeriodChange(int current, int requested);
// What the start/pause command writes: 0 while running, kSampleIntervalMs while paused.
inline int ToggledPeriod(int current) {
    return current > 0 ? 0 : kSampleIntervalMs;
}

// A periodic timer read off a clock the owner supplies (milliseconds, never going back). Like a window
// system's timer it does not queue missed ticks: a late poll sees one tick, and the phase is kept.
class SampleTimer {
  public:
    using Clock = std::function<std::int64_t()>;
    explicit SampleTimer(Clock clock);

    void SetPeriod(int ms);  // see PeriodChange; a start puts the first tick one period later
    int Period() const { return m_period; }
    std::optional<std::int64_t> NextTickAt() const;  // nothing while stopped
    // True once for each due time reached by now; advances to the first due time after now.
    bool TakeTick();

  private:
    Clock m_clock;
    int m_period = 0;
    std::int64_t m_nextTickAt = 0;
};

// What a worker is given at its tick: its target's number then, its identity and the row of its tick.
struct SampleJob {
    int number;
    TargetId target;
    RowSerial row;
};

// What comes back for one target of one tick, by value: ms >= 0 (whole milliseconds), or -1 for no
// answer, and the typed outcome behind it.
struct SampleResult {
    RowSerial row;
    TargetId target;
    int ms;
    ProbeOutcome outcome;
};

using Probe = std::function<int(std::string_view host, int timeoutMs)>;
// Called on the engine's thread or on worker threads, possibly many at once; must not wait on the UI thread.
using ResultSink = std::function<void(const SampleResult&)>;
// Starts body on a thread of its own that nobody waits for; false when no thread could be started.
using ThreadStarter = std::function<bool(std::function<void()> body)>;

// std::thread, detached at once; a thread the system refuses (std::system_error) gives false.
bool StartDetachedThread(std::function<void()> body);
// Probes through PingHost.
int PingProbe(std::string_view host, int timeoutMs);

// The worker of a replaced probe: copies the target's address (nothing more happens when the target is
// gone), takes its host, probes it with the 1000 ms timeout and hands the result to sink.
void ProbeTarget(const TargetLookup& targets, const SampleJob& job, const Probe& probe, const ResultSink& sink);

class Sampler {
  public:
    // Adds the new top row stamped with the given time and returns its serial; called on the tick's thread.
    using RowInserter = std::function<RowSerial(const DateTime& when)>;
    using LocalClock = std::function<DateTime()>;

    Sampler(const TargetList& targets, RowInserter insertTopRow, ResultSink sink);

    // Seams: a probe called on a thread of its own per target (tests), or another engine than the
    // process's shared one. Setting one clears the other.
    void SetProbe(Probe probe) {
        m_probe = std::move(probe);
        m_engine = nullptr;
    }
    void SetThreadStarter(ThreadStarter starter) { m_startThread = std::move(starter); }
    void SetEngine(ProbeEngine* engine) {
        m_engine = engine;
        m_probe = nullptr;
    }
    void SetLocalClock(LocalClock clock) { m_now = std::move(clock); }

    // One tick: nothing without targets; else one row labelled with the local time and every target's
    // request handed to the engine at once (a worker per target with a replaced probe). Never waits and
    // does no network work. Returns the number of requests handed over (workers started).
    int SampleTick();

  private:
    struct KnownHost {
        TargetId target;
        std::string address;
        std::string host;
    };
    int StartWorkers(const std::vector<TargetId>& ids, RowSerial row);

    const TargetList& m_targets;
    RowInserter m_insertTopRow;
    ResultSink m_sink;
    std::shared_ptr<const ProbeSink> m_engineSink;
    Probe m_probe;
    ProbeEngine* m_engine = nullptr;  // nothing: the shared engine
    ThreadStarter m_startThread = StartDetachedThread;
    LocalClock m_now = DateTime::Now;
    std::vector<KnownHost> m_hosts;  // each target's host at the last tick, in target order
};

}  // namespace tarvelin
