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

// One target's running state, a plain value, so that a link event's pending end can work on a copy of
// every target's at the cost of one block copy.
struct TargetWatch {
    std::int64_t ticks = 0;  // ticks watched
    std::int64_t run = 0;    // failures in a row
    std::int64_t runStartMs = 0;
    Failures runFailures{};
    std::optional<WatchEvent> outage;
    std::int64_t replies = 0;  // replies in a row while the outage is open
    std::int64_t firstReplyMs = 0;
    std::optional<WatchEvent> episode;
    std::size_t windowNext = 0;  // the ring's slot the next tick takes
    std::int64_t windowSumUs = 0;
    std::int64_t windowReplies = 0;
};

// Every target's state, in the detector's slot order, with the windows: W round trips per target (-1 for a
// failure or an empty place), the ring of its last W ticks.
struct Watches {
    std::vector<TargetWatch> targets;
    std::vector<std::int64_t> windows;

    void Add(std::size_t windowTicks) {
        targets.emplace_back();
        windows.resize(windows.size() + windowTicks, -1);
    }
    // Moves the last slot into `slot` and drops the last, as the detector's slot table does.
    void Remove(std::size_t slot, std::size_t windowTicks) {
        const std::size_t last = targets.size() - 1;
        if (slot != last) {
            targets[slot] = targets[last];
            std::copy_n(windows.begin() + static_cast<std::ptrdiff_t>(last * windowTicks), windowTicks,
                        windows.begin() + static_cast<std::ptrdiff_t>(slot * windowTicks));
        }
        targets.pop_back();
        windows.resize(windows.size() - windowTicks);
    }
};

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
    Watches watches;
    std::vector<WatchEvent> events;      // of `watches` above
    std::vector<WatchEvent> downEvents;  // of the detector's own targets
};

}  // namespace

std::int64_t WatchEvent::FailureCount() const {
    return std::accumulate(failures.begin(), failures.end(), std::int64_t{0});
}

struct EventDetector::State {
    std::uint64_t serial = 0;  // ticks seen
    std::uint64_t nextId = 1;
    // The watched targets by slot: their identities, the serial of the last tick that named each, and
    // the slot of each identity. Both ways of working out a link's end share the slots.
    std::vector<std::uint64_t> ids;
    std::vector<std::uint64_t> lastTick;
    std::unordered_map<std::uint64_t, std::size_t> slots;
    Watches watches;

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

    void Window(TargetWatch& watch, std::int64_t* ring, std::int64_t us) const {
        const std::int64_t old = ring[watch.windowNext];
        if (old >= 0) {
            watch.windowSumUs -= old;
            --watch.windowReplies;
        }
        ring[watch.windowNext] = us;
        watch.windowNext = (watch.windowNext + 1) % static_cast<std::size_t>(rules.latencyWindowTicks);
        if (us >= 0) {
            watch.windowSumUs += us;
            ++watch.windowReplies;
        }
    }

    void Failure(TargetWatch& watch, std::int64_t* ring, std::uint64_t target, std::int64_t timeMs, ProbeStatus status,
                 std::int64_t heldFrom, std::vector<WatchEvent>& out) const {
        Window(watch, ring, -1);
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

    void Reply(TargetWatch& watch, std::int64_t* ring, std::uint64_t target, std::int64_t timeMs, std::int64_t us,
               std::vector<WatchEvent>& out) const {
        Window(watch, ring, us);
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

    void Outcome(Watches& watches, std::size_t slot, std::uint64_t target, std::int64_t timeMs,
                 const ProbeOutcome& outcome, std::int64_t heldFrom, std::vector<WatchEvent>& out) const {
        TargetWatch& watch = watches.targets[slot];
        std::int64_t* ring = watches.windows.data() + slot * static_cast<std::size_t>(rules.latencyWindowTicks);
        ++watch.ticks;
        if (outcome.status == ProbeStatus::RoundTrip) {
            Reply(watch, ring, target, timeMs, outcome.roundTripUs, out);
        } else {
            Failure(watch, ring, target, timeMs, outcome.status, heldFrom, out);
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

// Ends the events of every target at these slots.
void EndAt(Watches& watches, const std::vector<std::size_t>& slots, std::int64_t timeMs, EventEnd why,
           std::vector<WatchEvent>& out) {
    std::vector<WatchEvent> ended;
    for (const std::size_t slot : slots) EndAll(watches.targets[slot], timeMs, why, ended);
    SortById(ended);
    Append(out, ended);
}

}  // namespace

std::vector<WatchEvent> EventDetector::Tick(std::int64_t timeMs, std::span<const TargetOutcome> outcomes) {
    State& state = *m_state;
    std::vector<WatchEvent> out;
    const std::uint64_t serial = ++state.serial;
    const auto windowTicks = static_cast<std::size_t>(m_rules.latencyWindowTicks);

    // Who is watched this tick, each once (a new target gets a slot), and whether every one of them failed.
    std::vector<std::pair<std::size_t, const TargetOutcome*>> named;
    named.reserve(outcomes.size());
    Failures tickFailures{};
    bool anyReply = false;
    for (const TargetOutcome& item : outcomes) {
        const auto [found, added] = state.slots.try_emplace(item.target, state.ids.size());
        const std::size_t slot = found->second;
        if (added) {
            state.ids.push_back(item.target);
            state.lastTick.push_back(0);
            state.watches.Add(windowTicks);
            if (state.pending) state.pending->watches.Add(windowTicks);
        }
        if (state.lastTick[slot] == serial) continue;
        state.lastTick[slot] = serial;
        named.emplace_back(slot, &item);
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
            state.pending->watches = state.watches;
            // The targets the link explained start afresh from its end.
            for (TargetWatch& watch : state.pending->watches.targets) {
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
    for (const auto& [slot, item] : named) {
        judge.Outcome(state.watches, slot, item->target, timeMs, item->outcome, heldFrom, downOut);
        if (state.pending) {
            judge.Outcome(state.pending->watches, slot, item->target, timeMs, item->outcome, kNever,
                          state.pending->events);
        }
    }

    // Targets the tick did not name are removed: their events end now, and the last slot takes each place.
    if (named.size() != state.ids.size()) {
        std::vector<std::size_t> unseen;
        for (std::size_t slot = 0; slot < state.ids.size(); ++slot) {
            if (state.lastTick[slot] != serial) unseen.push_back(slot);
        }
        EndAt(state.watches, unseen, timeMs, EventEnd::Removed, downOut);
        if (state.pending) EndAt(state.pending->watches, unseen, timeMs, EventEnd::Removed, state.pending->events);
        // From the highest slot down, so that a slot still to be removed is never the one moved.
        for (auto it = unseen.rbegin(); it != unseen.rend(); ++it) {
            const std::size_t slot = *it;
            const std::size_t last = state.ids.size() - 1;
            state.slots.erase(state.ids[slot]);
            if (slot != last) {
                state.ids[slot] = state.ids[last];
                state.lastTick[slot] = state.lastTick[last];
                state.slots[state.ids[slot]] = slot;
            }
            state.ids.pop_back();
            state.lastTick.pop_back();
            state.watches.Remove(slot, windowTicks);
            if (state.pending) state.pending->watches.Remove(slot, windowTicks);
        }
    }

    if (state.pending && state.pending->ticks >= m_rules.outageReplies) {
        End(state.link, state.pending->endMs, EventEnd::Answered, out);
        state.watches = std::move(state.pending->watches);
        Append(out, state.pending->events);
        state.pending.reset();
    }
    return out;
}

std::vector<WatchEvent> EventDetector::Finish(std::int64_t timeMs) {
    State& state = *m_state;
    std::vector<WatchEvent> out;
    if (state.pending) {  // the link had come back; take that as true
        End(state.link, state.pending->endMs, EventEnd::Answered, out);
        state.watches = std::move(state.pending->watches);
        Append(out, state.pending->events);
        state.pending.reset();
    }
    if (state.link) End(state.link, timeMs, EventEnd::Stopped, out);
    std::vector<std::size_t> every(state.ids.size());
    std::iota(every.begin(), every.end(), std::size_t{0});
    EndAt(state.watches, every, timeMs, EventEnd::Stopped, out);
    const std::uint64_t nextId = state.nextId;
    *m_state = State();
    m_state->nextId = nextId;
    return out;
}

std::vector<WatchEvent> EventDetector::OpenEvents() const {
    std::vector<WatchEvent> open;
    if (m_state->link) open.push_back(*m_state->link);
    for (const TargetWatch& watch : m_state->watches.targets) {
        if (watch.outage) open.push_back(*watch.outage);
        if (watch.episode) open.push_back(*watch.episode);
    }
    SortById(open);
    return open;
}

}  // namespace tarvelin
