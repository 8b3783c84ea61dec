// The plan of a command, before anything is asked or looked at on the disk: each checked file
// with its source, and for a copy its place below the destination or why it has none.

#include "fileops/FilePlan.h"
#include "fileops/FileOpsFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// An entry of `path`; `nRootLength` as a search records it, 0 when not known.
CFileEntry Entry(const std::string& path, std::uint32_t nRootLength = 0) {
    CFileEntry entry;
    entry.m_strPath = path;
    entry.m_strName = path.substr(path.rfind('/') + 1);
    entry.m_nRootLength = nRootLength;
    return entry;
}

struct CCopyPlanCase {
    const char* pszName;
    std::vector<CFileEntry> entries;
    std::vector<std::string> roots;
    /// Per step: "below" or "!refusal".
    std::vector<std::string> steps;
};

void PrintTo(const CCopyPlanCase& c, std::ostream* os) {
    *os << c.pszName;
}

class CopyPlan : public testing::TestWithParam<CCopyPlanCase> {};

TEST_P(CopyPlan, EachFileHasItsPlaceOrAReason) {
    const CCopyPlanCase& c = GetParam();
    std::vector<const CFileEntry*> checked;
    for (const CFileEntry& entry : c.entries)
        checked.push_back(&entry);
    const CFilePlan plan = CFilePlan::OfCopies(checked, c.roots);
    std::vector<std::string> steps;
    for (const CFileStep& step : plan.Steps())
        steps.push_back(step.strRefusal.empty() ? step.strBelow : "!" + step.strRefusal);
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(plan.Entries(), checked);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CopyPlan,
    testing::Values(
        // What the search recorded wins over the roots given: a root inside another root.
        CCopyPlanCase{"TheRecordedRootDecides",
                      {Entry("/card/DCIM/a.jpg", 5), Entry("/card/DCIM/b.jpg", 10)},
                      {"/card"},
                      {"DCIM/a.jpg", "b.jpg"}},
        CCopyPlanCase{"ARecordedRootOfSlashes", {Entry("/x/y", 1)}, {}, {"x/y"}},
        CCopyPlanCase{"WithoutARecordedRootTheLongestRootHolds",
                      {Entry("/a/b/x"), Entry("/a/bc/y"), Entry("/a/b")},
                      {"/a/", "/a/b"},
                      {"x", "bc/y", "b"}},
        CCopyPlanCase{"BelowNoRoot",
                      {Entry("/elsewhere/x")},
                      {"/card"},
                      {"!it lies below none of the searched source folders"}},
        CCopyPlanCase{
            "TwoRootsOnePlace",
            {Entry("/one/x", 4), Entry("/two/x", 4), Entry("/two/y", 4)},
            {},
            {"x", "!another checked file, /one/x, would be copied to the same place", "y"}}),
    [](const testing::TestParamInfo<CCopyPlanCase>& row) { return row.param.pszName; });

TEST(TargetPlan, EachTargetHasTheSourceItWasFoundWith) {
    CResultStore store;
    TovTest::CStoreFeed feed(store);
    feed.Pair(Entry("/s/a"), Entry("/t/a"));
    feed.Pair(Entry("/s/a"), Entry("/t/b"));
    feed.Pair(Entry("/s/b"), Entry("/t/a"));
    const std::vector<CFileEntry> targets = TovTest::EntriesOf(store, EResultList::Target);
    CFileEntry orphan = Entry("/t/c");
    orphan.m_nSourceNumber = 7;
    const CFilePlan plan = CFilePlan::OfTargets(store, {&targets[1], &targets[2], &orphan});
    ASSERT_EQ(plan.Steps().size(), 3U);
    ASSERT_TRUE(plan.Steps()[0].source);
    EXPECT_EQ(plan.Steps()[0].source->m_strPath, "/s/a");
    EXPECT_EQ(plan.Steps()[0].source->m_nNumber, 0);
    ASSERT_TRUE(plan.Steps()[1].source);
    EXPECT_EQ(plan.Steps()[1].source->m_strPath, "/s/b");
    EXPECT_EQ(plan.Steps()[1].pFile, &targets[2]);
    EXPECT_FALSE(plan.Steps()[2].source);
}

} // namespace
