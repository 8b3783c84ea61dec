// The indexed search must find exactly what comparing every source with every target finds,
// in the same order. The reference below lists the sets with the same walker, then runs the
// plain nested loop with its own content comparison.
#include "engine/SearchEngine.h"
#include "engine/SetWalker.h"
#include "engine/Similarity.h"
#include "support/RecordingHost.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// A tree with many collisions in every criterion: few names in several letter cases, names
/// without a dot and dot-files, few sizes, few contents per size, few modification times.
void MakeTree(CTempTree& tree, const std::string& top, unsigned nSeed, int nFiles) {
    std::mt19937 random(nSeed);
    const char* names[] = {"report.txt",       "Report.TXT", "report.doc", "README",
                           "readme",           ".profile",   "notes.",     "a.tar.gz",
                           "A.TAR.gz",         "photo.jpg",  "Photo.JPG",  "\xc3\x84pfel.txt",
                           "\xc3\xa4PFEL.TXT", "bad\xff.bin"};
    const char* folders[] = {"", "x/", "x/y/", "Z/", "Z/deep/er/"};
    const char* contents[] = {"", "aaaa", "aaab", "baaa", "abcdefgh", "abcdefgx"};
    for (int i = 0; i < nFiles; ++i) {
        const std::string folder = folders[random() % std::size(folders)];
        const std::string name = names[random() % std::size(names)];
        const std::string path = top + "/" + folder + std::to_string(i % 3) + "/" + name;
        tree.File(path, contents[random() % std::size(contents)]);
        tree.SetModified(path, 1'600'000'000 + static_cast<int>(random() % 3));
    }
}

std::vector<std::string> NestedLoop(const CSearchOptions& options, const CFilterPageState& include,
                                    const CFilterPageState& exclude, const CSearchRoots& roots,
                                    const std::string& root) {
    CFileSet sources;
    CFileSet targets;
    CSetWalker walker([] { return true; }, [](std::string_view) {});
    walker.Walk(roots.source, sources);
    walker.Walk(roots.target, targets);
    CFilterSettings in;
    CFilterSettings ex;
    include.Snapshot(in);
    exclude.Snapshot(ex);
    std::vector<std::string> pairs;
    const auto strip = [&root](const std::string& path) { return path.substr(root.size() + 1); };
    for (std::size_t i = 0; i < sources.Count(); ++i) {
        const CFileFacts s = FactsOf(sources, i);
        if (!TakesPart(in, ex, SourceSide, s.timeModified, s.nSize))
            continue;
        for (std::size_t j = 0; j < targets.Count(); ++j) {
            const CFileFacts t = FactsOf(targets, j);
            if (!TakesPart(in, ex, TargetSide, t.timeModified, t.nSize))
                continue;
            if (!MatchesCheapCriteria(options, s, t))
                continue;
            if (options.m_bContent && ReadAll(sources.Path(i)) != ReadAll(targets.Path(j)))
                continue;
            pairs.push_back(strip(sources.Path(i)) + " -> " + strip(targets.Path(j)));
        }
    }
    return pairs;
}

struct CTreeCase {
    const char* name;
    unsigned nSeed;
    bool bSameFolder; // the same folder on both sides
    bool bFilters;
};

class IndexEquivalenceTest : public ::testing::TestWithParam<CTreeCase> {};

} // namespace

TEST_P(IndexEquivalenceTest, EveryCriterionCombinationFindsTheNestedLoopsPairs) {
    const CTreeCase& c = GetParam();
    CTempTree tree;
    MakeTree(tree, "src", c.nSeed, 40);
    MakeTree(tree, "dst", c.nSeed + 1, 60);
    tree.File("single.txt", "aaaa"); // a single-file root on each side
    CSearchRoots roots;
    roots.source = {tree.Path("src/x"), tree.Path("src/Z"), tree.Path("src/0"),
                    tree.Path("single.txt")};
    roots.target = c.bSameFolder
                       ? roots.source
                       : std::vector<std::string>{tree.Path("dst"), tree.Path("single.txt")};

    CSearchOptions options;
    CFilterPageState include;
    CFilterPageState exclude;
    if (c.bFilters) {
        include.ClickAllFiles();
        include.ClickSize();
        include.m_nRelation = 1;
        include.m_strBytes = "1";
        include.m_nSide = 1;
        exclude.ClickAllFiles();
        exclude.ClickModifiedBetween();
        exclude.SetPickers(1'600'000'002);
        exclude.m_nSide = 2;
    }
    CRecordingHost host;
    CSearchEngine engine(host, options, include, exclude);
    engine.SetPumpInterval(std::chrono::nanoseconds(0));

    for (int bits = 1; bits < 64; ++bits) {
        for (int bSkip = 0; bSkip < 2; ++bSkip) {
            options.m_bName = bits & 1;
            options.m_bExtension = (bits >> 1) & 1;
            options.m_bSize = (bits >> 2) & 1;
            options.m_bCreated = (bits >> 3) & 1;
            options.m_bModified = (bits >> 4) & 1;
            options.m_bContent = (bits >> 5) & 1;
            options.m_bSkipSimilarToItself = bSkip;
            SCOPED_TRACE("criteria bits " + std::to_string(bits) + " skip " +
                         std::to_string(bSkip));
            engine.NewSearch(roots);
            const auto expected = NestedLoop(options, include, exclude, roots, tree.Root());
            ASSERT_EQ(PairsOf(engine.Store(), tree.Root()), expected);
            if (bits == 1 || bits == 32) {
                EXPECT_GT(expected.size(), 10u) << "the tree must make pairs";
            }
            EXPECT_EQ(engine.m_nSourcesDone, engine.m_nSourceFiles);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Trees, IndexEquivalenceTest,
                         ::testing::Values(CTreeCase{"separate", 7, false, false},
                                           CTreeCase{"separate_filtered", 11, false, true},
                                           CTreeCase{"same_folder", 23, true, false},
                                           CTreeCase{"same_folder_filtered", 31, true, true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });
