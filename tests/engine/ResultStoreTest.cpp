#include "engine/ResultStore.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {
CFileEntry File(const char* path) {
    CFileEntry entry;
    entry.m_strPath = path;
    entry.m_strName = path;
    entry.m_nSourceNumber = 7; // never copied
    entry.m_nRow = 9;
    return entry;
}
} // namespace

TEST(ResultStore, RecordsOneTargetEntryPerPairAndRelatesItToItsSource) {
    // A is similar to X and Y, B to X.
    const CFileEntry a = File("A"), b = File("B"), x = File("X"), y = File("Y");
    for (const bool bKeep : {true, false}) {
        SCOPED_TRACE(bKeep ? "kept" : "passed on");
        CResultStore store;
        store.m_bKeepEntries = bKeep;
        std::vector<std::string> recorded;
        const auto record = [&](const CFileEntry& source, const CFileEntry& target, bool bNew) {
            const auto entries = store.RecordPair(source, target, bNew);
            if (entries.pSource)
                recorded.push_back(entries.pSource->m_strPath + " #" +
                                   std::to_string(entries.pSource->m_nNumber));
            recorded.push_back(entries.pTarget->m_strPath + " #" +
                               std::to_string(entries.pTarget->m_nNumber) + " of " +
                               std::to_string(entries.pTarget->m_nSourceNumber) + " row " +
                               std::to_string(entries.pTarget->m_nRow));
        };
        record(a, x, true);
        record(a, y, false);
        record(b, x, true);
        EXPECT_EQ(recorded, (std::vector<std::string>{"A #0", "X #0 of 0 row 0", "Y #1 of 0 row 1",
                                                      "B #1", "X #2 of 1 row 2"}));
        EXPECT_EQ(store.m_nSourceEntries, 2);
        EXPECT_EQ(store.m_nTargetEntries, 3);
        if (bKeep) {
            ASSERT_EQ(store.Related(0)->size(), 2u);
            EXPECT_EQ(store.Related(0)->at(1)->m_strPath, "Y");
            EXPECT_EQ(store.Related(1)->at(0), store.m_arrTargets[2].get());
            // Saved copies are appended, older ones in front, each file once (X of two pairs
            // too, and nothing saved again); they start with fresh numbers.
            store.SaveResultCopies();
            store.SaveResultCopies();
            ASSERT_EQ(store.m_arrSavedTargets.size(), 2u);
            ASSERT_EQ(store.m_arrSavedSources.size(), 2u);
            EXPECT_EQ(store.m_arrSavedTargets[0]->m_strPath, "X");
            EXPECT_EQ(store.m_arrSavedTargets[0]->m_nSourceNumber, -1);
            EXPECT_EQ(store.m_arrSavedTargets[0]->m_nNumber, 0);
            EXPECT_TRUE(store.RemoveTarget(store.m_arrTargets[0].get()));
            EXPECT_EQ(store.Related(0)->size(), 1u);
            EXPECT_EQ(store.m_arrTargets[0]->m_nNumber, 1) << "numbers stay after a removal";
        } else {
            EXPECT_TRUE(store.m_arrSources.empty());
            EXPECT_TRUE(store.m_arrTargets.empty());
            EXPECT_EQ(store.Related(0), nullptr);
        }
    }
}

TEST(ResultStore, NumbersGoOnPastThirtyTwoBits) {
    const CFileEntry a = File("A"), x = File("X"), y = File("Y");
    CResultStore store;
    store.m_nTargetEntries = INT32_MAX;
    store.RecordPair(a, x, true);
    store.RecordPair(a, y, false);
    ASSERT_EQ(store.m_arrTargets.size(), 2u);
    EXPECT_EQ(store.m_arrTargets[1]->m_nNumber, 1LL << 31);
    EXPECT_EQ(store.m_arrTargets[1]->m_nRow, 1LL << 31);
    EXPECT_EQ(store.m_nTargetEntries, (1LL << 31) + 1);
    EXPECT_EQ(store.Related(0)->size(), 2u);

    // Without kept entries (the command line) the source numbers may go past it as well.
    CResultStore passing;
    passing.m_bKeepEntries = false;
    passing.m_nSourceEntries = INT32_MAX;
    passing.RecordPair(a, x, true);
    const auto recorded = passing.RecordPair(y, x, true);
    EXPECT_EQ(recorded.pSource->m_nNumber, 1LL << 31);
    EXPECT_EQ(recorded.pTarget->m_nSourceNumber, 1LL << 31);
    EXPECT_EQ(passing.m_nSourceEntries, (1LL << 31) + 1);
}

TEST(ResultStore, RemovesABatchOfTargetsFromTheArrayAndEveryRelationList) {
    // Three sources with 3, 2 and 1 targets; the batch takes targets of the first and the
    // last source, in no particular order, once with a repeat and once with a foreign entry.
    CResultStore store;
    const char* const pairs[][2] = {{"A", "a1"}, {"A", "a2"}, {"A", "a3"},
                                    {"B", "b1"}, {"B", "b2"}, {"C", "c1"}};
    std::string strLast;
    for (const auto& pair : pairs) {
        const bool bNew = strLast != pair[0];
        strLast = pair[0];
        store.RecordPair(File(pair[0]), File(pair[1]), bNew);
    }
    const CFileEntry foreign = File("elsewhere");
    const CFileEntry* a2 = store.m_arrTargets[1].get();
    const CFileEntry* c1 = store.m_arrTargets[5].get();
    const CFileEntry* a1 = store.m_arrTargets[0].get();
    const CFileEntry* batch[] = {c1, a2, &foreign, a1, a2};
    EXPECT_EQ(store.RemoveTargets(batch), 3u);

    std::vector<std::string> left;
    for (const auto& pTarget : store.m_arrTargets)
        left.push_back(pTarget->m_strPath + " #" + std::to_string(pTarget->m_nNumber));
    EXPECT_EQ(left, (std::vector<std::string>{"a3 #2", "b1 #3", "b2 #4"}));
    ASSERT_EQ(store.Related(0)->size(), 1u);
    EXPECT_EQ(store.Related(0)->at(0)->m_strPath, "a3");
    EXPECT_EQ(store.Related(1)->size(), 2u);
    EXPECT_TRUE(store.Related(2)->empty());
    EXPECT_EQ(store.RemoveTargets({}), 0u);
}

// The saved targets are each file once, in an order that keeps every source's targets in the
// order they were recorded in, though the first pairs name them in another: a search within
// the results then meets them in walk order, as a new search does.
TEST(ResultStore, SavesEachTargetOnceInAnOrderEverySourceAgreesWith) {
    const struct {
        const char* name;
        std::vector<std::vector<const char*>> relations; // each source's targets, in order
        std::vector<std::string> saved;
    } cases[] = {
        {"one target of three sources", {{"t"}, {"t"}, {"t"}}, {"t"}},
        {"a later source names an earlier target", {{"t5"}, {"t2", "t5"}}, {"t2", "t5"}},
        {"chains that interleave",
         {{"b", "d"}, {"a", "b"}, {"c", "d", "e"}, {"a", "c"}},
         {"a", "b", "c", "d", "e"}},
        {"the same path as another file is another listing", {{"t", "t@2"}}, {"t", "t@2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CResultStore store;
        for (const auto& targets : c.relations) {
            bool bNew = true;
            for (const char* pszTarget : targets) {
                const std::string spec = pszTarget;
                CFileEntry target = File(spec.substr(0, spec.find('@')).c_str());
                target.m_nInode = spec.find('@') == std::string::npos ? 1 : 2;
                store.RecordPair(File("s"), target, bNew);
                bNew = false;
            }
        }
        store.SaveResultCopies();
        std::vector<std::string> saved;
        for (const auto& pEntry : store.m_arrSavedTargets)
            saved.push_back(pEntry->m_strPath + (pEntry->m_nInode == 2 ? "@2" : ""));
        EXPECT_EQ(saved, c.saved);
    }
}
