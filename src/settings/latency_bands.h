// The two limits between the fast, medium and slow round-trip bands that colour the grid's cells, and their
// texts in config.ini. Limits are held in microseconds, so that a LAN's fractions of a millisecond can be
// told apart; the user writes them in milliseconds ("50,150", "0.02,0.04"). Plain values and functions: safe
// on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin {

// fast < fastUs <= medium < slowUs <= slow, in microseconds.
struct LatencyBands {
    std::int64_t fastUs = 50000;
    std::int64_t slowUs = 150000;

    bool operator==(const LatencyBands&) const = default;
};

inline constexpr std::int64_t kLargestBandUs = 60'000'000;
// Decimals a limit may have: a microsecond is what a round trip is measured in.
inline constexpr int kBandDecimals = 3;

// Two limits in milliseconds separated by a comma (or a full-width "，"), spaces allowed around each, each
// with up to three decimals ("50,150", " 0.02 , 0.5"); nothing unless 0 < fast < slow <= 60000 ms.
std::optional<LatencyBands> ParseLatencyBands(std::string_view text);
// The limits as the user would write them: "50,150", "0.02,0.04", "1.5,2.125".
std::string LatencyBandsText(const LatencyBands& bands);
// The nearest whole milliseconds that a reader of whole numbers accepts (at least 1, slow above fast):
// "50,150" for whole limits, "1,2" for 0.02 and 0.04.
std::string WholeLatencyBandsText(const LatencyBands& bands);

// The limits a settings file gives through its two keys: whole, the whole milliseconds that every version
// reads and writes, and exact, the limits with their decimals that only newer versions write. Exact counts
// only while whole still says what this version wrote beside it; an older version that saved other limits
// since rewrote whole alone, and then whole wins. Nothing when neither key gives limits.
std::optional<LatencyBands> StoredLatencyBands(std::string_view whole, std::string_view exact);

}  // namespace tarvelin
