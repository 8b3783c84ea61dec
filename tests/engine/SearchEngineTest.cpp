#include "engine/SearchEngine.h"
#include "engine/Messages.h"
#include "platform/BirthTime.h"
#include "platform/HeldFolder.h"
#include "support/AwkwardTree.h"
#include "support/NestedLoopReference.h"
#include "support/RecordingHost.h"
#include "support/StoreEntries.h"
#include "support/TempTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <new>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using SearchEngineTest = CEngineTest;

/// The summary of a run without the content criterion: pairs found so say that their contents
/// were not compared.
std::string Summary(unsigned long long nTargets, unsigned long long nSources) {
    return "info: " + TovText::SummaryText(nTargets, nSources) +
           (nTargets > 0 ? TovText::ContentNotCompared : "");
}

} // namespace

TEST_F(SearchEngineTest, RecordsPairsInWalkOrderWithOneEntryPerPair) {
    m_tree.File("src/a.txt", "1");
    m_tree.File("src/b.txt", "22");
    m_tree.File("src/c.txt", "333"); // no partner: leaves no trace
    m_tree.File("dst/one/a.txt", "x");
    m_tree.File("dst/two/a.txt", "y");
    m_tree.File("dst/two/B.TXT", "z");
    m_options.m_bName = 1;
    m_options.m_bExtension = 1;

    m_engine.OnStartStop(Roots({"src"}, {"dst"}));

    EXPECT_THAT(Pairs(), ElementsAre("src/a.txt -> dst/one/a.txt", "src/a.txt -> dst/two/a.txt",
                                     "src/b.txt -> dst/two/B.TXT"));
    const CResultStore& store = m_engine.Store();
    ASSERT_EQ(store.LiveCount(EResultList::Source), 2u);
    EXPECT_EQ(store.m_nSourceEntries, 2);
    EXPECT_EQ(store.m_nTargetEntries, 3);
    const std::vector<CFileEntry> targets = TovTest::EntriesOf(store, EResultList::Target);
    for (std::size_t i = 0; i < targets.size(); ++i)
        EXPECT_EQ(targets[i].m_nNumber, static_cast<int>(i));
    EXPECT_THAT(store.RelatedPairs(0), ElementsAre(0u, 1u));
    ASSERT_THAT(store.RelatedPairs(1), ElementsAre(2u));
    EXPECT_EQ(targets[2].m_strName, "B.TXT");
    EXPECT_EQ(targets[2].m_nSourceNumber, 1);
    EXPECT_THAT(m_host.m_messages, ElementsAre(Summary(3, 2)));
    EXPECT_EQ(m_engine.m_nSourcesDone, 3u);
    EXPECT_EQ(m_host.m_nCompletedSources, 2);
    EXPECT_TRUE(m_engine.IsIdle());
}

TEST_F(SearchEngineTest, RefusesRunsWithoutCriterionOrFilesAndKeepsTheOldStore) {
    m_tree.File("src/a", "1");
    m_tree.File("dst/a", "1");
    m_tree.Folder("empty");
    m_options.m_bName = 1;
    m_engine.NewSearch(Roots({"src"}, {"dst"}));
    ASSERT_EQ(m_engine.Store().LiveCount(EResultList::Target), 1u);

    struct CCase {
        const char* name;
        std::vector<std::string> sources, targets;
        bool bCriterion;
        std::string message;
        std::string focus;
    };
    const CCase cases[] = {
        {"no criterion", {"src"}, {"dst"}, false, std::string("stop: ") + TovText::NoCriterion, ""},
        {"empty source",
         {"empty"},
         {"dst"},
         true,
         std::string("stop: ") + TovText::NoSourceFiles,
         "focus 1"},
        {"missing source",
         {"gone"},
         {"dst"},
         true,
         std::string("stop: ") + TovText::NoSourceFiles,
         "focus 1"},
        {"empty target",
         {"src"},
         {"empty"},
         true,
         std::string("stop: ") + TovText::NoTargetFiles,
         "focus 2"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_options.m_bName = c.bCriterion ? 1 : 0;
        m_options.m_bSkipSimilarToItself = 1; // does not count as a criterion
        m_host.m_messages.clear();
        m_host.m_events.clear();
        m_engine.NewSearch(Roots(c.sources, c.targets));
        EXPECT_THAT(m_host.m_messages, ElementsAre(c.message));
        EXPECT_EQ(m_engine.Store().LiveCount(EResultList::Target), 1u)
            << "the previous results stay";
        EXPECT_TRUE(m_engine.IsIdle());
        EXPECT_EQ(m_engine.m_bResetEnabled, 1);
        EXPECT_EQ(m_host.m_events.back(), "idle");
        if (!c.focus.empty()) {
            EXPECT_NE(std::find(m_host.m_events.begin(), m_host.m_events.end(), c.focus),
                      m_host.m_events.end());
        }
        EXPECT_EQ(std::count(m_host.m_events.begin(), m_host.m_events.end(), "compare"), 0);
    }
}

TEST_F(SearchEngineTest, AnsweringNoGoesOnAndYesKeepsThePairsSoFar) {
    for (int i = 0; i < 6; ++i)
        m_tree.File("src/f" + std::to_string(i), "x");
    m_tree.File("dst/f0", "x");
    m_tree.File("dst/f1", "x");
    m_tree.File("dst/f2", "x");
    m_tree.File("dst/f3", "x");
    m_options.m_bName = 1;

    // Stop during the comparison: first No, then Yes after the second pair.
    std::int64_t nPressedAt = 0;
    m_host.m_answers = {false, true};
    m_host.m_pressStop = [&] {
        const std::int64_t nEntries = m_engine.Store().m_nTargetEntries;
        if (nEntries <= nPressedAt)
            return false;
        nPressedAt = nEntries;
        return true;
    };
    m_engine.NewSearch(Roots({"src"}, {"dst"}));

    EXPECT_EQ(m_host.m_nQuestions, 2u);
    EXPECT_THAT(Pairs(), ElementsAre("src/f0 -> dst/f0", "src/f1 -> dst/f1"));
    EXPECT_EQ(m_host.m_messages.back(), Summary(2, 2));
    EXPECT_TRUE(m_engine.IsIdle());
    EXPECT_EQ(m_engine.m_bInterrupted, 0) << "the end of a run clears the interruption";
}

TEST_F(SearchEngineTest, InterruptedCountingEndsSilentlyWithTheOldStore) {
    m_tree.File("src/a", "1");
    m_tree.File("dst/a", "1");
    m_tree.File("dst/b", "1");
    m_options.m_bName = 1;
    m_engine.NewSearch(Roots({"src"}, {"dst"}));
    m_host.m_messages.clear();

    int nPumps = 0;
    m_host.m_pressStop = [&] { return ++nPumps == 2; }; // second counted file: the target set
    m_engine.NewSearch(Roots({"src"}, {"dst"}));

    EXPECT_THAT(m_host.m_messages, IsEmpty());
    EXPECT_EQ(m_engine.Store().LiveCount(EResultList::Target), 1u);
    EXPECT_TRUE(m_engine.IsIdle());
}

TEST_F(SearchEngineTest, ProgressMovesInThousandthsOfTheSourceSet) {
    m_tree.File("src/a", "1");
    m_tree.File("src/b", "1");
    m_tree.File("src/c", "1");
    m_tree.File("dst/a", "1");
    m_options.m_bSize = 1;
    m_engine.NewSearch(Roots({"src"}, {"dst"}));
    EXPECT_THAT(m_host.m_progress, ElementsAre(333, 666, 1000));
}

TEST_F(SearchEngineTest, SearchWithinResultsNarrowsThePreviousPairs) {
    // A and B are each similar to X and Y: each target file is saved once, not once a pair.
    m_tree.File("src/A.txt", "same");
    m_tree.File("src/B.dat", "diff");
    m_tree.File("dst/X.txt", "same");
    m_tree.File("dst/Y.txt", "oth!");
    m_tree.SetModified("src/A.txt", 1000);
    m_tree.SetModified("src/B.dat", 2000);
    m_tree.SetModified("dst/X.txt", 1000);
    m_tree.SetModified("dst/Y.txt", 1000);
    m_options.m_bSize = 1;
    m_engine.NewSearch(Roots({"src"}, {"dst"}));
    ASSERT_THAT(Pairs(), ElementsAre("src/A.txt -> dst/X.txt", "src/A.txt -> dst/Y.txt",
                                     "src/B.dat -> dst/X.txt", "src/B.dat -> dst/Y.txt"));

    // Loosen to modified time only: A meets X and Y once each.
    m_options.m_bSize = 0;
    m_options.m_bModified = 1;
    m_options.m_bSearchWithinResults = 1;
    // The host hears of the run while the entries its rows show still exist.
    std::size_t nTargetsAtStart = 0;
    m_host.m_onRunStarting = [&] {
        nTargetsAtStart = m_engine.Store().LiveCount(EResultList::Target);
    };
    m_engine.OnStartStop({});
    m_host.m_onRunStarting = {};
    EXPECT_EQ(nTargetsAtStart, 4u);
    EXPECT_THAT(Pairs(), ElementsAre("src/A.txt -> dst/X.txt", "src/A.txt -> dst/Y.txt"));
    EXPECT_EQ(m_engine.Store().m_pSavedTargets, nullptr);

    // Content is read from disk again.
    m_options.m_bContent = 1;
    m_engine.OnStartStop({});
    EXPECT_THAT(Pairs(), ElementsAre("src/A.txt -> dst/X.txt"));

    // Three sources of one size and one target: the target once for each, as before.
    m_tree.File("three/a", "1");
    m_tree.File("three/b", "2");
    m_tree.File("three/c", "3");
    m_tree.File("one/t", "4");
    m_options = {};
    m_options.m_bSize = 1;
    m_engine.NewSearch(Roots({"three"}, {"one"}));
    m_options.m_bSearchWithinResults = 1;
    for (int nRun = 0; nRun < 2; ++nRun) {
        m_engine.OnStartStop({});
        EXPECT_THAT(Pairs(),
                    ElementsAre("three/a -> one/t", "three/b -> one/t", "three/c -> one/t"));
    }
}

namespace {

struct CNarrowCase {
    const char* name;
    int nFirstBits;  // criteria of the new search (TovTest::SetCriteria)
    int nNarrowBits; // tighter criteria of the search within its results
    bool bSameFolder;
    bool bSkipSelf;
    bool bFilters;
};

} // namespace

// Narrowing by tighter criteria keeps each earlier pair at most once, so it must give what a
// new search by those criteria gives, in its order: over trees where many sources share a
// target, hard links among them.
TEST_F(SearchEngineTest, SearchWithinResultsByTighterCriteriaGivesTheNewSearchsPairs) {
    TovTest::MakeAwkwardTree(m_tree, "src", 5, 40);
    TovTest::MakeAwkwardTree(m_tree, "dst", 6, 60);
    m_tree.File("single.txt", "aaaa");
    m_tree.File("src/x/linked.bin", std::string(77, 'l'));
    m_tree.HardLink("src/x/linked-too.bin", "src/x/linked.bin");
    m_tree.HardLink("dst/linked.bin", "src/x/linked.bin");
    const CNarrowCase cases[] = {
        {"size, then name and size", 4, 5, false, false, false},
        {"name, then name and extension", 1, 3, false, false, false},
        {"size, then content", 4, 36, false, false, false},
        {"modified, then size, modified and content", 16, 52, false, false, true},
        {"one tree: size, then name and size, skip-self", 4, 5, true, true, false},
        {"one tree: extension, then content, filtered", 2, 34, true, false, true},
    };
    for (const CNarrowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CSearchRoots roots = TovTest::AwkwardRoots(m_tree, c.bSameFolder);
        m_include = {};
        m_exclude = {};
        if (c.bFilters)
            TovTest::SetAwkwardFilters(m_include, m_exclude, "1");
        m_options = {};
        m_options.m_bSkipSimilarToItself = c.bSkipSelf ? 1 : 0;
        TovTest::SetCriteria(m_options, c.nFirstBits);
        m_engine.NewSearch(roots);
        // The fault shows only where targets are shared.
        std::vector<std::string> targets;
        for (const std::string& path : TovTest::PathsOf(m_engine.Store(), EResultList::Target))
            targets.push_back(path);
        std::sort(targets.begin(), targets.end());
        ASSERT_NE(std::adjacent_find(targets.begin(), targets.end()), targets.end());

        TovTest::SetCriteria(m_options, c.nNarrowBits);
        m_options.m_bSearchWithinResults = 1;
        m_engine.OnStartStop(roots);
        const std::vector<std::string> narrowed = Pairs();
        m_options.m_bSearchWithinResults = 0;
        m_engine.NewSearch(roots);
        EXPECT_EQ(narrowed, Pairs());
        EXPECT_FALSE(narrowed.empty());
    }
}

TEST_F(SearchEngineTest, SearchWithinResultsWithoutCriterionKeepsItsCopiesForTheNextAttempt) {
    m_tree.File("src/a", "1");
    m_tree.File("dst/a", "1");
    m_options.m_bName = 1;
    m_engine.NewSearch(Roots({"src"}, {"dst"}));

    m_options.m_bName = 0;
    m_options.m_bSearchWithinResults = 1;
    m_engine.OnStartStop({});
    EXPECT_EQ(m_engine.Store().LiveCount(EResultList::Target), 0u);
    ASSERT_NE(m_engine.Store().m_pSavedTargets, nullptr);
    EXPECT_EQ(m_engine.Store().m_pSavedTargets->Count(), 1u);

    m_options.m_bSize = 1;
    m_engine.OnStartStop({});
    EXPECT_THAT(Pairs(), ElementsAre("src/a -> dst/a"));
    EXPECT_EQ(m_engine.Store().m_pSavedTargets, nullptr);
}

TEST_F(SearchEngineTest, SearchWithinEmptyResultsShowsAZeroSummary) {
    m_options.m_bName = 1;
    m_options.m_bSearchWithinResults = 1;
    m_engine.OnStartStop({});
    EXPECT_THAT(m_host.m_messages, ElementsAre(Summary(0, 0)));
    EXPECT_EQ(m_host.m_nCompletedSources, 0);
}

TEST_F(SearchEngineTest, FiltersApplyToTheirSideOnly) {
    m_tree.File("src/big", std::string(100, 'b'));
    m_tree.File("src/small", "s");
    m_tree.File("dst/big", std::string(100, 'b'));
    m_tree.File("dst/small", "s");
    m_options.m_bName = 1;
    m_include.ClickAllFiles();
    m_include.ClickSize();
    m_include.m_nRelation = 1; // no less than
    m_include.m_strBytes = "50";
    m_include.m_nSide = 2; // only target
    m_exclude.ClickAllFiles();
    m_exclude.ClickSize();
    m_exclude.m_strBytes = "1"; // exactly 1 byte
    m_exclude.m_nSide = 1;      // only source

    m_engine.NewSearch(Roots({"src"}, {"dst"}));
    EXPECT_THAT(Pairs(), ElementsAre("src/big -> dst/big"));
    EXPECT_EQ(m_engine.m_nSourcesDone, 2u) << "skipped sources are still counted as done";
}

TEST_F(SearchEngineTest, CountsBeyondThirtyTwoBitsReachTheSummaryWhole) {
    // As many pairs as 46,341 files searched against themselves give (more than 2^31) would
    // take minutes to record: the counters are moved on after the first pair instead.
    m_tree.File("src/a", "1");
    m_tree.File("src/b", "1");
    m_tree.File("dst/a", "1");
    m_options.m_bSize = 1;
    m_engine.Store().m_bKeepEntries = false; // as the command line runs
    std::vector<std::int64_t> numbers;
    m_host.m_onTarget = [&](const CFileEntry& target) {
        numbers.push_back(target.m_nNumber);
        numbers.push_back(target.m_nSourceNumber);
        CResultStore& store = m_engine.Store();
        if (store.m_nTargetEntries == 1) {
            store.m_nTargetEntries = (1LL << 32) + 5;
            store.m_nSourceEntries = (1LL << 31);
        }
    };
    m_engine.NewSearch(Roots({"src"}, {"dst"}));
    EXPECT_EQ(numbers, (std::vector<std::int64_t>{0, 0, (1LL << 32) + 5, 1LL << 31}));
    EXPECT_THAT(m_host.m_messages, ElementsAre(Summary((1ULL << 32) + 6, (1ULL << 31) + 1)));
    EXPECT_THAT(m_host.m_messages.back(), ::testing::HasSubstr("there are 4294967302 similar"));
    EXPECT_EQ(m_host.m_nCompletedTargets, (1LL << 32) + 6);
}

TEST_F(SearchEngineTest, LongSetUpsOfTheComparisonYieldAndCanBeStopped) {
    // 9,000 targets, none named like the one source: the index build and, with Content, the
    // identity order are the only work between the start of the comparison and the visit.
    for (int i = 0; i < 9000; ++i)
        m_tree.File("dst/t" + std::to_string(i), "x");
    m_tree.File("src/s", "x");
    for (const bool bContent : {false, true}) {
        SCOPED_TRACE(bContent ? "content" : "name");
        m_options.m_bName = bContent ? 0 : 1;
        m_options.m_bContent = bContent ? 1 : 0;
        bool bComparing = false;
        int nSetUpPumps = 0;
        m_host.m_pressStop = [&] {
            bComparing = bComparing || std::find(m_host.m_events.begin(), m_host.m_events.end(),
                                                 "compare") != m_host.m_events.end();
            if (bComparing)
                ++nSetUpPumps;
            return false;
        };
        m_host.m_events.clear();
        m_engine.NewSearch(Roots({"src"}, {"dst"}));
        // Without steps of their own there would be one pump: the visit of the source.
        EXPECT_GE(nSetUpPumps, 3);

        // A stop at the first of those steps ends the run before any source is visited.
        m_host.m_events.clear();
        bComparing = false;
        m_host.m_pressStop = [&] {
            return std::find(m_host.m_events.begin(), m_host.m_events.end(), "compare") !=
                   m_host.m_events.end();
        };
        m_engine.NewSearch(Roots({"src"}, {"dst"}));
        EXPECT_EQ(m_engine.m_nSourcesDone, 0u);
        EXPECT_TRUE(m_engine.IsIdle());
        m_host.m_pressStop = {};
    }
}

namespace {

/// "opens" when the entry's folder opens again from its root with the chain the search
/// recorded, else the reason.
std::string Reopen(const CFileEntry& entry) {
    if (entry.m_nFolderChain == 0)
        return "no chain";
    int nError = 0;
    const int fd = OpenRecordedFolder(FolderOf(entry.m_strPath), entry.m_nRootLength,
                                      entry.m_nFolderChain, nError);
    if (fd < 0)
        return ErrorText(nError);
    close(fd);
    return "opens";
}

} // namespace

// What the file operations check before they act comes through the whole search: from a
// folder walk and a file root, on both sides, nested roots included, and through a search
// within results; a folder replaced after the search is then refused.
TEST_F(SearchEngineTest, EntriesCarryWhatReopensTheirFoldersOnlyAsTheSearchSawThem) {
    m_tree.File("src/a.txt", "1");
    m_tree.File("src/deep/er/still/b.txt", "1");
    m_tree.File("single.txt", "1");
    m_tree.File("dst/one/a.txt", "1");
    m_tree.File("dst/two/three/four/five/b.txt", "1");
    m_options.m_bSize = 1;
    const CResultStore& store = m_engine.Store();
    const auto expectAll = [&store](const std::function<std::string(const CFileEntry&)>& expected) {
        for (const EResultList list : {EResultList::Source, EResultList::Target})
            for (const CFileEntry& entry : TovTest::EntriesOf(store, list))
                EXPECT_EQ(Reopen(entry), expected(entry)) << entry.m_strPath;
    };
    const auto opens = [](const CFileEntry&) { return std::string("opens"); };

    // The root inside "dst" is walked as that root only: each target file comes once.
    m_engine.NewSearch(Roots({"src", "single.txt"}, {"dst", "dst/two/three/"}));
    ASSERT_EQ(store.LiveCount(EResultList::Source), 3u);
    ASSERT_EQ(store.LiveCount(EResultList::Target), 6u);
    expectAll(opens);

    m_options.m_bSearchWithinResults = 1;
    m_engine.OnStartStop({});
    ASSERT_EQ(store.LiveCount(EResultList::Target), 6u);
    expectAll(opens);

    // The same names, other folders: a folder below the root "dst", and the folders of the
    // root inside it.
    ASSERT_EQ(rename(m_tree.Path("dst/two").c_str(), m_tree.Path("two-old").c_str()), 0);
    m_tree.Folder("dst/two/three/four/five");
    expectAll([this](const CFileEntry& entry) {
        return entry.m_strPath.rfind(m_tree.Path("dst/two/"), 0) == 0 ? ErrorText(ESTALE)
                                                                      : std::string("opens");
    });
}

TEST_F(SearchEngineTest, TheStoreKnowsWhetherItsPairsWereComparedByContent) {
    m_tree.File("src/a", "1");
    m_tree.File("dst/a", "1");
    const struct {
        const char* name;
        bool bContent;
        bool bWithinResults;
    } runs[] = {
        {"a new search by size", false, false},
        {"within its results by content", true, true},
        {"within those by size again", false, true},
        {"a new search by content", true, false},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        m_options.m_bSize = 1;
        m_options.m_bContent = run.bContent ? 1 : 0;
        m_options.m_bSearchWithinResults = run.bWithinResults ? 1 : 0;
        m_engine.OnStartStop(Roots({"src"}, {"dst"}));
        ASSERT_EQ(m_engine.Store().LiveCount(EResultList::Target), 1u);
        EXPECT_EQ(m_engine.Store().m_bContentCompared, run.bContent);
    }
    m_engine.Store().ClearResults();
    EXPECT_FALSE(m_engine.Store().m_bContentCompared) << "no pairs, none compared";
}

TEST_F(SearchEngineTest, CountsTheFoldersAndFilesItCouldNotRead) {
    m_tree.File("src/a", "1");
    m_tree.File("src/locked/b", "1");
    m_tree.Chmod("src/locked", 0);
    m_tree.File("src/secret", "2");
    m_tree.Chmod("src/secret", 0);
    // Listed but not searchable: its file cannot even be examined.
    m_tree.File("src/listed/d", "1");
    m_tree.Chmod("src/listed", 0444);
    m_tree.File("dst/a", "1");
    m_tree.File("dst/old/locked/c", "1");
    m_tree.Chmod("dst/old/locked", 0);
    m_tree.ShareWithEveryone();
    m_options.m_bContent = 1;
    // The messages the engine keeps for the window are the ones it reported.
    const auto counts = [this] {
        return std::to_string(m_engine.m_nUnreadableFolders) + " folders (" +
               std::to_string(m_engine.m_nUnreadableSourceFolders) + " of the source, " +
               std::to_string(m_engine.Store().m_nUnreadableSourceFolders) + " in the store), " +
               std::to_string(m_engine.m_nUnreadableFiles) + " files, " +
               std::to_string(m_host.m_readErrors.size()) + " reported, " +
               (m_engine.m_arrReadErrors == m_host.m_readErrors ? "all kept" : "not kept");
    };
    EXPECT_EQ(RunWithPermissions([&] {
                  m_engine.NewSearch(Roots({"src"}, {"dst"}));
                  return counts();
              }),
              "2 folders (1 of the source, 1 in the store), 2 files, 4 reported, all kept");
    // The counts are the run's: the next one starts again from none.
    m_host.m_readErrors.clear();
    m_engine.NewSearch(Roots({"src/a"}, {"dst/a"}));
    EXPECT_EQ(counts(),
              "0 folders (0 of the source, 0 in the store), 0 files, 0 reported, all kept");
}

TEST_F(SearchEngineTest, KeepsTheFirstThousandMessagesOfWhatCouldNotBeRead) {
    m_tree.File("src/a", "1");
    m_tree.File("dst/a", "1");
    const std::size_t nLocked = CSearchEngine::KeptReadErrors + 3;
    for (std::size_t i = 0; i < nLocked; ++i) {
        m_tree.Folder("src/locked" + std::to_string(i));
        m_tree.Chmod("src/locked" + std::to_string(i), 0);
    }
    m_tree.ShareWithEveryone();
    m_options.m_bName = 1;
    EXPECT_EQ(RunWithPermissions([&] {
                  m_engine.NewSearch(Roots({"src"}, {"dst"}));
                  const auto& kept = m_engine.m_arrReadErrors;
                  return std::to_string(m_engine.m_nUnreadableFolders) + " counted, " +
                         std::to_string(kept.size()) + " kept, " +
                         std::to_string(m_host.m_readErrors.size()) + " reported, " +
                         (std::equal(kept.begin(), kept.end(), m_host.m_readErrors.begin())
                              ? "the first ones"
                              : "others");
              }),
              std::to_string(nLocked) + " counted, 1000 kept, " + std::to_string(nLocked) +
                  " reported, the first ones");
}

// A stopped run leaves results that say they are incomplete, and so do results narrowed from
// them; only a run that compares everything again makes them whole.
TEST_F(SearchEngineTest, AStoppedRunLeavesIncompleteResults) {
    for (int i = 0; i < 6; ++i)
        m_tree.File("src/f" + std::to_string(i), "x");
    m_tree.File("dst/f0", "x");
    m_options.m_bSize = 1;
    const CResultStore& store = m_engine.Store();
    enum class EStop { Never, WhileCounting, WhileComparing };
    const struct {
        const char* name;
        bool bWithinResults;
        EStop eStop;
        bool bIncomplete;
    } runs[] = {
        {"a whole run", false, EStop::Never, false},
        {"stopped while comparing", false, EStop::WhileComparing, true},
        {"narrowing those results", true, EStop::Never, true},
        {"a whole run again", false, EStop::Never, false},
        {"stopped while counting", false, EStop::WhileCounting, true},
        {"a whole run once more", false, EStop::Never, false},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        m_host.m_events.clear();
        m_host.m_pressStop = [&] {
            const bool bComparing = std::find(m_host.m_events.begin(), m_host.m_events.end(),
                                              "compare") != m_host.m_events.end();
            switch (run.eStop) {
            case EStop::Never:
                return false;
            case EStop::WhileCounting:
                return !bComparing;
            case EStop::WhileComparing:
                return bComparing && m_engine.m_nSourcesDone >= 2;
            }
            return false;
        };
        m_options.m_bSearchWithinResults = run.bWithinResults ? 1 : 0;
        m_engine.OnStartStop(Roots({"src"}, {"dst"}));
        EXPECT_EQ(store.m_bIncomplete, run.bIncomplete);
        if (run.eStop == EStop::WhileComparing) {
            EXPECT_EQ(store.LiveCount(EResultList::Target), 2u);
        }
    }
    m_engine.Store().ClearResults();
    EXPECT_FALSE(store.m_bIncomplete) << "no results, none incomplete";
}

// A run whose results would pass its budget stops there as a confirmed Stop does: what it found
// stays, marked incomplete, with the message in place of the summary; a source cut short is not
// taken for one without a match. Results passed on (the command line) cost nothing and meet no
// budget.
TEST_F(SearchEngineTest, ARunStopsAtItsMemoryBudgetAndKeepsWhatItFound) {
    for (const char* name : {"a", "b", "c"}) {
        m_tree.File(std::string("src/") + name, "x");
        m_tree.File(std::string("dst/") + name, "x");
    }
    m_engine.SetKeepUnmatched(true);
    // The first blocks of pairs and sources, and the lists' share of four results: a source
    // with its three pairs.
    m_engine.SetResultBudget(8192 * 8 + 8192 * 12 + 4 * CResultStore::ListBytesPerResult);
    for (const bool bContent : {false, true}) {
        SCOPED_TRACE(bContent ? "by content" : "by size");
        m_options = {};
        m_options.m_bSize = 1;
        m_options.m_bContent = bContent ? 1 : 0;
        m_host.m_messages.clear();
        m_engine.NewSearch(Roots({"src"}, {"dst"}));
        EXPECT_THAT(Pairs(), ElementsAre("src/a -> dst/a", "src/a -> dst/b", "src/a -> dst/c"));
        EXPECT_THAT(m_host.m_messages,
                    ElementsAre("stop: The search stopped because its results would not fit in "
                                "memory. 3 pairs are shown."));
        const CResultStore& store = m_engine.Store();
        EXPECT_TRUE(store.m_bIncomplete);
        EXPECT_TRUE(m_engine.StoppedOverBudget());
        EXPECT_EQ(store.LiveCount(EResultList::Unmatched), 0u);
        EXPECT_EQ(m_host.m_nCompletedTargets, 3);
        EXPECT_TRUE(m_engine.IsIdle());
    }

    // The next run has room: it finds everything and is complete.
    m_engine.SetResultBudget(0);
    m_host.m_messages.clear();
    m_engine.NewSearch(Roots({"src"}, {"dst"}));
    EXPECT_EQ(Pairs().size(), 9u);
    EXPECT_FALSE(m_engine.Store().m_bIncomplete);
    EXPECT_FALSE(m_engine.StoppedOverBudget());
    EXPECT_THAT(m_host.m_messages, ElementsAre("info: " + TovText::SummaryText(9, 3)));

    // Passed on, nothing is kept and nothing is refused.
    m_engine.SetResultBudget(1);
    m_engine.Store().m_bKeepEntries = false;
    m_engine.NewSearch(Roots({"src"}, {"dst"}));
    EXPECT_EQ(m_engine.Store().m_nTargetEntries, 9);
    EXPECT_FALSE(m_engine.StoppedOverBudget());
}

// Memory that runs out all the same ends the run, never the program: what was recorded stays,
// marked incomplete, and the host hears of the end with the reason in place of the summary.
TEST_F(SearchEngineTest, ARunThatRunsOutOfMemoryEndsAndKeepsWhatItFound) {
    for (const char* name : {"a", "b", "c"}) {
        m_tree.File(std::string("src/") + name, "x");
        m_tree.File(std::string("dst/") + name, "x");
    }
    m_options.m_bSize = 1;
    bool bThrown = false;
    m_host.m_pressStop = [&] {
        if (!bThrown && m_engine.m_nSourcesDone >= 2) {
            bThrown = true;
            throw std::bad_alloc();
        }
        return false;
    };
    m_engine.OnStartStop(Roots({"src"}, {"dst"}));
    m_host.m_pressStop = {};
    ASSERT_TRUE(bThrown);
    EXPECT_TRUE(m_engine.IsIdle());
    const std::size_t nPairs = m_engine.Store().LiveCount(EResultList::Target);
    EXPECT_GE(nPairs, 3u);
    EXPECT_LT(nPairs, 9u);
    EXPECT_TRUE(m_engine.Store().m_bIncomplete);
    ASSERT_FALSE(m_host.m_messages.empty());
    EXPECT_EQ(m_host.m_messages.back(),
              "stop: The search stopped because the memory ran out. " + std::to_string(nPairs) +
                  " pairs are shown.");
    EXPECT_EQ(m_host.m_events.back(), "completed");

    // The engine works on as ever.
    m_host.m_messages.clear();
    m_engine.OnStartStop(Roots({"src"}, {"dst"}));
    EXPECT_EQ(Pairs().size(), 9u);
    EXPECT_FALSE(m_engine.Store().m_bIncomplete);
}

// Empty files hold no content to lose or keep: by content they are left out on both sides
// unless asked for, and an empty source is then not a file without a match either.
TEST_F(SearchEngineTest, EmptyFilesTakePartByContentOnlyWhenAskedFor) {
    m_tree.File("src/empty");
    m_tree.File("src/full", "x");
    m_tree.File("dst/empty");
    m_tree.File("dst/empty2");
    m_tree.File("dst/full", "x");
    m_engine.SetKeepUnmatched(true);
    const struct {
        const char* name;
        bool bContent;
        bool bIncludeEmpty;
        std::vector<std::string> pairs;
    } cases[] = {
        {"by content", true, false, {"src/full -> dst/full"}},
        {"by content, empty files included",
         true,
         true,
         {"src/empty -> dst/empty", "src/empty -> dst/empty2", "src/full -> dst/full"}},
        {"by size the switch does nothing",
         false,
         false,
         {"src/empty -> dst/empty", "src/empty -> dst/empty2", "src/full -> dst/full"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_options = {};
        m_options.m_bSize = 1;
        m_options.m_bContent = c.bContent ? 1 : 0;
        m_options.m_bIncludeEmpty = c.bIncludeEmpty ? 1 : 0;
        m_engine.NewSearch(Roots({"src"}, {"dst"}));
        EXPECT_EQ(Pairs(), c.pairs);
        EXPECT_EQ(m_engine.Store().LiveCount(EResultList::Unmatched), 0u);
    }
    // Narrowing by content leaves them out just the same.
    m_options.m_bIncludeEmpty = 0;
    m_options.m_bContent = 1;
    m_options.m_bSearchWithinResults = 1;
    m_engine.OnStartStop({});
    EXPECT_THAT(Pairs(), ElementsAre("src/full -> dst/full"));
    EXPECT_EQ(m_engine.Store().LiveCount(EResultList::Unmatched), 0u);
}

TEST_F(SearchEngineTest, CountsTheFilesWhoseFileSystemKeepsNoBirthTime) {
    // Files of /proc have none; the tree's own file system may have one.
    const std::string proc = "/proc/sys/kernel/hostname";
    const std::string file = m_tree.File("src/a", "1");
    bool bProcKept = true;
    bool bTreeKept = true;
    int nError = 0;
    if (!KeepsBirthTime(proc, bProcKept, nError) || bProcKept)
        GTEST_SKIP() << proc << " is missing or has a birth time here";
    ASSERT_TRUE(KeepsBirthTime(file, bTreeKept, nError)) << nError;
    m_tree.File("src/b", "22");
    m_options.m_bCreated = 1;
    CSearchRoots roots = Roots({"src"}, {});
    roots.target = {proc, file};
    m_engine.NewSearch(roots);
    const std::uint64_t nTree = bTreeKept ? 0 : 1;
    EXPECT_EQ(m_engine.m_nSourcesWithoutBirthTime, 2 * nTree);
    EXPECT_EQ(m_engine.m_nTargetsWithoutBirthTime, 1 + nTree);
    // Only the files that take part count.
    m_include.m_bAllFiles = 0;
    m_include.m_bFiltersActive = 1;
    m_include.m_bSize = 1;
    m_include.m_nSide = 1;
    m_include.m_nRelation = 0;
    m_include.m_strBytes = "2";
    m_engine.NewSearch(roots);
    EXPECT_EQ(m_engine.m_nSourcesWithoutBirthTime, nTree);
    // Without Created nothing is looked at.
    m_options.m_bCreated = 0;
    m_options.m_bSize = 1;
    m_engine.NewSearch(roots);
    EXPECT_EQ(m_engine.m_nTargetsWithoutBirthTime, 0u);
}

// Path below the root: the roots' own names and places do not count, every folder name below
// them and the file's name do, under the rule of Name.
TEST_F(SearchEngineTest, PathBelowTheRootPairsTheSamePlaceInTwoTrees) {
    m_tree.File("one/photos/2019/a.jpg", "AAA");
    m_tree.File("one/photos/Caf\xc3\xa9/Notes.TXT", "n");
    m_tree.File("one/photos/b.bin", "xyz");
    m_tree.File("two/deep/backup/2019/a.jpg", "AAA");
    m_tree.File("two/deep/backup/2020/a.jpg", "AAA"); // same name, another folder
    m_tree.File("two/deep/backup/a.jpg", "AAA");      // same name, one folder up
    m_tree.File("two/deep/backup/CAFE\xcc\x81/notes.txt", "n");
    m_tree.File("two/deep/backup/b.bin", "xyq");  // same size, other bytes
    m_tree.File("two/deep/backup/B.BIN", "xyzw"); // another size
    const struct {
        const char* name;
        bool bSize;
        bool bContent;
        std::vector<std::string> pairs;
    } cases[] = {
        {"path alone",
         false,
         false,
         {"one/photos/2019/a.jpg -> two/deep/backup/2019/a.jpg",
          "one/photos/Caf\xc3\xa9/Notes.TXT -> two/deep/backup/CAFE\xcc\x81/notes.txt",
          "one/photos/b.bin -> two/deep/backup/B.BIN",
          "one/photos/b.bin -> two/deep/backup/b.bin"}},
        {"path and size",
         true,
         false,
         {"one/photos/2019/a.jpg -> two/deep/backup/2019/a.jpg",
          "one/photos/Caf\xc3\xa9/Notes.TXT -> two/deep/backup/CAFE\xcc\x81/notes.txt",
          "one/photos/b.bin -> two/deep/backup/b.bin"}},
        {"path and content",
         false,
         true,
         {"one/photos/2019/a.jpg -> two/deep/backup/2019/a.jpg",
          "one/photos/Caf\xc3\xa9/Notes.TXT -> two/deep/backup/CAFE\xcc\x81/notes.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_options = {};
        m_options.m_bPath = 1;
        m_options.m_bSize = c.bSize ? 1 : 0;
        m_options.m_bContent = c.bContent ? 1 : 0;
        m_engine.NewSearch(Roots({"one/photos"}, {"two/deep/backup"}));
        std::vector<std::string> pairs = Pairs();
        std::ranges::sort(pairs);
        std::vector<std::string> expected = c.pairs;
        std::ranges::sort(expected);
        EXPECT_EQ(pairs, expected);
    }

    // Narrowing works on the entries of the previous results, which keep where their roots end.
    m_options = {};
    m_options.m_bName = 1;
    m_options.m_bExtension = 1;
    m_engine.NewSearch(Roots({"one/photos"}, {"two/deep/backup"}));
    ASSERT_EQ(Pairs().size(), 6u);
    m_options.m_bPath = 1;
    m_options.m_bSearchWithinResults = 1;
    m_engine.OnStartStop({});
    std::vector<std::string> narrowed = Pairs();
    std::ranges::sort(narrowed);
    EXPECT_THAT(
        narrowed,
        ElementsAre("one/photos/2019/a.jpg -> two/deep/backup/2019/a.jpg",
                    "one/photos/Caf\xc3\xa9/Notes.TXT -> two/deep/backup/CAFE\xcc\x81/notes.txt",
                    "one/photos/b.bin -> two/deep/backup/B.BIN",
                    "one/photos/b.bin -> two/deep/backup/b.bin"));
}
