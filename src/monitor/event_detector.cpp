#include "monitor/event_detector.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <unordered_map>

namespace tarvelin {
namespace {

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

using Failures = decltype(WatchEvent::failures);

std::size_t Slot(ProbeStatus status) {
    return static_cast<std::size_t>(status);
}

// One target's running state. Copyable: a link event's pending end works on a copy.
struct TargetWatch {
    std::uint64_t lastTick = 0;  // serial of the last tick that named it
    std::int64_t ticks = 0;      // ticks watched
    std::int64_t run = 0;        // failures in a row
    std::int64_t runStartMs = 0;
    Failures runFailures{};
    std::optional<WatchEvent> outage;
    std::int64_t replies = 0;  // replies in a row while the outage is open
    std::int64_t firstReplyMs = 0;
    std::optional<WatchEvent> episode;
    std::vector<std::int64_t> window;  // ring of the last W ticks: a round trip, or -1 for a failure
    std::size_t windowNext = 0;
    std::int64_t windowSumUs = 0;
    std::int64_t windowReplies = 0;
};

using TargetMap = std::unordered_map<std::uint64_t, TargetWatch>;

void End(std::optional<WatchEvent>& open, std::int64_t atMs, EventEnd why, std::vector<WatchEvent>& out) {
    open->endMs = atMs;
    open->end = why;
    out.push_back(*open);
    open.reset();
}

// While the link event is open and some target has answered in the last ticks, its end waits for M such
// ticks. Both outcomes are worked out meanwhile: the detector's own targets as if the link were still
// down, these as if it came back at endMs. The events of each wait until one is known to be true.
struct PendingEnd {
    std::int64_t endMs = 0;
    std::int64_t ticks = 0;
    Failures failures{};  // of its ticks, the link's if it turns out still down
    TargetMap targets;
    std::vector<WatchEvent> events;      // of `targets` above
    std::vector<WatchEvent> downEvents;  // of the detector's own targets
};

}  // namespace

std::int64_t WatchEvent::FailureCount() const {
    return std::accumulate(failures.begin(), failures.end(), std::int64_t{0});
}

struct EventDetector::State {
    std::uint64_t serial = 0;  // ticks seen
    std::uint64_t nextId = 1;
    TargetMap targets;

    // The link: all-failing ticks in a row before it opens, then the open event.
    std::int64_t linkRun = 0;
    std::int64_t linkRunStartMs = 0;
    Failures linkRunFailures{};
    std::optional<WatchEvent> link;

    std::optional<PendingEnd> pending;
};

EventDetector::EventDetector(const EventRules& rules) : m_rules(rules), m_state(std::make_unique<State>()) {}

EventDetector::~EventDetector() = default;

namespace {

struct Judge {
    const EventRules& rules;
    std::uint64_t& nextId;

    void Window(TargetWatch& watch, std::int64_t us) const {
        const auto size = static_cast<std::size_t>(rules.latencyWindowTicks);
        if (watch.window.size() < size) {
            watch.window.push_back(us);
        } else {
            const std::int64_t old = watch.window[watch.windowNext];
            if (old >= 0) {
                watch.windowSumUs -= old;
                --watch.windowReplies;
            }
            watch.window[watch.windowNext] = us;
            watch.windowNext = (watch.windowNext + 1) % size;
        }
        if (us >= 0) {
            watch.windowSumUs += us;
            ++watch.windowReplies;
        }
    }

    void Failure(TargetWatch& watch, std::uint64_t target, std::int64_t timeMs, ProbeStatus status,
                 std::int64_t heldFrom, std::vector<WatchEvent>& out) const {
        Window(watch, -1);
        if (watch.run == 0) {
            watch.runStartMs = timeMs;
            watch.runFailures = {};
        }
        ++watch.run;
        ++watch.runFailures[Slot(status)];
        watch.replies = 0;
        if (watch.outage) {
            ++watch.outage->failures[Slot(status)];
            return;
        }
        if (watch.run < rules.outageFailures) return;
        if (watch.episode) End(watch.episode, watch.runStartMs, EventEnd::Failing, out);
        if (watch.runStartMs >= heldFrom) return;  // the link explains it
        WatchEvent outage;
        outage.id = nextId++;
        outage.kind = EventKind::Outage;
        outage.target = target;
        outage.startMs = watch.runStartMs;
        outage.failures = watch.runFailures;
        out.push_back(outage);
        watch.outage = outage;
    }

    void Reply(TargetWatch& watch, std::uint64_t target, std::int64_t timeMs, std::int64_t us,
               std::vector<WatchEvent>& out) const {
        Window(watch, us);
        watch.run = 0;
        if (watch.outage) {
            if (++watch.replies == 1) watch.firstReplyMs = timeMs;
            if (watch.replies < rules.outageReplies) return;
            End(watch.outage, watch.firstReplyMs, EventEnd::Answered, out);
        }
        const std::int64_t averageUs = watch.windowSumUs / watch.windowReplies;
        if (watch.episode) {
            watch.episode->averageUs = std::max(watch.episode->averageUs, averageUs);
            if (averageUs <= rules.latencyLimitUs) End(watch.episode, timeMs, EventEnd::Normal, out);
        } else if (watch.ticks >= rules.latencyWindowTicks && averageUs > rules.latencyLimitUs) {
            WatchEvent episode;
            episode.id = nextId++;
            episode.kind = EventKind::HighLatency;
            episode.target = target;
            episode.startMs = timeMs;
            episode.averageUs = averageUs;
            out.push_back(episode);
            watch.episode = episode;
        }
    }

    void Outcome(TargetWatch& watch, std::uint64_t target, std::int64_t timeMs, const ProbeOutcome& outcome,
                 std::int64_t heldFrom, std::vector<WatchEvent>& out) const {
        ++watch.ticks;
        if (outcome.status == ProbeStatus::RoundTrip) {
            Reply(watch, target, timeMs, outcome.roundTripUs, out);
        } else {
            Failure(watch, target, timeMs, outcome.status, heldFrom, out);
        }
    }
};

void Append(std::vector<WatchEvent>& out, std::vector<WatchEvent>& more) {
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    more.clear();
}

// The map's order is no order at all; the order events began in is one a reader can follow.
void SortById(std::vector<WatchEvent>& events) {
    std::sort(events.begin(), events.end(), [](const WatchEvent& a, const WatchEvent& b) { return a.id < b.id; });
}

void EndAll(TargetWatch& watch, std::int64_t timeMs, EventEnd why, std::vector<WatchEvent>& out) {
    if (watch.outage) End(watch.outage, timeMs, why, out);
    if (watch.episode) End(watch.episode, timeMs, why, out);
}

// Ends the events of the targets the last tick did not name, and forgets them.
void RemoveUnseen(TargetMap& targets, std::uint64_t serial, std::size_t seen, std::int64_t timeMs,
                  std::vector<WatchEvent>& out) {
    if (targets.size() == seen) return;
    std::vector<WatchEvent> ended;
    for (auto it = targets.begin(); it != targets.end();) {
        if (it->second.lastTick == serial) {
            ++it;
            continue;
        }
        EndAll(it->second, timeMs, EventEnd::Removed, ended);
        it = targets.erase(it);
    }
    SortById(ended);
    Append(out, ended);
}

}  // namespace

std::vector<WatchEvent> EventDetector::Tick(std::int64_t timeMs, std::span<const TargetOutcome> outcomes) {
    State& state = *m_state;
    std::vector<WatchEvent> out;
    const std::uint64_t serial = ++state.serial;

    // Who is watched this tick, each once, and whether every one of them failed.
    std::vector<std::pair<TargetWatch*, const TargetOutcome*>> named;
    named.reserve(outcomes.size());
    Failures tickFailures{};
    bool anyReply = false;
    for (const TargetOutcome& item : outcomes) {
        TargetWatch& watch = state.targets[item.target];
        if (watch.lastTick == serial) continue;
        watch.lastTick = serial;
        named.emplace_back(&watch, &item);
        if (item.outcome.status == ProbeStatus::RoundTrip) {
            anyReply = true;
        } else {
            ++tickFailures[Slot(item.outcome.status)];
        }
    }
    const bool allFailing = named.size() >= 2 && !anyReply;
    const auto addFailures = [&tickFailures](Failures& into) {
        for (std::size_t i = 0; i < into.size(); ++i) into[i] += tickFailures[i];
    };

    if (!state.link) {
        if (allFailing) {
            if (state.linkRun++ == 0) {
                state.linkRunStartMs = timeMs;
                state.linkRunFailures = {};
            }
            addFailures(state.linkRunFailures);
            if (state.linkRun >= m_rules.outageFailures) {
                WatchEvent link;
                link.id = state.nextId++;
                link.kind = EventKind::AllFailing;
                link.startMs = state.linkRunStartMs;
                link.failures = state.linkRunFailures;
                link.targets = static_cast<std::int64_t>(named.size());
                out.push_back(link);
                state.link = link;
                state.linkRun = 0;
            }
        } else {
            state.linkRun = 0;
        }
    } else if (allFailing) {
        if (state.pending) {  // down again: the ticks in between were part of it
            for (std::size_t i = 0; i < Failures().size(); ++i) state.link->failures[i] += state.pending->failures[i];
            Append(out, state.pending->downEvents);
            state.pending.reset();
        }
        addFailures(state.link->failures);
    } else {
        if (!state.pending) {
            state.pending.emplace();
            state.pending->endMs = timeMs;
            state.pending->targets = state.targets;
            // The targets the link explained start afresh from its end.
            for (auto& [target, watch] : state.pending->targets) {
                if (watch.run > 0 && !watch.outage && watch.runStartMs >= state.link->startMs) watch.run = 0;
            }
        }
        ++state.pending->ticks;
        addFailures(state.pending->failures);
    }

    const Judge judge{m_rules, state.nextId};
    // Failure runs from here on are the link's, not the targets'; none while the link is up.
    const std::int64_t heldFrom = state.link ? state.link->startMs : kNever;
    std::vector<WatchEvent>& downOut = state.pending ? state.pending->downEvents : out;
    for (const auto& [watch, item] : named)
        judge.Outcome(*watch, item->target, timeMs, item->outcome, heldFrom, downOut);
    RemoveUnseen(state.targets, serial, named.size(), timeMs, downOut);

    if (state.pending) {
        PendingEnd& pending = *state.pending;
        for (const auto& entry : named) {
            const TargetOutcome* item = entry.second;
            TargetWatch& watch = pending.targets[item->target];
            watch.lastTick = serial;
            judge.Outcome(watch, item->target, timeMs, item->outcome, kNever, pending.events);
        }
        RemoveUnseen(pending.targets, serial, named.size(), timeMs, pending.events);
        if (pending.ticks >= m_rules.outageReplies) {
            End(state.link, pending.endMs, EventEnd::Answered, out);
            state.targets = std::move(pending.targets);
            Append(out, pending.events);
            state.pending.reset();
        }
    }
    return out;
}

std::vector<WatchEvent> EventDetector::Finish(std::int64_t timeMs) {
    State& state = *m_state;
    std::vector<WatchEvent> out;
    if (state.pending) {  // the link had come back; take that as true
        End(state.link, state.pending->endMs, EventEnd::Answered, out);
        state.targets = std::move(state.pending->targets);
        Append(out, state.pending->events);
        state.pending.reset();
    }
    if (state.link) End(state.link, timeMs, EventEnd::Stopped, out);
    std::vector<WatchEvent> ended;
    for (auto& [target, watch] : state.targets) EndAll(watch, timeMs, EventEnd::Stopped, ended);
    SortById(ended);
    Append(out, ended);
    const std::uint64_t nextId = state.nextId;
    *m_state = State();
    m_state->nextId = nextId;
    return out;
}

std::vector<WatchEvent> EventDetector::OpenEvents() const {
    std::vector<WatchEvent> open;
    if (m_state->link) open.push_back(*m_state->link);
    for (const auto& [target, watch] : m_state->targets) {
        if (watch.outage) open.push_back(*watch.outage);
        if (watch.episode) open.push_back(*watch.episode);
    }
    SortById(open);
    return open;
}

}  // namespace tarvelin
