// How long the history keeps every tick and how large its file may grow, as the user sets them and as
// config.ini stores them ("History_Days", "History_Limit_MB"). Plain values and functions: safe on any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvelin {

inline constexpr char kHistoryDaysKey[] = "History_Days";
inline constexpr char kHistoryLimitKey[] = "History_Limit_MB";

inline constexpr int kFewestHistoryDays = 1;
inline constexpr int kMostHistoryDays = 3650;
inline constexpr int kSmallestHistoryLimitMb = 16;
inline constexpr int kLargestHistoryLimitMb = 1024 * 1024;

struct HistoryKeep {
    int days = 30;       // every tick is kept this long
    int limitMb = 1024;  // the file's size limit; the oldest goes first above it

    bool operator==(const HistoryKeep&) const = default;
    // True when going from this to next may delete history that this keeps.
    bool Shrinks(const HistoryKeep& next) const { return next.days < days || next.limitMb < limitMb; }
};

// A whole number of days (1 to 3650) or of megabytes (16 to 1048576), spaces allowed around it; nothing
// for anything else.
std::optional<int> ParseHistoryDays(std::string_view text);
std::optional<int> ParseHistoryLimitMb(std::string_view text);

// The two stored texts, each falling back to its default when missing or out of range.
HistoryKeep HistoryKeepOf(std::string_view daysText, std::string_view limitText);

}  // namespace tarvelin
