#include "engine/FilterSettings.h"
#include "cli/TovfindProcess.h"
#include "engine/FilterPageState.h"
#include "platform/LocalZone.h"
#include "platform/TimeFormat.h"
#include "support/RecordingHost.h"
#include "support/TempTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {
CFilterSettings Page(std::int32_t side, bool bByDate, std::int64_t from, std::int64_t to,
                     bool bBySize, std::int32_t relation, std::int64_t bytes) {
    CFilterSettings filter;
    filter.all = 0;
    filter.side = side;
    filter.byDate = bByDate;
    filter.from = from;
    filter.to = to;
    filter.bySize = bBySize;
    filter.relation = relation;
    filter.bytes = bytes;
    return filter;
}
} // namespace

TEST(FilterSettings, IncludeAndExcludeFollowTheSameRules) {
    struct CCase {
        const char* what;
        CFilterSettings filter;
        std::int32_t side;
        std::int64_t modified;
        std::uint64_t size;
        bool bPasses;   // include test
        bool bExcluded; // exclude test with the same page
    };
    CFilterSettings off;
    const CCase cases[] = {
        {"page off", off, SourceSide, 0, 0, true, false},
        {"nothing switched on", Page(0, false, 0, 0, false, 0, 0), SourceSide, 0, 0, true, false},
        {"other side", Page(2, true, 100, 200, false, 0, 0), SourceSide, 50, 0, true, false},
        {"window start included", Page(0, true, 100, 200, false, 0, 0), TargetSide, 100, 0, true,
         true},
        {"window end included", Page(1, true, 100, 200, false, 0, 0), SourceSide, 200, 0, true,
         true},
        {"outside the window", Page(0, true, 100, 200, false, 0, 0), SourceSide, 201, 0, false,
         false},
        {"reversed window holds nothing", Page(0, true, 200, 100, false, 0, 0), SourceSide, 150, 0,
         false, false},
        {"exactly equal", Page(0, false, 0, 0, true, 0, 4096), SourceSide, 0, 4096, true, true},
        {"exactly 0 takes empty files", Page(0, false, 0, 0, true, 0, 0), SourceSide, 0, 1, false,
         false},
        {"no less than 0 takes all", Page(0, false, 0, 0, true, 1, 0), SourceSide, 0, 123, true,
         true},
        {"no more than", Page(0, false, 0, 0, true, 2, 10), SourceSide, 0, 11, false, false},
        {"size past 32 bits", Page(0, false, 0, 0, true, 0, 705'032'704), SourceSide, 0,
         5'000'000'000ULL, false, false},
        {"date and size both hold", Page(0, true, 100, 200, true, 1, 10), SourceSide, 150, 10, true,
         true},
        {"date fails, size holds", Page(0, true, 100, 200, true, 1, 10), SourceSide, 50, 10, false,
         false},
        {"negative bytes compare as unsigned", Page(0, false, 0, 0, true, 2, -1), SourceSide, 0,
         5'000'000'000ULL, true, true},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(PassesInclude(c.filter, c.side, c.modified, c.size), c.bPasses) << c.what;
        EXPECT_EQ(IsExcluded(c.filter, c.side, c.modified, c.size), c.bExcluded) << c.what;
    }
}

TEST(FilterPageState, SnapshotReadsThePageAsTheRunSeesIt) {
    const TovTest::CLocalZone zone("UTC0");
    CFilterPageState page;
    CFilterSettings filter = Page(2, true, 1, 2, true, 2, 99);
    page.Snapshot(filter);
    EXPECT_EQ(filter.all, 1);
    EXPECT_EQ(filter.side, 2) << "a page that is off leaves the earlier values";
    EXPECT_EQ(filter.bytes, 99);

    page.ClickAllFiles();
    page.ClickModifiedBetween();
    page.ClickSize();
    page.m_nSide = 1;
    page.m_nRelation = 1;
    page.m_strBytes = "  512 bytes";
    page.m_dateFrom = {2024, 3, 10};
    page.m_timeFrom = {10, 0, 0};
    page.m_dateTo = {2024, 3, 10};
    page.m_timeTo = {11, 0, 0};
    page.Snapshot(filter);
    EXPECT_EQ(filter.all, 0);
    EXPECT_EQ(filter.side, 1);
    EXPECT_EQ(filter.relation, 1);
    EXPECT_EQ(filter.bytes, 512);
    EXPECT_EQ(filter.from, 1710064800) << "2024-03-10T10:00:00Z";
    EXPECT_EQ(filter.to, 1710068400) << "the end reading is in the window";

    page.m_strBytes.clear();
    page.Snapshot(filter);
    EXPECT_EQ(filter.bytes, 0) << "an empty bytes field is 0";
}

TEST(FilterPageState, EnablingFollowsTheChecksAndResetKeepsTheValues) {
    CFilterPageState page;
    EXPECT_FALSE(page.IsSideEnabled());
    EXPECT_FALSE(page.IsModifiedBetweenEnabled());
    page.ClickAllFiles();
    page.ClickModifiedBetween();
    EXPECT_TRUE(page.ArePickersEnabled());
    EXPECT_FALSE(page.IsSizeValueEnabled());
    page.ClickAllFiles(); // back to all files: the choice below is kept, but unavailable
    EXPECT_FALSE(page.ArePickersEnabled());
    EXPECT_EQ(page.m_bModifiedBetween, 1);
    page.ClickAllFiles();
    EXPECT_TRUE(page.ArePickersEnabled());

    page.m_nSide = 2;
    page.m_nRelation = 2;
    page.m_strBytes = "500";
    page.Reset();
    EXPECT_EQ(page.m_bAllFiles, 1);
    EXPECT_EQ(page.m_bModifiedBetween, 0);
    EXPECT_EQ(page.m_nSide, 2);
    EXPECT_EQ(page.m_strBytes, "500");
    EXPECT_FALSE(page.IsSideEnabled());
}

namespace {

/// A source file with its modification time, and whether a date filter takes it in.
struct CDatedFile {
    std::int64_t modified;
    bool bTakenIn;
};

/// A search whose Include page keeps the sources modified between two local readings, in a
/// zone; a date alone is 00:00:00 to 23:59:59, as the command line writes it.
struct CDateSearchRow {
    const char* pszName;
    const char* pszZone;
    CFilterPageState::CDate dateFrom;
    CFilterPageState::CTimeOfDay timeFrom;
    CFilterPageState::CDate dateTo;
    CFilterPageState::CTimeOfDay timeTo;
    std::vector<CDatedFile> files;
};

void PrintTo(const CDateSearchRow& row, std::ostream* out) {
    *out << row.pszName;
}

constexpr CFilterPageState::CTimeOfDay Midnight{0, 0, 0};
constexpr CFilterPageState::CTimeOfDay LastSecond{23, 59, 59};

const CDateSearchRow DateSearchRows[] = {
    {"OrdinaryDayInUtc",
     "UTC0",
     {2024, 3, 10},
     Midnight,
     {2024, 3, 10},
     LastSecond,
     {{1710028799, false}, {1710028800, true}, {1710115199, true}, {1710115200, false}}},
    {"RepeatedHourIsPartOfTheDay",
     "America/Santiago",
     {2024, 4, 6},
     Midnight,
     {2024, 4, 6},
     LastSecond,
     {{1712372399, false},
      {1712372400, true},    // 00:00 -03
      {1712460600, true},    // 23:30 -04, the second showing
      {1712462399, true},    // 23:59:59 -04
      {1712462400, false}}}, // 00:00 -04 of the 7th
    {"DayStartsAtQuarterPastMidnight",
     "Asia/Kathmandu",
     {1986, 1, 1},
     Midnight,
     {1986, 1, 1},
     LastSecond,
     {{504901200, false}, // 23:50 +0530 of the 31st
      {504901800, true},  // 00:15 +0545
      {504987299, true},
      {504987300, false}}},
    {"DateThatNeverExistedTakesInNothing",
     "Pacific/Apia",
     {2011, 12, 30},
     Midnight,
     {2011, 12, 30},
     LastSecond,
     {{1325203200, false}, {1325239199, false}, {1325239200, false}}},
    {"FromADateThatNeverExistedStartsAtTheNextDay",
     "Pacific/Apia",
     {2011, 12, 30},
     Midnight,
     {2011, 12, 31},
     LastSecond,
     {{1325239199, false}, // 23:59:59 -10 of the 29th
      {1325239200, true},  // 00:00 +14 of the 31st
      {1325325599, true},
      {1325325600, false}}},
    {"RangeStartingInASpringForwardGap",
     "America/Sao_Paulo",
     {2018, 11, 4},
     {0, 30, 0},
     {2018, 11, 4},
     {1, 15, 0},
     {{1541300399, false}, // 23:59:59 -03 of the 3rd
      {1541300400, true},  // 01:00 -02, the end of the gap
      {1541300700, true},  // 01:05
      {1541301300, true},  // 01:15, the end reading
      {1541301301, false}}},
};

class DateFilterSearch : public CEngineTest,
                         public ::testing::WithParamInterface<CDateSearchRow> {};

} // namespace

TEST_P(DateFilterSearch, TakesInTheFilesOfTheLocalDates) {
    const CDateSearchRow& row = GetParam();
    if (!TovTest::CLocalZone::IsAvailable(row.pszZone))
        GTEST_SKIP() << "no time-zone data for " << row.pszZone << " (package tzdata)";
    const TovTest::CLocalZone zone(row.pszZone);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < row.files.size(); ++i) {
        const std::string name = "f" + std::to_string(i);
        m_tree.File("src/" + name, "x");
        m_tree.File("dst/" + name, "x");
        m_tree.SetModified("src/" + name, row.files[i].modified);
        if (row.files[i].bTakenIn)
            expected.push_back("src/" + name + " -> dst/" + name);
    }
    m_options.m_bName = 1;
    m_include.ClickAllFiles();
    m_include.ClickModifiedBetween();
    m_include.m_nSide = 1; // only source
    m_include.m_dateFrom = row.dateFrom;
    m_include.m_timeFrom = row.timeFrom;
    m_include.m_dateTo = row.dateTo;
    m_include.m_timeTo = row.timeTo;

    m_engine.NewSearch(Roots({"src"}, {"dst"}));
    EXPECT_THAT(Pairs(), ::testing::UnorderedElementsAreArray(expected));
}

INSTANTIATE_TEST_SUITE_P(Zones, DateFilterSearch, ::testing::ValuesIn(DateSearchRows),
                         [](const ::testing::TestParamInfo<CDateSearchRow>& row) {
                             return std::string(row.param.pszName);
                         });

TEST(DateFilterSearch, CommandLineDayTakesInTheRepeatedHour) {
    // The whole path of tovfind: a date alone on the command line, the zone of its
    // environment, the modification times on the disk.
    if (!TovTest::CLocalZone::IsAvailable("America/Santiago"))
        GTEST_SKIP() << "no time-zone data for America/Santiago (package tzdata)";
    const TovTest::CLocalZone zone("America/Santiago");
    CTempTree tree;
    const struct {
        const char* name;
        std::int64_t modified;
    } files[] = {
        {"before", 1712372399},   // 23:59:59 -03 of the 5th
        {"first", 1712372400},    // 00:00 -03 of the 6th
        {"repeated", 1712460600}, // 23:30 -04 of the 6th, the second showing
        {"after", 1712462400},    // 00:00 -04 of the 7th
    };
    for (const auto& file : files) {
        tree.File(std::string("src/") + file.name, "x");
        tree.File(std::string("dst/") + file.name, "x");
        tree.SetModified(std::string("src/") + file.name, file.modified);
    }
    const CRun run =
        RunTovfind({"-s", tree.Path("src"), "-t", tree.Path("dst"), "-c", "name", "-f", "tsv", "-q",
                    "--include", "side=source,modified=2024-04-06..2024-04-06"},
                   {});
    EXPECT_EQ(run.nStatus, 0) << run.err;
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(run.out.substr(start, end - start));
    EXPECT_THAT(lines, ::testing::UnorderedElementsAre(
                           tree.Path("src/first") + "\t" + tree.Path("dst/first"),
                           tree.Path("src/repeated") + "\t" + tree.Path("dst/repeated")));
}
