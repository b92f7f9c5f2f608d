#include "timefmt/iso_time.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tarvelin {

namespace {

std::tm FieldsOf(const DateTime& when) {
    std::tm fields{};
    fields.tm_year = when.Year() - 1900;
    fields.tm_mon = when.Month() - 1;
    fields.tm_mday = when.Day();
    fields.tm_hour = when.Hour();
    fields.tm_min = when.Minute();
    fields.tm_sec = when.Second();
    fields.tm_isdst = -1;  // let the time zone say whether summer time applies
    return fields;
}

bool ShowsAs(std::int64_t seconds, const DateTime& when) {
    return DateTime::LocalOf(seconds) == when;
}

// Reads exactly count digits at text[at...]; false when any is not a digit.
bool Digits(std::string_view text, std::size_t& at, std::size_t count, int& value) {
    if (text.size() < at + count) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    at += count;
    return true;
}

bool Expect(std::string_view text, std::size_t& at, char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
}

// "Z", "+hh", "+hhmm", "+hh:mm" or "+hh:mm:ss" (or "-") up to the end of text, in seconds east of UTC.
std::optional<int> ParseOffset(std::string_view text, std::size_t at) {
    if (text.substr(at) == "Z" || text.substr(at) == "z") return 0;
    if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
    const int sign = text[at] == '-' ? -1 : 1;
    ++at;
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    if (!Digits(text, at, 2, hours)) return std::nullopt;
    if (at < text.size()) {
        const bool colon = Expect(text, at, ':');
        if (!Digits(text, at, 2, minutes)) return std::nullopt;
        // Seconds only in the extended form, as local mean time needs them.
        if (colon && at < text.size() && (!Expect(text, at, ':') || !Digits(text, at, 2, seconds))) {
            return std::nullopt;
        }
    }
    const int total = hours * 3600 + minutes * 60 + seconds;
    if (at != text.size() || minutes > 59 || seconds > 59 || total > 18 * 3600) return std::nullopt;
    return sign * total;
}

}  // namespace

std::int64_t UnixSecondsOfLocal(const DateTime& when) {
    std::tm fields = FieldsOf(when);
    const std::time_t seconds = std::mktime(&fields);
    if (seconds == static_cast<std::time_t>(-1)) return when.WallSeconds();
    const auto reading = static_cast<std::int64_t>(seconds);
    // Where the clocks go back, mktime gives either reading (glibc guesses from its previous call): the
    // earlier one, an hour or half an hour before, is taken, so a time always gives the same moment.
    for (const std::int64_t shift : {3600, 1800}) {
        if (ShowsAs(reading - shift, when)) return reading - shift;
    }
    return reading;
}

std::int64_t UnixSecondsOfLocal(const DateTime& when, std::int64_t nearSeconds) {
    const std::int64_t reading = UnixSecondsOfLocal(when);
    // Another reading is at least half an hour from this one, so none can be nearer than a quarter hour.
    if (std::llabs(reading - nearSeconds) < 900) return reading;
    std::int64_t nearest = reading;
    for (const std::int64_t shift : {-3600, -1800, 1800, 3600}) {
        const std::int64_t other = reading + shift;
        if (std::llabs(other - nearSeconds) < std::llabs(nearest - nearSeconds) && ShowsAs(other, when)) {
            nearest = other;
        }
    }
    return nearest;
}

std::optional<int> UtcOffsetAt(std::int64_t unixSeconds) {
    const std::optional<DateTime> local = DateTime::LocalOf(unixSeconds);
    if (!local) return std::nullopt;
    // Not always whole minutes: local mean time (before about 1900) is kept to the second.
    return static_cast<int>(local->WallSeconds() - unixSeconds);
}

std::optional<std::string> IsoLocalTime(std::int64_t unixSeconds) {
    const std::optional<DateTime> local = DateTime::LocalOf(unixSeconds);
    const std::optional<int> offset = UtcOffsetAt(unixSeconds);
    if (!local || !offset) return std::nullopt;
    const int ahead = *offset < 0 ? -*offset : *offset;
    char text[40];
    const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", local->Year(),
                                     local->Month(), local->Day(), local->Hour(), local->Minute(), local->Second(),
                                     *offset < 0 ? '-' : '+', ahead / 3600, ahead / 60 % 60);
    if (ahead % 60 != 0 && length > 0) {
        std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ":%02d", ahead % 60);
    }
    return std::string(text);
}

std::optional<std::int64_t> ParseIsoTime(std::string_view text) {
    std::size_t at = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milliseconds = 0;
    if (!Digits(text, at, 4, year) || !Expect(text, at, '-') || !Digits(text, at, 2, month) || !Expect(text, at, '-') ||
        !Digits(text, at, 2, day)) {
        return std::nullopt;
    }
    if (at < text.size() && (text[at] == 'T' || text[at] == 't' || text[at] == ' ')) {
        ++at;
        if (!Digits(text, at, 2, hour) || !Expect(text, at, ':') || !Digits(text, at, 2, minute)) return std::nullopt;
        if (at < text.size() && text[at] == ':') {
            ++at;
            if (!Digits(text, at, 2, second)) return std::nullopt;
            if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
                ++at;
                const std::size_t first = at;
                int scale = 100;
                for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10) {
                    milliseconds += (text[at] - '0') * scale;
                }
                if (at == first) return std::nullopt;
            }
        }
    }
    const std::optional<DateTime> when = DateTime::FromFields(year, month, day, hour, minute, second);
    if (!when) return std::nullopt;
    if (at == text.size()) return UnixSecondsOfLocal(*when) * 1000 + milliseconds;
    const std::optional<int> offset = ParseOffset(text, at);
    if (!offset) return std::nullopt;
    return (when->WallSeconds() - *offset) * 1000 + milliseconds;
}

}  // namespace tarvelin
