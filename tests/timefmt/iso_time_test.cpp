// ISO 8601 times as the prober's --from and --to read them and the export writes them, in Europe/Berlin
// (summer time from the last Sunday of March, winter time from the last Sunday of October).
#include "timefmt/iso_time.h"

#include <gtest/gtest.h>

#include "../support/time_zone.h"

namespace tarvelin {
namespace {

using testing::ScopedTimeZone;

// Unix milliseconds. Every case below is written relative to one of these, so each expected value
// shows its distance from a known moment.
constexpr std::int64_t kWinter0200 = 1'796'950'800'000;    // 2026-12-11T02:00:00+01:00
constexpr std::int64_t kRepeated0230 = 1'792'888'200'000;  // 2026-10-25T02:30:00+02:00, the first 02:30

// A date alone means local midnight, two hours before 02:00. Fractions are kept to the
// millisecond, so .123456 gives 123. The suffixes Z, ±HH, ±HHMM, ±HH:MM and ±HH:MM:SS all pin the
// same moment, while a time with no zone is read as local.
TEST(ParseIsoTime, EachForm_GivesTheMomentOrNothing) {
    const ScopedTimeZone berlin("Europe/Berlin");
    const struct {
        const char* text;
        std::optional<std::int64_t> ms;
    } cases[] = {
        {"2026-12-11T02:00:00", kWinter0200},
        {"2026-12-11 02:00:00", kWinter0200},
        {"2026-12-11t02:00", kWinter0200},
        {"2026-12-11T02:00:00.25", kWinter0200 + 250},
        {"2026-12-11T02:00:00,5", kWinter0200 + 500},
        {"2026-12-11T02:00:00.123456", kWinter0200 + 123},
        {"2026-12-11", kWinter0200 - 2 * 3'600'000},
        {"2026-12-11T01:00:00Z", kWinter0200},
        {"2026-12-11T01:00:00z", kWinter0200},
        {"2026-12-11T02:00:00+01:00", kWinter0200},
        {"2026-12-11T02:00:30+01:00:30", kWinter0200},
        {"2026-12-11T02:00:00+0100", kWinter0200},
        {"2026-12-11T02:00:00+01", kWinter0200},
        {"2026-12-10T20:00:00-05:00", kWinter0200},
        {"2026-12-11T06:30:00+05:30", kWinter0200},
        {"2026-10-25T02:30:00", kRepeated0230},  // the hour that comes twice: its first reading
        {"2026-10-25T02:30:00+01:00", kRepeated0230 + 3'600'000},
        {"", std::nullopt},
        {"2026-12-11T", std::nullopt},
        {"2026-12-11T02", std::nullopt},
        {"2026-12-11T02:00:", std::nullopt},
        {"2026-12-11T02:00:00.", std::nullopt},
        {"2026-12-11T24:00:00", std::nullopt},
        {"2026-02-29T00:00:00", std::nullopt},
        {"2026-13-01", std::nullopt},
        {"26-12-11", std::nullopt},
        {"2026-12-11T02:00:00+19:00", std::nullopt},
        {"2026-12-11T02:00:00+01:60", std::nullopt},
        {"2026-12-11T02:00:00+1", std::nullopt},
        {"2026-12-11T02:00:00+0100:30", std::nullopt},
        {"2026-12-11T02:00:00+01:00:", std::nullopt},
        {"2026-12-11T02:00:00+01:00:60", std::nullopt},
        {"2026-12-11T02:00:00 +01:00", std::nullopt},
        {"2026-12-11T02:00:00Zjunk", std::nullopt},
        {"yesterday", std::nullopt},
    };
    // EXPECT_EQ compares the optionals, so a text that must fail has to give nullopt, not some
    // moment.
    for (const auto& c : cases) EXPECT_EQ(ParseIsoTime(c.text), c.ms) << c.text;
}

TEST(IsoLocalTime, EitherSideOfTheChange_WritesTheOffsetInForce) {
    const ScopedTimeZone berlin("Europe/Berlin");
    // The offset written is the one in force at that moment, so the two 02:30s differ only in
    // +02:00 and +01:00.
    EXPECT_EQ(IsoLocalTime(kWinter0200 / 1000), "2026-12-11T02:00:00+01:00");
    EXPECT_EQ(IsoLocalTime(kRepeated0230 / 1000), "2026-10-25T02:30:00+02:00");
    EXPECT_EQ(IsoLocalTime(kRepeated0230 / 1000 + 3600), "2026-10-25T02:30:00+01:00");
    // Each ScopedTimeZone takes over from the one before. The destructors run in reverse order, so
    // Berlin's scope ends last and the original TZ returns.
    const ScopedTimeZone newYork("America/New_York");
    EXPECT_EQ(IsoLocalTime(kWinter0200 / 1000), "2026-12-10T20:00:00-05:00");
    const ScopedTimeZone kolkata("Asia/Kolkata");
    EXPECT_EQ(IsoLocalTime(kWinter0200 / 1000), "2026-12-11T06:30:00+05:30");
    // A moment past year 9999 has no local time to write.
    EXPECT_EQ(IsoLocalTime(400'000'000'000), std::nullopt);
    // Berlin's local mean time, before time zones: 53 minutes 28 seconds ahead, written to the second.
    const ScopedTimeZone lmt("Europe/Berlin");
    // -3'000'000'000 s falls in 1874, before Berlin kept a standard zone.
    EXPECT_EQ(IsoLocalTime(-3'000'000'000), "1874-12-07T19:33:28+00:53:28");
}

// Written and read back, every moment of a day with a change of the clocks is itself again.
TEST(IsoLocalTime, ReadBack_GivesTheSameMoment) {
    const ScopedTimeZone berlin("Europe/Berlin");
    // Steps of 599 s, a prime, so samples in the two hours either side of the repeated 02:30 land
    // on varied minutes and seconds, in both readings of that hour.
    for (std::int64_t s = kRepeated0230 / 1000 - 7200; s < kRepeated0230 / 1000 + 7200; s += 599) {
        const std::optional<std::string> text = IsoLocalTime(s);
        ASSERT_TRUE(text);
        // Reading back works in the repeated hour only because the written offset says which
        // reading is meant.
        EXPECT_EQ(ParseIsoTime(*text), s * 1000) << *text;
    }
}

TEST(UnixSecondsOfLocal, RepeatedHour_NearestReadingToTheHint) {
    const ScopedTimeZone berlin("Europe/Berlin");
    const DateTime repeated = *DateTime::FromFields(2026, 10, 25, 2, 30, 0);
    const std::int64_t first = kRepeated0230 / 1000;
    EXPECT_EQ(UnixSecondsOfLocal(repeated), first);
    // first + 3599 is one second from the second reading and almost an hour from the first. first
    // - 5 is nearest the first.
    EXPECT_EQ(UnixSecondsOfLocal(repeated, first + 3599), first + 3600);
    EXPECT_EQ(UnixSecondsOfLocal(repeated, first - 5), first);
    const DateTime winter = *DateTime::FromFields(2026, 12, 11, 2, 0, 0);
    // An unambiguous time ignores a hint far from it, here 0.
    EXPECT_EQ(UnixSecondsOfLocal(winter, 0), kWinter0200 / 1000);
}

}  // namespace
}  // namespace tarvelin
