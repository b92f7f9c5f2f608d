// What tarvelin-probe writes with --events: one JSON object per line when an event begins and when it
// ends, so `tail -f` or a log shipper sees an outage as it starts. Pure formatting over the detector's
// records and the run's targets; safe on any thread.
//
//   {"event":"outage","state":"begin","id":4,"title":"Office","host":"office.example","start":"2026-12-13
//   02:00:01","failures":{"timeout":3}}
//   {"event":"outage","state":"end","id":4,...,"end":"2026-12-13
//   02:00:09","duration_s":8.000,"failures":{"timeout":6,"unreachable":1},"ended":"answered"}
//   {"event":"high_latency",...,"limit_ms":150.000,"average_ms":182.400} (the highest window average so far)
//   {"event":"all_failing","state":"begin","id":5,"targets":4,"start":"...","failures":{"timeout":12}}
// Times are local, as the rows write them; "ended" is answered, normal, failing, stopped or removed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/target_list.h"
#include "monitor/event_detector.h"

namespace tarvelin {

// One whole line with its line end. titles and hosts are indexed by the event's target.
std::string EventLine(const WatchEvent& event, const std::vector<ProberTarget>& targets,
                      const std::vector<std::string>& hosts, std::int64_t latencyLimitUs);

// The detector's rules from the thresholds of a settings file (config.ini), or the defaults without one
// or when it cannot be read. The prober ticks once a second, so the latency window's seconds are ticks.
EventRules EventRulesFromSettings(const std::optional<std::string>& settingsFile);

}  // namespace tarvelin
