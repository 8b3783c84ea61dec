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

/// The time value of a local date and time, with the daylight-saving state left for the C
/// library to determine (`mktime` with `tm_isdst` -1).
[[nodiscard]] std::int64_t FromLocalTime(const CLocalTime& local);

/// `strftime` of the local time with the given format ("%x %X" for the lists, "%x, %X" for
/// the replace question), in the locale selected at start-up.
[[nodiscard]] std::string FormatLocalTime(std::int64_t time, const char* format);
