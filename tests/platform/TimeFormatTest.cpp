#include "platform/TimeFormat.h"
#include "platform/LocalZone.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <tuple>

namespace {

/// A local date D with the first instant that is D and the first instant that is D + 1, as
/// the time-zone database has them (zdump -v).
struct CDayRow {
    const char* pszName;
    const char* pszZone;
    int year, month, day;
    std::int64_t begin; // first instant of the day
    std::int64_t end;   // first instant of the next day
};

void PrintTo(const CDayRow& row, std::ostream* out) {
    *out << row.pszZone << ' ' << row.year << '-' << row.month << '-' << row.day;
}

const CDayRow DayRows[] = {
    {"OrdinaryDayInUtc", "UTC0", 2024, 3, 10,
     1710028800, // 2024-03-10T00:00:00Z
     1710115200},
    {"AutumnDayOfAPosixRuleHas25Hours", "CET-1CEST,M3.5.0,M10.5.0/3", 2024, 10, 27,
     1729980000,  // 2024-10-26T22:00:00Z, 00:00 CEST
     1730070000}, // 2024-10-27T23:00:00Z, 00:00 CET of the 28th
    {"SpringDayOfAPosixRuleHas23Hours", "CET-1CEST,M3.5.0,M10.5.0/3", 2024, 3, 31,
     1711839600,  // 2024-03-30T23:00:00Z, 00:00 CET
     1711922400}, // 2024-03-31T22:00:00Z, 00:00 CEST of 1 April
    // Summer time ended at 24:00 -03: 23:00 to 23:59:59 came twice, both times on the 6th.
    {"RepeatedHourBelongsToItsDay", "America/Santiago", 2024, 4, 6,
     1712372400,  // 2024-04-06T03:00:00Z, 00:00 -03
     1712462400}, // 2024-04-07T04:00:00Z, 00:00 -04 of the 7th: 25 hours
    // +0530 to +0545 at 00:00: the clock went from 23:59:59 of the 31st to 00:15:00.
    {"DayStartsAtQuarterPastMidnight", "Asia/Kathmandu", 1986, 1, 1,
     504901800,  // 1985-12-31T18:30:00Z, shown as 00:15 +0545
     504987300}, // 1986-01-01T18:15:00Z, 00:00 +0545 of the 2nd
    // The clock went from 23:59:59 of the 29th (-10) to 00:00 of the 31st (+14).
    {"DateThatNeverExistedIsEmpty", "Pacific/Apia", 2011, 12, 30,
     1325239200, // 2011-12-30T10:00:00Z, 00:00 +14 of the 31st
     1325239200},
    // Summer time began at 00:00 -03: the day starts at 01:00 -02.
    {"SkippedMidnightStartsTheDayAtOne", "America/Sao_Paulo", 2018, 11, 4,
     1541300400,  // 2018-11-04T03:00:00Z, 01:00 -02
     1541383200}, // 2018-11-05T02:00:00Z, 00:00 -02 of the 5th: 23 hours
    // Alaska moved across the date line at 15:30 on the 19th, back to 15:30 of the 18th: the
    // local date ran backwards, and the 19th lasts until the second 18th has passed too.
    {"DateThatRanBackwardsSpansFromItsFirstMidnight", "America/Sitka", 1867, 10, 19,
     -3225279527,  // 1867-10-18T09:01:13Z, 00:00 of LMT +14:58:47
     -3225106727}, // 1867-10-20T09:01:13Z, 00:00 of LMT -9:01:13
};

/// Whether the clock at `time` reads date (year, month, day) or later.
bool ReadsDayOrLater(std::int64_t time, int year, int month, int day) {
    const CLocalTime local = ToLocalTime(time);
    return std::tie(local.year, local.month, local.day) >= std::tie(year, month, day);
}

class LocalDay : public ::testing::TestWithParam<CDayRow> {};

} // namespace

TEST_P(LocalDay, RunsFromItsFirstInstantToTheFirstInstantOfTheNextDay) {
    const CDayRow& row = GetParam();
    if (!TovTest::CLocalZone::IsAvailable(row.pszZone))
        GTEST_SKIP() << "no time-zone data for " << row.pszZone << " (package tzdata)";
    const TovTest::CLocalZone zone(row.pszZone);

    EXPECT_EQ(FirstInstantAtOrAfter({row.year, row.month, row.day, 0, 0, 0}), row.begin);
    EXPECT_EQ(FirstInstantAtOrAfter({row.year, row.month, row.day + 1, 0, 0, 0}), row.end);
    // The same edges seen from the clock itself, so that a wrong row shows too.
    EXPECT_FALSE(ReadsDayOrLater(row.begin - 1, row.year, row.month, row.day));
    EXPECT_TRUE(ReadsDayOrLater(row.begin, row.year, row.month, row.day));
    EXPECT_FALSE(ReadsDayOrLater(row.end - 1, row.year, row.month, row.day + 1));
    EXPECT_TRUE(ReadsDayOrLater(row.end, row.year, row.month, row.day + 1));
}

INSTANTIATE_TEST_SUITE_P(Zones, LocalDay, ::testing::ValuesIn(DayRows),
                         [](const ::testing::TestParamInfo<CDayRow>& row) {
                             return std::string(row.param.pszName);
                         });

TEST(FirstInstantAtOrAfter, ReadingsInGapsAndFoldsAndCarries) {
    struct CCase {
        const char* what;
        const char* zone;
        CLocalTime reading;
        std::int64_t expected;
    } cases[] = {
        {"a skipped reading gives the end of the gap",
         "CET-1CEST,M3.5.0,M10.5.0/3",
         {2024, 3, 31, 2, 30, 0},
         1711846800}, // 2024-03-31T01:00:00Z, 03:00 CEST
        {"a repeated reading gives its first showing",
         "America/Santiago",
         {2024, 4, 6, 23, 30, 0},
         1712457000}, // 2024-04-07T02:30:00Z, 23:30 -03
        {"the reading after the repeated hour comes after both showings",
         "America/Santiago",
         {2024, 4, 7, 0, 0, 0},
         1712462400}, // 2024-04-07T04:00:00Z
        {"a reading in a skipped midnight hour",
         "America/Sao_Paulo",
         {2018, 11, 4, 0, 30, 0},
         1541300400}, // 2018-11-04T03:00:00Z, 01:00 -02
        {"second 60 carries into the next year",
         "UTC0",
         {2024, 12, 31, 23, 59, 60},
         1735689600}, // 2025-01-01T00:00:00Z
        {"day 32 of a month carries into the next",
         "UTC0",
         {2024, 1, 32, 0, 0, 0},
         1706745600}, // 2024-02-01T00:00:00Z
        {"a date before 1970 in UTC", "UTC0", {1901, 1, 1, 0, 0, 0}, -2177452800},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (!TovTest::CLocalZone::IsAvailable(c.zone)) {
            std::printf("skipped '%s': no time-zone data for %s (package tzdata)\n", c.what,
                        c.zone);
            continue;
        }
        const TovTest::CLocalZone zone(c.zone);
        EXPECT_EQ(FirstInstantAtOrAfter(c.reading), c.expected);
    }
}
