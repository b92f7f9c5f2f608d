// When the program calls a run of failures an outage and a slow spell a high-latency episode, as the user
// sets it and as config.ini stores it (keys in settings_keys.h). The latency limit follows the upper colour
// band (Latency_Bands) until the user gives one of its own. Plain values and functions: safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "settings/latency_bands.h"
#include "settings/profile_document.h"

namespace tarvelin {

inline constexpr int kFewestEventTicks = 1;
inline constexpr int kMostEventTicks = 3600;  // an hour of ticks: more would hide every outage

struct EventThresholds {
    int outageFailures = 3;             // failures in a row that begin an outage
    int outageReplies = 2;              // replies in a row that end it
    std::optional<int> latencyLimitMs;  // nothing: the slow band's lower limit
    int latencyWindowSeconds = 10;      // the span the latency average covers

    bool operator==(const EventThresholds&) const = default;
    // In microseconds, as the bands and the detector hold it.
    std::int64_t LatencyLimitUs(const LatencyBands& bands) const {
        return latencyLimitMs ? std::int64_t{*latencyLimitMs} * 1000 : bands.slowUs;
    }
};

// A whole number, spaces allowed around it; nothing for anything else or out of range: failures, replies
// and window seconds 1 to 3600, the limit 1 to 60000 ms.
std::optional<int> ParseEventTicks(std::string_view text);
std::optional<int> ParseLatencyLimitMs(std::string_view text);

// The four stored texts, each falling back to its default when missing or invalid (an invalid limit
// follows the colour band).
EventThresholds EventThresholdsOf(std::string_view failuresText, std::string_view repliesText,
                                  std::string_view limitText, std::string_view windowText);

// The thresholds of a settings file's section, and the limit they give with the file's colour bands.
EventThresholds EventThresholdsIn(const ProfileDocument& document);
std::int64_t LatencyLimitUsIn(const ProfileDocument& document, const EventThresholds& thresholds);

// Stores the four keys; a limit that follows the band is stored empty. False when a value could not be set.
bool PutEventThresholds(ProfileDocument& document, const EventThresholds& thresholds);

}  // namespace tarvelin
