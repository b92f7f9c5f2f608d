// The names and the one JSON form of an outage-log event, shared by the prober's --events lines, the
// history's events table and the window's export of the outage log, so that all three spell a kind, an
// end and a failure count the same. Plain functions: safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "monitor/event_detector.h"

namespace tarvelin {

// "outage", "high_latency", "all_failing".
std::string_view EventKindName(EventKind kind);
std::optional<EventKind> EventKindNamed(std::string_view name);
// "answered", "normal", "failing", "removed", "stopped"; "" while open.
std::string_view EventEndName(EventEnd end);
std::optional<EventEnd> EventEndNamed(std::string_view name);  // "" is Open

// Who an event is about, as its JSON names it: a target's title and host, or nothing (all failing).
struct EventSubject {
    std::optional<std::string> title;
    std::optional<std::string> host;
};

// One JSON object on one line with its line end, e.g.
//   {"event":"outage","state":"end","id":4,"title":"Office","host":"office.example","start":"...",
//    "end":"...","duration_s":8.000,"failures":{"timeout":6,"unreachable":1},"ended":"answered"}
// "state" is begin while the event is open, end once it has ended; times are ISO 8601 local with offset.
// High latency writes "limit_ms" and "average_ms" instead of "failures"; all failing writes "targets".
std::string EventJson(const WatchEvent& event, const EventSubject& subject, std::int64_t latencyLimitUs);

// Failure counts as "timeout 3, unreachable 1" (the rows' names for the kinds); "" when there are none.
std::string EventFailuresText(const WatchEvent& event);

}  // namespace tarvelin
