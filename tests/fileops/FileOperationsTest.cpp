// Deleting and moving checked target files on real files: scripted answers, a list over a real
// result store, and the disk looked at afterwards. Read-only cases run as an unprivileged user
// (RunWithPermissions), since root may write anything; "system" files are files of another
// user, made by handing them to root or to 65534 while the tests run as root.

#include "fileops/FileOperations.h"
#include "engine/ResultStore.h"
#include "fileops/FileOpsFixture.h"
#include "platform/FileActions.h"
#include "platform/FileSystem.h"
#include "platform/Numbers.h"
#include "platform/TimeFormat.h"
#include "support/Environment.h"
#include "support/FileContent.h"
#include "support/ShmFolder.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

using TovTest::CEnvironment;
using TovTest::CFakeTargetList;
using TovTest::Content;
using TovTest::CScriptedPrompt;
using TovTest::CShmFolder;
using TovTest::CSmallTmpfs;
using TovTest::EntryOf;
using TovTest::Exists;
using TovTest::ModeOf;
using TovTest::Nobody;
using TovTest::Octal;
using TovTest::Own;

/// The entry a search of the folder above the file's folder records: "T/t/x" is found below
/// the root "T", with the identities of "T" and "T/t".
CFileEntry Found(const std::string& path) {
    return EntryOf(path, std::string(FolderOf(FolderOf(path))));
}

/// Records pairs of real files into a store, each source once, as a search by content does
/// (`m_bContentCompared` off for a search by name, size or times).
class CPairs {
public:
    CPairs() { m_store.m_bContentCompared = true; }
    void Pair(const std::string& source, const std::string& target) {
        m_feed.Pair(Found(source), Found(target));
    }
    CResultStore& Store() { return m_store; }

private:
    CResultStore m_store;
    TovTest::CStoreFeed m_feed{m_store};
};

/// What a move asks, after the folder was chosen: "Move 2 checked files to T/d?".
std::string MoveAsk(const std::string& files, const std::string& folder) {
    return "choose folder\nask: Move " + files + " checked files to " + folder + "?\n";
}

/// The names of the entries of a folder, sorted ("" for an empty one).
std::string Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : " ") + name;
    return text;
}

// ---------------------------------------------------------------------------------------------
// The questions and outcomes of deleting, as a table. Every file "x" of a row is a target
// T/t/x paired with its own source T/s/x (so the guard lets it go); the command runs as an
// unprivileged user, so that read-only binds.

enum class EKind { Plain, ReadOnly, System, SystemReadOnly, InLockedFolder };

struct CDeleteCase {
    const char* pszName;
    std::vector<std::pair<const char*, EKind>> files;
    std::vector<std::size_t> checked;
    std::deque<bool> yesNo;
    std::deque<EConfirmAnswer> answers;
    /// The questions and messages, one per line.
    std::string strLog;
    /// The rows left, and each target file afterwards: "gone" or its mode.
    std::string strRows;
    std::string strFiles;
};

void PrintTo(const CDeleteCase& c, std::ostream* os) {
    *os << c.pszName;
}

class DeleteQuestions : public testing::TestWithParam<CDeleteCase> {};

TEST_P(DeleteQuestions, AnswersDecideWhatGoes) {
    const CDeleteCase& c = GetParam();
    if (!RunningAsRoot())
        GTEST_SKIP() << "needs root to give files to another user";
    CTempTree tree;
    tree.ShareWithEveryone();
    CPairs pairs;
    std::vector<std::string> targets;
    for (const auto& [pszName, kind] : c.files) {
        const std::string source = tree.File(std::string("s/") + pszName, pszName);
        const std::string folder = kind == EKind::InLockedFolder ? "t/locked/" : "t/";
        const std::string target = tree.File(folder + pszName, pszName);
        const bool bSystem = kind == EKind::System || kind == EKind::SystemReadOnly;
        Own(target, bSystem ? 0 : Nobody);
        const bool bReadOnly = kind == EKind::ReadOnly || kind == EKind::SystemReadOnly ||
                               kind == EKind::InLockedFolder;
        chmod(target.c_str(), bReadOnly ? 0444 : 0644);
        pairs.Pair(source, target);
        targets.push_back(target);
    }
    Own(tree.Path("t"), Nobody);
    Own(tree.Folder("t/locked"), Nobody);
    tree.Chmod("t/locked", 0555);
    chmod(tree.Path("s").c_str(), 0755);

    CFakeTargetList list(pairs.Store());
    for (const std::size_t i : c.checked)
        list.Check({i});
    const std::string result = RunWithPermissions([&] {
        CScriptedPrompt prompt(tree.Root());
        prompt.m_yesNo = c.yesNo;
        prompt.m_answers = c.answers;
        CFileOperations(pairs.Store(), list, prompt).DeleteCheckedFiles();
        std::string files;
        for (const std::string& target : targets)
            files += (files.empty() ? "" : " ") + std::string(NameOf(target)) + ":" +
                     (Exists(target) ? Octal(ModeOf(target)) : "gone");
        return prompt.Log() + "rows: " + list.Rows() + "\nfiles: " + files + "\n" +
               (prompt.m_bProgressInOrder ? "" : "progress out of order\n");
    });
    EXPECT_EQ(result, c.strLog + "rows: " + c.strRows + "\nfiles: " + c.strFiles + "\n");
}

using TovTest::Cancel;
using TovTest::No;
using TovTest::Yes;
using TovTest::YesToAll;

const std::string AskRo = "confirm: Confirm File Delete | The file '%' is a read-only file. | "
                          "Are you sure you want to delete it?\n";
const std::string AskSys = "confirm: Confirm File Delete | The file '%' is a system file. | "
                           "Are you sure you want to delete it?\n";

std::string Q(const std::string& pattern, const char* pszName) {
    std::string text = pattern;
    text.replace(text.find('%'), 1, pszName);
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeleteQuestions,
    testing::Values(
        CDeleteCase{"ThreePlainFilesGoOthersStay",
                    {{"a", EKind::Plain},
                     {"b", EKind::Plain},
                     {"c", EKind::Plain},
                     {"d", EKind::Plain},
                     {"e", EKind::Plain}},
                    {0, 2, 4},
                    {true},
                    {},
                    "ask: Delete 3 checked files? This cannot be undone.\n",
                    "b- d-",
                    "a:gone b:0644 c:gone d:0644 e:gone"},
        CDeleteCase{"NoToTheFirstQuestionChangesNothing",
                    {{"a", EKind::Plain}, {"b", EKind::Plain}, {"c", EKind::ReadOnly}},
                    {0, 2},
                    {false},
                    {},
                    "ask: Delete 2 checked files? This cannot be undone.\n",
                    "a+ b- c+",
                    "a:0644 b:0644 c:0444"},
        CDeleteCase{"ReadOnlyAnsweredNoStaysReadOnlyAndTheNextGoes",
                    {{"a", EKind::ReadOnly}, {"b", EKind::Plain}},
                    {0, 1},
                    {true},
                    {No},
                    "ask: Delete 2 checked files? This cannot be undone.\n" + Q(AskRo, "a"),
                    "a-",
                    "a:0444 b:gone"},
        CDeleteCase{"CancelOnTheSecondOfFive",
                    {{"a", EKind::ReadOnly},
                     {"b", EKind::ReadOnly},
                     {"c", EKind::ReadOnly},
                     {"d", EKind::Plain},
                     {"e", EKind::ReadOnly}},
                    {0, 1, 2, 3, 4},
                    {true},
                    {Yes, Cancel},
                    "ask: Delete 5 checked files? This cannot be undone.\n" + Q(AskRo, "a") +
                        Q(AskRo, "b"),
                    "b- c- d- e-",
                    "a:gone b:0444 c:0444 d:0644 e:0444"},
        CDeleteCase{"YesToAllReadOnlyStillAsksAboutASystemFile",
                    {{"a", EKind::ReadOnly},
                     {"b", EKind::ReadOnly},
                     {"c", EKind::System},
                     {"d", EKind::ReadOnly}},
                    {0, 1, 2, 3},
                    {true},
                    {YesToAll, No},
                    "ask: Delete 4 checked files? This cannot be undone.\n" + Q(AskRo, "a") +
                        Q(AskSys, "c"),
                    "c-",
                    "a:gone b:gone c:0644 d:gone"},
        CDeleteCase{"YesToAllSystemStillAsksAboutAReadOnlyFile",
                    {{"a", EKind::System}, {"b", EKind::ReadOnly}, {"c", EKind::System}},
                    {0, 1, 2},
                    {true},
                    {YesToAll, Yes},
                    "ask: Delete 3 checked files? This cannot be undone.\n" + Q(AskSys, "a") +
                        Q(AskRo, "b"),
                    "",
                    "a:gone b:gone c:gone"},
        CDeleteCase{"ASystemFileThatIsReadOnlyIsAskedAboutOnce",
                    {{"a", EKind::SystemReadOnly}},
                    {0},
                    {true},
                    {Yes},
                    "ask: Delete 1 checked files? This cannot be undone.\n" + Q(AskSys, "a"),
                    "",
                    "a:gone"},
        // The folder refuses the deletion: the error names the file, and the write permission
        // given for the attempt is taken back.
        CDeleteCase{"AFailedDeleteIsReportedAndKeepsReadOnly",
                    {{"a", EKind::InLockedFolder}, {"b", EKind::Plain}},
                    {0, 1},
                    {true},
                    {Yes},
                    "ask: Delete 2 checked files? This cannot be undone.\n" + Q(AskRo, "a") +
                        "failed: T/t/locked/a: it cannot be deleted: Permission denied\n",
                    "a-",
                    "a:0444 b:gone"}),
    [](const testing::TestParamInfo<CDeleteCase>& row) { return row.param.pszName; });

// ---------------------------------------------------------------------------------------------
// Never the last copy: changes on disk since the search make a file stay, with its reason.

struct CGuardCase {
    const char* pszName;
    /// Changes the tree after the search: T/t/x is the checked target of source T/s/x.
    void (*change)(CTempTree& tree);
    std::string strReason;
    /// A file that must still hold "same" afterwards, or nullptr.
    const char* pszKept = nullptr;
};

void PrintTo(const CGuardCase& c, std::ostream* os) {
    *os << c.pszName;
}

class LeftAlone : public testing::TestWithParam<CGuardCase> {};

TEST_P(LeftAlone, WhenDeletingCouldLoseData) {
    // The change comes after the search, or while the command's question is open: the checks
    // come after the questions, on what the disk holds then.
    const CGuardCase& c = GetParam();
    for (const bool bMove : {false, true})
        for (const bool bWhileAsked : {false, true}) {
            SCOPED_TRACE(bMove ? "move" : "delete");
            SCOPED_TRACE(bWhileAsked ? "while asked" : "before");
            CTempTree tree;
            CPairs pairs;
            pairs.Pair(tree.File("s/x", "same"), tree.File("t/x", "same"));
            const std::string other = tree.File("u/y", "y");
            pairs.Pair(tree.File("v/y", "y"), other);
            const std::string destination = tree.Folder("d");
            CFakeTargetList list(pairs.Store());
            list.CheckAll();
            CScriptedPrompt prompt(tree.Root());
            prompt.m_folder = destination;
            if (bWhileAsked)
                prompt.m_whileAsked = [&] { c.change(tree); };
            else
                c.change(tree);
            CFileOperations operations(pairs.Store(), list, prompt);
            bMove ? operations.MoveCheckedFiles() : operations.DeleteCheckedFiles();
            const std::string strAsk =
                bMove ? MoveAsk("2", "T/d")
                      : "ask: Delete 2 checked files? This cannot be undone.\n";
            EXPECT_EQ(prompt.Log(), strAsk + "left alone: T/t/x: " + c.strReason + "\n");
            EXPECT_EQ(list.Rows(), "x-");
            EXPECT_FALSE(Exists(other));
            EXPECT_EQ(Listing(destination), bMove ? "y" : "");
            if (c.pszKept != nullptr) {
                EXPECT_EQ(Content(tree.Path(c.pszKept)), "same") << c.pszKept;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LeftAlone,
    testing::Values(CGuardCase{"SourceDeletedAfterTheSearch",
                               [](CTempTree& tree) { fs::remove(tree.Path("s/x")); },
                               "its source file T/s/x is gone"},
                    CGuardCase{"SourceChangedInSize",
                               [](CTempTree& tree) {
                                   const auto time = EntryOf(tree.Path("s/x")).m_timeModified;
                                   tree.File("s/x", "longer");
                                   tree.SetModified("s/x", time);
                               },
                               "its source file T/s/x changed since the search"},
                    CGuardCase{"SourceChangedInTime",
                               [](CTempTree& tree) { tree.SetModified("s/x", 1'000'000'000); },
                               "its source file T/s/x changed since the search"},
                    CGuardCase{"SourceReplacedByAnotherFileOfTheSameData",
                               [](CTempTree& tree) {
                                   const auto time = EntryOf(tree.Path("s/x")).m_timeModified;
                                   // Made while the old one exists, so that it cannot get its
                                   // inode.
                                   tree.File("s/x2", "same");
                                   tree.SetModified("s/x2", time);
                                   fs::rename(tree.Path("s/x2"), tree.Path("s/x"));
                               },
                               "its source file T/s/x changed since the search"},
                    CGuardCase{"SourceNowTheSameFileAsTheTarget",
                               [](CTempTree& tree) {
                                   fs::remove(tree.Path("s/x"));
                                   tree.HardLink("s/x", "t/x");
                               },
                               "it is the same file as its source T/s/x"},
                    CGuardCase{"TargetChangedInSize",
                               [](CTempTree& tree) { tree.File("t/x", "changed"); },
                               "it changed since the search"},
                    CGuardCase{"TargetChangedInTime",
                               [](CTempTree& tree) { tree.SetModified("t/x", 1'000'000'000); },
                               "it changed since the search"},
                    CGuardCase{"TargetReplacedByALink",
                               [](CTempTree& tree) {
                                   fs::remove(tree.Path("t/x"));
                                   tree.Link("t/x", tree.Path("s/x"));
                               },
                               "it changed since the search"},
                    // Gone already: there is nothing to delete, so it is listed with the others
                    // rather than reported as a failed deletion.
                    CGuardCase{"TargetDeletedBySomeoneElse",
                               [](CTempTree& tree) { fs::remove(tree.Path("t/x")); }, "it is gone"},
                    // The target's folder swapped for a link to a folder that holds another
                    // file of that name: neither that file nor the real one is touched.
                    CGuardCase{"TargetFolderSwappedForALink",
                               [](CTempTree& tree) {
                                   fs::rename(tree.Path("t"), tree.Path("t-real"));
                                   tree.File("o/x", "same");
                                   tree.Link("t", tree.Path("o"));
                               },
                               "a folder on its path changed since the search", "o/x"},
                    CGuardCase{"TargetFolderReplacedByAnotherFolder",
                               [](CTempTree& tree) {
                                   fs::rename(tree.Path("t"), tree.Path("t-real"));
                                   tree.File("t/x", "same");
                               },
                               "a folder on its path changed since the search", "t-real/x"},
                    CGuardCase{"SourceFolderSwappedForALink",
                               [](CTempTree& tree) {
                                   fs::rename(tree.Path("s"), tree.Path("s-real"));
                                   tree.Link("s", tree.Path("s-real"));
                               },
                               "its source file T/s/x cannot be reached: a folder on its path "
                               "changed since the search",
                               "t/x"}),
    [](const testing::TestParamInfo<CGuardCase>& row) { return row.param.pszName; });

TEST(FileOperations, TheSameFileAsItsOwnSourceIsNeverDeleted) {
    // Found similar to itself (same path), and paired with a hard link of itself.
    CTempTree tree;
    CPairs pairs;
    const std::string file = tree.File("d/a", "a");
    tree.HardLink("d/b", "d/a");
    pairs.Pair(file, file);
    pairs.Pair(tree.Path("d/b"), file);
    CFakeTargetList list(pairs.Store());
    list.CheckAll();
    CScriptedPrompt prompt(tree.Root());
    CFileOperations(pairs.Store(), list, prompt).DeleteCheckedFiles();
    EXPECT_EQ(prompt.Log(), "ask: Delete 1 checked files (2 rows)? This cannot be undone.\n"
                            "left alone: T/d/a: it is the same file as its source T/d/a\n"
                            "left alone: T/d/a: it is the same file as its source T/d/b\n");
    EXPECT_TRUE(Exists(file));
    EXPECT_EQ(list.Rows(), "a- a-");
}

TEST(FileOperations, OfTwoFilesFoundSimilarToEachOtherOneStays) {
    // A folder searched against itself: a is paired with b and b with a.
    for (const bool bMove : {false, true}) {
        SCOPED_TRACE(bMove ? "move" : "delete");
        CTempTree tree;
        CPairs pairs;
        const std::string a = tree.File("dir/a/same", "x");
        const std::string b = tree.File("dir/b/same", "x");
        pairs.Pair(a, b);
        pairs.Pair(b, a);
        const std::string destination = tree.Folder("d");
        CFakeTargetList list(pairs.Store());
        list.CheckAll();
        CScriptedPrompt prompt(tree.Root());
        prompt.m_folder = destination;
        CFileOperations operations(pairs.Store(), list, prompt);
        bMove ? operations.MoveCheckedFiles() : operations.DeleteCheckedFiles();
        EXPECT_FALSE(Exists(b));
        EXPECT_TRUE(Exists(a));
        EXPECT_EQ(Listing(destination), bMove ? "same" : "");
        const std::string strHow = bMove ? "moved" : "deleted";
        EXPECT_NE(prompt.Log().find("left alone: T/dir/a/same: its source file T/dir/b/same was " +
                                    strHow + " by this command\n"),
                  std::string::npos)
            << prompt.Log();
        EXPECT_EQ(list.Rows(), "same-");
    }
}

TEST(FileOperations, AllRowsOfAFileGoWithItAndAHardLinkOfItStays) {
    // t/x is paired with two sources (two rows); t/h is a hard link of it, another name that
    // stays when t/x is deleted.
    CTempTree tree;
    CPairs pairs;
    const std::string target = tree.File("t/x", "x");
    const std::string link = tree.HardLink("t/h", "t/x");
    pairs.Pair(tree.File("s/1/x", "x"), target);
    pairs.Pair(tree.File("s/2/x", "x"), target);
    pairs.Pair(tree.Path("s/1/x"), link);
    CFakeTargetList list(pairs.Store());
    list.Check({0});
    CScriptedPrompt prompt(tree.Root());
    CFileOperations(pairs.Store(), list, prompt).DeleteCheckedFiles();
    EXPECT_EQ(prompt.Log(), "ask: Delete 1 checked files? This cannot be undone.\n");
    EXPECT_FALSE(Exists(target));
    EXPECT_TRUE(Exists(link));
    EXPECT_EQ(list.Rows(), "h-");
    EXPECT_EQ(pairs.Store().LiveCount(EResultList::Target), 1U);
}

// The questions count files, not rows: a target of three pairs is one file, and so are two
// names of one file; the rows are said beside them only where they differ.
TEST(FileOperations, TheQuestionsCountCheckedFilesNotRows) {
    CTempTree tree;
    CPairs pairs;
    const std::string shared = tree.File("t/shared", "x");
    const std::string other = tree.File("t/other", "x");
    const std::string link = tree.HardLink("t/link", "t/other");
    for (const char* pszSource : {"s/1/x", "s/2/x", "s/3/x"})
        pairs.Pair(tree.File(pszSource, "x"), shared);
    pairs.Pair(tree.Path("s/1/x"), other);
    pairs.Pair(tree.Path("s/2/x"), other);
    pairs.Pair(tree.Path("s/1/x"), link);
    // Rows: shared (0-2), other (3, 4), link (5).
    const struct {
        const char* name;
        std::vector<std::size_t> rows;
        std::string strFiles; // "N checked files", with the rows where they differ
    } cases[] = {
        {"one row a file", {0, 3}, "2 checked files"},
        {"a target of three pairs", {0, 1, 2}, "1 checked files (3 rows)"},
        {"all rows, a hard link among them", {0, 1, 2, 3, 4, 5}, "2 checked files (6 rows)"},
    };
    for (const auto& c : cases) {
        for (const int nCommand : {0, 1, 2}) {
            const char* const pszCommands[] = {"delete", "trash", "move"};
            SCOPED_TRACE(std::string(c.name) + ", " + pszCommands[nCommand]);
            CFakeTargetList list(pairs.Store());
            for (const std::size_t nRow : c.rows)
                list.Check({nRow});
            CScriptedPrompt prompt(tree.Root());
            prompt.m_yesNo = {false};
            prompt.m_folder = tree.Folder("d");
            CFileOperations operations(pairs.Store(), list, prompt);
            operations.SetUseTrash(nCommand == 1);
            nCommand == 2 ? operations.MoveCheckedFiles() : operations.DeleteCheckedFiles();
            const std::string expected = nCommand == 0
                                             ? "Delete " + c.strFiles + "? This cannot be undone."
                                         : nCommand == 1 ? "Move " + c.strFiles + " to the Trash?"
                                                         : "Move " + c.strFiles + " to T/d?";
            EXPECT_EQ(prompt.Log(),
                      (nCommand == 2 ? "choose folder\n" : "") + ("ask: " + expected + "\n"));
            EXPECT_TRUE(Exists(shared) && Exists(other) && Exists(link)) << "No changes nothing";
        }
    }
}

TEST(FileOperations, BothNamesOfAFileGoInOneCommand) {
    // Deleting one name of a file changes what its other names show (the change time); that
    // is this command's own doing, not a change since the search.
    CTempTree tree;
    CPairs pairs;
    const std::string target = tree.File("t/x", "x");
    const std::string link = tree.HardLink("t/h", "t/x");
    pairs.Pair(tree.File("s/x", "x"), target);
    pairs.Pair(tree.Path("s/x"), link);
    CFakeTargetList list(pairs.Store());
    list.CheckAll();
    CScriptedPrompt prompt(tree.Root());
    CFileOperations(pairs.Store(), list, prompt).DeleteCheckedFiles();
    // Two names, one file.
    EXPECT_EQ(prompt.Log(), "ask: Delete 1 checked files (2 rows)? This cannot be undone.\n");
    EXPECT_FALSE(Exists(target) || Exists(link));
    EXPECT_EQ(list.Count(), 0U);
}

TEST(FileOperations, ManyFilesLeaveTheListInBatches) {
    CTempTree tree;
    CPairs pairs;
    const std::string source = tree.File("s/x", "x");
    constexpr std::size_t nFiles = 2'500;
    for (std::size_t i = 0; i < nFiles; ++i)
        pairs.Pair(source, tree.File("t/" + std::to_string(i), "x"));
    CFakeTargetList list(pairs.Store());
    list.CheckAll();
    CScriptedPrompt prompt(tree.Root());
    CFileOperations(pairs.Store(), list, prompt).DeleteCheckedFiles();
    EXPECT_EQ(list.Count(), 0U) << prompt.Log().substr(0, 2000);
    EXPECT_EQ(Listing(tree.Path("t")), "");
    EXPECT_EQ(list.Batches(), (std::vector<std::size_t>{1000, 1000, 500}));
    EXPECT_EQ(prompt.m_nLastDone, nFiles);
    EXPECT_TRUE(prompt.m_bProgressInOrder);
}

TEST(FileOperations, TheTrashGetsTheFileAsItIsAndAFailureDeletesNothing) {
    // The home Trash takes a read-only file as it is; a file on a file system whose Trash
    // folder is a planted link is refused and stays, and the link's folder gets nothing.
    if (!RunningAsRoot())
        GTEST_SKIP() << "needs root to mount a second file system";
    CTempTree tree;
    CSmallTmpfs small(tree.Path("small"));
    if (small.Path().empty())
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << ErrorText(small.Error());
    const std::string home = tree.Folder("home");
    const CEnvironment environment({{"HOME", home}, {"XDG_DATA_HOME", std::nullopt}});
    CPairs pairs;
    const std::string good = tree.File("t/good", "g");
    const std::string bad = tree.File("small/t/bad", "b");
    chmod(good.c_str(), 0444);
    pairs.Pair(tree.File("s/good", "g"), good);
    pairs.Pair(tree.File("s/bad", "b"), bad);
    const std::string elsewhere = tree.Folder("elsewhere");
    tree.Link("small/.Trash-0", elsewhere);
    CFakeTargetList list(pairs.Store());
    list.CheckAll();
    CScriptedPrompt prompt(tree.Root());
    CFileOperations operations(pairs.Store(), list, prompt);
    operations.SetUseTrash(true);
    operations.DeleteCheckedFiles();
    const std::string log = prompt.Log();
    EXPECT_TRUE(log.starts_with("ask: Move 2 checked files to the Trash?\n"
                                "failed: T/small/t/bad: it cannot be moved to the Trash: "))
        << log;
    EXPECT_EQ(list.Rows(), "bad-");
    EXPECT_TRUE(Exists(bad));
    EXPECT_EQ(Listing(elsewhere), "");
    const std::string trash = home + "/.local/share/Trash";
    EXPECT_EQ(Listing(trash + "/files"), "good");
    EXPECT_EQ(ModeOf(trash + "/files/good"), 0444U);
    EXPECT_EQ(Listing(trash + "/info"), "good.trashinfo");
    EXPECT_NE(Content(trash + "/info/good.trashinfo").find("\nPath=" + good + "\n"),
              std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Moving.

struct CMoveTree {
    CTempTree tree;
    CPairs pairs;
    std::string destination = tree.Folder("d");

    /// Target T/t/<name> with `content`, paired with its own source T/s/<name>; `prepare`
    /// gets the target's path first (modes and owners given after the search would count as
    /// changes since it).
    std::string Target(const std::string& name, std::string_view content,
                       const std::function<void(const std::string&)>& prepare = {}) {
        const std::string target = tree.File("t/" + name, content);
        if (prepare)
            prepare(target);
        pairs.Pair(tree.File("s/" + name, content), target);
        return target;
    }
};

TEST(FileOperations, MoveRenamesKeepingTimeAndModeAndTheRowsGo) {
    CTempTree tree;
    const std::string a = tree.File("t/a", "aaa");
    tree.SetModified("t/a", 1'200'000'000);
    chmod(a.c_str(), 0640);
    const CFileEntry recorded = EntryOf(a);
    CPairs pairs;
    pairs.Pair(tree.File("s/a", "aaa"), a);
    pairs.Pair(tree.File("s/b", "b"), tree.File("t/b", "b"));
    pairs.Pair(tree.File("s/c", "c"), tree.File("t/c", "c"));
    const std::string destination = tree.Folder("d");
    CFakeTargetList list(pairs.Store());
    list.Check({0, 2});
    CScriptedPrompt prompt(tree.Root());
    prompt.m_folder = destination;
    CFileOperations(pairs.Store(), list, prompt).MoveCheckedFiles();
    EXPECT_EQ(prompt.Log(), MoveAsk("2", "T/d"));
    EXPECT_EQ(list.Rows(), "b-");
    EXPECT_EQ(Listing(destination), "a c");
    EXPECT_EQ(Listing(tree.Path("t")), "b");
    const CFileEntry moved = EntryOf(destination + "/a");
    EXPECT_EQ(moved.m_timeModified, 1'200'000'000);
    EXPECT_EQ(moved.m_nInode, recorded.m_nInode);
    EXPECT_EQ(ModeOf(destination + "/a"), 0640U);
}

TEST(FileOperations, MoveEndsWithoutChangeWhenNotConfirmedOrNoFolderIsChosen) {
    for (const bool bYes : {false, true}) {
        CMoveTree m;
        const std::string a = m.Target("a", "a");
        CFakeTargetList list(m.pairs.Store());
        list.CheckAll();
        CScriptedPrompt prompt(m.tree.Root());
        // No to the question about the chosen folder, or no folder chosen at all.
        prompt.m_yesNo = {false};
        if (bYes)
            prompt.m_folder = std::nullopt;
        else
            prompt.m_folder = m.destination;
        CFileOperations(m.pairs.Store(), list, prompt).MoveCheckedFiles();
        EXPECT_EQ(prompt.Log(), bYes ? "choose folder\n" : MoveAsk("1", "T/d"));
        EXPECT_EQ(list.Rows(), "a+");
        EXPECT_TRUE(Exists(a));
    }
}

TEST(FileOperations, AFileIsNeverMovedOntoItself) {
    // Into its own folder, and into a folder that holds a hard link of it: no question, no
    // change, and the reason in the list of files left alone.
    CMoveTree m;
    const std::string a = m.Target("a", "a");
    const std::string b = m.Target("b", "b");
    CFakeTargetList list(m.pairs.Store());
    list.CheckAll();
    CScriptedPrompt prompt(m.tree.Root());
    prompt.m_folder = m.tree.Path("t");
    CFileOperations(m.pairs.Store(), list, prompt).MoveCheckedFiles();
    EXPECT_EQ(prompt.Log(), MoveAsk("2", "T/t") +
                                "left alone: T/t/a: it is already in the destination folder\n"
                                "left alone: T/t/b: it is already in the destination folder\n");
    EXPECT_EQ(Listing(m.tree.Path("t")), "a b");

    // A hard link made before the search: one made after it changes the file.
    CMoveTree linked;
    const std::string a2 =
        linked.Target("a", "a", [&](const std::string&) { linked.tree.HardLink("d/a", "t/a"); });
    const std::string b2 = linked.Target("b", "b");
    CFakeTargetList list2(linked.pairs.Store());
    list2.CheckAll();
    CScriptedPrompt prompt2(linked.tree.Root());
    prompt2.m_folder = linked.destination;
    CFileOperations(linked.pairs.Store(), list2, prompt2).MoveCheckedFiles();
    EXPECT_EQ(prompt2.Log(),
              MoveAsk("2", "T/d") +
                  "left alone: T/t/a: it is already in the destination folder, as T/d/a\n");
    EXPECT_TRUE(Exists(a2));
    EXPECT_FALSE(Exists(b2));
    EXPECT_EQ(Listing(linked.destination), "a b");
    EXPECT_EQ(list2.Rows(), "a-");
}

/// The replace question: its kinds, their Yes To All, and what a refusal keeps.
struct CReplaceCase {
    const char* pszName;
    /// Per file: the kind of the file of the same name already in the destination.
    std::vector<EKind> existing;
    std::deque<EConfirmAnswer> answers;
    std::string strLog;
    /// For each file: "moved" or "kept", and the destination's content.
    std::string strOutcome;
};

void PrintTo(const CReplaceCase& c, std::ostream* os) {
    *os << c.pszName;
}

class ReplaceQuestions : public testing::TestWithParam<CReplaceCase> {};

const std::string Plain = "replace: This folder already contains a file named '%'.\n";
const std::string ReadOnly = "replace: This folder already contains a read-only file named '%'.\n";
const std::string System = "replace: This folder already contains a system file named '%'.\n";

TEST_P(ReplaceQuestions, AskPerKind) {
    const CReplaceCase& c = GetParam();
    if (!RunningAsRoot())
        GTEST_SKIP() << "needs root to give files to another user";
    CMoveTree m;
    m.tree.ShareWithEveryone();
    std::vector<std::string> names;
    for (std::size_t i = 0; i < c.existing.size(); ++i) {
        const std::string name(1, static_cast<char>('a' + i));
        names.push_back(name);
        m.Target(name, "new " + name, [](const std::string& path) { Own(path, Nobody); });
        const std::string old = m.tree.File("d/" + name, "old " + name);
        Own(old, c.existing[i] == EKind::System ? 0 : Nobody);
        chmod(old.c_str(), c.existing[i] == EKind::ReadOnly ? 0444 : 0644);
    }
    Own(m.tree.Path("t"), Nobody);
    Own(m.destination, Nobody);
    CFakeTargetList list(m.pairs.Store());
    list.CheckAll();
    const std::string result = RunWithPermissions([&] {
        CScriptedPrompt prompt(m.tree.Root());
        prompt.m_answers = c.answers;
        prompt.m_folder = m.destination;
        CFileOperations(m.pairs.Store(), list, prompt).MoveCheckedFiles();
        std::string outcome;
        for (const std::string& name : names) {
            std::string content;
            if (FILE* pFile = std::fopen(m.tree.Path("d/" + name).c_str(), "rb")) {
                char buffer[64];
                content.assign(buffer, std::fread(buffer, 1, sizeof buffer, pFile));
                std::fclose(pFile);
            }
            outcome += name + (Exists(m.tree.Path("t/" + name)) ? ":kept(" : ":moved(") + content +
                       "," + Octal(ModeOf(m.tree.Path("d/" + name))) + ") ";
        }
        return prompt.Log() + outcome;
    });
    EXPECT_EQ(result, MoveAsk(std::to_string(names.size()), "T/d") + c.strLog + c.strOutcome);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceQuestions,
    testing::Values(
        CReplaceCase{"YesReplacesEachKind",
                     {EKind::Plain, EKind::ReadOnly, EKind::System},
                     {Yes, Yes, Yes},
                     Q(Plain, "a") + Q(ReadOnly, "b") + Q(System, "c"),
                     "a:moved(new a,0644) b:moved(new b,0644) c:moved(new c,0644) "},
        CReplaceCase{"YesToAllCoversOnlyItsKind",
                     {EKind::Plain, EKind::Plain, EKind::ReadOnly, EKind::ReadOnly},
                     {YesToAll, YesToAll},
                     Q(Plain, "a") + Q(ReadOnly, "c"),
                     "a:moved(new a,0644) b:moved(new b,0644) c:moved(new c,0644) "
                     "d:moved(new d,0644) "},
        // A refused replacement leaves both files as they were, the existing one read-only.
        CReplaceCase{"NoKeepsBothFiles",
                     {EKind::ReadOnly, EKind::Plain},
                     {No, Yes},
                     Q(ReadOnly, "a") + Q(Plain, "b"),
                     "a:kept(old a,0444) b:moved(new b,0644) "},
        CReplaceCase{"CancelStopsBeforeTheFile",
                     {EKind::Plain, EKind::Plain, EKind::Plain},
                     {Yes, Cancel},
                     Q(Plain, "a") + Q(Plain, "b"),
                     "a:moved(new a,0644) b:kept(old b,0644) c:kept(old c,0644) "}),
    [](const testing::TestParamInfo<CReplaceCase>& row) { return row.param.pszName; });

TEST(FileOperations, TheReplaceQuestionShowsBothFiles) {
    CMoveTree m;
    m.tree.SparseFile("t/big", 1'234'567);
    m.tree.SetModified("t/big", 1'300'000'000);
    m.pairs.Pair(m.tree.SparseFile("s/big", 1'234'567), m.tree.Path("t/big"));
    m.tree.File("d/big", "0123456789");
    m.tree.SetModified("d/big", 1'100'000'000);
    CFakeTargetList list(m.pairs.Store());
    list.CheckAll();
    CScriptedPrompt prompt(m.tree.Root());
    prompt.m_folder = m.destination;
    prompt.m_answers = {No};
    CFileOperations(m.pairs.Store(), list, prompt).MoveCheckedFiles();
    ASSERT_EQ(prompt.m_replaceQuestions.size(), 1U);
    const CReplaceQuestion& q = prompt.m_replaceQuestions[0];
    EXPECT_EQ(q.strHeader, "This folder already contains a file named");
    EXPECT_EQ(q.strFileName, "'big'.");
    EXPECT_EQ(q.strOldSize, "size: 10 bytes");
    EXPECT_EQ(q.strOldModified, "modified: " + FormatLocalTime(1'100'000'000, "%x, %X"));
    EXPECT_EQ(q.strNewSize, "size: 1 234 567 bytes");
    EXPECT_EQ(q.strNewModified, "modified: " + FormatLocalTime(1'300'000'000, "%x, %X"));
    EXPECT_EQ(list.Rows(), "big-");
}

TEST(FileOperations, AReadOnlyFileArrivesReadOnlyOrStaysAsItWas) {
    // Yes to the read-only question, then: the move goes through (the file arrives read-only),
    // or the replace question is refused (the file keeps its read-only state where it is).
    if (!RunningAsRoot())
        GTEST_SKIP() << "needs root to give files to another user";
    CMoveTree m;
    m.tree.ShareWithEveryone();
    const std::string moves = m.Target("moves", "m", [](const std::string& path) {
        Own(path, Nobody);
        chmod(path.c_str(), 0440);
    });
    const std::string stays = m.Target("stays", "s", [](const std::string& path) {
        Own(path, Nobody);
        chmod(path.c_str(), 0444);
    });
    const std::string existing = m.tree.File("d/stays", "old");
    for (const std::string& path : {existing, m.tree.Path("t"), m.destination})
        Own(path, Nobody);
    CFakeTargetList list(m.pairs.Store());
    list.CheckAll();
    const std::string result = RunWithPermissions([&] {
        CScriptedPrompt prompt(m.tree.Root());
        prompt.m_answers = {Yes, Yes, No};
        prompt.m_folder = m.destination;
        CFileOperations(m.pairs.Store(), list, prompt).MoveCheckedFiles();
        return prompt.Log() + "moved " + Octal(ModeOf(m.destination + "/moves")) + ", source " +
               (Exists(moves) ? "stays" : "gone") + "; refused " + Octal(ModeOf(stays));
    });
    const std::string strAsk = "confirm: Confirm File Move | The file '%' is a read-only file. | "
                               "Are you sure you want to move it?\n";
    EXPECT_EQ(result, MoveAsk("2", "T/d") + Q(strAsk, "moves") + Q(strAsk, "stays") +
                          Q(Plain, "stays") + "moved 0440, source gone; refused 0444");
}

TEST(FileOperations, AnUnwritableFolderIsReportedOnceAndNothingChanges) {
    CMoveTree m;
    m.tree.ShareWithEveryone();
    const std::string a = m.Target("a", "a");
    const std::string b = m.Target("b", "b");
    m.tree.Chmod("d", 0555);
    CFakeTargetList list(m.pairs.Store());
    list.CheckAll();
    const std::string result = RunWithPermissions([&] {
        CScriptedPrompt prompt(m.tree.Root());
        prompt.m_folder = m.destination;
        CFileOperations(m.pairs.Store(), list, prompt).MoveCheckedFiles();
        return prompt.Log() + list.Rows();
    });
    EXPECT_EQ(result, "choose folder\n"
                      "error: The files cannot be moved:\ncannot write into the folder T/d: "
                      "Permission denied\na+ b+");
    EXPECT_TRUE(Exists(a) && Exists(b));
}

TEST(FileOperations, AcrossFileSystemsTheFileIsCopiedWholeThenDeleted) {
    CMoveTree m;
    CShmFolder shm;
    const std::string other = shm.OtherThan(m.tree.Root());
    if (other.empty())
        GTEST_SKIP() << "no /dev/shm on another file system than " << m.tree.Root();
    const std::string content = PatternText(3'000'000, 'x');
    const std::string a = m.Target("a", content);
    m.tree.SetModified("t/a", 1'234'567'890);
    chmod(a.c_str(), 0604);
    CPairs pairs;
    pairs.Pair(m.tree.Path("s/a"), a);
    const std::string replaced = other + "/a";
    std::FILE* pOld = std::fopen(replaced.c_str(), "wb");
    ASSERT_NE(pOld, nullptr);
    std::fputs("old", pOld);
    std::fclose(pOld);
    CFakeTargetList list(pairs.Store());
    list.CheckAll();
    CScriptedPrompt prompt(m.tree.Root());
    prompt.m_folder = other;
    prompt.m_answers = {Yes};
    CFileOperations(pairs.Store(), list, prompt).MoveCheckedFiles();
    EXPECT_EQ(prompt.Log(), MoveAsk("1", other) + Q(Plain, "a"));
    EXPECT_FALSE(Exists(a));
    EXPECT_EQ(Listing(other), "a");
    EXPECT_EQ(list.Count(), 0U);
    const CFileEntry moved = EntryOf(replaced);
    EXPECT_EQ(moved.m_nSize, content.size());
    EXPECT_EQ(moved.m_timeModified, 1'234'567'890);
    EXPECT_EQ(ModeOf(replaced), 0604U);
    std::string copied(content.size(), '\0');
    std::FILE* pNew = std::fopen(replaced.c_str(), "rb");
    ASSERT_NE(pNew, nullptr);
    EXPECT_EQ(std::fread(copied.data(), 1, copied.size(), pNew), content.size());
    std::fclose(pNew);
    EXPECT_TRUE(copied == content);
}

TEST(FileOperations, AMoveOntoAFullFileSystemKeepsTheFileWhereItWas) {
    // The copy runs out of space half way: the original stays, and the destination holds
    // neither a part of it nor a temporary file.
    CMoveTree m;
    CSmallTmpfs small(m.tree.Path("small"));
    if (small.Path().empty())
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << ErrorText(small.Error());
    const std::string content = PatternText(200'000, 'm');
    const std::string a = m.Target("a", content);
    CFakeTargetList list(m.pairs.Store());
    list.CheckAll();
    CScriptedPrompt prompt(m.tree.Root());
    prompt.m_folder = small.Path();
    prompt.m_answers = {Yes};
    CFileOperations(m.pairs.Store(), list, prompt).MoveCheckedFiles();
    // No space comes again for every file: the command stops with one message.
    const std::string log = prompt.Log();
    EXPECT_TRUE(log.starts_with(MoveAsk("1", "T/small") + "error: The command stopped:\nT/t/a: "))
        << log;
    EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;
    EXPECT_EQ(Content(a), content);
    EXPECT_EQ(Listing(small.Path()), "");
    EXPECT_EQ(list.Rows(), "a-");
}

TEST(FileOperations, AFailedCopyLeavesNothingBehind) {
    // An unprivileged user moves a file it may not read to another file system: the copy
    // fails at the start, the destination keeps its file and holds no temporary one.
    if (!RunningAsRoot())
        GTEST_SKIP() << "needs root to make a file another user cannot read";
    CMoveTree m;
    CShmFolder shm;
    const std::string other = shm.OtherThan(m.tree.Root());
    if (other.empty())
        GTEST_SKIP() << "no /dev/shm on another file system than " << m.tree.Root();
    m.tree.ShareWithEveryone();
    const std::string a =
        m.Target("a", "secret", [](const std::string& path) { chmod(path.c_str(), 0600); });
    Own(m.tree.Path("t"), Nobody);
    Own(other, Nobody);
    chmod(other.c_str(), 0755);
    CFakeTargetList list(m.pairs.Store());
    list.CheckAll();
    const std::string result = RunWithPermissions([&] {
        CScriptedPrompt prompt(m.tree.Root());
        prompt.m_folder = other;
        prompt.m_answers = {Yes};
        CFileOperations(m.pairs.Store(), list, prompt).MoveCheckedFiles();
        return prompt.Log() + list.Rows();
    });
    EXPECT_EQ(result,
              MoveAsk("1", other) +
                  "confirm: Confirm File Move | The file 'a' is a system file. | Are you sure "
                  "you want to move it?\n"
                  "left alone: T/t/a: it belongs to another user, and its copy on the other "
                  "file system would not keep its owner\na-");
    EXPECT_TRUE(Exists(a));
    EXPECT_EQ(Listing(other), "");
}

// ---------------------------------------------------------------------------------------------
// Pairs found without comparing contents, and what a command does while it runs.

TEST(FileOperations, PairsFoundWithoutContentHaveTheirBytesComparedFirst) {
    // Found by name: a holds its source's bytes, b and c do not. Their bytes exist nowhere
    // else, so they go only when the user says so.
    for (const bool bLose : {false, true}) {
        SCOPED_TRACE(bLose ? "lose them" : "keep them");
        CTempTree tree;
        CPairs pairs;
        pairs.Store().m_bContentCompared = false;
        const std::string a = tree.File("t/a", "same");
        const std::string b = tree.File("t/b", "two");
        const std::string c = tree.File("t/c", "three");
        pairs.Pair(tree.File("s/a", "same"), a);
        pairs.Pair(tree.File("s/b", "one"), b);
        pairs.Pair(tree.File("s/c", "other"), c);
        CFakeTargetList list(pairs.Store());
        list.CheckAll();
        CScriptedPrompt prompt(tree.Root());
        prompt.m_yesNo = {true, bLose};
        CFileOperations(pairs.Store(), list, prompt).DeleteCheckedFiles();
        const std::string strAsk = "ask: Delete 3 checked files? This cannot be undone.\n"
                                   "ask: 2 of the checked files have contents that exist nowhere "
                                   "else in the search. Delete them too?\n";
        EXPECT_EQ(prompt.Log(),
                  bLose ? strAsk
                        : strAsk + "left alone: T/t/b: its contents differ from its source\n"
                                   "left alone: T/t/c: its contents differ from its source\n");
        EXPECT_FALSE(Exists(a));
        EXPECT_EQ(Exists(b), !bLose);
        EXPECT_EQ(Exists(c), !bLose);
        EXPECT_EQ(prompt.m_stages,
                  (std::vector<std::string>{"Comparing the checked files with their sources", ""}));
    }
}

TEST(FileOperations, CancelInTheProgressStopsAfterTheCurrentFile) {
    CTempTree tree;
    CPairs pairs;
    std::vector<std::string> targets;
    for (const char* pszName : {"a", "b", "c", "d", "e"}) {
        targets.push_back(tree.File(std::string("t/") + pszName, pszName));
        pairs.Pair(tree.File(std::string("s/") + pszName, pszName), targets.back());
    }
    CFakeTargetList list(pairs.Store());
    list.CheckAll();
    CScriptedPrompt prompt(tree.Root());
    prompt.m_nCancelAfter = 2;
    CFileOperations(pairs.Store(), list, prompt).DeleteCheckedFiles();
    EXPECT_EQ(prompt.Log(), "ask: Delete 5 checked files? This cannot be undone.\n");
    EXPECT_EQ(list.Rows(), "c+ d+ e+");
    EXPECT_EQ(Listing(tree.Path("t")), "c d e");
}

TEST(FileOperations, YesToAllNeverCoversAFileThisCommandPutThere) {
    // t1/x replaces the x that was in the destination (Yes To All); t2/x would replace the
    // file this command just moved there: it is asked about again, saying so.
    CTempTree tree;
    CPairs pairs;
    const std::string first = tree.File("t1/x", "1");
    const std::string second = tree.File("t2/x", "2");
    pairs.Pair(tree.File("s1/x", "1"), first);
    pairs.Pair(tree.File("s2/x", "2"), second);
    tree.File("d/x", "old");
    CFakeTargetList list(pairs.Store());
    list.CheckAll();
    CScriptedPrompt prompt(tree.Root());
    prompt.m_folder = tree.Path("d");
    prompt.m_answers = {YesToAll, No};
    CFileOperations(pairs.Store(), list, prompt).MoveCheckedFiles();
    EXPECT_EQ(prompt.Log(), MoveAsk("2", "T/d") + Q(Plain, "x") +
                                "replace: This folder already contains a file named 'x', which "
                                "was moved there by this command.\n");
    EXPECT_EQ(Content(tree.Path("d/x")), "1");
    EXPECT_EQ(Content(second), "2");
    EXPECT_EQ(list.Rows(), "x-");
}

TEST(FileOperations, TheSourceOfAPairInTheWayIsAskedAboutOnItsOwn) {
    CTempTree tree;
    CPairs pairs;
    const std::string source = tree.File("d/x", "x");
    const std::string target = tree.File("t/x", "x");
    pairs.Pair(source, target);
    tree.File("d/other", "o");
    CFakeTargetList list(pairs.Store());
    list.CheckAll();
    CScriptedPrompt prompt(tree.Root());
    prompt.m_folder = tree.Path("d");
    prompt.m_answers = {No};
    CFileOperations(pairs.Store(), list, prompt).MoveCheckedFiles();
    EXPECT_EQ(prompt.Log(), MoveAsk("1", "T/d") +
                                "replace: This folder already contains a file named 'x', which is "
                                "the source of this pair.\n");
    EXPECT_TRUE(Exists(source) && Exists(target));
}

TEST(FileOperations, AFileThatTookThePlaceOfTheOneAskedAboutGetsItsOwnQuestion) {
    // While the replace question is open, another program puts a new file where the old one
    // was: the answer was about the old one, so the new one is asked about, and kept on No.
    CMoveTree m;
    const std::string a = m.Target("a", "new");
    m.tree.File("d/a", "old");
    CFakeTargetList list(m.pairs.Store());
    list.CheckAll();
    CScriptedPrompt prompt(m.tree.Root());
    prompt.m_folder = m.destination;
    prompt.m_answers = {Yes, No};
    prompt.m_yesNo = {true};
    bool bChanged = false;
    // The first question is the count; the change comes with the replace question.
    prompt.m_whileAsked = [&] {
        prompt.m_whileAsked = [&] {
            m.tree.File("d/a2", "precious");
            fs::rename(m.tree.Path("d/a2"), m.tree.Path("d/a"));
            bChanged = true;
        };
    };
    CFileOperations(m.pairs.Store(), list, prompt).MoveCheckedFiles();
    EXPECT_TRUE(bChanged);
    EXPECT_EQ(prompt.Log(), MoveAsk("1", "T/d") + Q(Plain, "a") + Q(Plain, "a"));
    EXPECT_EQ(Content(m.tree.Path("d/a")), "precious");
    EXPECT_EQ(Content(a), "new");
    EXPECT_EQ(Listing(m.destination), "a");
}

/// The file a test edits while it is being copied, for the copy's test hook.
std::string g_editedWhileCopied;

TEST(FileOperations, AFileEditedWhileItIsCopiedToAnotherFileSystemStays) {
    CMoveTree m;
    CShmFolder shm;
    const std::string other = shm.OtherThan(m.tree.Root());
    if (other.empty())
        GTEST_SKIP() << "no /dev/shm on another file system than " << m.tree.Root();
    const std::string content = PatternText(500'000, 'e');
    const std::string a = m.Target("a", content);
    CFakeTargetList list(m.pairs.Store());
    list.CheckAll();
    CScriptedPrompt prompt(m.tree.Root());
    prompt.m_folder = other;
    g_editedWhileCopied = a;
    g_pfnBeforeSourceRecheck = [] {
        std::FILE* pFile = std::fopen(g_editedWhileCopied.c_str(), "ab");
        std::fputs("more", pFile);
        std::fclose(pFile);
    };
    CFileOperations(m.pairs.Store(), list, prompt).MoveCheckedFiles();
    g_pfnBeforeSourceRecheck = nullptr;
    EXPECT_EQ(prompt.Log(),
              MoveAsk("1", other) + "left alone: T/t/a: it changed while it was copied\n");
    EXPECT_EQ(Content(a), content + "more");
    EXPECT_EQ(Listing(other), "");
    EXPECT_EQ(list.Rows(), "a-");
}

TEST(FileOperations, AFileSeenThroughAnOverlayIsNoSecondCopy) {
    // An overlay shows the file of its lower folder under another device: the two are one
    // file, and deleting either would lose it.
    if (!RunningAsRoot())
        GTEST_SKIP() << "needs root to mount an overlay";
    CTempTree tree;
    const std::string lower = tree.Folder("lower");
    tree.File("lower/x", "the only copy");
    const std::string merged = tree.Folder("merged");
    const std::string options = "lowerdir=" + lower + ",upperdir=" + tree.Folder("upper") +
                                ",workdir=" + tree.Folder("work");
    if (mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0)
        GTEST_SKIP() << "cannot mount an overlay here: " << ErrorText(errno);
    struct CUnmount {
        std::string path;
        ~CUnmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{merged};
    ASSERT_NE(EntryOf(lower + "/x").m_nDevice, EntryOf(merged + "/x").m_nDevice);
    for (const bool bLowerIsTarget : {true, false}) {
        SCOPED_TRACE(bLowerIsTarget ? "the lower file checked" : "the merged file checked");
        CPairs pairs;
        const std::string target = bLowerIsTarget ? lower + "/x" : merged + "/x";
        const std::string source = bLowerIsTarget ? merged + "/x" : lower + "/x";
        pairs.Pair(source, target);
        CFakeTargetList list(pairs.Store());
        list.CheckAll();
        CScriptedPrompt prompt(tree.Root());
        CFileOperations(pairs.Store(), list, prompt).DeleteCheckedFiles();
        const std::string shown = bLowerIsTarget ? "T/lower/x" : "T/merged/x";
        const std::string other = bLowerIsTarget ? "T/merged/x" : "T/lower/x";
        EXPECT_EQ(prompt.Log(),
                  "ask: Delete 1 checked files? This cannot be undone.\nleft alone: " + shown +
                      ": its source file " + other +
                      " is this very file, seen through another mount\n");
        EXPECT_EQ(Content(lower + "/x"), "the only copy");
    }
}

} // namespace
