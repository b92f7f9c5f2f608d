#include "cli/event_log.h"

#include <cstdio>

#include "monitor/sample_export.h"
#include "settings/event_thresholds.h"
#include "settings/profile_file.h"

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
    const std::optional<DateTime> local = DateTime::LocalOf(unixMs / 1000);
    return JsonString(local ? ExportTimeText(*local) : std::string());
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

EventRules EventRulesFromSettings(const std::optional<std::string>& settingsFile) {
    ProfileDocument document;
    if (settingsFile) document = LoadProfile(*settingsFile).value_or(ProfileDocument());
    const EventThresholds thresholds = EventThresholdsIn(document);
    EventRules rules;
    rules.outageFailures = thresholds.outageFailures;
    rules.outageReplies = thresholds.outageReplies;
    rules.latencyLimitUs = std::int64_t{LatencyLimitMsIn(document, thresholds)} * 1000;
    rules.latencyWindowTicks = thresholds.latencyWindowSeconds;
    return rules;
}

}  // namespace tarvelin
