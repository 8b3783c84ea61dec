// The journal of a command and its undo, on real files in a temporary state folder: the format
// gives back awkward names exactly, the last ten are kept, and undo puts back only what was done
// and only where nothing is lost by it.

#include "fileops/Journal.h"
#include "platform/FileActions.h"
#include "platform/LinkReplace.h"
#include "platform/Trash.h"
#include "support/Environment.h"
#include "support/FileContent.h"
#include "support/ShmFolder.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using TovTest::CEnvironment;
using TovTest::Content;
using TovTest::EntryState;

struct CEscapeCase {
    const char* pszName;
    std::string text;
    std::string escaped;
};

class JournalEscapeTest : public ::testing::TestWithParam<CEscapeCase> {};

TEST_P(JournalEscapeTest, GivesTheBytesBackAndHoldsNoControlCharacter) {
    const CEscapeCase& row = GetParam();
    const std::string escaped = EscapeJournalText(row.text);
    EXPECT_EQ(escaped, row.escaped);
    for (const char c : escaped)
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << escaped;
    std::string back;
    ASSERT_TRUE(UnescapeJournalText(escaped, back));
    EXPECT_EQ(back, row.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JournalEscapeTest,
    ::testing::Values(CEscapeCase{"Plain", "/home/a b/c.txt", "/home/a b/c.txt"},
                      CEscapeCase{"TabAndNewline", "a\tb\nc\rd", "a\\x09b\\x0ac\\x0dd"},
                      CEscapeCase{"Backslash", "a\\x41", "a\\\\x41"},
                      CEscapeCase{"Utf8Kept", "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80",
                                  "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80"},
                      CEscapeCase{"NotUtf8",
                                  "a\xff\xfe"
                                  "b",
                                  "a\\xff\\xfeb"},
                      CEscapeCase{"CutSequence", "x\xe6\x97", "x\\xe6\\x97"},
                      CEscapeCase{"Overlong", "\xc0\xaf", "\\xc0\\xaf"},
                      CEscapeCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
                      CEscapeCase{"C1Control", "a\xc2\x85z", "a\\xc2\\x85z"},
                      CEscapeCase{"DeleteAndNul", std::string("\x7f\0q", 3), "\\x7f\\x00q"}),
    [](const auto& row) { return std::string(row.param.pszName); });

TEST(JournalEscape, RefusesWhatItCannotHaveWritten) {
    std::string out;
    for (const char* pszText : {"a\\q", "a\\x4", "a\\xzz", "a\tb", "a\\", "\\X41"})
        EXPECT_FALSE(UnescapeJournalText(pszText, out)) << pszText;
}

/// A state folder and a home of the test's own, and two folders of files, held open.
class JournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_tree.Folder("home");
        m_tree.Folder("state");
        m_tree.Folder("a");
        m_tree.Folder("b");
        m_fdA = open(m_tree.Path("a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        m_fdB = open(m_tree.Path("b").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(m_fdA, 0);
        ASSERT_GE(m_fdB, 0);
    }
    void TearDown() override {
        close(m_fdA);
        close(m_fdB);
    }
    [[nodiscard]] std::string A() const { return m_tree.Path("a"); }
    [[nodiscard]] std::string B() const { return m_tree.Path("b"); }

    static CJournalPlace Place(int dirFd, const std::string& folder, const std::string& name) {
        CJournalPlace place;
        int nError = 0;
        EXPECT_TRUE(JournalPlaceAt(dirFd, folder, name.c_str(), place, nError))
            << name << ": " << ErrorText(nError);
        return place;
    }
    /// Opens a journal of `command` with one item per pair of places.
    static void Begin(CJournal& journal, EJournalCommand command,
                      const std::vector<std::pair<CJournalPlace, CJournalPlace>>& items) {
        std::string strError;
        ASSERT_TRUE(journal.Open(command, strError)) << strError;
        for (const auto& [from, to] : items)
            ASSERT_TRUE(journal.Plan(from, to, strError)) << strError;
        ASSERT_TRUE(journal.Start(strError)) << strError;
    }
    /// Moves a/`name` to b/`name` as a move command does, and records it.
    void Move(CJournal& journal, std::size_t nItem, const std::string& name) {
        int nError = 0;
        ASSERT_TRUE(RenameWithoutReplacing(m_fdA, name.c_str(), m_fdB, name.c_str(), nError))
            << ErrorText(nError);
        std::string strError;
        ASSERT_TRUE(journal.Done(nItem, Place(m_fdB, B(), name), strError)) << strError;
    }
    /// A journal of moving `names` from a/ to b/, all of them done and finished.
    void MoveAll(const std::vector<std::string>& names) {
        CJournal journal;
        std::vector<std::pair<CJournalPlace, CJournalPlace>> items;
        for (const std::string& name : names)
            items.emplace_back(Place(m_fdA, A(), name), Place(m_fdB, B(), name));
        Begin(journal, EJournalCommand::Move, items);
        for (std::size_t i = 0; i < names.size(); ++i)
            Move(journal, i, names[i]);
        std::string strError;
        ASSERT_TRUE(journal.Finish(strError)) << strError;
    }
    static CUndoReport Undo() {
        CUndoReport report;
        std::string strError;
        EXPECT_TRUE(UndoLastCommand(report, strError)) << strError;
        return report;
    }

    CTempTree m_tree;
    CEnvironment m_environment{{"XDG_STATE_HOME", m_tree.Path("state")},
                               {"HOME", m_tree.Path("home")},
                               {"XDG_DATA_HOME", std::nullopt}};
    int m_fdA = -1;
    int m_fdB = -1;
};

TEST_F(JournalTest, ReadsBackWhatWasWrittenWithAwkwardNames) {
    const std::vector<std::string> names = {"tab\there", "new\nline", "not-utf8-\xff\xfe",
                                            "back\\slash", "\xc3\xa9t\xc3\xa9"};
    for (const std::string& name : names)
        m_tree.File("a/" + name, name);
    CJournal journal;
    std::vector<std::pair<CJournalPlace, CJournalPlace>> items;
    for (const std::string& name : names)
        items.emplace_back(Place(m_fdA, A(), name), Place(m_fdB, B(), name));
    Begin(journal, EJournalCommand::Move, items);
    Move(journal, 0, names[0]);
    Move(journal, 3, names[3]);
    const std::string path = journal.Path();

    // While it runs, the journal says what was done so far.
    CJournalContents contents;
    std::string strError;
    ASSERT_TRUE(ReadJournal(path, contents, strError)) << strError;
    EXPECT_FALSE(contents.bFinished);
    std::string strFinish;
    ASSERT_TRUE(journal.Finish(strFinish)) << strFinish;
    ASSERT_TRUE(ReadJournal(path, contents, strError)) << strError;

    EXPECT_EQ(contents.command, EJournalCommand::Move);
    EXPECT_TRUE(contents.bFinished);
    EXPECT_FALSE(contents.bUndoFinished);
    ASSERT_EQ(contents.items.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const CJournalItem& item = contents.items[i];
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(item.from.strPath, A() + "/" + names[i]);
        EXPECT_EQ(item.to.strPath, B() + "/" + names[i]);
        EXPECT_EQ(item.from.folder, items[i].first.folder);
        EXPECT_EQ(item.to.folder, items[i].second.folder);
        EXPECT_TRUE(IsUnchanged(item.from.file, items[i].first.file));
        EXPECT_EQ(item.from.file.mode, items[i].first.file.mode);
        EXPECT_EQ(item.to.file.kind, EFileKind::Missing);
        EXPECT_EQ(item.bDone, i == 0 || i == 3);
    }
    EXPECT_EQ(contents.items[3].result.strPath, B() + "/" + names[3]);
    EXPECT_EQ(contents.items[3].result.file.Id(), contents.items[3].from.file.Id());

    // The folder and the journal are the user's alone.
    struct stat st {};
    ASSERT_EQ(stat(m_tree.Path("state/tovfinder/journal").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700U);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0U);
    EXPECT_EQ(fs::path(path).parent_path(), m_tree.Path("state/tovfinder/journal"));
}

// A plan of many files goes to the disk in pieces before it starts: none is lost between them.
TEST_F(JournalTest, APlanOfManyPiecesReadsBackWhole) {
    m_tree.File("a/f", "f");
    const CJournalPlace from = Place(m_fdA, A(), "f");
    CJournalPlace to = Place(m_fdB, B(), std::string(200, 'n'));
    constexpr std::size_t kItems = 8000;
    CJournal journal;
    std::string strError;
    ASSERT_TRUE(journal.Open(EJournalCommand::Copy, strError)) << strError;
    for (std::size_t i = 0; i < kItems; ++i) {
        to.file.size = i;
        ASSERT_TRUE(journal.Plan(from, to, strError)) << strError;
    }
    ASSERT_TRUE(journal.Start(strError)) << strError;
    ASSERT_GT(fs::file_size(journal.Path()), std::uintmax_t{2} << 20);
    CJournalContents contents;
    ASSERT_TRUE(ReadJournal(journal.Path(), contents, strError)) << strError;
    ASSERT_EQ(contents.items.size(), kItems);
    for (std::size_t i = 0; i < kItems; ++i)
        ASSERT_EQ(contents.items[i].to.file.size, i);
}

TEST_F(JournalTest, KeepsTheLastTen) {
    std::vector<std::string> made;
    for (int i = 0; i < 12; ++i) {
        CJournal journal;
        Begin(journal, EJournalCommand::Copy, {});
        made.push_back(journal.Path());
        std::string strError;
        ASSERT_TRUE(journal.Finish(strError)) << strError;
    }
    const std::vector<std::string> kept = ListJournals();
    ASSERT_EQ(kept.size(), 10U);
    EXPECT_EQ(kept, std::vector<std::string>(made.begin() + 2, made.end()));
    EXPECT_FALSE(fs::exists(made[0]));
    // No temporary file is left beside them.
    std::size_t nFiles = 0;
    for ([[maybe_unused]] const auto& item :
         fs::directory_iterator(m_tree.Path("state/tovfinder/journal")))
        ++nFiles;
    EXPECT_EQ(nFiles, 10U);
}

/// While it lives, no file of this process may grow past `nBytes`, and the signal of a write
/// that would is ignored: such a write fails with EFBIG, as one onto a full disk fails. Both
/// come back as they were when it goes.
class CFileSizeLimit {
public:
    explicit CFileSizeLimit(rlim_t nBytes) {
        m_bSet = getrlimit(RLIMIT_FSIZE, &m_old) == 0;
        if (!m_bSet)
            return;
        m_pfnOldSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = std::min(nBytes, m_old.rlim_max);
        m_bSet = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~CFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_pfnOldSignal);
    }
    CFileSizeLimit(const CFileSizeLimit&) = delete;
    CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;
    [[nodiscard]] bool IsSet() const { return m_bSet; }

private:
    rlimit m_old{};
    void (*m_pfnOldSignal)(int) = SIG_DFL;
    bool m_bSet = false;
};

// A plan that cannot be written whole leaves no journal and no temporary file of its own, and
// the journal before it byte for byte as it was: Undo still takes that one.
TEST_F(JournalTest, APlanThatCannotBeWrittenLeavesTheJournalBeforeWhole) {
    m_tree.File("a/x", "x");
    MoveAll({"x"});
    const std::vector<std::string> before = ListJournals();
    ASSERT_EQ(before.size(), 1U);
    const std::string text = Content(before[0]);

    m_tree.File("a/f", "f");
    const CJournalPlace from = Place(m_fdA, A(), "f");
    const CJournalPlace to = Place(m_fdB, B(), std::string(200, 'n'));
    bool bLimited = false;
    bool bOpened = false;
    bool bWritten = true;
    std::string strError;
    {
        CJournal journal;
        // Nothing is reported inside the limit: the test's own output may be a file.
        const CFileSizeLimit limit(64 * 1024);
        bLimited = limit.IsSet();
        bOpened = journal.Open(EJournalCommand::Copy, strError);
        for (std::size_t i = 0; bLimited && bOpened && bWritten && i < 8000; ++i)
            bWritten = journal.Plan(from, to, strError);
        if (bLimited && bOpened && bWritten)
            bWritten = journal.Start(strError);
    }
    if (!bLimited)
        GTEST_SKIP() << "the file size limit cannot be set here";
    ASSERT_TRUE(bOpened) << strError;
    EXPECT_FALSE(bWritten);
    EXPECT_NE(strError.find("cannot write the journal"), std::string::npos) << strError;
    EXPECT_EQ(ListJournals(), before);
    EXPECT_EQ(Content(before[0]), text);
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(m_tree.Path("state/tovfinder/journal")))
        names.push_back(item.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{fs::path(before[0]).filename().string()});

    const CUndoReport report = Undo();
    EXPECT_EQ(report.strJournal, before[0]);
    EXPECT_EQ(report.nUndone, 1U);
    EXPECT_EQ(Content(A() + "/x"), "x");
}

TEST_F(JournalTest, WithoutAHomeNoJournalIsKept) {
    const CEnvironment noHome{{"XDG_STATE_HOME", std::nullopt}, {"HOME", std::nullopt}};
    CJournal journal;
    std::string strError;
    EXPECT_FALSE(journal.Open(EJournalCommand::Move, strError));
    EXPECT_NE(strError.find("no home folder"), std::string::npos) << strError;
}

TEST_F(JournalTest, AStateFolderThatIsALinkIsNotUsed) {
    m_tree.Folder("elsewhere");
    fs::create_directory_symlink(m_tree.Path("elsewhere"), m_tree.Path("state/tovfinder"));
    CJournal journal;
    std::string strError;
    EXPECT_FALSE(journal.Open(EJournalCommand::Move, strError));
    EXPECT_NE(strError.find("is a link"), std::string::npos) << strError;
    EXPECT_TRUE(fs::is_empty(m_tree.Path("elsewhere")));
}

TEST_F(JournalTest, UndoOfAMovePutsTheFilesBackAndThenTakesTheCommandBefore) {
    m_tree.File("a/one", "1");
    m_tree.File("a/two", "2");
    MoveAll({"one"});
    MoveAll({"two"});

    CUndoReport report = Undo();
    EXPECT_EQ(report.command, EJournalCommand::Move);
    EXPECT_EQ(report.nUndone, 1U);
    EXPECT_TRUE(report.failures.empty());
    EXPECT_EQ(Content(A() + "/two"), "2");
    EXPECT_FALSE(fs::exists(B() + "/two"));
    EXPECT_TRUE(fs::exists(B() + "/one"));

    CJournalContents contents;
    std::string strError;
    ASSERT_TRUE(ReadJournal(report.strJournal, contents, strError)) << strError;
    EXPECT_TRUE(contents.bUndoFinished);
    EXPECT_TRUE(contents.items[0].bUndone);

    report = Undo();
    EXPECT_EQ(report.nUndone, 1U);
    EXPECT_EQ(Content(A() + "/one"), "1");
    // Nothing is left to undo.
    report = Undo();
    EXPECT_EQ(report.strJournal, "");
    EXPECT_EQ(report.nUndone, 0U);
}

TEST_F(JournalTest, UndoOfAMoveOverwritesNothingAndLeavesAnotherFileWhereItIs) {
    m_tree.File("a/taken", "moved");
    m_tree.File("a/replaced", "moved too");
    m_tree.File("a/fine", "fine");
    m_tree.File("a/edited", "moved as well");
    MoveAll({"taken", "replaced", "fine", "edited"});
    // Since the move: a new file at one's old place, another file at one's new place, and one
    // written to where it is now.
    m_tree.File("a/taken", "new at the old place");
    fs::remove(B() + "/replaced");
    m_tree.File("b/replaced", "another file");
    m_tree.File("b/edited", "written since the move");

    const CUndoReport report = Undo();
    EXPECT_EQ(report.nUndone, 1U);
    ASSERT_EQ(report.failures.size(), 3U);
    // Newest first.
    EXPECT_EQ(report.failures[0].strPath, A() + "/edited");
    EXPECT_EQ(report.failures[1].strPath, A() + "/replaced");
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_NE(report.failures[i].strWhy.find("is another file now, or has changed since"),
                  std::string::npos)
            << report.failures[i].strWhy;
    EXPECT_EQ(report.failures[2].strPath, A() + "/taken");
    EXPECT_NE(report.failures[2].strWhy.find("is taken"), std::string::npos)
        << report.failures[2].strWhy;
    EXPECT_EQ(Content(B() + "/edited"), "written since the move");
    EXPECT_FALSE(fs::exists(A() + "/edited"));
    EXPECT_EQ(Content(A() + "/taken"), "new at the old place");
    EXPECT_EQ(Content(B() + "/taken"), "moved");
    EXPECT_EQ(Content(B() + "/replaced"), "another file");
    EXPECT_FALSE(fs::exists(A() + "/replaced"));
    EXPECT_EQ(Content(A() + "/fine"), "fine");
}

TEST_F(JournalTest, UndoOfAStoppedCommandPutsBackOnlyWhatWasDone) {
    for (const char* pszName : {"f0", "f1", "f2"})
        m_tree.File(std::string("a/") + pszName, pszName);
    std::string path;
    {
        CJournal journal;
        Begin(journal, EJournalCommand::Move,
              {{Place(m_fdA, A(), "f0"), Place(m_fdB, B(), "f0")},
               {Place(m_fdA, A(), "f1"), Place(m_fdB, B(), "f1")},
               {Place(m_fdA, A(), "f2"), Place(m_fdB, B(), "f2")}});
        Move(journal, 0, "f0");
        Move(journal, 2, "f2");
        path = journal.Path();
        // The command stops here, as a crash would stop it: no end.
    }
    // f1 was not done by the command; something else moved it, and that stays.
    fs::rename(A() + "/f1", B() + "/f1");
    // A crash in the middle of a record leaves a cut last line, which is passed over.
    std::ofstream(path, std::ios::app) << "done\t1\t/x";

    const CUndoReport report = Undo();
    EXPECT_EQ(report.strJournal, path);
    EXPECT_EQ(report.nUndone, 2U);
    EXPECT_TRUE(report.failures.empty());
    EXPECT_TRUE(fs::exists(A() + "/f0"));
    EXPECT_TRUE(fs::exists(A() + "/f2"));
    EXPECT_TRUE(fs::exists(B() + "/f1"));
    EXPECT_FALSE(fs::exists(A() + "/f1"));
    CJournalContents contents;
    std::string strError;
    ASSERT_TRUE(ReadJournal(path, contents, strError)) << strError;
    EXPECT_FALSE(contents.bFinished);
    EXPECT_TRUE(contents.bUndoFinished);
}

TEST_F(JournalTest, TheJournalOfARunningCommandIsNotUndone) {
    m_tree.File("a/f", "f");
    CJournal journal;
    Begin(journal, EJournalCommand::Move, {{Place(m_fdA, A(), "f"), Place(m_fdB, B(), "f")}});
    Move(journal, 0, "f");
    CUndoReport report;
    std::string strError;
    EXPECT_FALSE(UndoLastCommand(report, strError));
    EXPECT_NE(strError.find("still running"), std::string::npos) << strError;
    EXPECT_TRUE(fs::exists(B() + "/f"));
}

TEST_F(JournalTest, UndoOfAMoveAcrossFileSystemsCopiesBack) {
    TovTest::CShmFolder shm;
    const std::string other = shm.OtherThan(m_tree.Root());
    if (other.empty())
        GTEST_SKIP() << "no second file system at /dev/shm";
    const std::string content = PatternText(100'000, 'm');
    m_tree.File("a/far", content);
    m_tree.Chmod("a/far", 0640);
    const int fdOther = open(other.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fdOther, 0);
    {
        CJournal journal;
        Begin(journal, EJournalCommand::Move,
              {{Place(m_fdA, A(), "far"), Place(fdOther, other, "far")}});
        // The move across: a copy, then the original goes.
        std::string strError;
        ASSERT_TRUE(CopyFileNew(A() + "/far", Place(m_fdA, A(), "far").file.Id(), other + "/far",
                                0640, strError))
            << strError;
        fs::remove(A() + "/far");
        ASSERT_TRUE(journal.Done(0, Place(fdOther, other, "far"), strError)) << strError;
        ASSERT_TRUE(journal.Finish(strError)) << strError;
    }
    close(fdOther);
    const CUndoReport report = Undo();
    EXPECT_EQ(report.nUndone, 1U);
    EXPECT_TRUE(report.failures.empty()) << report.failures[0].strWhy;
    EXPECT_EQ(Content(A() + "/far"), content);
    EXPECT_EQ(fs::status(A() + "/far").permissions(), fs::perms(0640));
    EXPECT_FALSE(fs::exists(other + "/far"));
}

TEST_F(JournalTest, UndoOfTrashBringsTheFileBackAndRemovesItsNote) {
    m_tree.File("a/gone.txt", "in the Trash");
    m_tree.File("a/kept.txt", "stays in the Trash");
    const CJournalPlace gone = Place(m_fdA, A(), "gone.txt");
    const CJournalPlace kept = Place(m_fdA, A(), "kept.txt");
    {
        CJournal journal;
        Begin(journal, EJournalCommand::Trash, {{gone, {}}, {kept, {}}});
        for (std::size_t i = 0; i < 2; ++i) {
            const CJournalPlace& place = i == 0 ? gone : kept;
            CTrashedFile trashed;
            std::string strError;
            const std::string name(NameOf(place.strPath));
            ASSERT_TRUE(MoveToTrashAt(m_fdA, name.c_str(), place.file, strError, &trashed))
                << strError;
            EXPECT_EQ(trashed.strTrash, m_tree.Path("home/.local/share/Trash"));
            EXPECT_EQ(trashed.file.Id(), place.file.Id());
            ASSERT_TRUE(journal.DoneTrash(i, trashed, strError)) << strError;
        }
        std::string strError;
        ASSERT_TRUE(journal.Finish(strError)) << strError;
    }
    const std::string trash = m_tree.Path("home/.local/share/Trash");
    // Since then one file in the Trash was replaced by another of its name: it stays there.
    fs::remove(trash + "/files/kept.txt");
    m_tree.File("home/.local/share/Trash/files/kept.txt", "another");

    const CUndoReport report = Undo();
    EXPECT_EQ(report.command, EJournalCommand::Trash);
    EXPECT_EQ(report.nUndone, 1U);
    ASSERT_EQ(report.failures.size(), 1U);
    EXPECT_EQ(report.failures[0].strPath, A() + "/kept.txt");
    EXPECT_EQ(Content(A() + "/gone.txt"), "in the Trash");
    EXPECT_EQ(EntryState(trash + "/files/gone.txt"), "missing");
    EXPECT_EQ(EntryState(trash + "/info/gone.txt.trashinfo"), "missing");
    EXPECT_EQ(Content(trash + "/files/kept.txt"), "another");
    EXPECT_TRUE(fs::exists(trash + "/info/kept.txt.trashinfo"));
    EXPECT_FALSE(fs::exists(A() + "/kept.txt"));
}

TEST_F(JournalTest, UndoOfACopyRemovesOnlyAnUnchangedCopy) {
    m_tree.File("a/same", "same");
    m_tree.File("a/edited", "edited");
    {
        CJournal journal;
        Begin(journal, EJournalCommand::Copy,
              {{Place(m_fdA, A(), "same"), Place(m_fdB, B(), "same")},
               {Place(m_fdA, A(), "edited"), Place(m_fdB, B(), "edited")}});
        for (std::size_t i = 0; i < 2; ++i) {
            const std::string name = i == 0 ? "same" : "edited";
            std::string strError;
            ASSERT_TRUE(CopyFileNew(A() + "/" + name, Place(m_fdA, A(), name).file.Id(),
                                    B() + "/" + name, 0644, strError))
                << strError;
            ASSERT_TRUE(journal.Done(i, Place(m_fdB, B(), name), strError)) << strError;
        }
        std::string strError;
        ASSERT_TRUE(journal.Finish(strError)) << strError;
    }
    m_tree.File("b/edited", "edited by the user since");

    const CUndoReport report = Undo();
    EXPECT_EQ(report.nUndone, 1U);
    ASSERT_EQ(report.failures.size(), 1U);
    EXPECT_EQ(report.failures[0].strPath, B() + "/edited");
    EXPECT_NE(report.failures[0].strWhy.find("has changed since it was copied"), std::string::npos)
        << report.failures[0].strWhy;
    EXPECT_FALSE(fs::exists(B() + "/same"));
    EXPECT_EQ(Content(B() + "/edited"), "edited by the user since");
    EXPECT_EQ(Content(A() + "/same"), "same");
    // Nothing hidden is left in the folder.
    for (const auto& item : fs::directory_iterator(B()))
        EXPECT_EQ(item.path().filename(), "edited");
}

TEST_F(JournalTest, UndoOfALinkGivesTheTargetItsOwnBytesAgain) {
    const std::string content = PatternText(50'000, 'l');
    m_tree.File("a/source", content);
    m_tree.File("b/target", content);
    // The copy is older than its source; the link takes the source's time, the undo gives the
    // copy its own back, which rules by age read.
    constexpr std::time_t OldTime = 1'700'000'000;
    const struct timespec oldTimes[2] = {{0, UTIME_OMIT}, {OldTime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (B() + "/target").c_str(), oldTimes, 0), 0);
    const CJournalPlace target = Place(m_fdB, B(), "target");
    const CJournalPlace source = Place(m_fdA, A(), "source");
    {
        CJournal journal;
        Begin(journal, EJournalCommand::Link, {{target, source}});
        const std::string a = A();
        const std::string b = B();
        const CLinkResult result =
            ReplaceWithLink({m_fdB, b, "target", target.file}, {m_fdA, a, "source", source.file},
                            ELinkKind::HardLink);
        ASSERT_EQ(result.outcome, ELinkOutcome::Replaced) << result.strError;
        std::string strError;
        ASSERT_TRUE(journal.Done(0, Place(m_fdB, B(), "target"), strError)) << strError;
        ASSERT_TRUE(journal.Finish(strError)) << strError;
    }
    ASSERT_EQ(fs::hard_link_count(A() + "/source"), 2U);

    const CUndoReport report = Undo();
    EXPECT_EQ(report.nUndone, 1U);
    EXPECT_TRUE(report.failures.empty()) << report.failures[0].strWhy;
    EXPECT_EQ(fs::hard_link_count(A() + "/source"), 1U);
    EXPECT_EQ(fs::hard_link_count(B() + "/target"), 1U);
    EXPECT_EQ(Content(B() + "/target"), content);
    EXPECT_EQ(Content(A() + "/source"), content);
    struct stat targetNow {};
    struct stat sourceNow {};
    ASSERT_EQ(stat((B() + "/target").c_str(), &targetNow), 0);
    ASSERT_EQ(stat((A() + "/source").c_str(), &sourceNow), 0);
    EXPECT_EQ(targetNow.st_mtim.tv_sec, OldTime);
    EXPECT_NE(sourceNow.st_mtim.tv_sec, OldTime);
}

} // namespace
