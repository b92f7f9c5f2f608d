/*
 * Reads and writes the outage and high-latency thresholds in a ProfileDocument's settings section.
 * EventThresholdsIn hands the four stored texts to EventThresholdsOf, which checks each with the
 * Parse functions. LatencyLimitUsIn resolves the limit against the document's colour bands, and
 * PutEventThresholds writes the keys back in a form the reader accepts.
 */
#include "settings/event_thresholds.h"

#include <string>

#include "settings/conversions.h"
#include "settings/settings_keys.h"

namespace tarvelin {
namespace {

// A missing key gives the empty text, which no parser accepts, so that field keeps its default.
std::string ValueOf(const ProfileDocument& document, std::string_view key) {
    return document.Find(kSettingsSection, key).value_or("");
}

}  // namespace

std::optional<int> ParseEventTicks(std::string_view text) {
    return WholeNumberIn(text, kFewestEventTicks, kMostEventTicks);
}

std::optional<int> ParseLatencyLimitMs(std::string_view text) {
    // The upper bound is kLargestBandUs in milliseconds: 60000.
    return WholeNumberIn(text, 1, static_cast<int>(kLargestBandUs / 1000));
}

EventThresholds EventThresholdsOf(std::string_view failuresText, std::string_view repliesText,
                                  std::string_view limitText, std::string_view windowText) {
    EventThresholds thresholds;
    thresholds.outageFailures = ParseEventTicks(failuresText).value_or(thresholds.outageFailures);
    thresholds.outageReplies = ParseEventTicks(repliesText).value_or(thresholds.outageReplies);
    // There is no value_or here: empty or invalid text leaves the limit empty, so LatencyLimitUs
    // uses the slow band's lower limit.
    thresholds.latencyLimitMs = ParseLatencyLimitMs(limitText);
    thresholds.latencyWindowSeconds = ParseEventTicks(windowText).value_or(thresholds.latencyWindowSeconds);
    return thresholds;
}

EventThresholds EventThresholdsIn(const ProfileDocument& document) {
    return EventThresholdsOf(ValueOf(document, kKeyOutageFailures), ValueOf(document, kKeyOutageReplies),
                             ValueOf(document, kKeyHighLatencyLimit), ValueOf(document, kKeyHighLatencyWindow));
}

std::int64_t LatencyLimitUsIn(const ProfileDocument& document, const EventThresholds& thresholds) {
    const std::optional<LatencyBands> bands =
        StoredLatencyBands(ValueOf(document, kLatencyBandsKey), ValueOf(document, kLatencyBandsExactKey));
    // When neither band key parses, the default bands apply, so an unset limit gives 150000 us.
    return thresholds.LatencyLimitUs(bands.value_or(LatencyBands{}));
}

bool PutEventThresholds(ProfileDocument& document, const EventThresholds& thresholds) {
    const std::string limit = thresholds.latencyLimitMs ? std::to_string(*thresholds.latencyLimitMs) : std::string();
    // The && chain stops at the first failed Set, leaving the later keys as they were. An empty
    // limit reads back as no limit, so a save followed by a load keeps the thresholds equal.
    return document.Set(kSettingsSection, kKeyOutageFailures, std::to_string(thresholds.outageFailures)) &&
           document.Set(kSettingsSection, kKeyOutageReplies, std::to_string(thresholds.outageReplies)) &&
           document.Set(kSettingsSection, kKeyHighLatencyLimit, limit) &&
           document.Set(kSettingsSection, kKeyHighLatencyWindow, std::to_string(thresholds.latencyWindowSeconds));
}

}  // namespace tarvelin
