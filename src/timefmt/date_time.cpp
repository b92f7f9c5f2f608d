/*
 * Converts between proleptic Gregorian dates and days since 1970-01-01, and builds DateTime values
 * from the system clock, from a Unix moment read through the local time zone, or from raw fields
 * after range checks. WallSeconds and FromWallSeconds read a wall-clock value as if it were UTC,
 * for plain arithmetic on seconds. The UnixMsOfLocal pair leaves the time-zone lookup to
 * UnixSecondsOfLocal and only scales to and from milliseconds.
 */
#include "timefmt/date_time.h"

#include <ctime>

#include "timefmt/iso_time.h"

namespace tarvelin {

namespace {

// FromFields, and so LocalOf, enforce these bounds; FromWallSeconds and the private constructor do
// not check them.
constexpr int kMinYear = 100;
constexpr int kMaxYear = 9999;

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must already be 1..12, as FromFields checks before calling; kDays is indexed by month - 1.
int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

// Howard Hinnant's days_from_civil: exact for every proleptic Gregorian date.
std::int64_t DaysFromCivil(int year, int month, int day) {
    // Years are counted from March, so a leap day falls at the end of a year. Example: 2000-03-01
    // gives y = 2000, era = 5, yoe = 0, doy = 0, doe = 0, and 730485 - 719468 = 11017 days.
    const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
    days += 719468;
    // Subtracting 146096 first makes the division round down for days before 0000-03-01.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    // mp counts months from March, so 10 and 11 are January and February of the next civil year,
    // hence the +1 on the year.
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

namespace {

bool LocalFields(std::time_t moment, std::tm& local) {
#ifdef _WIN32
    return localtime_s(&local, &moment) == 0;
#else
    return localtime_r(&moment, &local) != nullptr;
#endif
}

}  // namespace

DateTime DateTime::Now() {
    std::tm local{};
    LocalFields(std::time(nullptr), local);
    // A leap second (tm_sec 60) is shown as the last ordinary second of its minute.
    const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
    return DateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, second);
}

std::optional<DateTime> DateTime::LocalOf(std::int64_t unixSeconds) {
    std::tm local{};
    if (!LocalFields(static_cast<std::time_t>(unixSeconds), local)) return std::nullopt;
    const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
    return FromFields(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, second);
}

std::optional<DateTime> DateTime::FromFields(int year, int month, int day, int hour, int minute, int second) {
    if (year < kMinYear || year > kMaxYear || month < 1 || month > 12) return std::nullopt;
    if (day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
    return DateTime(year, month, day, hour, minute, second);
}

std::int64_t DateTime::DaysSinceEpoch() const {
    return DaysFromCivil(m_year, m_month, m_day);
}

int DateTime::DayOfWeek() const {
    const std::int64_t days = DaysSinceEpoch();  // 1970-01-01 was a Thursday
    // The extra + 7 keeps the result non-negative before 1970: days = -1 (1969-12-31) gives 3, a
    // Wednesday.
    return static_cast<int>(((days + 4) % 7 + 7) % 7);
}

std::int64_t DateTime::WallSeconds() const {
    return DaysSinceEpoch() * 86400 + std::int64_t{m_hour} * 3600 + std::int64_t{m_minute} * 60 + m_second;
}

DateTime DateTime::FromWallSeconds(std::int64_t seconds) {
    // Floor division: seconds = -1 gives days = -1 and rest = 86399, which is 1969-12-31 23:59:59.
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int year = 0, month = 0, day = 0;
    CivilFromDays(days, year, month, day);
    return DateTime(year, month, day, static_cast<int>(rest / 3600), static_cast<int>(rest % 3600 / 60),
                    static_cast<int>(rest % 60));
}

// The rule lives with the ISO times (iso_time.h), where the export and the prober use it too.
std::int64_t UnixMsOfLocal(const DateTime& when) {
    return UnixSecondsOfLocal(when) * 1000;
}

// The hint is floored to whole seconds, so -1500 ms becomes -2 s rather than -1 s.
std::int64_t UnixMsOfLocal(const DateTime& when, std::int64_t nearMs) {
    // Readings are whole seconds at least half an hour apart, so the hint's milliseconds never decide.
    return UnixSecondsOfLocal(when, nearMs >= 0 ? nearMs / 1000 : (nearMs - 999) / 1000) * 1000;
}

}  // namespace tarvelin
