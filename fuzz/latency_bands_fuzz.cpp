// Feeds arbitrary bytes to the band-limit parser (the values of Latency_Bands and Latency_Bands_Exact in
// config.ini), checking that whatever it accepts is in range, writes back to a text that parses to the same
// limits, and has a whole-millisecond text that a reader of whole numbers accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/latency_bands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<tarvelin::LatencyBands> bands = tarvelin::ParseLatencyBands(text);
    if (!bands) return 0;
    if (bands->fastUs <= 0 || bands->slowUs <= bands->fastUs || bands->slowUs > tarvelin::kLargestBandUs) std::abort();
    if (tarvelin::ParseLatencyBands(tarvelin::LatencyBandsText(*bands)) != bands) std::abort();
    const std::string whole = tarvelin::WholeLatencyBandsText(*bands);
    const std::optional<tarvelin::LatencyBands> wholeBands = tarvelin::ParseLatencyBands(whole);
    if (!wholeBands || wholeBands->fastUs % 1000 != 0 || wholeBands->slowUs % 1000 != 0) std::abort();
    if (tarvelin::StoredLatencyBands(whole, tarvelin::LatencyBandsText(*bands)) != bands) std::abort();
    return 0;
}
