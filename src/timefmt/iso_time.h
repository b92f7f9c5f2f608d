// Moments and local wall-clock times in ISO 8601: reading a time a user types (a local time such as
// 2026-12-11T02:00:00, or one with its offset from UTC), writing a moment as its local time with the
// offset, and the moment a local time names. Pure functions of their arguments and the system's time
// zone (read through localtime_r and mktime): safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "timefmt/date_time.h"

namespace tarvelin {

// The moment (seconds since 1970 UTC) a local time names by the system's time zone. Where the clocks go
// back a local time names two moments: the first form gives the earlier one, the second the one nearer
// nearSeconds. A time the clocks skip gives the moment an hour (or half an hour) on, as mktime has it.
std::int64_t UnixSecondsOfLocal(const DateTime& when);
std::int64_t UnixSecondsOfLocal(const DateTime& when, std::int64_t nearSeconds);

// How far the local clock is ahead of UTC at a moment, in seconds (east of Greenwich is positive); nothing
// outside the years DateTime holds.
std::optional<int> UtcOffsetAt(std::int64_t unixSeconds);

// "2026-12-11T02:00:00+01:00": the moment's local time and the offset at it ("Z" never: a reader sees the
// local clock); an offset that is no whole minute (local mean time, before about 1900) gets its seconds,
// "+00:53:28". Nothing outside the years DateTime holds.
std::optional<std::string> IsoLocalTime(std::int64_t unixSeconds);

// Reads an ISO 8601 date and time into milliseconds since 1970 UTC: YYYY-MM-DD, then optionally "T" (or
// one space) and hh:mm, :ss and a fraction of a second, then optionally Z, +hh, +hhmm, +hh:mm or
// +hh:mm:ss (or -).
// Without an offset the time is local, read as UnixSecondsOfLocal does. Nothing for any other text, a
// date or time that does not exist, or an offset beyond 18 hours.
std::optional<std::int64_t> ParseIsoTime(std::string_view text);

}  // namespace tarvelin
