#include "settings/latency_bands.h"

#include <charconv>

namespace tarvelin {

namespace {

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

std::optional<int> WholeNumber(std::string_view text) {
    text = Trimmed(text);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<LatencyBands> ParseLatencyBands(std::string_view text) {
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::optional<int> fast = WholeNumber(text.substr(0, comma));
    const std::optional<int> slow = WholeNumber(text.substr(comma + 1));
    if (!fast || !slow || *fast <= 0 || *slow <= *fast || *slow > kLargestBandMs) return std::nullopt;
    return LatencyBands{*fast, *slow};
}

std::string LatencyBandsText(const LatencyBands& bands) {
    return std::to_string(bands.fastMs) + "," + std::to_string(bands.slowMs);
}

}  // namespace tarvelin
