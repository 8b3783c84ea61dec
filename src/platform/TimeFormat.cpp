#include "platform/TimeFormat.h"

#include <algorithm>
#include <ctime>
#include <optional>

namespace {

constexpr std::int64_t SecondsPerDay = 86'400;

/// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar; `month` may lie
/// outside 1 to 12 and `day` outside the month, and carry over.
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
    // Months past December or before January move the year first.
    const std::int64_t monthIndex = month - 1;
    const std::int64_t yearCarry = monthIndex >= 0 ? monthIndex / 12 : -((11 - monthIndex) / 12);
    year += yearCarry;
    month = monthIndex - yearCarry * 12 + 1;
    // The year counted from March, so that the leap day ends it.
    const std::int64_t y = month <= 2 ? year - 1 : year;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yearOfEra = y - era * 400;
    const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146'097 + dayOfEra - 719'468 + (day - 1);
}

/// A clock reading as seconds on a clock without an offset (the reading taken as UTC), so
/// that readings compare and subtract as numbers.
std::int64_t ReadingSeconds(std::int64_t year, std::int64_t month, std::int64_t day,
                            std::int64_t hour, std::int64_t minute, std::int64_t second) {
    return DaysFromCivil(year, month, day) * SecondsPerDay + hour * 3600 + minute * 60 + second;
}

/// How far the local clock is ahead of UTC at `time`, in seconds: the reading at `time` is
/// `time` plus this. Nothing where the C library cannot convert `time`.
std::optional<std::int64_t> OffsetAt(std::int64_t time) {
    const auto t = static_cast<std::time_t>(time);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr)
        return std::nullopt;
    return ReadingSeconds(tm.tm_year + 1900LL, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                          tm.tm_sec) -
           time;
}

} // namespace

CLocalTime ToLocalTime(std::int64_t time) {
    const auto t = static_cast<std::time_t>(time);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr)
        return {};
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::int64_t FirstInstantAtOrAfter(const CLocalTime& local) {
    // The local clock is the instant plus an offset that is constant between the zone's
    // changes, so within one stretch of constant offset the reading grows with the instant and
    // the wanted reading is reached at exactly `target - offset`. Across a change it may jump
    // either way (forward over a gap, back over a repeated hour, or in 1867 Alaska back over
    // most of a day), so `mktime`'s guess is not used: the stretches are walked in order, and
    // the first one that reaches the reading gives the instant.
    const std::int64_t target =
        ReadingSeconds(local.year, local.month, local.day, local.hour, local.minute, local.second);
    // No zone is a day or more away from UTC, so the instant lies within a day of the reading
    // taken as UTC; two days leave room. Before `first` the clock reads less than `target`.
    const std::int64_t first = target - 2 * SecondsPerDay;
    const std::int64_t last = target + 2 * SecondsPerDay;
    // The zone's changes are days apart (the closest in the database are four days), so a
    // step of an hour holds at most one of them.
    constexpr std::int64_t Step = 3600;

    std::int64_t begin = first;
    std::optional<std::int64_t> beginOffset = OffsetAt(begin);
    if (!beginOffset)
        return target;
    while (begin < last) {
        const std::int64_t end = std::min(begin + Step, last);
        const std::optional<std::int64_t> endOffset = OffsetAt(end);
        if (!endOffset)
            return target;
        // [begin, change) keeps `beginOffset`, [change, end] has `endOffset`.
        std::int64_t change = end + 1;
        if (*endOffset != *beginOffset) {
            std::int64_t same = begin;
            change = end;
            while (change - same > 1) {
                const std::int64_t middle = same + (change - same) / 2;
                const std::optional<std::int64_t> offset = OffsetAt(middle);
                if (!offset)
                    return target;
                if (*offset == *beginOffset)
                    same = middle;
                else
                    change = middle;
            }
        }
        const std::int64_t beforeChange = std::max(begin, target - *beginOffset);
        if (beforeChange < change)
            return beforeChange;
        const std::int64_t afterChange = std::max(change, target - *endOffset);
        if (afterChange <= end)
            return afterChange;
        begin = end;
        beginOffset = endOffset;
    }
    return last;
}

std::string FormatLocalTime(std::int64_t time, const char* format) {
    const auto t = static_cast<std::time_t>(time);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr)
        return {};
    char buffer[256];
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
    return std::string(buffer, n);
}
