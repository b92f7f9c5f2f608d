// The event detector driven by scripted outcomes: when outages, latency episodes and the link event begin
// and end, what they count, what a target added or removed does; and, over many random outcome
// sequences, that a target's events never overlap and that every long enough failure run is accounted for.
#include "monitor/event_detector.h"

#include <map>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace tarvelin {
namespace {

// Every time handed to the detector is a whole number of ticks, so Describe and SpanOf can divide
// by this exactly.
constexpr std::int64_t kTickMs = 1000;

// One character per tick and target: '.' a fast reply (10 ms), 'S' a slow one (300 ms), 'x' a timeout,
// 'u' unreachable, 'n' name not found, '-' not watched in that tick.
std::optional<ProbeOutcome> OutcomeOf(char c) {
    // Round trips are given in microseconds: 10000 is the 10 ms reply and 300000 the 300 ms one.
    // '-' and any unlisted character give no outcome, so that target is simply absent from the
    // tick.
    switch (c) {
        case '.':
            return ProbeOutcome::RoundTripOf(10000);
        case 'S':
            return ProbeOutcome::RoundTripOf(300000);
        case 'x':
            return ProbeOutcome::Failed(ProbeStatus::Timeout);
        case 'u':
            return ProbeOutcome::Failed(ProbeStatus::Unreachable);
        case 'n':
            return ProbeOutcome::Failed(ProbeStatus::NameNotFound);
        default:
            return std::nullopt;
    }
}

// '?' covers both an open event and any value that falls outside the switch.
char EndLetter(EventEnd end) {
    switch (end) {
        case EventEnd::Open:
            return '?';
        case EventEnd::Answered:
            return 'a';
        case EventEnd::Normal:
            return 'n';
        case EventEnd::Failing:
            return 'f';
        case EventEnd::Removed:
            return 'r';
        case EventEnd::Stopped:
            return 's';
    }
    return '?';
}

// "3:+O0@1" (at tick 3 an outage of target 0 began, starting at tick 1), "7:-O0@1-6a" (at tick 7 it was
// known to have ended at tick 6, answered). H: high latency, A: all failing.
std::string Describe(std::int64_t tick, const WatchEvent& event) {
    std::ostringstream text;
    // Any kind that is not Outage or HighLatency prints as 'A', and an 'A' event carries no target
    // number.
    const char kind = event.kind == EventKind::Outage ? 'O' : event.kind == EventKind::HighLatency ? 'H' : 'A';
    // A set endMs marks an ended event ('-'); without one the event has just begun ('+').
    text << tick << ':' << (event.endMs ? '-' : '+') << kind;
    if (event.kind != EventKind::AllFailing) text << event.target;
    text << '@' << event.startMs / kTickMs;
    if (event.endMs) text << '-' << *event.endMs / kTickMs << EndLetter(event.end);
    return text.str();
}

struct Outcomes {
    std::string log;                  // every change, described, space-separated
    std::vector<WatchEvent> records;  // every ended event, in the order they ended
};

// Feeds the scripts (one per target, equal lengths) tick by tick, then finishes one tick after the last.
Outcomes Drive(const std::vector<std::string>& scripts, const EventRules& rules) {
    // A fresh detector for each run, so no history carries over between cases.
    EventDetector detector(rules);
    Outcomes run;
    // Begun and ended events both go to the log in the order Tick or Finish returns them. The
    // expected logs therefore fix that order too, as in "7:-A@2-6a 7:-O0@0-6a". Only ended events
    // are recorded.
    const auto take = [&run](std::int64_t tick, const std::vector<WatchEvent>& events) {
        for (const WatchEvent& event : events) {
            run.log += (run.log.empty() ? "" : " ") + Describe(tick, event);
            if (event.endMs) run.records.push_back(event);
        }
    };
    // With no scripts there are no ticks, and only Finish at time 0 runs.
    const std::size_t ticks = scripts.empty() ? 0 : scripts[0].size();
    for (std::size_t t = 0; t < ticks; ++t) {
        std::vector<TargetOutcome> outcomes;
        for (std::size_t target = 0; target < scripts.size(); ++target) {
            // A target's number is its index in scripts. A '-' leaves it out of the tick, which
            // the detector treats as the target being gone.
            if (const auto outcome = OutcomeOf(scripts[target][t])) outcomes.push_back({target, *outcome});
        }
        take(static_cast<std::int64_t>(t), detector.Tick(static_cast<std::int64_t>(t) * kTickMs, outcomes));
    }
    // Finish comes one tick after the last, so an event still open ends at tick count with 's'.
    // For "..xxxx" this gives "6:-O0@2-6s".
    take(static_cast<std::int64_t>(ticks), detector.Finish(static_cast<std::int64_t>(ticks) * kTickMs));
    return run;
}

// Three failures start an outage, two replies end it, and the average over a 3-tick window must
// exceed 100 ms. That limit lies between the 10 ms and 300 ms replies.
EventRules TestRules() {
    EventRules rules;
    rules.outageFailures = 3;
    rules.outageReplies = 2;
    rules.latencyLimitUs = 100000;
    rules.latencyWindowTicks = 3;
    return rules;
}

// Each expected log is compared whole, so an extra, missing or reordered event fails the case.
TEST(EventDetectorTest, ScriptedOutcomes_EventsBeginAndEndAsTheRulesSay) {
    struct Case {
        const char* name;
        std::vector<std::string> scripts;
        const char* log;
    };
    // Trace of the first case, ".xxx..": the failures at ticks 1 to 3 reach three at tick 3, which
    // is logged with start 1. The replies at 4 and 5 make two at tick 5, and the outage is dated
    // as ending at the first of them, 4. For "SSS...", the windows (1,2,3) and (2,3,4) still
    // average 203 and 107 ms, so the episode ends only at tick 5.
    const Case cases[] = {
        {"three failures begin an outage at the first, two replies end it at the first",
         {".xxx.."},
         "3:+O0@1 5:-O0@1-4a"},
        {"two failures in a row are no outage", {"..xx..xx.x."}, ""},
        {"a single reply between failures leaves the outage going", {".xxx.x.."}, "3:+O0@1 7:-O0@1-6a"},
        {"an outage still going when the detector finishes ends there", {"..xxxx"}, "4:+O0@2 6:-O0@2-6s"},
        {"a slow window begins an episode once watched a window long, back to normal ends it",
         {"SSS..."},
         "2:+H0@2 5:-H0@2-5n"},
        {"an episode gives way to an outage where the failures began",
         {"SSSxxx.."},
         "2:+H0@2 5:-H0@2-3f 5:+O0@3 7:-O0@3-6a"},
        {"failures are left out of the average", {"SxxS..."}, "3:+H0@3 6:-H0@3-6n"},
        {"every target failing together is one link event, no outages", {"xxxx..", "xxxx.."}, "2:+A@0 5:-A@0-4a"},
        {"with one target there is no link event", {"xxxx.."}, "2:+O0@0 5:-O0@0-4a"},
        {"a target still failing after the link came back has an outage from the link's end",
         {"xxxx....", "xxxxxxx."},
         "2:+A@0 5:-A@0-4a 6:+O1@4 8:-O1@4-8s"},
        {"a target slower than the rest by fewer than N ticks has none", {"xxxx....", "xxxxx..."}, "2:+A@0 5:-A@0-4a"},
        {"a target already in an outage keeps it through the link event",
         {"xxxxxx..", "..xxxx.."},
         "2:+O0@0 4:+A@2 7:-A@2-6a 7:-O0@0-6a"},
        {"a reply or two that all failing follows again does not end the link event",
         {"xxx.xxx..", "xxxxxxx.."},
         "2:+A@0 8:-A@0-7a"},
        {"a removed target's events end when it is first missing", {"xxxx-", "....."}, "2:+O0@0 4:-O0@0-4r"},
        {"an added target starts with no history",
         {"..xxx.", ".....x", "--SSSS"},
         "4:+O0@2 4:+H2@4 6:-O0@2-6s 6:-H2@4-6s"},
        {"the link event ends when fewer than two targets are left, and is confirmed by the finish",
         {"xxxx", "xxx-"},
         "2:+A@0 4:-A@0-3a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Drive(c.scripts, TestRules()).log, c.log) << c.name;
    }
}

TEST(EventDetectorTest, Records_CountFailureKindsAndDuration) {
    // Target 1 keeps answering, so target 0's five failures form a plain outage rather than a link
    // event.
    const Outcomes run = Drive({"xuunx..", "......."}, TestRules());
    ASSERT_EQ(run.records.size(), 1u) << run.log;
    const WatchEvent& outage = run.records[0];
    EXPECT_EQ(outage.kind, EventKind::Outage);
    // Failures run from tick 0 to 4, and the first reply at tick 5 dates the end, so 5 - 0 = 5
    // ticks.
    EXPECT_EQ(outage.DurationMs(), 5 * kTickMs);
    EXPECT_EQ(outage.Failures(ProbeStatus::Timeout), 2);
    EXPECT_EQ(outage.Failures(ProbeStatus::Unreachable), 2);
    EXPECT_EQ(outage.Failures(ProbeStatus::NameNotFound), 1);
    EXPECT_EQ(outage.FailureCount(), 5);

    // Both targets fail together, so this is one link event instead of two outages.
    const Outcomes link = Drive({"xxuxx...", "xxnxx..."}, TestRules());
    ASSERT_EQ(link.records.size(), 1u) << link.log;
    EXPECT_EQ(link.records[0].kind, EventKind::AllFailing);
    EXPECT_EQ(link.records[0].targets, 2);
    EXPECT_EQ(link.records[0].DurationMs(), 5 * kTickMs);
    // The link event's counts add up both targets: each has four timeouts (ticks 0, 1, 3 and 4),
    // so the total is 8.
    EXPECT_EQ(link.records[0].Failures(ProbeStatus::Timeout), 8);
    EXPECT_EQ(link.records[0].Failures(ProbeStatus::Unreachable), 1);
    EXPECT_EQ(link.records[0].Failures(ProbeStatus::NameNotFound), 1);

    const Outcomes slow = Drive({"..SSSS.."}, TestRules());
    ASSERT_EQ(slow.records.size(), 1u) << slow.log;
    EXPECT_EQ(slow.records[0].averageUs, 300000);
}

TEST(EventDetectorTest, OpenEvents_ListWhatIsGoingOn) {
    EventDetector detector(TestRules());
    // Target 9 keeps answering, so target 7's failures cannot make a link event.
    const TargetOutcome failed[] = {{7, ProbeOutcome::Failed(ProbeStatus::Timeout)},
                                    {9, ProbeOutcome::RoundTripOf(1000)}};
    // After three timeouts of target 7 its outage is open from tick 0, with no end yet.
    for (int t = 0; t < 3; ++t) detector.Tick(t * kTickMs, failed);
    const std::vector<WatchEvent> open = detector.OpenEvents();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].target, 7u);
    EXPECT_FALSE(open[0].endMs);
    // Finish ends the one open event and leaves nothing open afterwards.
    EXPECT_EQ(detector.Finish(3 * kTickMs).size(), 1u);
    EXPECT_TRUE(detector.OpenEvents().empty());
}

// Random outcome sequences: each target fails in runs, the link now and then takes all of them down, and a
// target is now and then missing from a tick.
struct Sequence {
    EventRules rules;
    std::vector<std::string> scripts;
};

Sequence RandomSequence(std::mt19937& random) {
    const auto below = [&random](unsigned n) { return static_cast<int>(random() % n); };
    Sequence sequence;
    // The rules are drawn at random too: outages need 1 to 4 failures and 1 to 3 replies, and the
    // window is 1 to 4 ticks.
    sequence.rules.outageFailures = 1 + below(4);
    sequence.rules.outageReplies = 1 + below(3);
    sequence.rules.latencyWindowTicks = 1 + below(4);
    sequence.rules.latencyLimitUs = 100000;
    const int targets = 1 + below(4);
    const int ticks = 150;
    sequence.scripts.assign(static_cast<std::size_t>(targets), std::string());
    std::vector<bool> failing(static_cast<std::size_t>(targets), false);
    bool linkDown = false;
    for (int t = 0; t < ticks; ++t) {
        // The link stays down with 75% chance per tick and goes down with 4% chance, so link
        // failures come in runs.
        linkDown = linkDown ? below(100) < 75 : below(100) < 4;
        for (int i = 0; i < targets; ++i) {
            auto target = static_cast<std::size_t>(i);
            // The same kind of run for each target: a failing target keeps failing with 70% chance
            // and starts with 15% chance.
            failing[target] = failing[target] ? below(100) < 70 : below(100) < 15;
            char c = below(3) == 0 ? 'S' : '.';
            // A failing tick is unreachable one time in four and a timeout otherwise; 'n' is never
            // drawn here.
            if (failing[target] || linkDown) c = below(4) == 0 ? 'u' : 'x';
            if (below(100) == 0) c = '-';  // removed for a tick, then back with no history
            sequence.scripts[target] += c;
        }
    }
    return sequence;
}

bool Failed(char c) {
    return c == 'x' || c == 'u' || c == 'n';
}

// [start, end) in ticks.
struct Span {
    std::int64_t start;
    std::int64_t end;
    // True when the closed tick range [first, last] lies wholly inside this half-open span.
    bool Holds(std::int64_t first, std::int64_t last) const { return start <= first && last < end; }
};

// Only for ended events: endMs is dereferenced unchecked, and records holds nothing else.
Span SpanOf(const WatchEvent& event) {
    return {event.startMs / kTickMs, *event.endMs / kTickMs};
}

TEST(EventDetectorTest, RandomSequences_EventsNeverOverlapAndEveryLongFailureRunIsAccountedFor) {
    // A fixed seed makes every round reproducible; the scoped trace names the round and its log.
    std::mt19937 random(20261213);
    for (int round = 0; round < 400; ++round) {
        const Sequence sequence = RandomSequence(random);
        const EventRules& rules = sequence.rules;
        const Outcomes run = Drive(sequence.scripts, rules);
        const auto ticks = static_cast<std::int64_t>(sequence.scripts[0].size());
        SCOPED_TRACE("round " + std::to_string(round) + ": " + run.log);

        std::vector<Span> links;
        std::map<std::uint64_t, std::vector<Span>> outages, all;
        for (const WatchEvent& event : run.records) {
            const Span span = SpanOf(event);
            ASSERT_LE(span.start, span.end);
            if (event.kind == EventKind::AllFailing) {
                links.push_back(span);
                continue;
            }
            const std::string& script = sequence.scripts[event.target];
            all[event.target].push_back(span);
            if (event.kind == EventKind::Outage) {
                outages[event.target].push_back(span);
                // It starts at a failure and counts exactly the target's failures in it.
                ASSERT_TRUE(Failed(script[static_cast<std::size_t>(span.start)]));
                std::int64_t failures = 0;
                // Counts the script's failures over the half-open span, so a reply in the middle
                // of an outage adds nothing.
                for (std::int64_t t = span.start; t < span.end && t < ticks; ++t) {
                    failures += Failed(script[static_cast<std::size_t>(t)]);
                }
                ASSERT_EQ(event.FailureCount(), failures);
            } else {
                // It starts at a reply whose window averages above the limit.
                ASSERT_NE(std::string(".S").find(script[static_cast<std::size_t>(span.start)]), std::string::npos);
                std::int64_t sum = 0, replies = 0;
                // The window ends at the start tick and reaches back latencyWindowTicks ticks,
                // clipped at 0. With a window of 3 and a start of 5 it covers ticks 3, 4 and 5.
                for (std::int64_t t = std::max<std::int64_t>(0, span.start - rules.latencyWindowTicks + 1);
                     t <= span.start; ++t) {
                    const char c = script[static_cast<std::size_t>(t)];
                    if (c == '.' || c == 'S') sum += OutcomeOf(c)->roundTripUs, ++replies;
                }
                // replies is at least one, because the start tick was checked to be a reply.
                ASSERT_GT(sum / replies, rules.latencyLimitUs);
            }
        }
        // No two events of one target overlap, nor two link events.
        const auto disjoint = [](std::vector<Span> spans) {
            std::sort(spans.begin(), spans.end(), [](Span a, Span b) { return a.start < b.start; });
            for (std::size_t i = 1; i < spans.size(); ++i) {
                if (spans[i].start < spans[i - 1].end) return false;
            }
            return true;
        };
        ASSERT_TRUE(disjoint(links));
        for (const auto& [target, spans] : all) ASSERT_TRUE(disjoint(spans)) << "target " << target;

        // Cut every failure run where a link event ends; each piece of N or more failures lies inside
        // exactly one outage of its target, unless it began while the link was down (the link explains it).
        for (std::size_t target = 0; target < sequence.scripts.size(); ++target) {
            const std::string& script = sequence.scripts[target];
            // A failure run is split at each tick where a link event ended. Failures after that
            // tick are the target's own, as in the case where an outage starts at the link's end.
            const auto pieceEnds = [&links](std::int64_t t) {
                return std::any_of(links.begin(), links.end(), [t](Span link) { return link.end == t; });
            };
            for (std::int64_t t = 0; t < ticks;) {
                if (!Failed(script[static_cast<std::size_t>(t)])) {
                    ++t;
                    continue;
                }
                std::int64_t last = t;
                // Grows the piece while the next tick also fails and no link event ended there.
                while (last + 1 < ticks && Failed(script[static_cast<std::size_t>(last + 1)]) && !pieceEnds(last + 1)) {
                    ++last;
                }
                const std::vector<Span>& spans = outages[target];
                // holding counts outages that contain the whole piece; touching counts those that
                // overlap any part of it.
                const auto holding =
                    std::count_if(spans.begin(), spans.end(), [&](Span outage) { return outage.Holds(t, last); });
                const auto touching = std::count_if(
                    spans.begin(), spans.end(), [&](Span outage) { return outage.start <= last && t < outage.end; });
                ASSERT_LE(touching, 1) << "target " << target << " ticks " << t << "-" << last;
                // Pieces shorter than outageFailures need no outage; they are only checked not to
                // touch two.
                if (last - t + 1 >= rules.outageFailures) {
                    // With scripts "xxxx...." and "xxxxx...", the link covers ticks [0,4). Target
                    // 1's failures split into 0-3, which begins inside the link and so may have no
                    // outage, and tick 4, which is too short to need one.
                    const bool explained = std::any_of(links.begin(), links.end(),
                                                       [&](Span link) { return link.start <= t && t < link.end; });
                    ASSERT_TRUE(holding == 1 || (explained && touching == 0))
                        << "target " << target << " ticks " << t << "-" << last;
                }
                // The next piece starts right after this one, which is at a link's end when the
                // run was cut there.
                t = last + 1;
            }
        }
    }
}

}  // namespace
}  // namespace tarvelin
