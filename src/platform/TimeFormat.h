#pragma once

#include <cstdint>
#include <string>

/// A broken-down local date and time; month 1 to 12.
struct CLocalTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

/// The local date and time of a time value (seconds since 1970-01-01 00:00 UTC).
[[nodiscard]] CLocalTime ToLocalTime(std::int64_t time);

/// The one conversion of a local date and time to a time value: the first instant (seconds
/// since 1970-01-01 00:00 UTC) at which the local clock of the time zone in force (`TZ`, as the
/// time-zone database defines it) reads `local` or later.
/// - A reading the clock shows twice (the hour repeated when summer time ends) gives its first
///   showing.
/// - A reading the clock skips (the hour of a spring-forward change, a date the zone left out)
///   gives the first instant after the gap, where the clock shows a later reading.
/// - A local date D is therefore the half-open range [FirstInstantAtOrAfter(D 00:00:00),
///   FirstInstantAtOrAfter(D+1 00:00:00)), empty for a date the zone left out.
/// Fields past their range carry over (second 60 is the next minute, day 32 of January is
/// 1 February), so the reading after a given one is `second + 1`. Where the C library cannot
/// convert times near the reading, the reading is taken as UTC.
[[nodiscard]] std::int64_t FirstInstantAtOrAfter(const CLocalTime& local);

/// `strftime` of the local time with the given format ("%x %X" for the lists, "%x, %X" for
/// the replace question), in the locale selected at start-up.
[[nodiscard]] std::string FormatLocalTime(std::int64_t time, const char* format);
