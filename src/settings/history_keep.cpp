#include "settings/history_keep.h"

#include <charconv>

namespace tarvelin {

namespace {

std::optional<int> WholeNumberIn(std::string_view text, int lowest, int highest) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < lowest || value > highest) return std::nullopt;
    return value;
}

}  // namespace

std::optional<int> ParseHistoryDays(std::string_view text) {
    return WholeNumberIn(text, kFewestHistoryDays, kMostHistoryDays);
}

std::optional<int> ParseHistoryLimitMb(std::string_view text) {
    return WholeNumberIn(text, kSmallestHistoryLimitMb, kLargestHistoryLimitMb);
}

HistoryKeep HistoryKeepOf(std::string_view daysText, std::string_view limitText) {
    HistoryKeep keep;
    keep.days = ParseHistoryDays(daysText).value_or(keep.days);
    keep.limitMb = ParseHistoryLimitMb(limitText).value_or(keep.limitMb);
    return keep;
}

}  // namespace tarvelin
