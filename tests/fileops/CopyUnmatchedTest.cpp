// Copying the checked unmatched source files into a folder, on real files: scripted answers, a
// list over the unmatched entries of a real result store, and the disk looked at afterwards.
// Read-only cases run as an unprivileged user (RunWithPermissions), since root may write
// anything; "system" files are files of another user.

#include "engine/ResultStore.h"
#include "engine/SearchEngine.h"
#include "fileops/FileOperations.h"
#include "fileops/FileOpsFixture.h"
#include "platform/FileActions.h"
#include "platform/FileSystem.h"
#include "platform/TimeFormat.h"
#include "support/FileContent.h"
#include "support/RecordingHost.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

using TovTest::Cancel;
using TovTest::CFakeUnmatchedList;
using TovTest::Content;
using TovTest::CScriptedPrompt;
using TovTest::CSmallTmpfs;
using TovTest::EntryOf;
using TovTest::Exists;
using TovTest::ModeOf;
using TovTest::No;
using TovTest::Nobody;
using TovTest::Octal;
using TovTest::Own;
using TovTest::Yes;
using TovTest::YesToAll;

/// Every file below `folder` as "relative/path=content", sorted, "" for none.
std::string Files(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(folder))
        if (!item.is_directory())
            files.push_back(item.path().string().substr(folder.size() + 1) + "=" +
                            Content(item.path().string()));
    std::sort(files.begin(), files.end());
    std::string text;
    for (const std::string& file : files)
        text += (text.empty() ? "" : " ") + file;
    return text;
}

/// A tree with a destination folder "dest" and a store of the unmatched files recorded in it.
struct CCopyTree {
    CTempTree tree;
    CResultStore store;
    TovTest::CStoreFeed feed{store};
    std::string destination = tree.Folder("dest");

    /// Writes a file and records it as an unmatched source; returns its path.
    std::string Unmatched(std::string_view relative, std::string_view content) {
        const std::string path = tree.File(relative, content);
        feed.Unmatched(EntryOf(path));
        return path;
    }
    /// Runs the command with every row checked and the given roots, relative to the tree.
    std::string Copy(CFakeUnmatchedList& list, CScriptedPrompt& prompt,
                     const std::vector<std::string>& roots) {
        std::vector<std::string> absolute;
        for (const std::string& root : roots)
            absolute.push_back(root == "/" ? root : tree.Path(root));
        if (!prompt.m_folder)
            prompt.m_folder = destination;
        CFileOperations(store, list, prompt).CopyUnmatchedFiles(absolute);
        return prompt.Log();
    }
};

// ---------------------------------------------------------------------------------------------
// Where each file lands: its path below its root, the longest root that holds it by whole names.

struct CPlaceCase {
    const char* pszName;
    std::vector<std::string> files;
    std::vector<std::string> roots;
    /// Files of the destination afterwards, "path=content"; "@" stands for the tree's path
    /// without its leading "/".
    std::string strLanded;
    /// The files left alone, one line each.
    std::string strLeftAlone;
};

void PrintTo(const CPlaceCase& c, std::ostream* os) {
    *os << c.pszName;
}

class CopyPlaces : public testing::TestWithParam<CPlaceCase> {};

TEST_P(CopyPlaces, PathBelowTheRootIsKept) {
    const CPlaceCase& c = GetParam();
    CCopyTree m;
    for (const std::string& file : c.files)
        m.Unmatched(file, file);
    CFakeUnmatchedList list(m.store);
    list.CheckAll();
    CScriptedPrompt prompt(m.tree.Root());
    const std::string log = m.Copy(list, prompt, c.roots);
    std::string landed = c.strLanded;
    for (std::size_t at; (at = landed.find('@')) != std::string::npos;)
        landed.replace(at, 1, m.tree.Root().substr(1));
    EXPECT_EQ(Files(m.destination), landed);
    EXPECT_EQ(log, "ask: Copy " + std::to_string(c.files.size()) +
                       " checked files?\nchoose folder\n" + c.strLeftAlone);
    EXPECT_TRUE(prompt.m_bProgressInOrder);
    EXPECT_EQ(prompt.m_nLastDone, c.files.size());
    for (const std::string& file : c.files)
        EXPECT_EQ(Content(m.tree.Path(file)), file) << "the source stays as it was";
}

INSTANTIATE_TEST_SUITE_P(
    Table, CopyPlaces,
    testing::Values(
        CPlaceCase{
            "NestedFoldersAreMade",
            {"card/DCIM/100/a.jpg", "card/DCIM/100/b.jpg", "card/DCIM/101/c.jpg", "card/top.txt"},
            {"card"},
            "DCIM/100/a.jpg=card/DCIM/100/a.jpg DCIM/100/b.jpg=card/DCIM/100/b.jpg "
            "DCIM/101/c.jpg=card/DCIM/101/c.jpg top.txt=card/top.txt",
            ""},
        CPlaceCase{"ARootThatIsAFileGivesItsName",
                   {"one/two.txt"},
                   {"one/two.txt"},
                   "two.txt=one/two.txt",
                   ""},
        CPlaceCase{"TheLongestRootWins",
                   {"card/DCIM/100/a.jpg", "card/b.jpg"},
                   {"card", "card/DCIM"},
                   "100/a.jpg=card/DCIM/100/a.jpg b.jpg=card/b.jpg",
                   ""},
        // "/a/b" holds "/a/b/x" but not "/a/bc/x", which belongs to "/a".
        CPlaceCase{"ARootHoldsWholeNamesOnly",
                   {"a/bc/x", "a/b/y"},
                   {"a/b", "a"},
                   "bc/x=a/bc/x y=a/b/y",
                   ""},
        CPlaceCase{"TheRootOfTheSystem", {"r/x"}, {"/"}, "@/r/x=r/x", ""},
        CPlaceCase{"AFileBelowNoRootIsLeftAlone",
                   {"ab/x", "a/y"},
                   {"a"},
                   "y=a/y",
                   "left alone: T/ab/x: it lies below none of the searched source folders\n"}),
    [](const testing::TestParamInfo<CPlaceCase>& row) { return row.param.pszName; });

TEST(CopyUnmatched, ACopyHasTheBytesModeAndTimeAndTheRowGoes) {
    CCopyTree m;
    const std::string content = PatternText(300'000, 'c');
    const std::string a = m.tree.File("card/sub/a.bin", content);
    chmod(a.c_str(), 0640);
    m.tree.SetModified("card/sub/a.bin", 1'200'000'000);
    m.feed.Unmatched(EntryOf(a));
    m.Unmatched("card/b", "b");
    CFakeUnmatchedList list(m.store);
    list.CheckAll();
    CScriptedPrompt prompt(m.tree.Root());
    EXPECT_EQ(m.Copy(list, prompt, {"card"}), "ask: Copy 2 checked files?\nchoose folder\n");
    EXPECT_EQ(list.Rows(), "");
    EXPECT_EQ(m.store.LiveCount(EResultList::Unmatched), 0U);
    const std::string copy = m.destination + "/sub/a.bin";
    EXPECT_TRUE(Content(copy) == content);
    EXPECT_EQ(ModeOf(copy), 0640U);
    EXPECT_EQ(EntryOf(copy).m_timeModified, 1'200'000'000);
    EXPECT_NE(EntryOf(copy).m_nInode, EntryOf(a).m_nInode);
    EXPECT_TRUE(Content(a) == content);
    // The folders made get 0777 less the umask, as `mkdir -p` makes them.
    const mode_t nMask = umask(0);
    umask(nMask);
    EXPECT_EQ(ModeOf(m.destination + "/sub"), 0777U & ~nMask);
}

/// How many descriptors the process holds.
std::size_t OpenDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& item : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// The command holds the folders of the files it reads (a few at a time) and of the copies it
// makes (more at a time): files from more folders than either keeps open close the oldest, each
// once, and when the command ends every one of them is closed.
TEST(CopyUnmatched, CopiesFromAndIntoManyFoldersCloseEveryFolderOnce) {
    CCopyTree m;
    std::string landed;
    for (int i = 0; i < 24; ++i) {
        const std::string relative = "card/f" + std::to_string(10 + i) + "/x";
        m.Unmatched(relative, relative);
        landed += (landed.empty() ? "" : " ") + relative.substr(5) + "=" + relative;
    }
    CFakeUnmatchedList list(m.store);
    list.CheckAll();
    CScriptedPrompt prompt(m.tree.Root());
    const std::size_t nBefore = OpenDescriptors();
    EXPECT_EQ(m.Copy(list, prompt, {"card"}), "ask: Copy 24 checked files?\nchoose folder\n");
    EXPECT_EQ(OpenDescriptors(), nBefore);
    EXPECT_EQ(Files(m.destination), landed);
    EXPECT_EQ(list.Rows(), "");
}

TEST(CopyUnmatched, CancellingTheQuestionOrTheFolderChangesNothing) {
    for (const bool bYes : {false, true}) {
        SCOPED_TRACE(bYes ? "no folder chosen" : "not confirmed");
        CCopyTree m;
        m.Unmatched("card/a", "a");
        CFakeUnmatchedList list(m.store);
        list.CheckAll();
        CScriptedPrompt prompt(m.tree.Root());
        prompt.m_yesNo = {bYes};
        CFileOperations(m.store, list, prompt).CopyUnmatchedFiles({});
        EXPECT_EQ(prompt.Log(), bYes ? "ask: Copy 1 checked files?\nchoose folder\n"
                                     : "ask: Copy 1 checked files?\n");
        EXPECT_EQ(list.Rows(), "a+");
        EXPECT_EQ(Files(m.destination), "");
    }
}

TEST(CopyUnmatched, AFileThatChangedOrWouldBeCopiedOntoItselfIsLeftAlone) {
    CCopyTree m;
    const std::string grown = m.Unmatched("card/grown", "g");
    const std::string swapped = m.Unmatched("card/swapped", "s");
    const std::string gone = m.Unmatched("card/gone", "x");
    // The destination already holds a hard link of it (made before the search: a link made
    // after it changes the file's change time, and the file counts as changed).
    m.tree.File("card/linked", "l");
    m.tree.HardLink("dest/linked", "card/linked");
    const std::string linked = m.Unmatched("card/linked", "l");
    const std::string same = m.Unmatched("card/same", "same");
    m.tree.File("card/grown", "grown since the search");
    // Another file of the same size and time in its place (made first, so that it cannot get
    // the inode number of the one it replaces).
    m.tree.File("other/swapped", "S");
    m.tree.SetModified("other/swapped", EntryOf(swapped).m_timeModified);
    fs::rename(m.tree.Path("other/swapped"), swapped);
    fs::remove(gone);
    CFakeUnmatchedList list(m.store);
    list.CheckAll();
    CScriptedPrompt prompt(m.tree.Root());
    EXPECT_EQ(m.Copy(list, prompt, {"card"}),
              "ask: Copy 5 checked files?\nchoose folder\n"
              "left alone: T/card/grown: it changed since the search\n"
              "left alone: T/card/swapped: it changed since the search\n"
              "left alone: T/card/gone: it is gone\n"
              "left alone: T/card/linked: it would be copied onto itself: T/dest/linked is "
              "this file\n");
    EXPECT_EQ(list.Rows(), "grown- swapped- gone- linked-");
    EXPECT_EQ(Files(m.destination), "linked=l same=same");

    // Into the folder it was found in: onto itself, with no replace question.
    m.Unmatched("card/again", "again");
    CFakeUnmatchedList again(m.store);
    again.CheckOnly("again");
    CScriptedPrompt prompt2(m.tree.Root());
    prompt2.m_folder = m.tree.Path("card");
    prompt2.m_answers = {YesToAll};
    EXPECT_EQ(m.Copy(again, prompt2, {"card"}),
              "ask: Copy 1 checked files?\nchoose folder\n"
              "left alone: T/card/again: it would be copied onto itself\n");
    EXPECT_EQ(Content(m.tree.Path("card/again")), "again");
}

TEST(CopyUnmatched, WhatIsInTheWayIsReportedAndTheNextFileGoes) {
    CCopyTree m;
    m.Unmatched("card/folder/x", "x");
    m.Unmatched("card/file/y", "y");
    m.Unmatched("card/z", "z");
    m.tree.Folder("dest/folder/x");
    m.tree.File("dest/file", "a file where a folder is needed");
    CFakeUnmatchedList list(m.store);
    list.CheckAll();
    CScriptedPrompt prompt(m.tree.Root());
    EXPECT_EQ(m.Copy(list, prompt, {"card"}),
              "ask: Copy 3 checked files?\nchoose folder\n"
              "failed: T/card/folder/x: there is a folder named T/dest/folder/x\n"
              "failed: T/card/file/y: cannot make the folder T/dest/file: Not a directory\n");
    EXPECT_EQ(list.Rows(), "x- y-");
    EXPECT_EQ(Files(m.destination), "file=a file where a folder is needed z=z");
}

TEST(CopyUnmatched, TwoFilesForOnePlaceAreACollision) {
    // Two roots hold a file of the same path below them: the first is copied, the second is
    // reported, never called copied and never put over the first.
    CCopyTree m;
    m.Unmatched("one/x", "from one");
    m.Unmatched("two/x", "from two");
    CFakeUnmatchedList list(m.store);
    list.CheckAll();
    CScriptedPrompt prompt(m.tree.Root());
    prompt.m_answers = {YesToAll};
    EXPECT_EQ(m.Copy(list, prompt, {"one", "two"}),
              "ask: Copy 2 checked files?\nchoose folder\n"
              "left alone: T/two/x: another checked file, T/one/x, would be copied to the same "
              "place\n");
    EXPECT_EQ(Files(m.destination), "x=from one");
    EXPECT_EQ(list.Rows(), "x-");
}

TEST(CopyUnmatched, ADestinationWhereCopiesWouldLandOnFilesBeingCopiedIsRefused) {
    // The destination is a folder of the source tree: "card/sub/a" would go to
    // "card/sub/sub/a"... and "card/a" onto "card/sub/a", which is itself being copied.
    CCopyTree m;
    m.Unmatched("card/a", "top a");
    const std::string inner = m.Unmatched("card/sub/a", "inner a");
    CFakeUnmatchedList list(m.store);
    list.CheckAll();
    CScriptedPrompt prompt(m.tree.Root());
    prompt.m_folder = m.tree.Path("card/sub");
    prompt.m_answers = {YesToAll};
    EXPECT_EQ(m.Copy(list, prompt, {"card"}),
              "ask: Copy 2 checked files?\nchoose folder\n"
              "error: The files cannot be copied:\nT/card/sub lies inside the searched source "
              "folders, and 1 copy would land on a file that is being copied.\n");
    EXPECT_EQ(Content(inner), "inner a");
    EXPECT_EQ(list.Rows(), "a+ a+");
}

TEST(CopyUnmatched, TheReplaceQuestionShowsBothFiles) {
    CCopyTree m;
    m.tree.SparseFile("card/big", 1'234'567);
    m.tree.SetModified("card/big", 1'300'000'000);
    m.feed.Unmatched(EntryOf(m.tree.Path("card/big")));
    m.tree.File("dest/big", "0123456789");
    m.tree.SetModified("dest/big", 1'100'000'000);
    CFakeUnmatchedList list(m.store);
    list.CheckAll();
    CScriptedPrompt prompt(m.tree.Root());
    prompt.m_answers = {No};
    m.Copy(list, prompt, {"card"});
    ASSERT_EQ(prompt.m_replaceQuestions.size(), 1U);
    const CReplaceQuestion& q = prompt.m_replaceQuestions[0];
    EXPECT_EQ(q.strHeader, "This folder already contains a file named");
    EXPECT_EQ(q.strFileName, "'big'.");
    EXPECT_EQ(q.strOldSize, "size: 10 bytes");
    EXPECT_EQ(q.strOldModified, "modified: " + FormatLocalTime(1'100'000'000, "%x, %X"));
    EXPECT_EQ(q.strNewSize, "size: 1 234 567 bytes");
    EXPECT_EQ(q.strNewModified, "modified: " + FormatLocalTime(1'300'000'000, "%x, %X"));
    EXPECT_EQ(list.Rows(), "big-");
    EXPECT_EQ(Content(m.tree.Path("dest/big")), "0123456789");
}

// While the replace question is open, the destination's folder becomes a link to another
// folder that holds a file of that name: Yes replaces nothing there, and nothing else.
TEST(CopyUnmatched, AFolderSwappedForALinkWhileTheQuestionIsOpenIsNeverWrittenThrough) {
    CCopyTree m;
    m.Unmatched("card/DCIM/a.jpg", "card's bytes");
    m.tree.File("dest/DCIM/a.jpg", "old copy");
    m.tree.File("elsewhere/a.jpg", "someone else's file");
    CFakeUnmatchedList list(m.store);
    list.CheckAll();
    CScriptedPrompt prompt(m.tree.Root());
    prompt.m_answers = {Yes, Yes};
    prompt.m_whileAsked = [&m] {
        fs::rename(m.tree.Path("dest/DCIM"), m.tree.Path("dest-DCIM-aside"));
        fs::create_directory_symlink(m.tree.Path("elsewhere"), m.tree.Path("dest/DCIM"));
    };
    m.Copy(list, prompt, {"card"});
    EXPECT_EQ(Content(m.tree.Path("elsewhere/a.jpg")), "someone else's file");
    EXPECT_EQ(Files(m.tree.Path("elsewhere")), "a.jpg=someone else's file");
    EXPECT_EQ(Content(m.tree.Path("dest-DCIM-aside/a.jpg")), "old copy");
    EXPECT_EQ(Content(m.tree.Path("card/DCIM/a.jpg")), "card's bytes");
    EXPECT_EQ(list.Rows(), "a.jpg-");
}

// ---------------------------------------------------------------------------------------------
// A name that is taken: each kind, each answer, run as an unprivileged user.

enum class EKind { Plain, ReadOnly, System };

struct CReplaceCase {
    const char* pszName;
    /// Per file: the kind of the file of the same name already in the destination.
    std::vector<EKind> existing;
    std::deque<EConfirmAnswer> answers;
    /// The headers asked, one letter per question: p, r, s.
    std::string strAsked;
    /// For each file: the destination's content and mode afterwards; then the rows.
    std::string strOutcome;
    /// The first source cannot be read by the user: its copy fails after the question.
    bool bFirstUnreadable = false;
};

void PrintTo(const CReplaceCase& c, std::ostream* os) {
    *os << c.pszName;
}

class CopyReplace : public testing::TestWithParam<CReplaceCase> {};

TEST_P(CopyReplace, AskPerKind) {
    const CReplaceCase& c = GetParam();
    if (!RunningAsRoot())
        GTEST_SKIP() << "needs root to give files to another user";
    CCopyTree m;
    m.tree.ShareWithEveryone();
    std::vector<std::string> names;
    for (std::size_t i = 0; i < c.existing.size(); ++i) {
        const std::string name(1, static_cast<char>('a' + i));
        names.push_back(name);
        const std::string source = m.tree.File("card/" + name, "new " + name);
        chmod(source.c_str(), i == 0 && c.bFirstUnreadable ? 0600 : 0644);
        m.feed.Unmatched(EntryOf(source));
        const std::string old = m.tree.File("dest/" + name, "old " + name);
        Own(old, c.existing[i] == EKind::System ? 0 : Nobody);
        chmod(old.c_str(), c.existing[i] == EKind::ReadOnly ? 0444 : 0644);
    }
    chmod(m.tree.Path("card").c_str(), 0755);
    Own(m.destination, Nobody);
    CFakeUnmatchedList list(m.store);
    list.CheckAll();
    const std::string result = RunWithPermissions([&] {
        CScriptedPrompt prompt(m.tree.Root());
        prompt.m_answers = c.answers;
        m.Copy(list, prompt, {"card"});
        std::string asked;
        for (const CReplaceQuestion& q : prompt.m_replaceQuestions)
            asked += q.strHeader.find("read-only") != std::string::npos ? "r"
                     : q.strHeader.find("system") != std::string::npos  ? "s"
                                                                        : "p";
        std::string outcome;
        for (const std::string& name : names) {
            outcome += name + ":" + Content(m.tree.Path("dest/" + name)) + "," +
                       Octal(ModeOf(m.tree.Path("dest/" + name))) + " ";
        }
        std::size_t nErrors = 0;
        for (const std::string& line : prompt.m_log)
            nErrors += line.starts_with("failed: T/card/a: ");
        return asked + " | " + outcome + "| " + list.Rows() + (nErrors ? " | error a" : "");
    });
    EXPECT_EQ(result, c.strAsked + " | " + c.strOutcome);
    for (const std::string& name : names)
        EXPECT_EQ(Content(m.tree.Path("card/" + name)), "new " + name);
    for (const auto& item : fs::directory_iterator(m.destination))
        EXPECT_FALSE(item.path().filename().string().starts_with(".tov-")) << item.path();
}

INSTANTIATE_TEST_SUITE_P(
    Table, CopyReplace,
    testing::Values(
        CReplaceCase{"YesReplacesEachKind",
                     {EKind::Plain, EKind::ReadOnly, EKind::System},
                     {Yes, Yes, Yes},
                     "prs",
                     "a:new a,0644 b:new b,0644 c:new c,0644 | "},
        CReplaceCase{"YesToAllCoversOnlyItsKind",
                     {EKind::Plain, EKind::Plain, EKind::ReadOnly, EKind::ReadOnly, EKind::System},
                     {YesToAll, YesToAll, Yes},
                     "prs",
                     "a:new a,0644 b:new b,0644 c:new c,0644 d:new d,0644 e:new e,0644 | "},
        CReplaceCase{"NoKeepsTheExistingFile",
                     {EKind::ReadOnly, EKind::Plain},
                     {No, Yes},
                     "rp",
                     "a:old a,0444 b:new b,0644 | a-"},
        CReplaceCase{"CancelEndsAndUnchecksTheRest",
                     {EKind::Plain, EKind::Plain, EKind::Plain},
                     {Yes, Cancel},
                     "pp",
                     "a:new a,0644 b:old b,0644 c:old c,0644 | b- c-"},
        // A source the user cannot read fails before anything is asked about it; what is
        // in its way stays as it was.
        CReplaceCase{"AnUnreadableSourceFailsBeforeItsQuestion",
                     {EKind::ReadOnly, EKind::Plain},
                     {Yes},
                     "p",
                     "a:old a,0444 b:new b,0644 | a- | error a",
                     true}),
    [](const testing::TestParamInfo<CReplaceCase>& row) { return row.param.pszName; });

// ---------------------------------------------------------------------------------------------

/// A small tmpfs of its own, unmounted when it goes; empty path where it cannot be mounted.
TEST(CopyUnmatched, AFullDestinationLeavesNoTemporaryFileAndTheSourceIntact) {
    CCopyTree m;
    CSmallTmpfs small(m.tree.Path("small"));
    if (small.Path().empty())
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << ErrorText(small.Error());
    const std::string content = PatternText(200'000, 'f');
    const std::string big = m.Unmatched("card/big", content);
    m.Unmatched("card/small", "fits");
    CFakeUnmatchedList list(m.store);
    list.CheckAll();
    CScriptedPrompt prompt(m.tree.Root());
    prompt.m_folder = small.Path();
    const std::string log = m.Copy(list, prompt, {"card"});
    // No space comes again for every file: the command stops with one message, and the
    // files it did not reach stay checked.
    EXPECT_TRUE(log.starts_with("ask: Copy 2 checked files?\nchoose folder\n"
                                "error: The command stopped:\nT/card/big: cannot write "
                                "T/small/.tov-copy-"))
        << log;
    EXPECT_NE(log.find(": No space left on device\n"), std::string::npos) << log;
    EXPECT_EQ(list.Rows(), "big- small+");
    EXPECT_EQ(Files(small.Path()), "");
    EXPECT_TRUE(Content(big) == content);
}

TEST(CopyUnmatched, ManyFilesLeaveTheListInBatches) {
    CCopyTree m;
    for (int i = 0; i < 2'100; ++i)
        m.Unmatched("card/" + std::to_string(i / 100) + "/" + std::to_string(i), "x");
    CFakeUnmatchedList list(m.store);
    list.CheckAll();
    CScriptedPrompt prompt(m.tree.Root());
    m.Copy(list, prompt, {"card"});
    EXPECT_EQ(list.Batches(), (std::vector<std::size_t>{1000, 1000, 100}));
    EXPECT_EQ(list.Rows(), "");
    EXPECT_TRUE(Exists(m.destination + "/0/0") && Exists(m.destination + "/20/2099"));
}

TEST(CopyUnmatched, AfterTheCopyANewSearchFindsEveryFileOnTheBackup) {
    CTempTree tree;
    tree.File("card/DCIM/a.jpg", "photo a");
    tree.File("card/DCIM/b.jpg", "photo b");
    tree.File("card/MISC/c.txt", "note c");
    tree.File("backup/DCIM/a.jpg", "photo a");
    CSearchOptions options;
    options.m_bName = 1;
    options.m_bContent = 1;
    CFilterPageState include;
    CFilterPageState exclude;
    CRecordingHost host;
    CSearchEngine engine(host, options, include, exclude);
    engine.SetPumpInterval(std::chrono::nanoseconds(0));
    engine.SetKeepUnmatched(true);
    host.m_pEngine = &engine;
    const CSearchRoots roots{{tree.Path("card")}, {tree.Path("backup")}};
    engine.NewSearch(roots);
    ASSERT_EQ(engine.Store().LiveCount(EResultList::Unmatched), 2U);

    CFakeUnmatchedList list(engine.Store());
    list.CheckAll();
    CScriptedPrompt prompt(tree.Root());
    prompt.m_folder = tree.Path("backup");
    CFileOperations(engine.Store(), list, prompt).CopyUnmatchedFiles(roots.source);
    EXPECT_EQ(prompt.Log(), "ask: Copy 2 checked files?\nchoose folder\n");
    engine.NewSearch(roots);
    EXPECT_EQ(engine.Store().LiveCount(EResultList::Unmatched), 0U);
    EXPECT_EQ(Content(tree.Path("backup/MISC/c.txt")), "note c");
}

/// The file a test edits while it is being copied, for the copy's test hook.
std::string g_editedWhileCopied;

TEST(CopyUnmatched, AFileEditedWhileItIsCopiedIsNeverCalledCopied) {
    CCopyTree m;
    const std::string a = m.Unmatched("card/a", "before");
    CFakeUnmatchedList list(m.store);
    list.CheckAll();
    CScriptedPrompt prompt(m.tree.Root());
    g_editedWhileCopied = a;
    g_pfnBeforeSourceRecheck = [] {
        std::FILE* pFile = std::fopen(g_editedWhileCopied.c_str(), "ab");
        std::fputs(" and after", pFile);
        std::fclose(pFile);
    };
    const std::string log = m.Copy(list, prompt, {"card"});
    g_pfnBeforeSourceRecheck = nullptr;
    EXPECT_EQ(log, "ask: Copy 1 checked files?\nchoose folder\n"
                   "left alone: T/card/a: it changed while it was copied\n");
    EXPECT_EQ(Files(m.destination), "");
    EXPECT_EQ(list.Rows(), "a-");
}

} // namespace
