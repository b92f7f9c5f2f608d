// Feeds arbitrary bytes to the reader of a stored path's hops (a history file's blob): it must never read
// outside the input, and whatever it accepts must come back the same through the writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "history/path_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto hops = tarvelin::DecodePathHops(std::span<const std::uint8_t>(data, size));
    if (!hops) return 0;
    if (hops->size() > static_cast<std::size_t>(tarvelin::kMostPathHops)) std::abort();
    const auto again = tarvelin::DecodePathHops(tarvelin::EncodePathHops(*hops));
    if (!again || again->size() != hops->size()) std::abort();
    for (std::size_t i = 0; i < hops->size(); ++i) {
        if ((*again)[i].hop != static_cast<int>(i + 1) || (*again)[i].address != (*hops)[i].address ||
            !((*again)[i].outcome == (*hops)[i].outcome)) {
            std::abort();
        }
    }
    return 0;
}
