/*
 * Parses the two history settings with WholeNumberIn within the header's bounds. HistoryKeepOf
 * keeps a field's default (30 days, 1024 MB) when its text is empty, malformed or out of range.
 */
#include "settings/history_keep.h"

#include "settings/conversions.h"

namespace tarvelin {

std::optional<int> ParseHistoryDays(std::string_view text) {
    return WholeNumberIn(text, kFewestHistoryDays, kMostHistoryDays);
}

std::optional<int> ParseHistoryLimitMb(std::string_view text) {
    return WholeNumberIn(text, kSmallestHistoryLimitMb, kLargestHistoryLimitMb);
}

HistoryKeep HistoryKeepOf(std::string_view daysText, std::string_view limitText) {
    HistoryKeep keep;
    keep.days = ParseHistoryDays(daysText).value_or(keep.days);
    // For example, "8" is below 16, so limitMb stays 1024.
    keep.limitMb = ParseHistoryLimitMb(limitText).value_or(keep.limitMb);
    return keep;
}

}  // namespace tarvelin
