/*
 * Tests DateTime: which fields FromFields accepts, the weekday it gives, the round trip through
 * its wall-second count, and conversion between Unix time and local time. The time-zone tests set
 * TZ to Europe/Berlin and put it back afterwards, so they depend on the system's time-zone
 * database. The repeated-hour test converts other times first, to show that earlier conversions do
 * not change the answer.
 */
#include "timefmt/date_time.h"

#include <string>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "../support/time_zone.h"

namespace tarvelin {
namespace {

struct FieldsCase {
    int year, month, day, hour, minute, second;
    bool valid;
};

// The table covers the Gregorian leap rule (2000 is a leap year, 1900 is not), month lengths and
// each field one past its edge. For a valid date, the first and last fields must read back
// unchanged.
TEST(DateTimeTest, FromFields_RejectsEveryOutOfRangeField) {
    const FieldsCase cases[] = {
        {2016, 3, 16, 9, 5, 7, true},    {100, 1, 1, 0, 0, 0, true},    {9999, 12, 31, 23, 59, 59, true},
        {99, 12, 31, 23, 59, 59, false}, {10000, 1, 1, 0, 0, 0, false}, {2016, 0, 1, 0, 0, 0, false},
        {2016, 13, 1, 0, 0, 0, false},   {2016, 2, 29, 0, 0, 0, true},  {2015, 2, 29, 0, 0, 0, false},
        {1900, 2, 29, 0, 0, 0, false},   {2000, 2, 29, 0, 0, 0, true},  {2016, 4, 31, 0, 0, 0, false},
        {2016, 1, 0, 0, 0, 0, false},    {2016, 1, 1, 24, 0, 0, false}, {2016, 1, 1, -1, 0, 0, false},
        {2016, 1, 1, 0, 60, 0, false},   {2016, 1, 1, 0, 0, 60, false}, {0, 0, 0, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        const auto value = DateTime::FromFields(c.year, c.month, c.day, c.hour, c.minute, c.second);
        EXPECT_EQ(value.has_value(), c.valid)
            << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":" << c.second;
        if (value) {
            EXPECT_EQ(value->Year(), c.year);
            EXPECT_EQ(value->Second(), c.second);
        }
    }
}

// Weekdays count from 0 for Sunday: 2016-03-06 is a Sunday and 1970-01-01 a Thursday, 4. The cases
// reach both ends of the accepted year range.
TEST(DateTimeTest, DayOfWeek_MatchesKnownDates) {
    struct Case {
        int year, month, day, weekday;
    } const cases[] = {
        {2016, 3, 6, 0}, {2016, 3, 16, 3}, {1970, 1, 1, 4},  {1969, 12, 27, 6},
        {100, 1, 1, 5},  {1901, 2, 19, 2}, {2000, 2, 29, 2}, {9999, 12, 31, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateTime::FromFields(c.year, c.month, c.day, 0, 0, 0)->DayOfWeek(), c.weekday)
            << c.year << "-" << c.month << "-" << c.day;
    }
}

// The earliest and latest accepted values, and the last second of 1969, must all come back
// unchanged through WallSeconds.
TEST(DateTimeTest, WallSeconds_RoundTripsAcrossTheRange) {
    for (const auto& value :
         {*DateTime::FromFields(100, 1, 1, 0, 0, 0), *DateTime::FromFields(1969, 12, 31, 23, 59, 59),
          *DateTime::FromFields(2016, 3, 16, 9, 5, 7), *DateTime::FromFields(9999, 12, 31, 23, 59, 59)}) {
        EXPECT_EQ(DateTime::FromWallSeconds(value.WallSeconds()), value);
    }
}

// The local time of a moment follows the time zone, summer time included; a moment beyond year 9999 has
// none. Run in Europe/Berlin, set for the test and put back after.
TEST(DateTimeTest, LocalOf_FollowsTheTimeZone) {
    // TZ is copied before setenv, because the pointer from getenv may not stay valid once the
    // variable changes. An unset TZ is restored with unsetenv, not as an empty value.
    const char* before = ::getenv("TZ");
    const std::string saved = before != nullptr ? before : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // 1'767'225'600 is midnight UTC on 2026-01-01. 1'792'890'000 is 01:00 UTC on 2026-10-25, when
    // the clocks fall back, so one second after local 02:59:59 the clock reads 02:00 again.
    EXPECT_EQ(DateTime::LocalOf(1'767'225'600), DateTime::FromFields(2026, 1, 1, 1, 0, 0));      // winter, +1 h
    EXPECT_EQ(DateTime::LocalOf(1'792'889'999), DateTime::FromFields(2026, 10, 25, 2, 59, 59));  // summer, +2 h
    EXPECT_EQ(DateTime::LocalOf(1'792'890'000), DateTime::FromFields(2026, 10, 25, 2, 0, 0));    // the hour again
    // 400'000'000'000 seconds after 1970 lies past year 9999, so no DateTime can hold it.
    EXPECT_EQ(DateTime::LocalOf(400'000'000'000), std::nullopt);
    if (before != nullptr) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

// glibc's mktime reads a repeated local time by what it converted last; the history must not.
TEST(DateTimeTest, UnixMsOfLocal_RepeatedLocalTime_SameMomentWhateverWasConvertedBefore) {
    // ScopedTimeZone puts the earlier TZ back when the test returns, whichever expectation failed.
    const testing::ScopedTimeZone berlin("Europe/Berlin");
    const DateTime repeated = *DateTime::FromFields(2026, 10, 25, 2, 30, 0);
    constexpr std::int64_t kSummerReading = 1'792'888'200'000;  // 00:30 UTC
    // The second 02:30 comes an hour after the first, read at +01:00.
    constexpr std::int64_t kStandardReading = kSummerReading + 3'600'000;
    for (const DateTime& before :
         {*DateTime::FromFields(2026, 1, 5, 12, 0, 0), *DateTime::FromFields(2026, 7, 5, 12, 0, 0), repeated}) {
        // Converts a winter time, a summer time and the repeated time itself first. The result is
        // thrown away; only what it leaves in mktime matters.
        UnixMsOfLocal(before);
        EXPECT_EQ(UnixMsOfLocal(repeated), kSummerReading);
        // With a hint, the reading nearest to it wins: 5 s after the first reading gives the
        // first, and 5 s or 20 min after the second gives the second. With no hint, the first
        // reading is given.
        EXPECT_EQ(UnixMsOfLocal(repeated, kSummerReading + 5'000), kSummerReading);
        EXPECT_EQ(UnixMsOfLocal(repeated, kStandardReading + 5'000), kStandardReading);
        EXPECT_EQ(UnixMsOfLocal(repeated, kStandardReading + 1'200'000), kStandardReading);
    }
    // An ordinary time has one reading, wherever the clock stands.
    const DateTime ordinary = *DateTime::FromFields(2026, 10, 25, 4, 0, 0);
    // Even with hint 0, far from 2026, an unambiguous time has its one reading: 04:00 at +01:00 is
    // 03:00 UTC.
    EXPECT_EQ(UnixMsOfLocal(ordinary, 0), 1'792'897'200'000);
}

}  // namespace
}  // namespace tarvelin
