/*
 * Converts band limits between millisecond texts and microseconds. Microseconds reads one limit as
 * whole and decimal digits, and MillisecondsText writes one back with the fewest decimals.
 * ParseLatencyBands and the two text functions apply these to a pair. StoredLatencyBands chooses
 * between the exact and whole keys by comparing them.
 */
#include "settings/latency_bands.h"

#include <algorithm>
#include <charconv>

namespace tarvelin {

namespace {

constexpr std::int64_t kUsPerMs = 1000;
constexpr std::string_view kWideComma = "\xEF\xBC\x8C";  // "，", which a Chinese input method types

// Only the ASCII space is trimmed, so a tab makes a limit invalid.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

bool AllDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Milliseconds with up to three decimals, as microseconds: "12" and "0.125" and ".5".
std::optional<std::int64_t> Microseconds(std::string_view text) {
    text = Trimmed(text);
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view decimals = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (whole.empty() && decimals.empty()) return std::nullopt;
    if (!AllDigits(whole) || !AllDigits(decimals) || decimals.size() > kBandDecimals) return std::nullopt;
    if (point != std::string_view::npos && decimals.empty()) return std::nullopt;  // "5." is a typing slip
    std::int64_t ms = 0;
    // More digits than any limit has would overflow; they are refused by the range check instead.
    if (whole.size() > 9) return std::nullopt;
    if (!whole.empty()) std::from_chars(whole.data(), whole.data() + whole.size(), ms);
    std::int64_t fraction = 0;
    if (!decimals.empty()) std::from_chars(decimals.data(), decimals.data() + decimals.size(), fraction);
    // The fraction is scaled to three digits: ".5" reads 5 and becomes 500 us, "0.125" gives 125
    // us, "12" gives 12000 us.
    for (std::size_t i = decimals.size(); i < kBandDecimals; ++i) fraction *= 10;
    return ms * kUsPerMs + fraction;
}

std::string MillisecondsText(std::int64_t us) {
    std::string text = std::to_string(us / kUsPerMs);
    std::int64_t fraction = us % kUsPerMs;
    if (fraction == 0) return text;
    std::string decimals = std::to_string(fraction);
    // The padding keeps the place value: 20 us gives "20", padded to "020", stripped to "02", so
    // "0.02"; 1500 us gives "1.5".
    decimals.insert(0, kBandDecimals - decimals.size(), '0');
    while (decimals.back() == '0') decimals.pop_back();
    return text + "." + decimals;
}

}  // namespace

std::optional<LatencyBands> ParseLatencyBands(std::string_view text) {
    // The ASCII comma is looked for first, the full-width one only when there is none. A second
    // comma ends up in the slow text and fails its digit check.
    std::size_t separator = text.find(',');
    std::size_t width = 1;
    if (separator == std::string_view::npos) {
        separator = text.find(kWideComma);
        width = kWideComma.size();
    }
    if (separator == std::string_view::npos) return std::nullopt;
    const std::optional<std::int64_t> fast = Microseconds(text.substr(0, separator));
    const std::optional<std::int64_t> slow = Microseconds(text.substr(separator + width));
    if (!fast || !slow || *fast <= 0 || *slow <= *fast || *slow > kLargestBandUs) return std::nullopt;
    return LatencyBands{*fast, *slow};
}

std::string LatencyBandsText(const LatencyBands& bands) {
    return MillisecondsText(bands.fastUs) + "," + MillisecondsText(bands.slowUs);
}

std::string WholeLatencyBandsText(const LatencyBands& bands) {
    constexpr std::int64_t kLargestMs = kLargestBandUs / kUsPerMs;
    const auto rounded = [](std::int64_t us) { return (us + kUsPerMs / 2) / kUsPerMs; };
    // Rounding is half up. fast stays at most 59999 so that slow, at least fast + 1, still fits
    // under 60000. For 20 and 40 us both round to 0, giving "1,2".
    const std::int64_t fast = std::clamp<std::int64_t>(rounded(bands.fastUs), 1, kLargestMs - 1);
    const std::int64_t slow = std::clamp<std::int64_t>(rounded(bands.slowUs), fast + 1, kLargestMs);
    return std::to_string(fast) + "," + std::to_string(slow);
}

std::optional<LatencyBands> StoredLatencyBands(std::string_view whole, std::string_view exact) {
    const std::optional<LatencyBands> wholeBands = ParseLatencyBands(whole);
    const std::optional<LatencyBands> exactBands = ParseLatencyBands(exact);
    // whole is parsed and reprinted before the comparison, so spaces in the stored text do not
    // matter. With whole "1,2" and exact "0.02,0.04" they agree and exact wins; with whole "5,10"
    // whole wins.
    if (exactBands && (!wholeBands || WholeLatencyBandsText(*exactBands) == LatencyBandsText(*wholeBands))) {
        return exactBands;
    }
    return wholeBands;
}

}  // namespace tarvelin
