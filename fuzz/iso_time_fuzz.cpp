// Feeds arbitrary texts to the reader of ISO 8601 times (the prober's --from and --to, the window's
// range): it must answer every text without crashing or overflowing, and a time it accepts must be one it
// writes back the same: the moment's local time with its offset reads as that moment again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "timefmt/iso_time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    const std::optional<std::int64_t> ms = tarvelin::ParseIsoTime(text);
    if (!ms) return 0;
    // Years 100 to 9999 and offsets within 18 hours keep every accepted time far inside 64 bits.
    const std::int64_t kLimitMs = std::int64_t{400'000'000'000} * 1000;
    if (*ms < -kLimitMs || *ms > kLimitMs) std::abort();
    const std::int64_t seconds = *ms >= 0 ? *ms / 1000 : (*ms - 999) / 1000;
    if (const std::optional<std::string> written = tarvelin::IsoLocalTime(seconds)) {
        if (tarvelin::ParseIsoTime(*written) != seconds * 1000) std::abort();
    }
    return 0;
}
