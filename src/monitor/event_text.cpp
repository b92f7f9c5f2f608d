/*
 * Turns detector events into the shared text forms: kind and end names looked up both ways in two
 * fixed tables, one JSON line per begin or end, and a short failure list. Times come from the ISO
 * local-time formatter and failure-kind names from the export's cell text, so a log line reads
 * next to the sample exports.
 */
#include "monitor/event_text.h"

#include <array>
#include <cstdio>
#include <utility>

#include "monitor/sample_export.h"
#include "timefmt/iso_time.h"

namespace tarvelin {
namespace {

constexpr std::array<std::pair<EventKind, std::string_view>, 3> kKindNames = {{
    {EventKind::Outage, "outage"},
    {EventKind::HighLatency, "high_latency"},
    {EventKind::AllFailing, "all_failing"},
}};

// Open maps to the empty name, so EventEndNamed of an empty text gives Open and every end
// round-trips through its name.
constexpr std::array<std::pair<EventEnd, std::string_view>, 6> kEndNames = {{
    {EventEnd::Open, ""},
    {EventEnd::Answered, "answered"},
    {EventEnd::Normal, "normal"},
    {EventEnd::Failing, "failing"},
    {EventEnd::Removed, "removed"},
    {EventEnd::Stopped, "stopped"},
}};

std::string TimeText(std::int64_t unixMs) {
    // The same ISO 8601 local time with its offset as the exports write, so a log can be read next to them.
    const std::int64_t seconds = unixMs >= 0 ? unixMs / 1000 : (unixMs - 999) / 1000;
    // A time the formatter cannot render still writes the field, as the quoted empty text.
    return JsonString(IsoLocalTime(seconds).value_or(std::string()));
}

std::string Thousandths(std::int64_t value) {
    char text[32];
    // Writes thousandths as a three-place decimal: 8000 gives "8.000", 150000 gives "150.000".
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(value / 1000),
                  static_cast<long long>(value % 1000));
    return text;
}

// The failure kinds with a count, in ProbeStatus order, by the names the rows use.
template <typename Each>
void ForEachFailure(const WatchEvent& event, Each each) {
    // The array covers every ProbeStatus up to NotPermitted, so each index casts back to a status.
    for (std::size_t i = 0; i < event.failures.size(); ++i) {
        const auto status = static_cast<ProbeStatus>(i);
        if (status == ProbeStatus::RoundTrip || event.failures[i] == 0) continue;
        // The name is the export's cell text for a failed outcome of this status, matching the
        // rows.
        each(ExportCellText(ProbeOutcome::Failed(status)), event.failures[i]);
    }
}

std::string FailuresObject(const WatchEvent& event) {
    std::string text = "{";
    ForEachFailure(event, [&](const std::string& name, std::int64_t count) {
        // Anything past the opening brace means a pair is already written; no failures gives "{}".
        if (text.size() > 1) text += ',';
        text += '"' + name + "\":" + std::to_string(count);
    });
    return text + '}';
}

}  // namespace

std::string_view EventKindName(EventKind kind) {
    for (const auto& [value, name] : kKindNames) {
        if (value == kind) return name;
    }
    // An unlisted kind falls back to the first name rather than an empty one.
    return kKindNames[0].second;
}

std::optional<EventKind> EventKindNamed(std::string_view name) {
    for (const auto& [value, text] : kKindNames) {
        if (text == name) return value;
    }
    return std::nullopt;
}

std::string_view EventEndName(EventEnd end) {
    for (const auto& [value, name] : kEndNames) {
        if (value == end) return name;
    }
    return {};
}

std::optional<EventEnd> EventEndNamed(std::string_view name) {
    for (const auto& [value, text] : kEndNames) {
        if (text == name) return value;
    }
    return std::nullopt;
}

std::string EventJson(const WatchEvent& event, const EventSubject& subject, std::int64_t latencyLimitUs) {
    std::string line = "{\"event\":\"";
    line += EventKindName(event.kind);
    // Begin or end is decided by endMs alone, not by the end reason.
    line += event.endMs ? "\",\"state\":\"end\"" : "\",\"state\":\"begin\"";
    line += ",\"id\":" + std::to_string(event.id);
    // AllFailing has no single target, so it writes how many were watched; other kinds write title
    // and host only when the subject has them.
    if (event.kind == EventKind::AllFailing) {
        line += ",\"targets\":" + std::to_string(event.targets);
    } else {
        if (subject.title) line += ",\"title\":" + JsonString(*subject.title);
        if (subject.host) line += ",\"host\":" + JsonString(*subject.host);
    }
    line += ",\"start\":" + TimeText(event.startMs);
    if (event.endMs) {
        line += ",\"end\":" + TimeText(*event.endMs);
        // DurationMs has a value here because endMs is set.
        line += ",\"duration_s\":" + Thousandths(*event.DurationMs());
    }
    if (event.kind == EventKind::HighLatency) {
        line += ",\"limit_ms\":" + Thousandths(latencyLimitUs);
        line += ",\"average_ms\":" + Thousandths(event.averageUs);
    } else {
        line += ",\"failures\":" + FailuresObject(event);
    }
    if (event.endMs) line += ",\"ended\":\"" + std::string(EventEndName(event.end)) + '"';
    return line + "}\n";
}

std::string EventFailuresText(const WatchEvent& event) {
    std::string text;
    ForEachFailure(event, [&](const std::string& name, std::int64_t count) {
        if (!text.empty()) text += ", ";
        text += name + ' ' + std::to_string(count);
    });
    return text;
}

}  // namespace tarvelin
