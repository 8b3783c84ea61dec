#include "engine/FilterSettings.h"
#include "engine/FilterPageState.h"
#include "platform/TimeFormat.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(filter.from, FromLocalTime({2024, 3, 10, 10, 0, 0}));
    EXPECT_EQ(filter.to - filter.from, 3600);
    const CLocalTime back = ToLocalTime(filter.from);
    EXPECT_EQ(back.hour, 10);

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
