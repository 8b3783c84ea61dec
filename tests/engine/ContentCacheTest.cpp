#include "engine/ContentDigests.h"
#include "engine/DigestCache.h"
#include "engine/SearchEngine.h"
#include "support/AwkwardTree.h"
#include "support/Environment.h"
#include "support/LoopFileSystem.h"
#include "support/RecordingHost.h"
#include "support/StoreEntries.h"
#include "support/TempTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using namespace std::chrono_literals;

/// Content searches over a temporary tree with a cache of digests of their own, below the tree.
class ContentCacheTest : public CEngineTest {
protected:
    ContentCacheTest() {
        m_options.m_bContent = 1;
        m_engine.SetWorkerThreads(Threads);
        m_engine.SetDigestCache(m_pCache);
    }

    std::vector<std::string> Search(const std::string& source = "src",
                                    const std::string& target = "dst") {
        m_engine.NewSearch(Roots({source}, {target}));
        return Pairs();
    }
    std::uint64_t Reads() {
        return m_engine.ContentDigests().QuickReads() + m_engine.ContentDigests().FullReads();
    }
    std::uint64_t Known() { return m_engine.ContentDigests().KnownDigests(); }
    /// The pairs of a search that reads every file.
    std::vector<std::string> SearchWithoutCache(const std::string& source = "src",
                                                const std::string& target = "dst") {
        m_engine.SetDigestCache(nullptr);
        std::vector<std::string> pairs = Search(source, target);
        m_engine.SetDigestCache(m_pCache);
        return pairs;
    }

    static constexpr unsigned Threads = 4;
    TovTest::CEnvironment m_environment{{"XDG_CACHE_HOME", m_tree.Path("cache")}};
    std::shared_ptr<CDigestCache> m_pCache = std::make_shared<CDigestCache>();
};

/// Large files that agree in their start and end, and small ones: both content stages.
void MakeCopies(CTempTree& tree) {
    const std::size_t nLarge = 3 * CContentDigests::SmallFile;
    const std::string large = PatternText(nLarge, 'a');
    std::string middle = large;
    middle[nLarge / 2] ^= 1;
    tree.File("src/large", large);
    tree.File("src/small", PatternText(1000, 'b'));
    tree.File("src/alone", PatternText(777, 'c'));
    tree.File("dst/large-copy", large);
    tree.File("dst/large-middle", middle);
    tree.File("dst/small-copy", PatternText(1000, 'b'));
    tree.File("dst/small-other", PatternText(1000, 'x'));
}

} // namespace

TEST_F(ContentCacheTest, ASecondSearchReadsNothingOfUnchangedFiles) {
    MakeCopies(m_tree);
    const std::vector<std::string> expected = {"src/large -> dst/large-copy",
                                               "src/small -> dst/small-copy"};
    ASSERT_TRUE(m_pCache->IsOpen()) << m_pCache->TakeMessages().front();
    EXPECT_EQ(Search(), expected);
    const std::uint64_t nFirstReads = Reads();
    EXPECT_EQ(nFirstReads, 3u + 3u + 3u) << "start and end of three, whole of three, three small";
    EXPECT_EQ(Known(), 0u);

    // The run committed what it read before it ended: a cache opened now (another run) sees it.
    EXPECT_EQ(CDigestCache().RowCount(), 6u);
    EXPECT_EQ(Search(), expected);
    EXPECT_EQ(Reads(), 0u);
    EXPECT_EQ(Known(), nFirstReads);
    EXPECT_THAT(m_host.m_readErrors, IsEmpty());
    EXPECT_THAT(m_pCache->TakeMessages(), IsEmpty());

    // Without the cache every file is read again, to the same pairs.
    EXPECT_EQ(SearchWithoutCache(), expected);
    EXPECT_EQ(Reads(), nFirstReads);
}

// A file that changed since its digests were remembered is read again, and its new content
// decides: whatever way it changed, the search finds what a search without the cache finds.
TEST_F(ContentCacheTest, AChangedFileIsReadAgain) {
    struct CCase {
        const char* pszWhat;
        std::function<void(CTempTree&)> change;
        std::vector<std::string> expected;
    };
    const std::size_t nLarge = 3 * CContentDigests::SmallFile;
    const auto rewriteKeepingTime = [](CTempTree& tree, const std::string& name,
                                       const std::string& content) {
        struct stat before {};
        ASSERT_EQ(stat(tree.Path(name).c_str(), &before), 0);
        std::this_thread::sleep_for(20ms); // coarse clocks tick every few milliseconds
        tree.File(name, content);
        const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, tree.Path(name).c_str(), times, 0), 0);
    };
    const CCase cases[] = {
        {"small copy takes the size and bytes of another source",
         [](CTempTree& tree) { tree.File("dst/small-copy", PatternText(777, 'c')); },
         {"src/alone -> dst/small-copy", "src/large -> dst/large-copy"}},
        {"small copy rewritten to other bytes, its time set back",
         [&](CTempTree& tree) {
             rewriteKeepingTime(tree, "dst/small-copy", PatternText(1000, 'y'));
         },
         {"src/large -> dst/large-copy"}},
        {"large copy rewritten in the middle, its time set back",
         [&](CTempTree& tree) {
             std::string middle = PatternText(nLarge, 'a');
             middle[nLarge / 3] ^= 1;
             rewriteKeepingTime(tree, "dst/large-copy", middle);
         },
         {"src/small -> dst/small-copy"}},
        {"other small file becomes a copy, its time set back",
         [&](CTempTree& tree) {
             rewriteKeepingTime(tree, "dst/small-other", PatternText(1000, 'b'));
         },
         {"src/large -> dst/large-copy", "src/small -> dst/small-copy",
          "src/small -> dst/small-other"}},
    };
    for (const CCase& row : cases) {
        SCOPED_TRACE(row.pszWhat);
        CTempTree tree;
        const TovTest::CEnvironment home{{"XDG_CACHE_HOME", tree.Path("cache")}};
        m_pCache = std::make_shared<CDigestCache>();
        m_engine.SetDigestCache(m_pCache);
        MakeCopies(tree);
        m_engine.NewSearch({{tree.Path("src")}, {tree.Path("dst")}});
        m_engine.NewSearch({{tree.Path("src")}, {tree.Path("dst")}});
        ASSERT_EQ(Reads(), 0u);
        row.change(tree);
        m_engine.NewSearch({{tree.Path("src")}, {tree.Path("dst")}});
        EXPECT_EQ(PairsOf(m_engine.Store(), tree.Root()), row.expected);
        EXPECT_GT(Reads(), 0u);
        // And the cache now knows the new content: nothing more to read.
        m_engine.NewSearch({{tree.Path("src")}, {tree.Path("dst")}});
        EXPECT_EQ(PairsOf(m_engine.Store(), tree.Root()), row.expected);
        EXPECT_EQ(Reads(), 0u);
        m_engine.SetDigestCache(nullptr);
        m_engine.NewSearch({{tree.Path("src")}, {tree.Path("dst")}});
        EXPECT_EQ(PairsOf(m_engine.Store(), tree.Root()), row.expected) << "without the cache";
        m_pCache.reset();
    }
}

// The same files on another file system, even with the same inode numbers, sizes and times,
// are other files; the same file system mounted at another folder keeps what was learnt.
TEST_F(ContentCacheTest, AnotherFileSystemIsReadAndARenamedMountIsNot) {
    TovTest::CLoopFileSystem one(m_tree.Path("one.img"), "11111111-2222-4333-8444-555555555555");
    TovTest::CLoopFileSystem two(m_tree.Path("two.img"), "66666666-7777-4888-9999-aaaaaaaaaaaa");
    if (!one.Mount(m_tree.Folder("one")) || !two.Mount(m_tree.Folder("two")))
        GTEST_SKIP() << one.Why() << two.Why();
    for (const char* top : {"one", "two"}) {
        m_tree.File(std::string(top) + "/src/a", PatternText(5000, 'a'));
        m_tree.File(std::string(top) + "/dst/a-copy", PatternText(5000, 'a'));
        m_tree.SetModified(std::string(top) + "/src/a", 1700000000);
        m_tree.SetModified(std::string(top) + "/dst/a-copy", 1700000000);
    }
    EXPECT_THAT(Search("one/src", "one/dst"), ElementsAre("one/src/a -> one/dst/a-copy"));
    EXPECT_EQ(Reads(), 2u);
    EXPECT_THAT(Search("two/src", "two/dst"), ElementsAre("two/src/a -> two/dst/a-copy"));
    EXPECT_EQ(Reads(), 2u) << "the same inodes on another file system";

    ASSERT_TRUE(one.Mount(m_tree.Folder("renamed"))) << one.Why();
    EXPECT_THAT(Search("renamed/src", "renamed/dst"),
                ElementsAre("renamed/src/a -> renamed/dst/a-copy"));
    EXPECT_EQ(Reads(), 0u) << "a file system keeps its key wherever it is mounted";
}

// A stopped search has put every digest it finished in the cache: the next one reads only what
// was left, and finds every pair.
TEST_F(ContentCacheTest, AStoppedSearchThenAResumedOneReadsOnlyWhatWasLeft) {
    constexpr int nSmall = 20;
    for (int i = 0; i < nSmall; ++i) {
        const std::string content = PatternText(2000 + static_cast<std::size_t>(i), 'a');
        m_tree.File("src/" + std::to_string(100 + i), content);
        m_tree.File("dst/" + std::to_string(100 + i), content);
    }
    // Sparse: nothing on disk, a second or so to digest whole; last in walk order.
    const std::uint64_t nHuge = 1ULL << 30;
    m_tree.SparseFile("src/999-huge", nHuge);
    m_tree.SparseFile("dst/999-huge", nHuge);

    // Stopped once the small pairs are there: the small files are read by then, the start and
    // end of the huge ones too, and their whole contents are being read.
    m_host.m_pressStop = [this] { return m_engine.Store().m_nTargetEntries == nSmall; };
    Search();
    ASSERT_EQ(m_host.m_nQuestions, 1u);
    EXPECT_LT(m_engine.ContentDigests().BytesRead(), 2 * nHuge) << "stopped while reading";
    EXPECT_GE(m_pCache->RowCount(), 2u * nSmall);

    m_host.m_pressStop = nullptr;
    const std::vector<std::string> pairs = Search();
    ASSERT_EQ(pairs.size(), nSmall + 1u);
    EXPECT_EQ(pairs.back(), "src/999-huge -> dst/999-huge");
    EXPECT_EQ(m_engine.ContentDigests().QuickReads(), 0u);
    EXPECT_EQ(m_engine.ContentDigests().FullReads(), 2u) << "only the huge files' whole contents";
    EXPECT_EQ(Known(), 2u * nSmall + 2u);
}

// A remembered first digest is no whole digest: two large files whose starts and ends agree
// are read whole before they are called copies, even when both first digests come from the
// cache, and they are told apart by their middles.
TEST_F(ContentCacheTest, ARememberedFirstDigestNeverMakesACopy) {
    const std::size_t nLarge = 3 * CContentDigests::SmallFile;
    const std::string large = PatternText(nLarge, 'a');
    std::string middle = large;
    middle[nLarge / 2] ^= 1;
    std::string otherEnd = large;
    otherEnd.back() ^= 1;
    m_tree.File("a/large", large);
    m_tree.File("b/other-end", otherEnd);
    m_tree.File("c/middle", middle);
    m_tree.File("d/copy", large);
    m_tree.File("e/other-end", otherEnd);
    // Two searches that need only the first digests: each file's row holds just that.
    EXPECT_THAT(Search("a", "b"), IsEmpty());
    EXPECT_THAT(Search("e", "c"), IsEmpty());
    EXPECT_THAT(Search("e", "d"), IsEmpty());
    ASSERT_EQ(m_engine.ContentDigests().FullReads(), 0u);

    // Now the first digests agree, from the cache, and only the whole ones can tell.
    EXPECT_THAT(Search("a", "c"), IsEmpty());
    EXPECT_EQ(m_engine.ContentDigests().QuickReads(), 0u);
    EXPECT_EQ(m_engine.ContentDigests().FullReads(), 2u);
    EXPECT_THAT(Search("a", "d"), ElementsAre("a/large -> d/copy"));
    EXPECT_EQ(m_engine.ContentDigests().QuickReads(), 0u);
    EXPECT_EQ(m_engine.ContentDigests().FullReads(), 1u) << "the source's whole digest is known";
}

// On trees with every kind of collision, and unreadable and awkward files among them, a search
// that fills the cache and one that uses it find what a search without it finds, with the same
// errors.
TEST_F(ContentCacheTest, ResultsAreTheSameWithAndWithoutTheCacheOnAwkwardTrees) {
    for (const unsigned nSeed : {3u, 11u}) {
        SCOPED_TRACE(nSeed);
        CTempTree tree;
        TovTest::MakeAwkwardTree(tree, "src", nSeed, 80);
        TovTest::MakeAwkwardTree(tree, "dst", nSeed + 1, 120);
        tree.File("single.txt", "aaaa");
        tree.File("dst/locked", "aaaa");
        tree.Chmod("dst/locked", 0);
        tree.Fifo("dst/fifo");
        tree.HardLink("dst/linked-single", "single.txt");
        const CSearchRoots roots = TovTest::AwkwardRoots(tree, false);
        const auto run = [&](bool bCache) {
            m_engine.SetDigestCache(bCache ? m_pCache : nullptr);
            m_host.m_readErrors.clear();
            m_engine.NewSearch(roots);
            return std::pair(PairsOf(m_engine.Store(), tree.Root()), m_host.m_readErrors);
        };
        const auto expected = run(false);
        EXPECT_EQ(run(true), expected) << "filling the cache";
        EXPECT_EQ(run(true), expected) << "from the cache";
        EXPECT_GT(Known(), 0u);
        m_options.m_bSkipSimilarToItself = 1;
        const auto skipping = run(false);
        EXPECT_EQ(run(true), skipping) << "skipping each file itself";
        m_options.m_bSkipSimilarToItself = 0;
    }
}
