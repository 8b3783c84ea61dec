// The indexed search must find exactly what comparing every source with every target finds,
// in the same order. The reference (`TovTest::NestedLoop`) lists the sets with the same walker,
// then runs the plain nested loop with its own content comparison.
#include "engine/SearchEngine.h"
#include "support/AwkwardTree.h"
#include "support/NestedLoopReference.h"
#include "support/RecordingHost.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

namespace {

using TovTest::AwkwardRoots;
using TovTest::MakeAwkwardTree;
using TovTest::SetAwkwardFilters;

struct CTreeCase {
    const char* name;
    unsigned nSeed;
    bool bSameFolder; // the same folder on both sides
    bool bFilters;
    bool bIncludeEmpty; // by content, empty files take part too
};

class IndexEquivalenceTest : public ::testing::TestWithParam<CTreeCase> {};

} // namespace

TEST_P(IndexEquivalenceTest, EveryCriterionCombinationFindsTheNestedLoopsPairs) {
    const CTreeCase& c = GetParam();
    CTempTree tree;
    MakeAwkwardTree(tree, "src", c.nSeed, 40);
    MakeAwkwardTree(tree, "dst", c.nSeed + 1, 60);
    tree.File("single.txt", "aaaa"); // a single-file root on each side
    const CSearchRoots roots = AwkwardRoots(tree, c.bSameFolder);

    CSearchOptions options;
    options.m_bIncludeEmpty = c.bIncludeEmpty ? 1 : 0;
    CFilterPageState include;
    CFilterPageState exclude;
    if (c.bFilters) {
        SetAwkwardFilters(include, exclude, "1");
    }
    CRecordingHost host;
    CSearchEngine engine(host, options, include, exclude);
    engine.SetPumpInterval(std::chrono::nanoseconds(0));

    for (int bits = 1; bits < 64; ++bits) {
        for (int bSkip = 0; bSkip < 2; ++bSkip) {
            TovTest::SetCriteria(options, bits);
            options.m_bSkipSimilarToItself = bSkip;
            SCOPED_TRACE("criteria bits " + std::to_string(bits) + " skip " +
                         std::to_string(bSkip));
            engine.NewSearch(roots);
            const auto expected =
                TovTest::NestedLoop(options, include, exclude, roots, tree.Root()).pairs;
            ASSERT_EQ(PairsOf(engine.Store(), tree.Root()), expected);
            if (bits == 1 || bits == 32) {
                EXPECT_GT(expected.size(), 10u) << "the tree must make pairs";
            }
            EXPECT_EQ(engine.m_nSourcesDone, engine.m_nSourceFiles);
        }
    }
}

// Path below the root keys on every folder name and the name: the index must agree with the
// test on the tree's awkward names (letter cases, names that are not UTF-8), alone and with
// the criteria of names, of size and of content.
TEST_P(IndexEquivalenceTest, PathBelowTheRootFindsTheNestedLoopsPairs) {
    const CTreeCase& c = GetParam();
    CTempTree tree;
    MakeAwkwardTree(tree, "src", c.nSeed, 40);
    MakeAwkwardTree(tree, "dst", c.nSeed + 1, 60);
    tree.File("single.txt", "aaaa");
    const CSearchRoots roots = AwkwardRoots(tree, c.bSameFolder);

    CSearchOptions options;
    options.m_bIncludeEmpty = c.bIncludeEmpty ? 1 : 0;
    CFilterPageState include;
    CFilterPageState exclude;
    if (c.bFilters)
        SetAwkwardFilters(include, exclude, "1");
    CRecordingHost host;
    CSearchEngine engine(host, options, include, exclude);
    engine.SetPumpInterval(std::chrono::nanoseconds(0));

    for (const int bits : {0, 1, 2, 1 | 2, 4, 16, 32, 1 | 32}) {
        TovTest::SetCriteria(options, bits);
        options.m_bPath = 1;
        SCOPED_TRACE("path with criteria bits " + std::to_string(bits));
        engine.NewSearch(roots);
        const auto expected =
            TovTest::NestedLoop(options, include, exclude, roots, tree.Root()).pairs;
        ASSERT_EQ(PairsOf(engine.Store(), tree.Root()), expected);
        if (c.bSameFolder && bits == 0) {
            EXPECT_GT(expected.size(), 10u) << "a tree searched against itself pairs by path";
        }
    }
}

// Times that compare with a tolerance or with hour shifts ignored leave the key and are found
// by their windows: on a tree whose modification times lie around the limits (a second or two
// off, half an hour and an hour off, and a little more), every combination of criteria with a
// time among them must find the nested loop's pairs.
TEST_P(IndexEquivalenceTest, LooseTimesFindTheNestedLoopsPairs) {
    const CTreeCase& c = GetParam();
    CTempTree tree;
    MakeAwkwardTree(tree, "src", c.nSeed, 40);
    MakeAwkwardTree(tree, "dst", c.nSeed + 1, 60);
    tree.File("single.txt", "aaaa");
    const std::int64_t offsets[] = {0,    1,    2,    3,     -2,    -3,    1800, 1801,
                                    3600, 3602, 3603, -3600, -3598, -1800, 7200};
    std::mt19937 random(c.nSeed);
    std::vector<std::string> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(tree.Root()))
        if (item.is_regular_file() && !item.is_symlink())
            files.push_back(item.path().string().substr(tree.Root().size() + 1));
    std::sort(files.begin(), files.end());
    for (const std::string& file : files)
        tree.SetModified(file, 1'600'000'000 + offsets[random() % std::size(offsets)]);
    const CSearchRoots roots = AwkwardRoots(tree, c.bSameFolder);

    CSearchOptions options;
    options.m_bIncludeEmpty = c.bIncludeEmpty ? 1 : 0;
    CFilterPageState include;
    CFilterPageState exclude;
    if (c.bFilters)
        SetAwkwardFilters(include, exclude, "1");
    CRecordingHost host;
    CSearchEngine engine(host, options, include, exclude);
    engine.SetPumpInterval(std::chrono::nanoseconds(0));

    const struct {
        std::int32_t nTolerance;
        bool bShifts;
    } looseness[] = {{2, false}, {0, true}, {2, true}, {1800, true}};
    for (const auto& loose : looseness) {
        for (int bits = 1; bits < 64; ++bits) {
            if ((bits & (8 | 16)) == 0)
                continue; // neither created nor modified
            TovTest::SetCriteria(options, bits);
            options.m_nTimeTolerance = loose.nTolerance;
            options.m_bIgnoreHourShifts = loose.bShifts ? 1 : 0;
            SCOPED_TRACE("criteria bits " + std::to_string(bits) + " tolerance " +
                         std::to_string(loose.nTolerance) + (loose.bShifts ? " shifts" : ""));
            engine.NewSearch(roots);
            const auto expected =
                TovTest::NestedLoop(options, include, exclude, roots, tree.Root()).pairs;
            ASSERT_EQ(PairsOf(engine.Store(), tree.Root()), expected);
            if (bits == (1 | 16) && !c.bFilters) {
                EXPECT_GT(expected.size(), 3u) << "the times must make pairs";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Trees, IndexEquivalenceTest,
                         ::testing::Values(CTreeCase{"separate", 7, false, false, false},
                                           CTreeCase{"separate_filtered", 11, false, true, true},
                                           CTreeCase{"same_folder", 23, true, false, true},
                                           CTreeCase{"same_folder_filtered", 31, true, true,
                                                     false}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });
