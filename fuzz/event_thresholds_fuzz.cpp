// Feeds arbitrary bytes to the event-threshold parsers (the values of Outage_Failures, Outage_Replies,
// High_Latency_Limit_ms and High_Latency_Window_s in config.ini), checking that whatever they accept is in
// range and reads back the same from its text, and that the stored thresholds always make a valid set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/event_thresholds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const std::optional<int> ticks = tarvelin::ParseEventTicks(text)) {
        if (*ticks < tarvelin::kFewestEventTicks || *ticks > tarvelin::kMostEventTicks) std::abort();
        if (tarvelin::ParseEventTicks(std::to_string(*ticks)) != ticks) std::abort();
    }
    if (const std::optional<int> limit = tarvelin::ParseLatencyLimitMs(text)) {
        if (*limit < 1 || *limit > tarvelin::kLargestBandUs / 1000) std::abort();
        if (tarvelin::ParseLatencyLimitMs(std::to_string(*limit)) != limit) std::abort();
    }
    const tarvelin::EventThresholds thresholds = tarvelin::EventThresholdsOf(text, text, text, text);
    if (thresholds.outageFailures < 1 || thresholds.outageReplies < 1 || thresholds.latencyWindowSeconds < 1 ||
        thresholds.LatencyLimitUs(tarvelin::LatencyBands{}) < 1) {
        std::abort();
    }
    const tarvelin::ProfileDocument document =
        tarvelin::ProfileDocument::FromBytes("[Internet_Check_Settings_And_URL]\nOutage_Failures=" + std::string(text));
    if (tarvelin::EventThresholdsIn(document).outageFailures < 1) std::abort();
    return 0;
}
