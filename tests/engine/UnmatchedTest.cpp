// The sources a run keeps as unmatched must be exactly those that a plain nested loop over the
// same walk finds no similar target for, in walk order and each once, whichever stages of the
// search decide them; and keeping them must leave the pairs as they are.
#include "engine/SearchEngine.h"
#include "platform/FileSystem.h"
#include "support/AwkwardTree.h"
#include "support/NestedLoopReference.h"
#include "support/RecordingHost.h"
#include "support/StoreEntries.h"
#include "support/TempTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using TovTest::AwkwardRoots;
using TovTest::EOwnSizes;
using TovTest::MakeAwkwardTree;
using TovTest::SetAwkwardFilters;

std::string Relative(const std::string& path, const std::string& root) {
    return path.compare(0, root.size() + 1, root + "/") == 0 ? path.substr(root.size() + 1) : path;
}

/// A recording host that also hears of the unmatched sources.
class CUnmatchedHost : public CRecordingHost {
public:
    std::vector<std::string> m_unmatched;
    std::vector<std::int64_t> m_unmatchedNumbers;

    void OnSourceUnmatched(const CFileEntry& entry) override {
        m_unmatched.push_back(entry.m_strPath);
        m_unmatchedNumbers.push_back(entry.m_nNumber);
    }
};

std::vector<std::string> UnmatchedOf(const CResultStore& store, const std::string& root) {
    std::vector<std::string> paths;
    for (const std::string& path : TovTest::PathsOf(store, EResultList::Unmatched))
        paths.push_back(Relative(path, root));
    return paths;
}

std::vector<std::string> RelativeAll(const std::vector<std::string>& paths,
                                     const std::string& root) {
    std::vector<std::string> result;
    for (const auto& path : paths)
        result.push_back(Relative(path, root));
    return result;
}

struct CTreeCase {
    const char* name;
    unsigned nSeed;
    bool bSameFolder; // the same roots on both sides: skip-self decides
    bool bFilters;
};

class UnmatchedEquivalenceTest : public ::testing::TestWithParam<CTreeCase> {};

} // namespace

TEST_P(UnmatchedEquivalenceTest, EveryCriterionCombinationKeepsTheNestedLoopsUnmatchedSources) {
    const CTreeCase& c = GetParam();
    CTempTree tree;
    // Beside the collisions, files that only a loose criterion can pair: sizes of their own,
    // and empty files, which are equal without reading.
    MakeAwkwardTree(tree, "src", c.nSeed, 40, EOwnSizes::OneInFive);
    MakeAwkwardTree(tree, "dst", c.nSeed + 1, 60, EOwnSizes::OneInFive);
    tree.File("single.txt", "aaaa"); // a single-file root on each side
    // Hard links: the same file under two names, so that skip-self leaves a source whose
    // candidates are all itself.
    tree.File("src/x/linked.bin", std::string(77, 'l'));
    tree.HardLink("src/x/linked-too.bin", "src/x/linked.bin");
    const CSearchRoots roots = AwkwardRoots(tree, c.bSameFolder);

    CSearchOptions options;
    CFilterPageState include;
    CFilterPageState exclude;
    if (c.bFilters) {
        // Sources of fewer than 5 bytes are left out (and the empty ones with them); targets
        // of the last modification time too.
        SetAwkwardFilters(include, exclude, "5");
    }
    CUnmatchedHost host;
    CSearchEngine engine(host, options, include, exclude);
    engine.SetPumpInterval(std::chrono::nanoseconds(0));

    // Off by default: a run keeps no unmatched source and tells of none.
    options.m_bName = 1;
    engine.NewSearch(roots);
    ASSERT_FALSE(engine.KeepsUnmatched());
    EXPECT_THAT(host.m_unmatched, IsEmpty());
    EXPECT_EQ(engine.Store().LiveCount(EResultList::Unmatched), 0u);
    EXPECT_EQ(engine.Store().m_nUnmatchedSources, 0);

    engine.SetKeepUnmatched(true);
    for (int bits = 1; bits < 64; ++bits) {
        for (int bSkip = 0; bSkip < 2; ++bSkip) {
            TovTest::SetCriteria(options, bits);
            options.m_bSkipSimilarToItself = bSkip;
            SCOPED_TRACE("criteria bits " + std::to_string(bits) + " skip " +
                         std::to_string(bSkip));
            host.m_unmatched.clear();
            host.m_unmatchedNumbers.clear();
            engine.NewSearch(roots);
            const TovTest::CNestedLoopResult expected =
                TovTest::NestedLoop(options, include, exclude, roots, tree.Root());
            const CResultStore& store = engine.Store();
            ASSERT_EQ(PairsOf(store, tree.Root()), expected.pairs) << "the pairs stay as they are";
            ASSERT_EQ(UnmatchedOf(store, tree.Root()), expected.unmatched);
            // The host hears of each one once, in the same order, with the number it has in
            // the store.
            ASSERT_EQ(RelativeAll(host.m_unmatched, tree.Root()), expected.unmatched);
            const std::vector<CFileEntry> stored =
                TovTest::EntriesOf(store, EResultList::Unmatched);
            ASSERT_EQ(stored.size(), host.m_unmatchedNumbers.size());
            for (std::size_t i = 0; i < host.m_unmatchedNumbers.size(); ++i) {
                ASSERT_EQ(host.m_unmatchedNumbers[i], static_cast<std::int64_t>(i));
                ASSERT_EQ(stored[i].m_nNumber, static_cast<std::int64_t>(i));
                ASSERT_EQ(stored[i].m_nSourceNumber, -1);
            }
            EXPECT_EQ(store.m_nUnmatchedSources,
                      static_cast<std::int64_t>(expected.unmatched.size()));
            EXPECT_EQ(engine.m_nSourcesDone, engine.m_nSourceFiles);
            if (bits == 63 && !c.bSameFolder) {
                EXPECT_GT(expected.unmatched.size(), 10u) << "the tree must leave sources alone";
            }
            if (bits == 32 && c.bSameFolder && !c.bFilters && bSkip == 0) {
                EXPECT_THAT(expected.unmatched, IsEmpty()) << "every file is its own match";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Trees, UnmatchedEquivalenceTest,
                         ::testing::Values(CTreeCase{"separate", 7, false, false},
                                           CTreeCase{"separate_filtered", 11, false, true},
                                           CTreeCase{"same_folder", 23, true, false},
                                           CTreeCase{"same_folder_filtered", 31, true, true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

namespace {

class UnmatchedTest : public ::testing::Test {
protected:
    UnmatchedTest() {
        m_engine.SetPumpInterval(std::chrono::nanoseconds(0));
        m_engine.SetKeepUnmatched(true);
        m_host.m_pEngine = &m_engine;
    }

    [[nodiscard]] CSearchRoots Roots(const std::string& source, const std::string& target) const {
        return {{m_tree.Path(source)}, {m_tree.Path(target)}};
    }
    /// Whether the run under way has begun comparing (the counting passes come before).
    [[nodiscard]] bool Comparing() const {
        return std::find(m_host.m_events.begin(), m_host.m_events.end(), "compare") !=
               m_host.m_events.end();
    }
    [[nodiscard]] std::vector<std::string> Unmatched() const {
        return UnmatchedOf(m_engine.Store(), m_tree.Root());
    }

    CTempTree m_tree;
    CSearchOptions m_options;
    CFilterPageState m_include;
    CFilterPageState m_exclude;
    CUnmatchedHost m_host;
    CSearchEngine m_engine{m_host, m_options, m_include, m_exclude};
};

} // namespace

TEST_F(UnmatchedTest, AnUnmatchedEntryCarriesTheFilesData) {
    m_tree.File("card/a.jpg", "photo a");
    m_tree.File("card/sub/B.JPG", "photo b, not yet saved");
    m_tree.File("backup/a.jpg", "photo a");
    m_tree.SetModified("card/sub/B.JPG", 1'234'567'890);
    m_options.m_bContent = 1;
    m_engine.NewSearch(Roots("card", "backup"));

    ASSERT_THAT(Unmatched(), ElementsAre("card/sub/B.JPG"));
    const CFileEntry entry = TovTest::EntriesOf(m_engine.Store(), EResultList::Unmatched).front();
    CFileStat stat;
    int nError = 0;
    ASSERT_TRUE(StatPath(m_tree.Path("card/sub/B.JPG"), stat, nError));
    EXPECT_EQ(entry.m_strName, "B.JPG");
    EXPECT_EQ(entry.m_nSize, 22u);
    EXPECT_EQ(entry.m_timeModified, 1'234'567'890);
    EXPECT_EQ(entry.Id(), stat.Id()) << "the same file, by device and inode";
    EXPECT_EQ(entry.m_bFolder, 0);
    EXPECT_EQ(m_engine.Store().m_nSourceEntries, 1) << "the pair is recorded as ever";

    // The next run starts afresh, and one without the switch keeps none.
    m_tree.File("backup/B.JPG", "photo b, not yet saved");
    m_engine.NewSearch(Roots("card", "backup"));
    EXPECT_THAT(Unmatched(), IsEmpty());
    m_engine.SetKeepUnmatched(false);
    m_tree.File("card/c.jpg", "photo c");
    m_engine.NewSearch(Roots("card", "backup"));
    EXPECT_THAT(Unmatched(), IsEmpty());
    EXPECT_EQ(m_engine.Store().m_nUnmatchedSources, 0);
}

TEST_F(UnmatchedTest, SearchWithinResultsKeepsTheSourceCopiesThatNoTargetCopyMatchesNow) {
    // By size: A pairs with X and Y, B with Y; C has no partner at all.
    m_tree.File("src/A.txt", "1111");
    m_tree.File("src/B.txt", "22");
    m_tree.File("src/C.txt", "333");
    m_tree.File("dst/A.txt", "1111");
    m_tree.File("dst/Y.txt", "4444");
    m_tree.File("dst/Z.txt", "55");
    m_options.m_bSize = 1;
    m_engine.NewSearch(Roots("src", "dst"));
    ASSERT_THAT(Unmatched(), ElementsAre("src/C.txt"));

    // Name and size now: A still meets A; B meets no saved target. C was not among the
    // results, so it takes no part.
    m_options.m_bName = 1;
    m_options.m_bSearchWithinResults = 1;
    m_host.m_unmatched.clear();
    m_engine.OnStartStop({});
    EXPECT_THAT(Unmatched(), ElementsAre("src/B.txt"));
    EXPECT_THAT(RelativeAll(m_host.m_unmatched, m_tree.Root()), ElementsAre("src/B.txt"));
    EXPECT_EQ(m_engine.Store().m_nUnmatchedSources, 1);
    EXPECT_EQ(m_engine.Store().m_nSourceEntries, 1);

    // Content of what is left: A's copy still holds the same bytes; then it does not.
    m_options.m_bName = 0;
    m_options.m_bContent = 1;
    m_engine.OnStartStop({});
    EXPECT_THAT(Unmatched(), IsEmpty());
    m_tree.File("dst/A.txt", "1112");
    m_engine.OnStartStop({});
    EXPECT_THAT(Unmatched(), ElementsAre("src/A.txt"));
    EXPECT_EQ(m_engine.Store().m_nSourceEntries, 0);
}

TEST_F(UnmatchedTest, AnInterruptedRunKeepsOnlyTheSourcesItDecided) {
    // With the same file skipped, "a" meets its two names (both itself) and no other file:
    // it is unmatched only once it has met both.
    m_tree.File("set/a", "xyz");
    m_tree.HardLink("set/b", "set/a");
    m_options.m_bSize = 1;
    m_options.m_bSkipSimilarToItself = 1;
    const struct {
        const char* name;
        int nStep; // the yield step of the first source at which Stop is pressed
        std::vector<std::string> expected;
    } cases[] = {
        {"after its first candidate", 1, {}},
        {"after its last candidate", 2, {"set/a"}},
        {"after the source", 3, {"set/a"}},
    };
    for (const auto& c : cases) {
        int nStep = 0;
        m_host.m_events.clear();
        m_host.m_pressStop = [&] {
            return Comparing() && m_engine.m_nSourcesDone == 1 && ++nStep == c.nStep;
        };
        m_engine.NewSearch(Roots("set", "set"));
        EXPECT_EQ(m_engine.m_nSourcesDone, 1u) << c.name << ": the run stopped at the first source";
        EXPECT_EQ(Unmatched(), c.expected) << c.name;
        EXPECT_EQ(m_engine.Store().m_nUnmatchedSources,
                  static_cast<std::int64_t>(c.expected.size()))
            << c.name;
    }
    m_host.m_pressStop = {};
    m_engine.NewSearch(Roots("set", "set"));
    EXPECT_THAT(Unmatched(), ElementsAre("set/a", "set/b"));
}

TEST_F(UnmatchedTest, AnInterruptedContentRunKeepsAWalkOrderPrefixOfTheUnmatchedSources) {
    // Every third source has a copy in the target; the others have sizes of their own, so no
    // content stage ever reads them or meets them with a target.
    for (int i = 0; i < 30; ++i) {
        const std::string name = "src/f" + std::to_string(100 + i);
        const std::string content = PatternText(static_cast<std::size_t>(1000 + i), 'a');
        m_tree.File(name, content);
        if (i % 3 == 0)
            m_tree.File("dst/f" + std::to_string(100 + i), content);
    }
    m_options.m_bContent = 1;
    m_engine.NewSearch(Roots("src", "dst"));
    const std::vector<std::string> all = Unmatched();
    ASSERT_EQ(all.size(), 20u);

    m_host.m_events.clear();
    m_host.m_pressStop = [&] { return Comparing() && m_engine.m_nSourcesDone == 12; };
    m_engine.NewSearch(Roots("src", "dst"));
    m_host.m_pressStop = {};
    const std::vector<std::string> some = Unmatched();
    ASSERT_LT(m_engine.m_nSourcesDone, m_engine.m_nSourceFiles);
    ASSERT_LT(some.size(), all.size());
    EXPECT_EQ(some, std::vector<std::string>(
                        all.begin(), all.begin() + static_cast<std::ptrdiff_t>(some.size())));
    // Of the sources visited, the unmatched ones are exactly those kept.
    const std::size_t nDone = m_engine.m_nSourcesDone;
    std::size_t nExpected = 0;
    for (std::size_t i = 0; i < nDone; ++i)
        nExpected += i % 3 == 0 ? 0 : 1;
    EXPECT_EQ(some.size(), nExpected);
}
