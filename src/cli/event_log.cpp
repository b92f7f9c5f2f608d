#include "cli/event_log.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "monitor/sample_export.h"
#include "settings/event_thresholds.h"
#include "settings/profile_file.h"
#include "timefmt/iso_time.h"

namespace tarvelin {
namespace {

const char* KindName(EventKind kind) {
    switch (kind) {
        case EventKind::Outage:
            return "outage";
        case EventKind::HighLatency:
            return "high_latency";
        case EventKind::AllFailing:
            return "all_failing";
    }
    return "outage";
}

const char* EndName(EventEnd end) {
    switch (end) {
        case EventEnd::Open:
            return "";
        case EventEnd::Answered:
            return "answered";
        case EventEnd::Normal:
            return "normal";
        case EventEnd::Failing:
            return "failing";
        case EventEnd::Removed:
            return "removed";
        case EventEnd::Stopped:
            return "stopped";
    }
    return "";
}

std::string TimeText(std::int64_t unixMs) {
    // The same ISO 8601 local time with its offset as the exports write, so a log can be read next to them.
    return JsonString(IsoLocalTime(unixMs / 1000).value_or(std::string()));
}

std::string Thousandths(std::int64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(value / 1000),
                  static_cast<long long>(value % 1000));
    return text;
}

std::string FailuresObject(const WatchEvent& event) {
    std::string text = "{";
    for (std::size_t i = 0; i < event.failures.size(); ++i) {
        const auto status = static_cast<ProbeStatus>(i);
        if (status == ProbeStatus::RoundTrip || event.failures[i] == 0) continue;
        // The kinds by the names the rows use.
        if (text.size() > 1) text += ',';
        text += '"' + ExportCellText(ProbeOutcome::Failed(status)) + "\":" + std::to_string(event.failures[i]);
    }
    return text + '}';
}

std::int64_t UnixMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string EventLine(const WatchEvent& event, const std::vector<ProberTarget>& targets,
                      const std::vector<std::string>& hosts, std::int64_t latencyLimitUs) {
    std::string line = "{\"event\":\"";
    line += KindName(event.kind);
    line += event.endMs ? "\",\"state\":\"end\"" : "\",\"state\":\"begin\"";
    line += ",\"id\":" + std::to_string(event.id);
    if (event.kind == EventKind::AllFailing) {
        line += ",\"targets\":" + std::to_string(event.targets);
    } else if (event.target < targets.size() && event.target < hosts.size()) {
        line += ",\"title\":" + JsonString(targets[event.target].title);
        line += ",\"host\":" + JsonString(hosts[event.target]);
    }
    line += ",\"start\":" + TimeText(event.startMs);
    if (event.endMs) {
        line += ",\"end\":" + TimeText(*event.endMs);
        line += ",\"duration_s\":" + Thousandths(*event.DurationMs());
    }
    if (event.kind == EventKind::HighLatency) {
        line += ",\"limit_ms\":" + Thousandths(latencyLimitUs);
        line += ",\"average_ms\":" + Thousandths(event.averageUs);
    } else {
        line += ",\"failures\":" + FailuresObject(event);
    }
    if (event.endMs) line += ",\"ended\":\"" + std::string(EndName(event.end)) + '"';
    return line + "}\n";
}

EventWriter::EventWriter(std::FILE* events, std::FILE* err, std::string name, const EventRules& rules,
                         const std::vector<ProberTarget>& targets, const std::vector<std::string>& hosts)
    : m_events(events),
      m_err(err),
      m_name(std::move(name)),
      m_latencyLimitUs(rules.latencyLimitUs),
      m_targets(targets),
      m_hosts(hosts) {
    if (events) m_detector.emplace(rules);
}

void EventWriter::Ticked() {
    if (m_detector) m_tickMs.push_back(UnixMs());
}

void EventWriter::Row(const std::vector<std::optional<ProbeOutcome>>& cells) {
    if (!m_detector || m_tickMs.empty()) return;
    std::vector<TargetOutcome> outcomes;
    outcomes.reserve(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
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
