// What tarvelin-probe writes with --events: one JSON object per line when an event begins and when it
// ends, so `tail -f` or a log shipper sees an outage as it starts. EventLine and EventRulesFromSettings are
// plain functions, safe on any thread; an EventWriter belongs to the thread that writes the rows.
//
//   {"event":"outage","state":"begin","id":4,"title":"Office","host":"office.example","start":"...",
//    "failures":{"timeout":3}}
//   {"event":"outage","state":"end","id":4,...,"end":"2026-12-13 02:00:09","duration_s":8.000,
//    "failures":{"timeout":6,"unreachable":1},"ended":"answered"}
//   {"event":"high_latency",...,"limit_ms":150.000,"average_ms":182.400} (the highest window average so far)
//   {"event":"all_failing","state":"begin","id":5,"targets":4,"start":"...","failures":{"timeout":12}}
// each on one line. Times are local, as the rows write them; "ended" is answered, normal, failing, stopped
// or removed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "cli/target_list.h"
#include "monitor/event_detector.h"

namespace tarvelin {

// One whole line with its line end. titles and hosts are indexed by the event's target.
std::string EventLine(const WatchEvent& event, const std::vector<ProberTarget>& targets,
                      const std::vector<std::string>& hosts, std::int64_t latencyLimitUs);

// The events of a run: fed each tick's row in tick order, writes a line per event begun or ended, flushed
// at once. A failed write is told once on err and the run goes on without events. Without an events file
// it does nothing. Used on the one thread that writes the rows.
class EventWriter {
  public:
    // events may be null (no --events); name names it in the message about a failed write.
    EventWriter(std::FILE* events, std::FILE* err, std::string name, const EventRules& rules,
                const std::vector<ProberTarget>& targets, const std::vector<std::string>& hosts);

    void Ticked();  // a tick has started now; its row comes later, in order
    void Row(const std::vector<std::optional<ProbeOutcome>>& cells);  // REQUIRES: every cell known
    void Finish();  // the run ends: what is still going ends now ("stopped")

  private:
    void Write(const std::vector<WatchEvent>& events);

    std::FILE* m_events;
    std::FILE* m_err;
    std::string m_name;
    std::int64_t m_latencyLimitUs;
    const std::vector<ProberTarget>& m_targets;
    const std::vector<std::string>& m_hosts;
    std::optional<EventDetector> m_detector;
    std::deque<std::int64_t> m_tickMs;  // Unix time of each tick whose row is not in yet
    bool m_failed = false;
};

// The detector's rules from the thresholds of a settings file (config.ini), or the defaults without one
// or when it cannot be read. The prober ticks once a second, so the latency window's seconds are ticks.
EventRules EventRulesFromSettings(const std::optional<std::string>& settingsFile);

}  // namespace tarvelin
