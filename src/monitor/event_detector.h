// Turns the stream of probe outcomes into events a person cares about: a target's outage, a target's
// high-latency episode, and every target failing at once (the user's own link). The records hold what an
// outage log stores and shows: the target, the kind, start, end, duration and the failure kinds seen with
// their counts. Not thread-safe: one thread owns a detector and feeds it whole ticks in time order.
//
// The rules, with N = outageFailures, M = outageReplies, W = latencyWindowTicks:
// - Outage: begins once a target has failed N ticks in a row; it starts at the first of them. It ends with
//   M replies in a row, at the first of them; fewer replies between failures leave it going (a flapping
//   target has one long outage, not many short ones). Every failure from its start to its end is counted.
// - High latency: the window is a target's last W ticks (the programs tick once a second, so W ticks are W
//   seconds); its average is that of the replies in it, failures left out (they are loss, not latency).
//   An episode begins at a reply that brings the average above the limit, once the target has been watched
//   for W ticks (a first slow reply alone is no episode); it ends at a reply that brings it to the limit or
//   below. It is judged on replies only, and never while the target is in an outage. When a failure run
//   reaches N, an open episode ends where the run began: a target's events never overlap.
// - All failing: a tick is all-failing when at least two targets are watched and every one of them failed.
//   With one target the link and the target cannot be told apart, so its failures are its own outage. The
//   event begins after N all-failing ticks in a row (at the first) and ends with M ticks in a row in which
//   some target answered (at the first of them). While it lasts, a target whose failure run began with it
//   or later gets no outage of its own: the link explains it. A target already in an outage when the link
//   went keeps it. At the event's end the targets the link explained start afresh: one that still fails
//   has an outage once it has failed N ticks from there, starting at the event's end. Target events of the
//   M ticks the end takes to confirm come out when it is confirmed (or, when all fail again, as if the
//   link had stayed down), with their own times.
// - Targets come and go between ticks: the targets of a tick are those watched. One that appears starts
//   with no history (its window fills from its first tick); one that was in the last tick and is missing
//   from this one is removed, and its open events end at this tick's time ("removed").
// Times are milliseconds on one clock of the caller's (Unix time in both programs); the detector only
// compares and subtracts them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "monitor/probe_outcome.h"

namespace tarvelin {

struct EventRules {
    int outageFailures = 3;                // N: failures in a row that begin an outage (>= 1)
    int outageReplies = 2;                 // M: replies in a row that end one (>= 1)
    std::int64_t latencyLimitUs = 150000;  // an average above this is high latency
    int latencyWindowTicks = 10;           // W (>= 1)
};

enum class EventKind : std::uint8_t { Outage, HighLatency, AllFailing };

enum class EventEnd : std::uint8_t {
    Open,      // still going
    Answered,  // the outage or link event ended with replies
    Normal,    // the latency average came back to the limit or below
    Failing,   // the latency episode gave way to a failure run (an outage or the link event)
    Removed,   // the target stopped being watched
    Stopped,   // the detector was finished (the program stopped watching)
};

struct WatchEvent {
    std::uint64_t id =
        0;  // increasing in the order events begin (numbers may be skipped); a begin and its end share it
    EventKind kind = EventKind::Outage;
    std::uint64_t target = 0;  // the caller's identity of the target; 0 for AllFailing
    std::int64_t startMs = 0;
    std::optional<std::int64_t> endMs;  // nothing while open
    EventEnd end = EventEnd::Open;
    // Failures by kind, indexed by ProbeStatus (the RoundTrip slot stays 0): an outage's own from its start
    // on; for AllFailing those of every target in its ticks. Zero for HighLatency.
    std::array<std::int64_t, static_cast<std::size_t>(ProbeStatus::NotPermitted) + 1> failures{};
    std::int64_t averageUs = 0;  // HighLatency: the highest window average seen in it
    std::int64_t targets = 0;    // AllFailing: how many targets were watched when it began

    std::optional<std::int64_t> DurationMs() const {
        if (!endMs) return std::nullopt;
        return *endMs - startMs;
    }
    std::int64_t Failures(ProbeStatus status) const { return failures[static_cast<std::size_t>(status)]; }
    std::int64_t FailureCount() const;
    bool operator==(const WatchEvent&) const = default;
};

// One target's outcome in a tick.
struct TargetOutcome {
    std::uint64_t target = 0;
    ProbeOutcome outcome;
};

class EventDetector {
  public:
    // REQUIRES: every count in rules >= 1.
    explicit EventDetector(const EventRules& rules);
    ~EventDetector();
    EventDetector(const EventDetector&) = delete;
    EventDetector& operator=(const EventDetector&) = delete;

    // One tick: its time and one outcome per watched target (a target named twice counts once, the first).
    // Returns what began and what ended, in that order per event: a begin has no end, an end carries the
    // whole record. REQUIRES: timeMs not before the last tick's.
    std::vector<WatchEvent> Tick(std::int64_t timeMs, std::span<const TargetOutcome> outcomes);

    // Ends every open event at timeMs ("stopped") and returns them; the detector starts afresh after it.
    std::vector<WatchEvent> Finish(std::int64_t timeMs);

    // The events going on now (a link event whose end awaits confirmation is still open).
    std::vector<WatchEvent> OpenEvents() const;

    const EventRules& Rules() const { return m_rules; }

  private:
    struct State;
    EventRules m_rules;
    std::unique_ptr<State> m_state;
};

}  // namespace tarvelin
