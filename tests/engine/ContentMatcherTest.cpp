#include "engine/ContentMatcher.h"
#include "engine/CandidateIndex.h"
#include "engine/ContentDigests.h"
#include "engine/SetWalker.h"
#include "platform/FileSystem.h"
#include "support/TempTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

/// Lists src/ and dst/ of a temporary tree and runs the content stages over them alone, with
/// no engine and no host.
class ContentMatcherTest : public ::testing::Test {
protected:
    ContentMatcherTest() : m_digests(3), m_matcher(m_digests) { m_options.m_bContent = 1; }

    void List() {
        for (auto [pSet, name] : {std::pair{&m_sources, "src"}, std::pair{&m_targets, "dst"}}) {
            pSet->Clear();
            CSetWalker walker([] { return true; }, [](std::string_view) {}, {}, 2);
            walker.Walk({m_tree.Path(name)}, *pSet);
        }
        m_index.Build(m_targets, m_options, [](std::size_t) { return true; });
    }

    /// "source: target target" for every source with equal targets, in the order handed out;
    /// every wait bounded.
    std::vector<std::string> Match(const CContentMatcher::SourceFilter& takesPart = {},
                                   CContentMatcher* pMatcher = nullptr) {
        CContentMatcher& matcher = pMatcher ? *pMatcher : m_matcher;
        std::vector<std::string> lines;
        const auto filter = takesPart ? takesPart : [](std::size_t) { return true; };
        const bool bBegun =
            matcher.Begin(m_sources, m_targets, m_index, filter,
                          [this](const CContentDigests::CFailure& failure) {
                              m_failures.push_back(failure.pSet->Path(failure.nIndex) + " " +
                                                   std::to_string(failure.nError));
                          });
        EXPECT_TRUE(bBegun);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (std::size_t i = 0; i < m_sources.Count(); ++i) {
            std::size_t nSource = 0;
            std::span<const std::uint32_t> equal;
            while (!matcher.TryNext(nSource, equal)) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ADD_FAILURE() << "source " << i << " never decided";
                    matcher.End();
                    return lines;
                }
                matcher.WaitForProgress();
            }
            EXPECT_EQ(nSource, i) << "sources are handed out in walk order";
            if (!filter(nSource) || equal.empty())
                continue;
            std::string line(m_sources.Name(nSource));
            line += ':';
            for (const std::uint32_t nTarget : equal) {
                EXPECT_TRUE(matcher.HaveSameContent(nSource, nTarget));
                line += ' ';
                line += m_targets.Name(nTarget);
            }
            lines.push_back(line);
        }
        matcher.End();
        return lines;
    }
    std::uint64_t Reads() const { return m_digests.QuickReads() + m_digests.FullReads(); }

    CTempTree m_tree;
    CSearchOptions m_options;
    CFileSet m_sources;
    CFileSet m_targets;
    CCandidateIndex m_index;
    CContentDigests m_digests;
    CContentMatcher m_matcher;
    std::vector<std::string> m_failures;
};

} // namespace

TEST_F(ContentMatcherTest, HandsOutEachSourceWithExactlyTheTargetsOfEqualBytes) {
    const std::size_t nLarge = 2 * CContentDigests::SmallFile + 17;
    const std::string large = PatternText(nLarge, 'a');
    std::string middle = large;
    middle[nLarge / 2] ^= 1; // same start and end: only the whole content tells
    std::string start = large;
    start[0] ^= 1;
    const std::string small = PatternText(999, 'b');
    std::string smallEnd = small;
    smallEnd.back() ^= 1;

    m_tree.File("src/1-large", large);
    m_tree.File("src/2-small", small);
    m_tree.File("src/3-empty");
    m_tree.File("src/4-alone", PatternText(4321, 'c'));
    m_tree.File("dst/a-middle", middle);
    m_tree.File("dst/b-copy", large);
    m_tree.File("dst/c-start", start);
    m_tree.File("dst/d-copy", large);
    m_tree.File("dst/e-small", smallEnd);
    m_tree.File("dst/f-small", small);
    m_tree.File("dst/g-empty");
    m_tree.File("dst/h-empty");
    m_tree.HardLink("dst/i-alone-link", "src/4-alone");
    List();

    EXPECT_THAT(Match(), ElementsAre("1-large: b-copy d-copy", "2-small: f-small",
                                     "3-empty: g-empty h-empty", "4-alone: i-alone-link"));
    EXPECT_THAT(m_failures, IsEmpty());
    // A file that is its only candidate and empty files are decided without reading.
    EXPECT_GT(Reads(), 0u);
}

TEST_F(ContentMatcherTest, NeedsNoReadingForSourcesLeftOutOrMatchedOnlyByThemselves) {
    m_tree.File("src/a", PatternText(5000, 'a'));
    m_tree.File("src/b", PatternText(6000, 'b'));
    m_tree.File("dst/b-copy", PatternText(6000, 'b'));
    m_tree.HardLink("dst/a-link", "src/a");
    List();

    // Source b is filtered out; source a meets only itself.
    EXPECT_THAT(Match([](std::size_t nSource) { return nSource == 0; }), ElementsAre("a: a-link"));
    EXPECT_EQ(Reads(), 0u);
}

TEST_F(ContentMatcherTest, ReportsAFileThatVanishedOnceAndMatchesNothingWithIt) {
    const std::string content = PatternText(3000, 'v');
    m_tree.File("src/kept", content);
    m_tree.File("src/gone", PatternText(3100, 'g'));
    m_tree.File("dst/gone-copy", PatternText(3100, 'g'));
    m_tree.File("dst/kept-1", content);
    m_tree.File("dst/kept-2", content);
    List();
    ASSERT_EQ(unlink(m_tree.Path("src/gone").c_str()), 0);
    ASSERT_EQ(unlink(m_tree.Path("dst/kept-2").c_str()), 0);

    EXPECT_THAT(Match(), ElementsAre("kept: kept-1"));
    EXPECT_THAT(m_failures, testing::UnorderedElementsAre(
                                m_tree.Path("src/gone") + " " + std::to_string(ENOENT),
                                m_tree.Path("dst/kept-2") + " " + std::to_string(ENOENT)));
}

namespace {
/// Gives a file a time other than the listed one, so that it is no longer the file listed.
void Retouch(const std::string& path) {
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

/// Retouches the large file src/big (also dst/f-big) as its whole content is read (its second
/// read: the first is of its start and end), so that it fails after its first digest grouped
/// it.
void RetouchBigOnItsWholeRead(const std::string& path) {
    static std::atomic<int> s_nReads{0};
    if ((path.ends_with("/src/big") || path.ends_with("/dst/f-big")) && ++s_nReads == 2)
        Retouch(path);
}
} // namespace

TEST_F(ContentMatcherTest, AFileThatCannotBeReadStillMeetsItselfAmongTheTargetsAndNoCopy) {
    // Sources that are target files as well (hard links), among copies and others of their
    // size: "small" changes after the listing, so it fails before any digest groups it; "big"
    // changes as its whole content is read, after its first digest grouped it with its copy.
    const std::string big = PatternText(2 * CContentDigests::SmallFile + 5, 'B');
    m_tree.File("src/big", big);
    m_tree.File("src/small", PatternText(3000, 's'));
    m_tree.File("src/kept", PatternText(3000, 'k'));
    m_tree.File("dst/a-copy", PatternText(3000, 's'));
    m_tree.HardLink("dst/b-small", "src/small");
    m_tree.File("dst/c-kept", PatternText(3000, 'k'));
    m_tree.HardLink("dst/d-small", "src/small");
    m_tree.File("dst/e-big-copy", big);
    m_tree.HardLink("dst/f-big", "src/big");
    List();
    Retouch(m_tree.Path("src/small"));

    CContentDigests digests(2, nullptr, &RetouchBigOnItsWholeRead);
    CContentMatcher matcher(digests);
    EXPECT_THAT(Match({}, &matcher),
                ElementsAre("big: f-big", "kept: c-kept", "small: b-small d-small"));
    const std::string changed = " " + std::to_string(CContentDigests::ChangedSinceListed);
    ASSERT_EQ(m_failures.size(), 2u);
    for (const std::string& failure : m_failures)
        EXPECT_TRUE(failure.ends_with(changed)) << failure;
}

TEST_F(ContentMatcherTest, AStoppedSetUpEndsTheRunAndTheNextRunStartsAfresh) {
    // A key of thousands of targets, which the run after the stopped one meets in full.
    for (int i = 0; i < 5000; ++i)
        m_tree.File("dst/t" + std::to_string(i), "x");
    m_tree.File("src/s", "x");
    List();
    int nSteps = 0;
    EXPECT_FALSE(m_matcher.Begin(
        m_sources, m_targets, m_index, [](std::size_t) { return true; },
        [](const CContentDigests::CFailure&) {}, [&nSteps] { return ++nSteps < 1; }));
    EXPECT_EQ(nSteps, 1);
    m_matcher.End(); // a second end does nothing

    const auto lines = Match();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), ' '), 5000);
}

TEST_F(ContentMatcherTest, LeavesOutPseudoFilesEvenAgainstThemselvesAndTellsEachOnce) {
    // Both sides list the same files of /proc, which say 0 bytes whatever they hold, beside
    // an empty file each.
    for (CFileSet* pSet : {&m_sources, &m_targets}) {
        const std::string empty =
            m_tree.File(pSet == &m_sources ? "src/empty-source" : "dst/empty-target");
        for (const std::string& path :
             {std::string("/proc/self/status"), std::string("/proc/version"), empty}) {
            CFileStat stat;
            int nError = 0;
            ASSERT_TRUE(StatPath(path, stat, nError)) << path;
            ASSERT_EQ(stat.size, 0u) << path;
            pSet->AddFile(pSet->AddFolder(FolderOf(path)), NameOf(path), stat, true);
        }
    }
    m_index.Build(m_targets, m_options, [](std::size_t) { return true; });

    EXPECT_THAT(Match(), ElementsAre("empty-source: empty-target"));
    EXPECT_THAT(m_failures, testing::UnorderedElementsAre(
                                "/proc/self/status " + std::to_string(CContentDigests::PseudoFile),
                                "/proc/version " + std::to_string(CContentDigests::PseudoFile)));
    EXPECT_EQ(Reads(), 0u) << "left out without being read";
    // Not even the same file of /proc on both sides.
    for (const std::size_t i : {0u, 1u})
        EXPECT_FALSE(m_matcher.HaveSameContent(i, i)) << m_targets.Path(i);
}

namespace {

/// The SHA-256 of a file as `sha256sum` gives it, as a catalogue holds it.
CDigestCache::CDigests WholeDigestOf(const std::string& path) {
    CDigestCache::CDigests digests;
    const std::string command = "sha256sum < '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    char hex[65] = {};
    const bool bRead = pipe != nullptr && std::fread(hex, 1, 64, pipe) == 64;
    if (pipe != nullptr)
        pclose(pipe);
    EXPECT_TRUE(bRead) << command;
    for (std::size_t i = 0; bRead && i < 32; ++i)
        digests.whole[i] =
            static_cast<std::uint8_t>(std::stoul(std::string(hex + 2 * i, 2), nullptr, 16));
    digests.bWhole = bRead;
    return digests;
}

} // namespace

// Targets from a catalogue are never opened: they are compared by the whole digests it holds,
// large ones too (a catalogue holds no first digest), and one it holds none of is told once and
// matches nothing. The pairs are those of the same search against the real files.
TEST_F(ContentMatcherTest, CatalogueTargetsAreComparedByTheDigestsTheyHold) {
    const std::size_t nLarge = 3 * CContentDigests::SmallFile;
    const std::string large = PatternText(nLarge, 'a');
    std::string middle = large;
    middle[nLarge / 2] ^= 1; // same start and end: only the whole content tells
    m_tree.File("src/1-large", large);
    m_tree.File("src/2-middle", middle);
    m_tree.File("src/3-small", PatternText(1000, 'b'));
    m_tree.File("src/4-unknown", PatternText(1500, 'c'));
    m_tree.File("dst/a-large", large);
    m_tree.File("dst/b-middle", middle);
    m_tree.File("dst/c-large", large);
    m_tree.File("dst/d-small", PatternText(1000, 'b'));
    m_tree.File("dst/e-small", PatternText(1000, 'x'));
    m_tree.File("dst/f-unknown", PatternText(1500, 'c'));
    List();
    const std::vector<std::string> real = Match();
    ASSERT_THAT(real, ElementsAre("1-large: a-large c-large", "2-middle: b-middle",
                                  "3-small: d-small", "4-unknown: f-unknown"));

    // The same files as a catalogue holds them: on a device no disk has, below the catalogue's
    // path, which is no folder.
    CFileSet catalogue;
    const std::uint32_t nFolder = catalogue.AddFolder(m_tree.Path("backup.tovcat/dst"));
    const std::uint64_t nDevice = std::uint64_t{CFileSet::CatalogueMajor} << 32 | 1;
    for (std::size_t i = 0; i < m_targets.Count(); ++i) {
        const CFileSet::CFile& file = m_targets.File(i);
        catalogue.AddFile(nFolder, m_targets.Name(i), file.nSize, file.timeModified,
                          file.timeCreated, nDevice, i + 1, true);
        catalogue.SetKnownDigests(i, m_targets.Name(i) == "f-unknown"
                                         ? CDigestCache::CDigests{}
                                         : WholeDigestOf(m_targets.Path(i)));
    }
    m_targets = std::move(catalogue);
    m_index.Build(m_targets, m_options, [](std::size_t) { return true; });
    ASSERT_TRUE(m_targets.IsCatalogueFile(0));

    EXPECT_THAT(Match(),
                ElementsAre("1-large: a-large c-large", "2-middle: b-middle", "3-small: d-small"));
    EXPECT_THAT(m_failures, ElementsAre(m_tree.Path("backup.tovcat/dst/f-unknown") + " " +
                                        std::to_string(CContentDigests::NoKnownDigest)));
    // Only the sources were read: the two large ones at their ends and whole, the small ones.
    EXPECT_EQ(m_digests.QuickReads(), 2u);
    EXPECT_EQ(m_digests.FullReads(), 2u + 2u);
    EXPECT_EQ(m_digests.KnownDigests(), m_targets.Count() - 1);
}
