// The once-a-second sampling cycle without a toolkit: the timer's period rules over a clock the caller
// supplies, and the tick that adds a row and hands one request per target to the probe engine through one
// seam (SubmitProbes). SampleTimer and Sampler belong to one thread (the UI thread); results come back on
// the engine's thread through the result sink.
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

// What comes back for one target of one tick, by value: the tick's row, the target and its typed outcome.
struct SampleResult {
    RowSerial row;
    TargetId target;
    ProbeOutcome outcome;
};

// Called on the engine's thread, possibly at once for several ticks; must not wait on the UI thread.
using ResultSink = std::function<void(const SampleResult&)>;

// Hands the requests to the process's shared engine; where no ICMP socket could be opened every request
// comes back at once as not permitted, so each cell says so rather than staying empty.
void SubmitToSharedEngine(std::vector<ProbeRequest> requests, int timeoutMs, std::shared_ptr<const ProbeSink> sink);

class Sampler {
  public:
    // Adds the new top row stamped with the given time and returns its serial; called on the tick's thread.
    using RowInserter = std::function<RowSerial(const DateTime& when)>;
    using LocalClock = std::function<DateTime()>;

    Sampler(const TargetList& targets, RowInserter insertTopRow, ResultSink sink);

    // The seam to the engine (default: SubmitToSharedEngine).
    void SetSubmit(SubmitProbes submit) { m_submit = std::move(submit); }
    void SetLocalClock(LocalClock clock) { m_now = std::move(clock); }

    // One tick: nothing without targets; else one row labelled with the local time and every target's
    // request handed to the engine at once. Never waits and does no network work. Returns the number of
    // requests handed over.
    int SampleTick();

  private:
    struct KnownHost {
        TargetId target;
        std::string address;
        std::string host;
    };
    const TargetList& m_targets;
    RowInserter m_insertTopRow;
    ResultSink m_sink;
    std::shared_ptr<const ProbeSink> m_engineSink;
    SubmitProbes m_submit = SubmitToSharedEngine;
    LocalClock m_now = DateTime::Now;
    std::vector<KnownHost> m_hosts;  // each target's host at the last tick, in target order
};

}  // namespace tarvelin
