#include "engine/CandidateIndex.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

/// Targets named by size class: a few sizes shared by thousands of files (a bucket far past
/// the small ones), many sizes held by a handful, and one size per file.
CFileSet MakeTargets(std::size_t nCount) {
    CFileSet set;
    const std::uint32_t nFolder = set.AddFolder("/t");
    for (std::size_t i = 0; i < nCount; ++i) {
        const std::uint64_t nSize = i % 3 == 0 ? i % 4 : (i % 3 == 1 ? 100 + i % 500 : 10'000 + i);
        set.AddFile(nFolder, "f" + std::to_string(i), nSize, 0, 0, 1, i, true);
    }
    return set;
}

} // namespace

// Each file meets exactly the indexed targets of its key, in ascending order, and HasKey agrees;
// a target left out by the filter is never a candidate. Every key has a number of its own, the
// same for all its files; a key that no target has, none.
TEST(CandidateIndex, FindsEveryTargetOfTheKeyAscending) {
    for (const std::size_t nCount : {std::size_t{1}, std::size_t{50}, std::size_t{20'000}}) {
        const CFileSet targets = MakeTargets(nCount);
        CSearchOptions options;
        options.m_bSize = 1;
        CCandidateIndex index;
        const auto takesPart = [](std::size_t i) { return i % 11 != 5; };
        ASSERT_TRUE(index.Build(targets, options, takesPart));
        std::map<std::uint64_t, std::size_t> keyOfSize;
        std::set<std::size_t> keys;
        std::size_t nIndexed = 0;
        for (std::size_t i = 0; i < nCount; ++i)
            nIndexed += takesPart(i) ? 1 : 0;
        EXPECT_EQ(index.Count(), nIndexed);

        for (std::size_t i = 0; i < nCount; i += (i % 3 == 0 ? 1 : 7)) {
            std::vector<std::uint32_t> expected;
            for (std::size_t j = 0; j < nCount; ++j)
                if (takesPart(j) && targets.File(j).nSize == targets.File(i).nSize)
                    expected.push_back(static_cast<std::uint32_t>(j));
            const auto candidates = index.Candidates(targets, i);
            ASSERT_EQ(std::vector<std::uint32_t>(candidates.begin(), candidates.end()), expected)
                << nCount << " targets, file " << i;
            const std::uint64_t nKey = index.KeyHash(targets, i);
            EXPECT_EQ(index.HasKey(static_cast<std::uint32_t>(i), nKey), takesPart(i)) << i;
            std::size_t nNumber = CCandidateIndex::NoKey;
            EXPECT_EQ(index.CandidatesOfKey(nKey, nNumber).size(), expected.size());
            if (expected.empty()) {
                EXPECT_EQ(nNumber, CCandidateIndex::NoKey) << i;
            } else if (const auto [it, bNew] = keyOfSize.emplace(targets.File(i).nSize, nNumber);
                       bNew) {
                EXPECT_LT(nNumber, index.KeyNumbers()) << i;
                EXPECT_TRUE(keys.insert(nNumber).second) << "file " << i << " has another's key";
            } else {
                EXPECT_EQ(nNumber, it->second) << i;
            }
            if (i + 1 < nCount && targets.File(i + 1).nSize != targets.File(i).nSize) {
                EXPECT_FALSE(index.HasKey(static_cast<std::uint32_t>(i + 1), nKey)) << i;
            }
        }
        // Sizes that no target has.
        CFileSet others;
        const std::uint32_t nFolder = others.AddFolder("/o");
        for (const std::uint64_t nSize :
             {std::uint64_t{4}, std::uint64_t{99}, std::uint64_t{9'999}})
            others.AddFile(nFolder, "o", nSize, 0, 0, 1, 0, true);
        for (std::size_t i = 0; i < others.Count(); ++i) {
            std::size_t nNumber = 0;
            EXPECT_TRUE(index.CandidatesOfKey(index.KeyHash(others, i), nNumber).empty());
            EXPECT_EQ(nNumber, CCandidateIndex::NoKey);
        }
    }
}

// A long build steps now and then, and a step that says stop leaves an empty index that a
// later build fills again.
TEST(CandidateIndex, StopsWhenAStepSaysSo) {
    const CFileSet targets = MakeTargets(50'000);
    CSearchOptions options;
    options.m_bSize = 1;
    CCandidateIndex index;
    const auto all = [](std::size_t) { return true; };
    int nSteps = 0;
    EXPECT_TRUE(index.Build(targets, options, all, [&nSteps] { return ++nSteps > 0; }));
    EXPECT_GE(nSteps, 5);
    EXPECT_EQ(index.Count(), 50'000u);

    nSteps = 0;
    EXPECT_FALSE(index.Build(targets, options, all, [&nSteps] { return ++nSteps < 3; }));
    EXPECT_EQ(nSteps, 3);
    EXPECT_EQ(index.Count(), 0u);
    EXPECT_TRUE(index.Candidates(targets, 0).empty());

    ASSERT_TRUE(index.Build(targets, options, all));
    EXPECT_EQ(index.Count(), 50'000u);
    EXPECT_FALSE(index.Candidates(targets, 0).empty());
}
