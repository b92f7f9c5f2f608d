/*
 * Turns probe rows into event lines for a command-line run. EventWriter stores a wall-clock time
 * at each tick, pairs the oldest stored time with the next row, passes that row's present outcomes
 * to the detector, and writes each resulting event as one line, flushing after each line. At the
 * first write failure it reports once to the error stream and drops every later event while
 * probing goes on. EventRulesFromSettings builds the detector's thresholds from an optional
 * settings file.
 */
#include "cli/event_log.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "monitor/event_text.h"
#include "settings/event_thresholds.h"
#include "settings/profile_file.h"

namespace tarvelin {
namespace {

std::int64_t UnixMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string EventLine(const WatchEvent& event, const std::vector<ProberTarget>& targets,
                      const std::vector<std::string>& hosts, std::int64_t latencyLimitUs) {
    EventSubject subject;
    // An AllFailing event names no target. Any other event is named only when its index lies
    // within both lists; otherwise the subject stays empty.
    if (event.kind != EventKind::AllFailing && event.target < targets.size() && event.target < hosts.size()) {
        subject.title = targets[event.target].title;
        subject.host = hosts[event.target];
    }
    return EventJson(event, subject, latencyLimitUs);
}

EventWriter::EventWriter(std::FILE* events, std::FILE* err, std::string name, const EventRules& rules,
                         const std::vector<ProberTarget>& targets, const std::vector<std::string>& hosts)
    : m_events(events),
      m_err(err),
      m_name(std::move(name)),
      m_latencyLimitUs(rules.latencyLimitUs),
      m_targets(targets),
      m_hosts(hosts) {
    // The detector exists only when an events stream is given. Without one, Ticked, Row and Finish
    // do nothing.
    if (events) m_detector.emplace(rules);
}

void EventWriter::Ticked() {
    if (m_detector) m_tickMs.push_back(UnixMs());
}

void EventWriter::Row(const std::vector<std::optional<ProbeOutcome>>& cells) {
    // A row consumes the oldest pending tick time, first in first out. A row with no pending tick
    // is dropped.
    if (!m_detector || m_tickMs.empty()) return;
    std::vector<TargetOutcome> outcomes;
    outcomes.reserve(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // Empty cells are skipped, and each outcome keeps its column index as its target number.
        if (cells[i]) outcomes.push_back({i, *cells[i]});
    }
    Write(m_detector->Tick(m_tickMs.front(), outcomes));
    m_tickMs.pop_front();
}

void EventWriter::Finish() {
    if (m_detector) Write(m_detector->Finish(UnixMs()));
}

void EventWriter::Write(const std::vector<WatchEvent>& events) {
    for (const WatchEvent& event : events) {
        // Once a write has failed, the rest of this batch and all later batches are dropped.
        if (m_failed) return;
        const std::string line = EventLine(event, m_targets, m_hosts, m_latencyLimitUs);
        if (std::fwrite(line.data(), 1, line.size(), m_events) == line.size() && std::fflush(m_events) == 0) continue;
        m_failed = true;
        const int error = errno;
        std::fprintf(m_err,
                     "tarvelin-probe: cannot write the events to %s (%s); probing goes on without them: free some "
                     "space or give --events another file\n",
                     m_name.c_str(), std::strerror(error));
        std::fflush(m_err);
    }
}

EventRules EventRulesFromSettings(const std::optional<std::string>& settingsFile) {
    ProfileDocument document;
    // A missing or unreadable file falls back to an empty document, so the thresholds come from
    // whatever EventThresholdsIn returns for it.
    if (settingsFile) document = LoadProfile(*settingsFile).value_or(ProfileDocument());
    const EventThresholds thresholds = EventThresholdsIn(document);
    EventRules rules;
    rules.outageFailures = thresholds.outageFailures;
    rules.outageReplies = thresholds.outageReplies;
    rules.latencyLimitUs = LatencyLimitUsIn(document, thresholds);
    rules.latencyWindowTicks = thresholds.latencyWindowSeconds;
    return rules;
}

}  // namespace tarvelin
