// The journal the commands over checked files write, read back by Undo: a command to the Trash,
// a move and a copy undone on real files, and a journal that cannot be written, which keeps a
// command from acting at all. Each test has a state folder and a home of its own.

#include "engine/ResultStore.h"
#include "fileops/FileOperations.h"
#include "fileops/FileOpsFixture.h"
#include "fileops/Journal.h"
#include "platform/FileSystem.h"
#include "support/Environment.h"
#include "support/FileContent.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using TovTest::CEnvironment;
using TovTest::CFakeTargetList;
using TovTest::CFakeUnmatchedList;
using TovTest::Content;
using TovTest::CScriptedPrompt;
using TovTest::EntryOf;
using TovTest::Exists;

/// A tree with pairs s/NAME - t/NAME of equal bytes recorded in a store as a search by content
/// records them, a home for the Trash and a state folder for the journal, both in the tree.
class JournalWiring : public ::testing::Test {
protected:
    CTempTree m_tree;
    CEnvironment m_environment{{"HOME", m_tree.Folder("home")},
                               {"XDG_DATA_HOME", std::nullopt},
                               {"XDG_STATE_HOME", m_tree.Path("state")}};
    CResultStore m_store;
    TovTest::CStoreFeed m_feed{m_store};

    JournalWiring() { m_store.m_bContentCompared = true; }

    /// Writes s/NAME and t/NAME with `content` and records the pair; the target's path.
    std::string Pair(const std::string& name, const std::string& content) {
        const std::string source = m_tree.File("s/" + name, content);
        const std::string target = m_tree.File("t/" + name, content);
        m_feed.Pair(EntryOf(source, m_tree.Root()), EntryOf(target, m_tree.Root()));
        return target;
    }
    [[nodiscard]] std::vector<std::string> Journals() const { return ListJournals(); }
    /// Undoes the last command; the report, with the failures as "path: why" lines.
    CUndoReport Undo(std::string& strFailures) {
        CUndoReport report;
        std::string strError;
        EXPECT_TRUE(UndoLastCommand(report, strError)) << strError;
        for (const CUndoFailure& failure : report.failures)
            strFailures += failure.strPath + ": " + failure.strWhy + "\n";
        return report;
    }
};

TEST_F(JournalWiring, UndoOfATrashCommandPutsTheFilesBackAndTheirNotesGo) {
    const std::string a = Pair("a", "alpha");
    const std::string b = Pair("b", "beta");
    CFakeTargetList list(m_store);
    list.CheckAll();
    CScriptedPrompt prompt(m_tree.Root());
    CFileOperations operations(m_store, list, prompt);
    operations.SetUseTrash(true);
    operations.DeleteCheckedFiles();
    ASSERT_EQ(prompt.Log(), "ask: Move 2 checked files to the Trash?\n");
    ASSERT_FALSE(Exists(a) || Exists(b));
    ASSERT_EQ(Journals().size(), 1U);

    // Since then one of them came back by hand: its place is taken, and nothing overwrites it.
    const std::string trash = m_tree.Path("home/.local/share/Trash");
    m_tree.File("t/b", "another b");
    std::string strFailures;
    const CUndoReport report = Undo(strFailures);
    EXPECT_EQ(report.command, EJournalCommand::Trash);
    EXPECT_EQ(report.nUndone, 1U);
    EXPECT_EQ(strFailures, b + ": its old place " + b + " is taken, and nothing is overwritten\n");
    EXPECT_EQ(Content(a), "alpha");
    EXPECT_EQ(Content(b), "another b");
    EXPECT_FALSE(Exists(trash + "/files/a") || Exists(trash + "/info/a.trashinfo"));
    EXPECT_TRUE(Exists(trash + "/files/b") && Exists(trash + "/info/b.trashinfo"));
}

TEST_F(JournalWiring, DeletingForGoodWritesNoJournal) {
    Pair("a", "alpha");
    CFakeTargetList list(m_store);
    list.CheckAll();
    CScriptedPrompt prompt(m_tree.Root());
    CFileOperations(m_store, list, prompt).DeleteCheckedFiles();
    EXPECT_EQ(list.Count(), 0U) << prompt.Log();
    EXPECT_TRUE(Journals().empty());
    std::string strFailures;
    EXPECT_TRUE(Undo(strFailures).strJournal.empty());
}

TEST_F(JournalWiring, UndoOfAMovePutsTheFilesBackEvenAfterAStop) {
    const std::string a = Pair("a", "alpha");
    const std::string b = Pair("b", "beta");
    const std::string c = Pair("c", "gamma");
    const std::string destination = m_tree.Folder("d");
    CFakeTargetList list(m_store);
    list.CheckAll();
    CScriptedPrompt prompt(m_tree.Root());
    prompt.m_folder = destination;
    // Cancel in the progress after the second file: the third is not moved.
    prompt.m_nCancelAfter = 2;
    CFileOperations(m_store, list, prompt).MoveCheckedFiles();
    ASSERT_FALSE(Exists(a) || Exists(b));
    ASSERT_TRUE(Exists(c));
    // A file moved there changed since: it stays where it is, and says why.
    m_tree.File("d/b", "changed beta");

    std::string strFailures;
    const CUndoReport report = Undo(strFailures);
    EXPECT_EQ(report.command, EJournalCommand::Move);
    EXPECT_EQ(report.nUndone, 1U);
    EXPECT_EQ(strFailures,
              b + ": " + destination + "/b is another file now, or has changed since\n");
    EXPECT_EQ(Content(a), "alpha");
    EXPECT_FALSE(Exists(destination + "/a"));
    EXPECT_EQ(Content(destination + "/b"), "changed beta");
    EXPECT_EQ(Content(c), "gamma");

    // The undo is over: the next one has nothing left to undo.
    std::string strNext;
    EXPECT_TRUE(Undo(strNext).strJournal.empty());
}

TEST_F(JournalWiring, UndoOfACopyRemovesTheCopiesStillAsMade) {
    const std::string destination = m_tree.Folder("dest");
    std::vector<std::string> sources;
    for (const char* pszName : {"card/DCIM/one.jpg", "card/DCIM/two.jpg", "card/three.jpg"}) {
        sources.push_back(m_tree.File(pszName, pszName));
        m_feed.Unmatched(EntryOf(sources.back()));
    }
    // One copy replaces a file that was there, after the question: it is journaled too.
    m_tree.File("dest/three.jpg", "old three");
    CFakeUnmatchedList list(m_store);
    list.CheckAll();
    CScriptedPrompt prompt(m_tree.Root());
    prompt.m_folder = destination;
    prompt.m_answers = {TovTest::Yes};
    const std::vector<std::string> roots = {m_tree.Path("card")};
    CFileOperations(m_store, list, prompt).CopyUnmatchedFiles(roots);
    ASSERT_EQ(list.Count(), 0U) << prompt.Log();
    ASSERT_EQ(Content(destination + "/DCIM/two.jpg"), "card/DCIM/two.jpg");
    // One copy was written to since: it is the user's now and stays.
    m_tree.File("dest/DCIM/two.jpg", "edited");

    std::string strFailures;
    const CUndoReport report = Undo(strFailures);
    EXPECT_EQ(report.command, EJournalCommand::Copy);
    EXPECT_EQ(report.nUndone, 2U);
    EXPECT_EQ(strFailures, destination + "/DCIM/two.jpg: " + destination +
                               "/DCIM/two.jpg has changed since it was copied, so it is kept\n");
    EXPECT_FALSE(Exists(destination + "/DCIM/one.jpg"));
    EXPECT_FALSE(Exists(destination + "/three.jpg"));
    EXPECT_EQ(Content(destination + "/DCIM/two.jpg"), "edited");
    for (const std::string& source : sources)
        EXPECT_TRUE(Exists(source)) << source;
}

// Where the journal cannot be written, the command asks its question and then does nothing,
// saying why; each way the state folder can be unusable.
TEST_F(JournalWiring, AJournalThatCannotBeWrittenStopsTheCommandBeforeItActs) {
    const std::string a = Pair("a", "alpha");
    const std::string destination = m_tree.Folder("d");
    const std::string state = m_tree.Path("state");
    const struct {
        const char* name;
        std::function<void()> spoil;
        std::function<void()> mend;
    } cases[] = {
        {"a file where the state folder should be", [&] { m_tree.File("state", "x"); },
         [&] { fs::remove(state); }},
        {"a file where the journal folder should be",
         [&] { m_tree.File("state/tovfinder/journal", "x"); }, [&] { fs::remove_all(state); }},
        {"a journal folder that is a link",
         [&] {
             m_tree.Folder("elsewhere");
             m_tree.Folder("state/tovfinder");
             m_tree.Link("state/tovfinder/journal", m_tree.Path("elsewhere"));
         },
         [&] { fs::remove_all(state); }},
    };
    for (const auto& c : cases) {
        for (const bool bMove : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bMove ? ", move" : ", trash"));
            c.spoil();
            CFakeTargetList list(m_store);
            list.CheckAll();
            CScriptedPrompt prompt(m_tree.Root());
            prompt.m_folder = destination;
            CFileOperations operations(m_store, list, prompt);
            operations.SetUseTrash(true);
            bMove ? operations.MoveCheckedFiles() : operations.DeleteCheckedFiles();
            const std::string log = prompt.Log();
            const std::string ask = bMove ? "choose folder\nask: Move 1 checked files to T/d?\n"
                                          : "ask: Move 1 checked files to the Trash?\n";
            EXPECT_TRUE(log.starts_with(ask + "error: Nothing was done: the journal that Undo "
                                              "Last Command reads cannot be written"))
                << log;
            EXPECT_EQ(Content(a), "alpha");
            EXPECT_EQ(list.Rows(), "a+");
            EXPECT_TRUE(fs::is_empty(destination));
            EXPECT_FALSE(Exists(m_tree.Path("home/.local/share/Trash/files/a")));
            EXPECT_TRUE(!Exists(m_tree.Path("elsewhere")) ||
                        fs::is_empty(m_tree.Path("elsewhere")));
            c.mend();
        }
    }
}

} // namespace
