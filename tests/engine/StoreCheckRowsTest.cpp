// The rows "Check Targets" sees over a result store: live pairs in pair order, sources by their
// number, a target under two sources as one file, and views into the store's own sets.

#include "engine/StoreCheckRows.h"
#include "engine/CheckRules.h"
#include "engine/ResultStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using ::testing::ElementsAre;

namespace {

/// Sources /s/r/a/photo.jpg (t=1000), /s/r/doc.txt (t=100); targets /t/r/a/photo.jpg (older),
/// /t/r/b/photo.jpg (newer), /t/r/doc.txt (same time), and one in the root folder "/". The
/// target root's folder is stored as the walk of a root typed with a slash gives it.
struct CFixture {
    CFixture() {
        const std::uint32_t nSourceA = pSources->AddFolder("/s/r/a", 0, 4);
        const std::uint32_t nSourceRoot = pSources->AddFolder("/s/r", 0, 4);
        pSources->AddFile(nSourceA, "photo.jpg", 100, 1000, 1000, 1, 11, true);
        pSources->AddFile(nSourceRoot, "doc.txt", 7, 100, 100, 1, 12, true);
        const std::uint32_t nTargetA = pTargets->AddFolder("/t/r/a", 0, 4);
        const std::uint32_t nTargetB = pTargets->AddFolder("/t/r/b", 0, 4);
        const std::uint32_t nTargetRoot = pTargets->AddFolder("/t/r/", 0, 4);
        const std::uint32_t nSlash = pTargets->AddFolder("/", 0, 1);
        pTargets->AddFile(nTargetA, "photo.jpg", 100, 500, 500, 2, 21, true);   // 0
        pTargets->AddFile(nTargetB, "photo.jpg", 200, 2000, 2000, 2, 22, true); // 1
        pTargets->AddFile(nTargetRoot, "doc.txt", 7, 100, 100, 2, 23, true);    // 2
        pTargets->AddFile(nSlash, "doc.txt", 7, 50, 50, 3, 24, true);           // 3
        store.SetFileSets(pSources, pTargets);
        // photo: targets 0, 1, 2; doc: targets 2 (again), 3. Pairs 0..4.
        EXPECT_TRUE(store.RecordPair(0, 0, true));
        EXPECT_TRUE(store.RecordPair(0, 1, false));
        EXPECT_TRUE(store.RecordPair(0, 2, false));
        EXPECT_TRUE(store.RecordPair(1, 2, true));
        EXPECT_TRUE(store.RecordPair(1, 3, false));
        store.Announce();
    }

    std::shared_ptr<CFileSet> pSources = std::make_shared<CFileSet>();
    std::shared_ptr<CFileSet> pTargets = std::make_shared<CFileSet>();
    CResultStore store;
};

std::string Describe(const CRuleFile& file) {
    return std::string(file.folder) + "|" + std::string(file.name) + "|" +
           std::to_string(file.nRootLength) + "|" + std::to_string(file.timeModified) + "|" +
           std::to_string(file.nSize);
}

} // namespace

TEST(StoreCheckRows, RowsAreTheLivePairsWithTheirSourceAndTargetFileKeys) {
    CFixture fixture;
    // A removed pair is no row: the rule could check a row no list shows.
    const std::uint32_t removed[] = {1};
    ASSERT_EQ(fixture.store.RemoveTargets(removed), 1U);
    const CStoreCheckRows rows(fixture.store);
    ASSERT_EQ(rows.RowCount(), 4U);
    EXPECT_THAT(std::vector<std::uint32_t>(rows.Pairs().begin(), rows.Pairs().end()),
                ElementsAre(0U, 2U, 3U, 4U));
    EXPECT_EQ(rows.SourceCount(), 2U);
    EXPECT_EQ(rows.TargetCount(), 4U);

    std::vector<std::string> described;
    for (std::size_t nRow = 0; nRow < rows.RowCount(); ++nRow) {
        CRuleRow row;
        rows.Row(nRow, row);
        described.push_back(std::to_string(row.nSourceKey) + " " + std::to_string(row.nTargetKey) +
                            " " + Describe(row.source) + " -> " + Describe(row.target));
    }
    // The trailing slash goes, "/" stays; doc.txt under both sources is target file 2 twice.
    EXPECT_THAT(described,
                ElementsAre("0 0 /s/r/a|photo.jpg|4|1000|100 -> /t/r/a|photo.jpg|4|500|100",
                            "0 2 /s/r/a|photo.jpg|4|1000|100 -> /t/r|doc.txt|4|100|7",
                            "1 2 /s/r|doc.txt|4|100|7 -> /t/r|doc.txt|4|100|7",
                            "1 3 /s/r|doc.txt|4|100|7 -> /|doc.txt|1|50|7"));
}

TEST(StoreCheckRows, FilesAreViewsIntoTheStoresSets) {
    CFixture fixture;
    const CStoreCheckRows rows(fixture.store);
    CRuleRow row;
    rows.Row(1, row);
    // No copy per row: the texts are the sets' own bytes.
    EXPECT_EQ(row.target.name.data(), fixture.pTargets->Name(1).data());
    EXPECT_EQ(row.target.folder.data(), fixture.pTargets->Folder(1).data());
    EXPECT_EQ(row.source.name.data(), fixture.pSources->Name(0).data());
    EXPECT_EQ(row.source.folder.data(), fixture.pSources->Folder(0).data());
}

TEST(StoreCheckRows, GivenPairsAreSortedOnceAndOnlyLiveOnesKept) {
    CFixture fixture;
    const std::uint32_t removed[] = {3};
    ASSERT_EQ(fixture.store.RemoveTargets(removed), 1U);
    // As a list gives its rows after a sort: out of order, with a removed and an unknown pair.
    const CStoreCheckRows rows(fixture.store, {4, 2, 3, 99, 2, 0});
    EXPECT_THAT(std::vector<std::uint32_t>(rows.Pairs().begin(), rows.Pairs().end()),
                ElementsAre(0U, 2U, 4U));
    EXPECT_EQ(rows.PairOf(2), 4U);
}

TEST(StoreCheckRows, RulesSeeTheStoresFiles) {
    CFixture fixture;
    const CStoreCheckRows rows(fixture.store);
    const auto evaluate = [&rows](const std::string& strRule) {
        CCheckRule rule;
        std::string strError;
        EXPECT_TRUE(CCheckRule::Parse(strRule, rule, strError)) << strError;
        CRuleResult result;
        EXPECT_TRUE(EvaluateRule(rows, rule, {}, result, strError)) << strError;
        return result.arrRows;
    };
    // Rows: photo against /t/r/a/photo.jpg (older), /t/r/b/photo.jpg (newer), /t/r/doc.txt
    // (older, another name and folder); doc against /t/r/doc.txt (same), /doc.txt (older).
    EXPECT_THAT(evaluate("time=older"), ElementsAre(0U, 2U, 4U));
    EXPECT_THAT(evaluate("name=other"), ElementsAre(2U));
    EXPECT_THAT(evaluate("folder=other"), ElementsAre(1U, 2U));
    EXPECT_THAT(evaluate("place=below;place-folder=/t/r"), ElementsAre(0U, 1U, 2U, 3U));
    // Each source keeps its newest target: photo /t/r/b/photo.jpg, doc /t/r/doc.txt, which is
    // one file with photo's third target, so that row stays unchecked too.
    EXPECT_THAT(evaluate("leave-one=newest"), ElementsAre(0U, 4U));
}
