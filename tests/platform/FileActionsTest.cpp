// The disk changes of deleting, moving and copying, on real files: above all the whole-or-nothing
// copy, and the copy that never replaces a file.

#include "platform/FileActions.h"
#include "support/FileContent.h"
#include "support/ShmFolder.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace {

using TovTest::Content;
using TovTest::CShmFolder;

CFileId IdOf(const std::string& path) {
    CFileStat stat;
    int nError = 0;
    EXPECT_TRUE(StatPath(path, stat, nError)) << path;
    return stat.Id();
}

std::string Listing(const std::string& folder) {
    std::string text;
    for (const auto& item : fs::directory_iterator(folder))
        text += item.path().filename().string() + " ";
    return text;
}

TEST(FileActions, CopyReplacesWithBytesModeAndTimes) {
    // Within one file system and, where this machine has one, onto another (where the kernel
    // cannot share blocks and the bytes go through a buffer).
    CTempTree tree;
    CShmFolder shm;
    const std::string content = PatternText(2'500'000, 'q');
    const std::string from = tree.File("from", content);
    chmod(from.c_str(), 0640);
    const timespec times[2] = {{1'000'000'000, 123'456'789}, {1'100'000'000, 987'654'321}};
    ASSERT_EQ(utimensat(AT_FDCWD, from.c_str(), times, 0), 0);
    for (const std::string& folder : {tree.Folder("same"), shm.Path()}) {
        if (folder.empty())
            continue;
        SCOPED_TRACE(folder);
        const std::string to = folder + "/to";
        std::ofstream(to) << "old";
        std::string strError;
        // Read-only on arrival, the way a moved read-only file arrives.
        ASSERT_TRUE(CopyFileReplacing(from, IdOf(from), to, 0444, strError)) << strError;
        EXPECT_TRUE(Content(to) == content);
        struct stat st {};
        ASSERT_EQ(stat(to.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444U);
        EXPECT_EQ(st.st_mtim.tv_sec, 1'100'000'000);
        EXPECT_EQ(st.st_mtim.tv_nsec, 987'654'321);
        EXPECT_EQ(Listing(folder), "to ");
        EXPECT_EQ(Content(from), content);
    }
}

TEST(FileActions, CopyRefusesWhatIsNotTheFoundFileAndLeavesNothing) {
    CTempTree tree;
    const std::string other = tree.File("other", "o");
    const std::string link = tree.Link("link", other);
    const std::string fifo = tree.Fifo("fifo");
    const std::string file = tree.File("file", "f");
    tree.Folder("d");
    const std::string to = tree.File("d/to", "old");
    const struct {
        const char* pszName;
        std::string from;
        CFileId expected;
    } rows[] = {
        {"another file than the one found", file, IdOf(other)},
        // Never followed, never waited for.
        {"a link", link, IdOf(other)},
        {"a FIFO", fifo, IdOf(fifo)},
        {"a missing file", tree.Path("missing"), CFileId{}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pszName);
        std::string strError;
        EXPECT_FALSE(CopyFileReplacing(row.from, row.expected, to, 0644, strError));
        EXPECT_FALSE(strError.empty());
        EXPECT_EQ(Content(to), "old");
        EXPECT_EQ(Listing(tree.Path("d")), "to ");
    }
}

TEST(FileActions, CopyIntoAFolderThatRefusesWritesFailsCleanly) {
    CTempTree tree;
    tree.ShareWithEveryone();
    const std::string from = tree.File("from", "data");
    chmod(from.c_str(), 0644);
    tree.Folder("d");
    tree.File("d/to", "old");
    tree.Chmod("d", 0555);
    const CFileId id = IdOf(from);
    const std::string result = RunWithPermissions([&] {
        std::string strError;
        const bool bCopied = CopyFileReplacing(from, id, tree.Path("d/to"), 0644, strError);
        return (bCopied ? "copied: " : "refused: ") + strError;
    });
    EXPECT_EQ(result, "refused: cannot create a file in " + tree.Path("d") + ": Permission denied");
    EXPECT_EQ(Content(tree.Path("d/to")), "old");
    EXPECT_EQ(Listing(tree.Path("d")), "to ");
}

TEST(FileActions, RenameSaysWhenTheFileSystemsDiffer) {
    CTempTree tree;
    CShmFolder shm;
    const std::string other = shm.OtherThan(tree.Root());
    if (other.empty())
        GTEST_SKIP() << "no /dev/shm on another file system than " << tree.Root();
    const std::string from = tree.File("from", "x");
    int nError = 0;
    EXPECT_FALSE(RenameFile(from, other + "/to", nError));
    EXPECT_EQ(nError, EXDEV);
    EXPECT_TRUE(fs::exists(from));
}

TEST(FileActions, DeleteAndModeReportTheirFailures) {
    CTempTree tree;
    const std::string folder = tree.Folder("folder");
    int nError = 0;
    EXPECT_FALSE(DeleteFilePath(folder, nError));
    EXPECT_TRUE(nError == EISDIR || nError == EPERM) << nError;
    EXPECT_FALSE(DeleteFilePath(tree.Path("missing"), nError));
    EXPECT_EQ(nError, ENOENT);
    EXPECT_FALSE(SetFileMode(tree.Path("missing"), 0644, nError));
    EXPECT_EQ(nError, ENOENT);
    const std::string file = tree.File("file", "x");
    ASSERT_TRUE(SetFileMode(file, 0100444, nError));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444U);
    EXPECT_TRUE(DeleteFilePath(file, nError));
    EXPECT_FALSE(fs::exists(file));
}

TEST(FileActions, CopyNewNeverReplacesWhatHasTheName) {
    CTempTree tree;
    const std::string from = tree.File("from", "new bytes");
    tree.Folder("d");
    const std::string target = tree.File("elsewhere", "someone's");
    const struct {
        const char* pszName;
        std::function<void(const std::string&)> make;
    } rows[] = {
        {"a file", [&](const std::string& to) { std::ofstream(to) << "old"; }},
        {"an empty file", [&](const std::string& to) { std::ofstream{to}; }},
        {"a link, to a file that is never written through it",
         [&](const std::string& to) { fs::create_symlink(target, to); }},
        {"a link to nowhere", [&](const std::string& to) { fs::create_symlink("nowhere", to); }},
        {"a folder", [&](const std::string& to) { fs::create_directory(to); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pszName);
        const std::string to = tree.Path("d/to");
        fs::remove_all(to);
        row.make(to);
        const std::string before = fs::is_regular_file(fs::symlink_status(to)) ? Content(to) : "";
        std::string strError;
        EXPECT_FALSE(CopyFileNew(from, IdOf(from), to, 0644, strError));
        EXPECT_EQ(strError, "cannot create " + to + ": File exists");
        if (fs::is_regular_file(fs::symlink_status(to))) {
            EXPECT_EQ(Content(to), before);
        }
        EXPECT_EQ(Listing(tree.Path("d")), "to ") << "no temporary file is left";
    }
    EXPECT_EQ(Content(target), "someone's");
    EXPECT_EQ(Content(from), "new bytes");

    // A free name gets the copy, with its mode and times.
    const std::string to = tree.Path("d/fresh");
    tree.SetModified("from", 1'050'000'000);
    std::string strError;
    ASSERT_TRUE(CopyFileNew(from, IdOf(from), to, 0600, strError)) << strError;
    EXPECT_EQ(Content(to), "new bytes");
    struct stat st {};
    ASSERT_EQ(stat(to.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600U);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'050'000'000);
    EXPECT_NE(IdOf(to), IdOf(from));
}

TEST(FileActions, MakeFoldersMakesWhatIsMissingAndSaysWhatIsInTheWay) {
    CTempTree tree;
    tree.File("file", "x");
    tree.Folder("real");
    tree.Link("link", tree.Path("real"));
    const mode_t nMask = umask(027);
    const struct {
        const char* pszName;
        const char* pszPath;
        /// Empty when it succeeds; else the folder named in the error and the reason.
        const char* pszError;
    } rows[] = {
        {"several levels", "a/b/c", ""},
        {"one more below those", "a/b/c/d", ""},
        {"a folder that is there", "real", ""},
        {"through a link to a folder", "link/inside", ""},
        {"a file in the way", "file/sub", "file: Not a directory"},
        {"a file at the place itself", "file", "file: Not a directory"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pszName);
        std::string strError;
        const bool bMade = MakeFolders(tree.Path(row.pszPath), strError);
        if (*row.pszError == '\0') {
            EXPECT_TRUE(bMade) << strError;
            EXPECT_TRUE(fs::is_directory(tree.Path(row.pszPath)));
        } else {
            EXPECT_FALSE(bMade);
            EXPECT_EQ(strError, "cannot make the folder " + tree.Path(row.pszError));
        }
    }
    umask(nMask);
    struct stat st {};
    for (const char* pszFolder : {"a", "a/b", "a/b/c", "real/inside"}) {
        ASSERT_EQ(stat(tree.Path(pszFolder).c_str(), &st), 0) << pszFolder;
        EXPECT_EQ(st.st_mode & 07777, 0750U) << pszFolder;
    }

    // Where the user may not write: the folder that could not be made is named.
    tree.ShareWithEveryone();
    tree.Chmod("real", 0555);
    const std::string result = RunWithPermissions([&] {
        std::string strError;
        return MakeFolders(tree.Path("real/x/y"), strError) ? "made" : strError;
    });
    EXPECT_EQ(result, "cannot make the folder " + tree.Path("real/x") + ": Permission denied");
}

} // namespace
