#include "engine/ContentDigests.h"
#include "engine/SearchEngine.h"
#include "platform/DeepFolder.h"
#include "platform/FileOpen.h"
#include "support/RecordingHost.h"
#include "support/StoreEntries.h"
#include "support/TempTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

/// Runs Content searches over a temporary tree and keeps the read counters.
class ContentStagesTest : public CEngineTest {
protected:
    ContentStagesTest() {
        m_options.m_bContent = 1;
        m_engine.SetWorkerThreads(4);
    }

    std::vector<std::string> Search(const std::string& source = "src",
                                    const std::string& target = "dst") {
        m_engine.NewSearch(Roots({source}, {target}));
        return Pairs();
    }
    std::uint64_t Reads() {
        return m_engine.ContentDigests().QuickReads() + m_engine.ContentDigests().FullReads();
    }
};

} // namespace

TEST_F(ContentStagesTest, FilesAtTheStageBoundariesAreToldApartByEveryByte) {
    const std::size_t nLarge = 3 * CContentDigests::SmallFile;
    const std::string large = PatternText(nLarge, 'a');
    std::string middle = large;
    middle[nLarge / 2] ^= 1; // equal start and end: only the whole digest tells
    std::string end = large;
    end[nLarge - 1] ^= 1; // equal start, different end
    const std::string small = PatternText(1000, 'b');
    std::string smallEnd = small;
    smallEnd.back() ^= 1;

    m_tree.File("src/large", large);
    m_tree.File("src/small", small);
    m_tree.File("dst/1-middle", middle);
    m_tree.File("dst/2-end", end);
    m_tree.File("dst/3-longer", large + "x");
    m_tree.File("dst/4-copy", large);
    m_tree.File("dst/5-small-end", smallEnd);
    m_tree.File("dst/6-small-copy", small);

    EXPECT_THAT(Search(), ElementsAre("src/large -> dst/4-copy", "src/small -> dst/6-small-copy"));
    const CContentDigests& digests = m_engine.ContentDigests();
    // Start and end of the three large files of one size; whole digests only where those agree
    // (the source, the copy and the one that differs in the middle); small files at once.
    EXPECT_EQ(digests.QuickReads(), 4u);
    EXPECT_EQ(digests.FullReads(), 3u + 3u);
}

TEST_F(ContentStagesTest, EqualWithoutReadingAndDifferentWithoutReading) {
    m_tree.File("src/empty");
    m_tree.File("dst/empty-too");
    m_tree.SparseFile("src/huge", (1ULL << 32) + 10); // low 32 bits: 10
    m_tree.File("dst/ten", "0123456789");
    m_tree.File("src/same", "x");
    m_tree.HardLink("dst/same-linked", "src/same");
    m_options.m_bIncludeEmpty = 1; // left out otherwise

    EXPECT_THAT(Search(), ElementsAre("src/empty -> dst/empty-too", "src/same -> dst/same-linked"));
    EXPECT_EQ(Reads(), 0u) << "sizes and identity decide these pairs";
}

TEST_F(ContentStagesTest, EachFileIsReadOnceHoweverManyPairsItIsIn) {
    const std::string content = PatternText(2 * CContentDigests::SmallFile, 'c');
    m_tree.File("src/a", content);
    m_tree.File("src/b", content);
    for (int i = 0; i < 20; ++i)
        m_tree.File("dst/copy" + std::to_string(100 + i), content);

    EXPECT_EQ(Search().size(), 40u);
    EXPECT_EQ(m_engine.ContentDigests().QuickReads(), 22u);
    EXPECT_EQ(m_engine.ContentDigests().FullReads(), 22u);

    // A search within results opens the files again, since they may have changed.
    m_options.m_bSearchWithinResults = 1;
    m_engine.OnStartStop({});
    EXPECT_EQ(PairsOf(m_engine.Store(), m_tree.Root()).size(), 40u); // each pair once
    EXPECT_EQ(m_engine.ContentDigests().FullReads(), 22u);
}

TEST_F(ContentStagesTest, AFileThatChangedOrCannotBeReadIsReportedAndMatchesNothing) {
    const std::string content = PatternText(500, 'd');
    m_tree.File("src/a", content);
    for (const char* name : {"dst/1-grows", "dst/2-locked", "dst/3-vanishes", "dst/4-good",
                             "dst/5-fifo", "dst/6-link", "elsewhere/locked-copy"})
        m_tree.File(name, content);
    m_tree.Chmod("dst/2-locked", 0);
    m_tree.Chmod("elsewhere/locked-copy", 0);
    // The tree becomes the user's of the check, so that it may change the files.
    m_tree.ShareWithEveryone();
    for (const char* path : {"src", "dst", "elsewhere", "src/a", "dst/1-grows", "dst/2-locked",
                             "dst/3-vanishes", "dst/4-good", "dst/5-fifo", "dst/6-link"})
        if (RunningAsRoot() && chown(m_tree.Path(path).c_str(), 65534, 65534) != 0)
            FAIL() << "cannot hand " << path << " over";

    const std::string result = RunWithPermissions([this] {
        // Listed as files, changed before their contents are read: a FIFO that would keep a
        // plain open waiting for good, and a link to a file that only its owner may read.
        struct CChangingHost : CRecordingHost {
            CTempTree* pTree = nullptr;
            void OnCompareStarting() override {
                std::ofstream(pTree->Path("dst/1-grows"), std::ios::app) << "more";
                std::remove(pTree->Path("dst/3-vanishes").c_str());
                std::remove(pTree->Path("dst/5-fifo").c_str());
                pTree->Fifo("dst/5-fifo");
                std::remove(pTree->Path("dst/6-link").c_str());
                pTree->Link("dst/6-link", pTree->Path("elsewhere/locked-copy"));
            }
        } host;
        host.pTree = &m_tree;
        // Should an open wait on the FIFO after all, a writer lets it go, so that the test
        // ends and says so.
        std::atomic<bool> bDone{false};
        std::atomic<bool> bReleased{false};
        std::thread watchdog([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!bDone && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            while (!bDone) {
                const int fd = open(m_tree.Path("dst/5-fifo").c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    bReleased = true;
                    close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        CSearchEngine engine(host, m_options, m_include, m_exclude);
        engine.SetWorkerThreads(4);
        engine.NewSearch({{m_tree.Path("src")}, {m_tree.Path("dst")}});
        bDone = true;
        watchdog.join();
        std::string text = bReleased ? "an open waited on the FIFO\n" : "";
        for (const auto& pair : PairsOf(engine.Store(), m_tree.Root()))
            text += pair + "\n";
        std::sort(host.m_readErrors.begin(), host.m_readErrors.end());
        for (const std::string& error : host.m_readErrors)
            text += error.substr(0, 17) + error.substr(17 + m_tree.Root().size()) + "\n";
        text += std::to_string(engine.m_nUnreadableFiles) + " unreadable\n";
        return text;
    });
    EXPECT_EQ(result, "src/a -> dst/4-good\n"
                      "cannot read file /dst/1-grows: it changed since it was listed\n"
                      "cannot read file /dst/2-locked: Permission denied\n"
                      "cannot read file /dst/3-vanishes: No such file or directory\n"
                      "cannot read file /dst/5-fifo: it changed since it was listed\n"
                      "cannot read file /dst/6-link: it changed since it was listed\n"
                      "5 unreadable\n");
}

TEST_F(ContentStagesTest, AFileWhosePathIsLongerThanPathMaxIsComparedByContent) {
    m_tree.Folder("src");
    m_tree.Folder("dst");
    CDeepFolder source(m_tree.Path("src"));
    CDeepFolder target(m_tree.Path("dst"));
    const std::string content = PatternText(3 * CContentDigests::SmallFile, 'e');
    std::string other = content;
    other[other.size() / 2] ^= 1;
    const std::string a = source.File("a", content);
    const std::string copy = target.File("copy", content);
    target.File("other", other);

    m_engine.NewSearch(Roots({"src"}, {"dst"}));
    EXPECT_THAT(m_host.m_readErrors, IsEmpty());
    EXPECT_THAT(TovTest::PathsOf(m_engine.Store(), EResultList::Target), ElementsAre(copy));
    EXPECT_THAT(TovTest::PathsOf(m_engine.Store(), EResultList::Source), ElementsAre(a));
}

TEST_F(ContentStagesTest, AnIdlePoolUsesNoProcessorTime) {
    for (int i = 0; i < 200; ++i) {
        m_tree.File("src/f" + std::to_string(i), PatternText(100, static_cast<char>(i)));
        m_tree.File("dst/f" + std::to_string(i), PatternText(100, static_cast<char>(i)));
    }
    ASSERT_EQ(Search().size(), 200u);
    // Ticks of every thread but this one, over a fifth of a second of doing nothing.
    const auto othersTicks = [] {
        std::uint64_t nTicks = 0;
        const std::string self = std::to_string(gettid());
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
            if (entry.path().filename() == self)
                continue;
            std::ifstream in(entry.path() / "stat");
            std::string line;
            std::getline(in, line);
            // Fields after the command name, which is in parentheses: utime and stime are the
            // 12th and 13th of them.
            std::istringstream fields(line.substr(line.rfind(')') + 2));
            std::string field;
            for (int i = 0; i < 11 && fields >> field; ++i) {
            }
            std::uint64_t nUser = 0, nSystem = 0;
            fields >> nUser >> nSystem;
            nTicks += nUser + nSystem;
        }
        return nTicks;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // past any last spin
    const std::uint64_t nBefore = othersTicks();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LE(othersTicks() - nBefore, 2u) << "idle workers spin (a tick is 10 ms)";
}

TEST_F(ContentStagesTest, InterruptingWhileDigestingStopsTheReadsAndKeepsEarlierPairs) {
    const std::uint64_t nHuge = 1ULL << 30; // sparse: nothing on disk, a second or more to digest
    m_tree.File("src/1-small", "small");
    m_tree.SparseFile("src/2-huge", nHuge);
    m_tree.File("dst/small", "small");
    m_tree.SparseFile("dst/huge", nHuge);

    // Stop as soon as the first pair is there; the huge pair is then being digested.
    m_host.m_pressStop = [this] { return m_engine.Store().m_nTargetEntries == 1; };
    EXPECT_THAT(Search(), ElementsAre("src/1-small -> dst/small"));
    EXPECT_EQ(m_host.m_nQuestions, 1u);
    EXPECT_LT(m_engine.ContentDigests().BytesRead(), 2 * nHuge) << "the reads stopped early";
    EXPECT_TRUE(m_engine.IsIdle());

    // The next run starts afresh and finishes.
    m_host.m_pressStop = nullptr;
    m_tree.File("src/2-huge", "gone"); // keep the second run short
    EXPECT_THAT(Search(), ElementsAre("src/1-small -> dst/small"));
}

TEST_F(ContentStagesTest, ASourceMeetsOnlyTheTargetsOfEqualContent) {
    // One size, a hundred contents on each side, one pair equal: the comparison must not go
    // through every target of the size for every source.
    for (int i = 0; i < 100; ++i) {
        m_tree.File("src/s" + std::to_string(1000 + i),
                    PatternText(64, static_cast<char>('A' + i % 50)) + std::to_string(1000 + i));
        m_tree.File("dst/t" + std::to_string(1000 + i),
                    PatternText(64, static_cast<char>('a' + i % 50)) + std::to_string(2000 + i));
    }
    m_tree.File("src/s1050",
                "equal content of the same length as the others, more or less........");
    m_tree.File("dst/t1077",
                "equal content of the same length as the others, more or less........");
    const auto pairs = Search();
    EXPECT_THAT(pairs, ElementsAre("src/s1050 -> dst/t1077"));
    // Every yield step pumps in this test: counting 200 files, 100 sources, one comparison,
    // and some waits; going through all pairs would be 10,000 more.
    EXPECT_LT(m_host.m_nPumps, 2000);
    EXPECT_EQ(m_engine.ContentDigests().FullReads(), 200u) << "each file read once";
}

TEST_F(ContentStagesTest, AFileRewrittenToTheSameSizeSinceItWasListedIsNotTakenForEqual) {
    const std::string content = PatternText(700, 'r');
    std::string other = content;
    other[350] ^= 1;
    m_tree.File("src/a", content);
    m_tree.File("dst/copy", content);
    const std::string rewritten = m_tree.File("dst/rewritten", other);
    // A time long past, so that the rewrite changes it whatever the grain of the clock.
    m_tree.SetModified("dst/rewritten", 1000000000);
    // Once listed, it gets the source's bytes: of its size and time, as listed, none is true.
    struct CRewritingHost : CRecordingHost {
        std::string strPath;
        std::string strContent;
        void OnCompareStarting() override {
            std::fstream(strPath, std::ios::in | std::ios::out | std::ios::binary) << strContent;
        }
    } host;
    host.strPath = rewritten;
    host.strContent = content;
    CSearchEngine engine(host, m_options, m_include, m_exclude);
    engine.SetWorkerThreads(2);
    engine.NewSearch(Roots({"src"}, {"dst"}));
    EXPECT_THAT(PairsOf(engine.Store(), m_tree.Root()), ElementsAre("src/a -> dst/copy"));
    EXPECT_THAT(host.m_readErrors,
                ElementsAre("cannot read file " + rewritten + ": it changed since it was listed"));
}

TEST_F(ContentStagesTest,
       AFolderSwappedForALinkDuringTheRunHasItsFilesChangedAndNoneReadThroughIt) {
    const std::string content = PatternText(1000, 'w');
    m_tree.File("src/a", content);
    m_tree.File("dst/kept", content);
    const std::string swapped = m_tree.File("dst/sub/copy", content);
    // Between the walk and the reads, the folder goes and a link to it takes its name: the
    // file is still there under the link, with its identity, but not where the walk found it.
    struct CSwappingHost : CRecordingHost {
        std::string strFolder;
        void OnCompareStarting() override {
            std::filesystem::rename(strFolder, strFolder + "-moved");
            std::filesystem::create_directory_symlink("sub-moved", strFolder);
        }
    } host;
    host.strFolder = m_tree.Path("dst/sub");
    CSearchEngine engine(host, m_options, m_include, m_exclude);
    engine.SetWorkerThreads(2);
    engine.NewSearch(Roots({"src"}, {"dst"}));
    EXPECT_THAT(PairsOf(engine.Store(), m_tree.Root()), ElementsAre("src/a -> dst/kept"));
    EXPECT_THAT(host.m_readErrors,
                ElementsAre("cannot read file " + swapped + ": it changed since it was listed"));
    EXPECT_EQ(engine.ContentDigests().BytesRead(), 2 * content.size())
        << "only the source and the file left in place were read";
}

namespace {

/// For the test of the progress line: the path whose open waits, and whether the line named it.
std::string g_strSlowPath;
std::atomic<bool> g_bSlowNamed{false};

/// Opens as a file system that takes long over one file: that one's open waits until the
/// progress line has named it (at most 10 s).
int OpenSlowly(const std::string& path, int& nError) {
    if (path == g_strSlowPath) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!g_bSlowNamed.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return OpenForReading(path, nError);
}

} // namespace

TEST_F(ContentStagesTest, TheProgressLineNamesAReadThatTakesLong) {
    const std::string content = PatternText(1000, 'p');
    m_tree.File("src/a", content);
    g_strSlowPath = m_tree.File("dst/slow", content);
    g_bSlowNamed.store(false);
    struct CProgressHost : CRecordingHost {
        std::vector<std::string> texts;
        void SetProgressText(std::string_view text) override {
            texts.emplace_back(text);
            if (text.find(g_strSlowPath) != std::string_view::npos)
                g_bSlowNamed.store(true);
        }
    } host;
    // Pools made from here on open files through the seam; the engine makes its pool when its
    // first content search begins.
    CContentDigests::SetDefaultOpen(&OpenSlowly);
    struct CRestore {
        ~CRestore() { CContentDigests::SetDefaultOpen(nullptr); }
    } restore;
    CSearchEngine engine(host, m_options, m_include, m_exclude);
    engine.SetPumpInterval(std::chrono::nanoseconds(0));
    engine.SetWorkerThreads(2);
    engine.NewSearch(Roots({"src"}, {"dst"}));
    EXPECT_TRUE(g_bSlowNamed.load()) << "the long read was never named";
    EXPECT_THAT(PairsOf(engine.Store(), m_tree.Root()), ElementsAre("src/a -> dst/slow"));
    const auto named = std::find_if(host.texts.begin(), host.texts.end(), [](const auto& text) {
        return text.find(g_strSlowPath) != std::string::npos;
    });
    ASSERT_NE(named, host.texts.end());
    EXPECT_THAT(*named, ::testing::StartsWith("Comparing contents: "));
    EXPECT_THAT(*named, ::testing::HasSubstr("; Source: 0 of 1; reading 0.0 of 0.0 MB of "));
}

TEST_F(ContentStagesTest, FilesBelowMoreFoldersThanAWorkerHoldsOpenAreComparedAtEveryDepth) {
    // Forty-five levels, more than a worker keeps open, with files near the top, in the middle
    // and at the bottom, and in a side branch at the bottom: the folders given up on the way
    // down are opened again from the nearest one held.
    std::string folder = "dst";
    std::vector<std::string> expected;
    for (int nDepth = 1; nDepth <= 45; ++nDepth) {
        folder += "/d" + std::to_string(nDepth);
        if (nDepth == 3 || nDepth == 20 || nDepth == 45) {
            const std::string content =
                PatternText(500, static_cast<char>('a' + nDepth % 26)) + std::to_string(nDepth);
            const std::string source = "src/s" + std::to_string(nDepth);
            m_tree.File(source, content);
            m_tree.File(folder + "/copy", content);
            m_tree.File(folder.substr(0, folder.rfind('/')) + "/side/copy", content);
            expected.push_back(source + " -> " + folder.substr(0, folder.rfind('/')) +
                               "/side/copy");
            expected.push_back(source + " -> " + folder + "/copy");
        }
    }
    std::sort(expected.begin(), expected.end());
    auto pairs = Search();
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, expected);
    EXPECT_THAT(m_host.m_readErrors, IsEmpty());
}
