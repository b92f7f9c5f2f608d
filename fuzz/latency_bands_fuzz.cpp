// Feeds arbitrary bytes to the band-limit parser (the value of Latency_Bands in config.ini), checking that
// whatever it accepts is in range and writes back to a text that parses to the same limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/latency_bands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<tarvelin::LatencyBands> bands = tarvelin::ParseLatencyBands(text);
    if (!bands) return 0;
    if (bands->fastMs <= 0 || bands->slowMs <= bands->fastMs || bands->slowMs > tarvelin::kLargestBandMs) std::abort();
    if (tarvelin::ParseLatencyBands(tarvelin::LatencyBandsText(*bands)) != bands) std::abort();
    return 0;
}
