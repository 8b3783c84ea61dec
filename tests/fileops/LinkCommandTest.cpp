// Replace Checked Files With Links (and With Clones) on real files: the question, the pairs
// replaced and the ones left alone with their reasons, the rows that go, the bytes freed in the
// summary, and the journal that Undo reads to give the targets their own bytes back.

#include "engine/ResultStore.h"
#include "fileops/FileOperations.h"
#include "fileops/FileOpsFixture.h"
#include "fileops/Journal.h"
#include "platform/FileSystem.h"
#include "platform/LinkReplace.h"
#include "support/Environment.h"
#include "support/FileContent.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

using TovTest::CEnvironment;
using TovTest::CFakeTargetList;
using TovTest::Content;
using TovTest::CScriptedPrompt;
using TovTest::EntryOf;

/// A clone made by copying the bytes, where no file system at hand clones.
int CopyForClone(int fdTo, int fdFrom) {
    off_t nIn = 0;
    off_t nOut = 0;
    for (;;) {
        const ssize_t n = copy_file_range(fdFrom, &nIn, fdTo, &nOut, 1 << 20, 0);
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
    }
}

struct stat LStat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

/// Pairs of files below s/ and t/ recorded in a store, with a state folder of the test's own.
class LinkCommand : public ::testing::Test {
protected:
    CTempTree m_tree;
    CEnvironment m_environment{{"XDG_STATE_HOME", m_tree.Path("state")}};
    CResultStore m_store;
    TovTest::CStoreFeed m_feed{m_store};

    ~LinkCommand() override { g_pfnClone = nullptr; }

    /// Writes s/SOURCE and t/TARGET and records the pair; the target's path.
    std::string Pair(const std::string& source, const std::string& target,
                     const std::string& sourceBytes, const std::string& targetBytes) {
        const std::string sourcePath = m_tree.Path("s/" + source);
        if (!TovTest::Exists(sourcePath))
            m_tree.File("s/" + source, sourceBytes);
        const std::string targetPath = m_tree.File("t/" + target, targetBytes);
        m_feed.Pair(EntryOf(sourcePath, m_tree.Root()), EntryOf(targetPath, m_tree.Root()));
        return targetPath;
    }
    std::string Same(const std::string& source, const std::string& target,
                     const std::string& bytes) {
        return Pair(source, target, bytes, bytes);
    }
};

TEST_F(LinkCommand, EqualTargetsBecomeLinksAndTheOthersAreLeftAloneWithTheirReasons) {
    // Found by name and size only: the bytes are compared when the files are replaced.
    m_store.m_bContentCompared = false;
    const std::string big = Same("big", "big", std::string(3000, 'b'));
    // Two targets of one source: the first link moves the source's change time on, which must
    // not keep the second.
    const std::string one = Same("m", "m1", std::string(345, 'm'));
    const std::string two = Same("m", "m2", std::string(345, 'm'));
    const std::string differ = Pair("d", "d", "abcdef", "abcxef");
    const std::string changed = Same("c", "c", "same");
    CFakeTargetList list(m_store);
    list.CheckAll();
    CScriptedPrompt prompt(m_tree.Root());
    // While the question is open, another program writes to one of the targets.
    prompt.m_whileAsked = [&] { m_tree.File("t/c", "sam3"); };
    CFileOperations(m_store, list, prompt).ReplaceCheckedWithLinks(ELinkKind::HardLink);

    const std::string log = prompt.Log();
    EXPECT_TRUE(log.starts_with("ask: Replace 5 checked files with links to their sources?\n"))
        << log;
    EXPECT_NE(log.find("left alone: T/t/d: the contents of T/t/d and T/s/d differ\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("left alone: T/t/c: "), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with("summary: 3 files replaced with links. 3 690 bytes freed.\n")) << log;
    EXPECT_EQ(list.Rows(), "d- c-");
    const struct stat source = LStat(m_tree.Path("s/m"));
    EXPECT_EQ(LStat(one).st_ino, source.st_ino);
    EXPECT_EQ(LStat(two).st_ino, source.st_ino);
    EXPECT_EQ(source.st_nlink, 3U);
    EXPECT_EQ(LStat(big).st_ino, LStat(m_tree.Path("s/big")).st_ino);
    EXPECT_EQ(Content(differ), "abcxef");
    EXPECT_EQ(Content(changed), "sam3");
    EXPECT_NE(LStat(differ).st_ino, LStat(m_tree.Path("s/d")).st_ino);
    EXPECT_NE(LStat(changed).st_ino, LStat(m_tree.Path("s/c")).st_ino);

    // Undo gives each replaced target bytes of its own again, and the source keeps its own.
    CUndoReport report;
    std::string strError;
    ASSERT_TRUE(UndoLastCommand(report, strError)) << strError;
    EXPECT_EQ(report.command, EJournalCommand::Link);
    EXPECT_EQ(report.nUndone, 3U);
    EXPECT_TRUE(report.failures.empty()) << report.failures[0].strWhy;
    for (const std::string& path : {one, two}) {
        EXPECT_NE(LStat(path).st_ino, source.st_ino) << path;
        EXPECT_EQ(Content(path), std::string(345, 'm'));
    }
    EXPECT_EQ(LStat(m_tree.Path("s/m")).st_nlink, 1U);
    EXPECT_EQ(Content(big), std::string(3000, 'b'));
}

TEST_F(LinkCommand, NoAnswerChangesNothingAndATargetOfSeveralPairsIsCountedOnce) {
    const std::string shared = Same("a", "x", "xx");
    m_feed.Pair(EntryOf(m_tree.File("s/b", "xx"), m_tree.Root()), EntryOf(shared, m_tree.Root()));
    CFakeTargetList list(m_store);
    list.CheckAll();
    CScriptedPrompt prompt(m_tree.Root());
    prompt.m_yesNo = {false};
    CFileOperations(m_store, list, prompt).ReplaceCheckedWithLinks(ELinkKind::Clone);
    EXPECT_EQ(prompt.Log(),
              "ask: Replace 1 checked files (2 rows) with clones of their sources?\n");
    EXPECT_EQ(list.Rows(), "x+ x+");
    EXPECT_EQ(LStat(shared).st_nlink, 1U);
    EXPECT_TRUE(ListJournals().empty());
}

TEST_F(LinkCommand, ACloneIsAFileOfItsOwnAndOneTheFileSystemCannotMakeIsLeftAlone) {
    m_store.m_bContentCompared = true;
    const std::string target = Same("a", "a", std::string(5000, 'a'));
    for (const bool bClones : {false, true}) {
        SCOPED_TRACE(bClones ? "clones made" : "no clones on this file system");
        g_pfnClone = bClones ? &CopyForClone : nullptr;
        CFakeTargetList list(m_store);
        list.CheckAll();
        CScriptedPrompt prompt(m_tree.Root());
        const ino_t before = LStat(target).st_ino;
        CFileOperations(m_store, list, prompt).ReplaceCheckedWithLinks(ELinkKind::Clone);
        const std::string log = prompt.Log();
        if (!bClones) {
            // The tests' ext4 or tmpfs cannot clone: a file system that can is not at hand.
            if (log.find("summary: 1 file replaced with a clone.") != std::string::npos)
                GTEST_SKIP() << "this file system clones; the refusal cannot be shown here";
            EXPECT_NE(log.find("left alone: T/t/a: the file system of T/t cannot clone files"),
                      std::string::npos)
                << log;
            EXPECT_TRUE(log.ends_with("summary: 0 files replaced with clones. 0 bytes freed.\n"))
                << log;
            EXPECT_EQ(LStat(target).st_ino, before);
            EXPECT_EQ(list.Rows(), "a-");
            continue;
        }
        EXPECT_NE(log.find("summary: 1 file replaced with a clone. "), std::string::npos) << log;
        EXPECT_EQ(list.Count(), 0U);
        const struct stat now = LStat(target);
        EXPECT_NE(now.st_ino, before);
        EXPECT_NE(now.st_ino, LStat(m_tree.Path("s/a")).st_ino);
        EXPECT_EQ(Content(target), std::string(5000, 'a'));
        CUndoReport report;
        std::string strError;
        ASSERT_TRUE(UndoLastCommand(report, strError)) << strError;
        EXPECT_EQ(report.command, EJournalCommand::Clone);
        EXPECT_EQ(report.nUndone, 1U);
    }
}

} // namespace
