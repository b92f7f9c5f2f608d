// The two limits between the fast, medium and slow round-trip bands that colour the grid's cells, and their
// text in config.ini ("50,150"). Plain values and functions: safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvelin {

// fast < fastMs <= medium < slowMs <= slow, in milliseconds.
struct LatencyBands {
    int fastMs = 50;
    int slowMs = 150;

    bool operator==(const LatencyBands&) const = default;
};

inline constexpr int kLargestBandMs = 60000;

// "50,150", spaces allowed around each number; nothing unless two whole numbers 0 < fast < slow <= 60000.
std::optional<LatencyBands> ParseLatencyBands(std::string_view text);
std::string LatencyBandsText(const LatencyBands& bands);

}  // namespace tarvelin
