#include "platform/HeldFolder.h"
#include "platform/DeepFolder.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

/// The identities of the folders from `root` down to `folder` (a clean path below it or the
/// root itself), each looked at by its own path with the system resolving it: the reference
/// that a chain digest must be made of, root first, `folder` last.
std::vector<CFileId> IdsByPath(const std::string& root, const std::string& folder) {
    std::vector<CFileId> ids;
    const auto add = [&ids](const std::string& path) {
        CFileStat stat;
        int nError = 0;
        EXPECT_TRUE(StatPath(path, stat, nError)) << path << ": " << ErrorText(nError);
        ids.push_back(stat.Id());
    };
    add(root);
    for (std::size_t n = folder.find('/', root.size() + 1); n != std::string::npos;
         n = folder.find('/', n + 1))
        add(folder.substr(0, n));
    if (folder.size() > root.size())
        add(folder);
    return ids;
}

std::uint64_t Fold(const std::vector<CFileId>& ids) {
    std::uint64_t nChain = 0;
    for (const CFileId& id : ids)
        nChain = FolderChainStep(nChain, id);
    return nChain;
}

std::size_t OpenDescriptors() {
    std::size_t n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr)
            ++n;
        closedir(dir);
    }
    return n;
}

void Move(const CTempTree& tree, const char* from, const char* to) {
    ASSERT_EQ(rename(tree.Path(from).c_str(), tree.Path(to).c_str()), 0) << from;
}

std::string Error(int nError) {
    // The system tells a link met with O_NOFOLLOW | O_DIRECTORY by either.
    if (nError == ELOOP || nError == ENOTDIR)
        return "not a folder";
    return nError == 0 ? "opens" : "error " + ErrorText(nError);
}

/// "opens" when `fd` is open on the folder that `path` names now, close-on-exec; else
/// `Error(nError)`. Closes `fd`.
std::string Outcome(int fd, int nError, const std::string& path) {
    if (fd < 0)
        return Error(nError);
    CFileStat opened;
    CFileStat named;
    int nStatError = 0;
    std::string text = "opens";
    if (!StatFd(fd, opened, nStatError) || !StatPath(path, named, nStatError) ||
        opened.Id() != named.Id())
        text += " another folder";
    if (!(fcntl(fd, F_GETFD) & FD_CLOEXEC))
        text += " (inherited by programs it starts)";
    close(fd);
    return text;
}

} // namespace

// Each row records the chain of a folder as a search saw it (from the identities of the
// folders by path, not by the code under test), changes the tree, and opens the folder again:
// with the recorded chain, and with none (0), where only the links are refused.
TEST(HeldFolder, OpensAFolderOnlyThroughTheFoldersTheSearchSaw) {
    struct CRow {
        const char* name;
        /// Relative to the tree; empty for the root "/".
        const char* root;
        /// The folder, clean and relative to the tree.
        const char* folder;
        /// The path handed to the open, and where its root ends ("" for "/").
        const char* open;
        const char* openRoot;
        std::function<void(CTempTree&)> change;
        int nWithChain;
        int nWithout;
    };
    const auto none = [](CTempTree&) {};
    const CRow rows[] = {
        {"a plain chain", "r", "r/a/b/c", "r/a/b/c", "r", none, 0, 0},
        {"the root alone", "r", "r", "r", "r", none, 0, 0},
        {"a root given through a link", "link", "link/a/b/c", "link/a/b/c", "link", none, 0, 0},
        {"doubled and trailing slashes", "r", "r/a/b/c", "r//a///b/c/", "r", none, 0, 0},
        {"a root that ends in a slash", "r", "r/a/b/c", "r//a/b/c", "r/", none, 0, 0},
        {"the root /", "", "r/a/b/c", "r/a/b/c", "", none, 0, 0},
        {"a folder on the way became a link to that very folder", "r", "r/a/b/c", "r/a/b/c", "r",
         [](CTempTree& tree) {
             Move(tree, "r/a/b", "r/b-real");
             tree.Link("r/a/b", tree.Path("r/b-real"));
         },
         ELOOP, ELOOP},
        {"the folder itself became a link", "r", "r/a/b/c", "r/a/b/c", "r",
         [](CTempTree& tree) {
             Move(tree, "r/a/b/c", "r/c-real");
             tree.Link("r/a/b/c", "../../c-real");
         },
         ELOOP, ELOOP},
        {"a folder on the way became a file", "r", "r/a/b/c", "r/a/b/c", "r",
         [](CTempTree& tree) {
             Move(tree, "r/a/b", "r/b-old");
             tree.File("r/a/b");
         },
         ENOTDIR, ENOTDIR},
        {"a folder on the way replaced by a new one of its name", "r", "r/a/b/c", "r/a/b/c", "r",
         [](CTempTree& tree) {
             Move(tree, "r/a", "r/a-old");
             tree.Folder("r/a/b/c");
         },
         ESTALE, 0},
        {"the folder itself replaced by a new one of its name", "r", "r/a/b/c", "r/a/b/c", "r",
         [](CTempTree& tree) {
             Move(tree, "r/a/b/c", "r/c-old");
             tree.Folder("r/a/b/c");
         },
         ESTALE, 0},
        {"two folders on the way swapped", "r", "r/a/b/c", "r/a/b/c", "r",
         [](CTempTree& tree) {
             Move(tree, "r/a/b", "r/t");
             Move(tree, "r/a", "r/t/b");
             Move(tree, "r/t", "r/a");
             Move(tree, "r/a/c", "r/a/b/c");
         },
         ESTALE, 0},
        {"the root's link now leads to a tree of the same names", "link", "link/a/b/c",
         "link/a/b/c", "link",
         [](CTempTree& tree) {
             tree.Folder("r2/a/b/c");
             ASSERT_EQ(unlink(tree.Path("link").c_str()), 0);
             tree.Link("link", tree.Path("r2"));
         },
         ESTALE, 0},
        {"the folder gone", "r", "r/a/b/c", "r/a/b/c", "r",
         [](CTempTree& tree) { ASSERT_EQ(rmdir(tree.Path("r/a/b/c").c_str()), 0); }, ENOENT,
         ENOENT},
        {"a name '..' on the way", "r", "r/a/b/c", "r/a/../a/b/c", "r", none, EINVAL, EINVAL},
    };
    const std::size_t nDescriptors = OpenDescriptors();
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.name);
        CTempTree tree;
        tree.Folder("r/a/b/c");
        tree.Link("link", tree.Path("r"));
        const std::string root = *row.root ? tree.Path(row.root) : "/";
        const std::uint64_t nChain = Fold(IdsByPath(root, tree.Path(row.folder)));
        row.change(tree);
        const std::string path = tree.Path(row.open);
        const std::size_t nRootLength = *row.openRoot ? tree.Path(row.openRoot).size() : 1;
        int nError = 0;
        int fd = OpenRecordedFolder(path, nRootLength, nChain, nError);
        EXPECT_EQ(Outcome(fd, nError, path), Error(row.nWithChain)) << "with the chain";
        fd = OpenRecordedFolder(path, nRootLength, 0, nError);
        EXPECT_EQ(Outcome(fd, nError, path), Error(row.nWithout)) << "with no chain";
        if (row.nWithChain == 0) {
            std::uint64_t nRecorded = 0;
            EXPECT_TRUE(RecordFolderChain(path, nRootLength, nRecorded, nError));
            EXPECT_EQ(nRecorded, nChain) << "what a search records is what is checked";
        }
    }
    EXPECT_EQ(OpenDescriptors(), nDescriptors) << "a descriptor left open";
}

TEST(HeldFolder, HandsEveryFolderToTheCheckRootFirstAndStopsWhereItRefuses) {
    CTempTree tree;
    tree.Folder("r/a/b/c");
    const std::string root = tree.Path("r");
    const std::string path = tree.Path("r/a/b/c");
    const std::vector<CFileId> expected = IdsByPath(root, path);
    ASSERT_EQ(expected.size(), 4u);

    std::vector<std::pair<std::size_t, CFileId>> seen;
    int nError = 0;
    int fd = OpenFolderFromRoot(
        path, root.size(),
        [&seen](std::size_t nLevel, const CFileStat& stat) {
            seen.emplace_back(nLevel, stat.Id());
            return true;
        },
        nError);
    ASSERT_GE(fd, 0) << ErrorText(nError);
    close(fd);
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t n = 0; n < seen.size(); ++n) {
        EXPECT_EQ(seen[n].first, n);
        EXPECT_EQ(seen[n].second, expected[n]) << "level " << n;
    }

    seen.clear();
    fd = OpenFolderFromRoot(
        path, root.size(),
        [&seen](std::size_t nLevel, const CFileStat& stat) {
            seen.emplace_back(nLevel, stat.Id());
            return nLevel != 2;
        },
        nError);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(nError, ESTALE);
    EXPECT_EQ(seen.size(), 3u) << "nothing below a refused folder is opened";
}

TEST(HeldFolder, RefusesARootThatIsNoWholePartOfThePath) {
    // "r" is the start of "rr": taken as the root, it would lead into r/r/a instead.
    CTempTree tree;
    tree.Folder("r/r/a");
    tree.Folder("rr/a");
    const std::string path = tree.Path("rr/a");
    const struct {
        const char* name;
        std::size_t nRootLength;
    } cases[] = {
        {"ends inside a name", tree.Path("r").size()},
        {"empty", 0},
        {"longer than the path", path.size() + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int nError = 0;
        EXPECT_EQ(OpenFolderFromRoot(path, c.nRootLength, {}, nError), -1);
        EXPECT_EQ(nError, EINVAL);
    }
}

TEST(HeldFolder, OpensAChainLongerThanThePathLimit) {
    CTempTree tree;
    CDeepFolder deep(tree.Root());
    ASSERT_GT(deep.Path().size(), static_cast<std::size_t>(PATH_MAX));
    std::uint64_t nChain = 0;
    int nError = 0;
    ASSERT_TRUE(RecordFolderChain(deep.Path(), tree.Root().size(), nChain, nError))
        << ErrorText(nError);
    const int fd = OpenRecordedFolder(deep.Path(), tree.Root().size(), nChain, nError);
    ASSERT_GE(fd, 0) << ErrorText(nError);
    // The folder reached is the deep one: the file made there is in it.
    deep.File("here", "x");
    struct stat st {};
    EXPECT_EQ(fstatat(fd, "here", &st, 0), 0);
    close(fd);
}

// A worker's held folders, in walk order: siblings, a cousin and a folder swapped for a link to
// another folder since the search saw it. Whatever it holds, it hands out the folder that the
// path named when the chain was recorded, or fails; never the folder the link leads to.
TEST(HeldFolder, HandsOutOnlyTheFoldersTheSearchSawWithinItsBound) {
    CTempTree tree;
    const std::vector<std::string> folders = {"r/a/b/c", "r/a/b/d", "r/a/e", "r/x/b/d"};
    for (const std::string& folder : folders)
        tree.Folder(folder);
    const std::string root = tree.Path("r");
    std::vector<std::uint64_t> chains;
    std::vector<CFileId> ids;
    for (const std::string& folder : folders) {
        chains.push_back(Fold(IdsByPath(root, tree.Path(folder))));
        ids.push_back(IdsByPath(root, tree.Path(folder)).back());
    }
    // Opened by the reused descriptors or afresh, it is the folder listed, and no more than
    // the root and the bound stay open.
    const auto openedId = [&](CHeldFolder& held, std::size_t n, int& nError) {
        const int fd = held.Open(tree.Path(folders[n]), root.size(), chains[n], nError);
        CFileStat stat;
        int nStatError = 0;
        return fd >= 0 && StatFd(fd, stat, nStatError) ? stat.Id() : CFileId{};
    };
    for (const std::size_t nMaxOpen : {std::size_t{1}, std::size_t{2}, CHeldFolder::DefaultOpen}) {
        SCOPED_TRACE(nMaxOpen);
        CHeldFolder held(nMaxOpen);
        const std::size_t nBefore = OpenDescriptors();
        for (const std::size_t n : {0, 1, 2, 1, 3, 0}) {
            int nError = 0;
            EXPECT_EQ(openedId(held, n, nError), ids[n]) << folders[n] << ": " << Error(nError);
            EXPECT_LE(held.OpenCount(), nMaxOpen + 1);
            EXPECT_EQ(OpenDescriptors() - nBefore, held.OpenCount());
        }
        held.Clear();
        EXPECT_EQ(held.OpenCount(), 0u);
        EXPECT_EQ(OpenDescriptors(), nBefore);
    }

    // r/a/b becomes a link to r/x/b, which holds a d of its own.
    CHeldFolder held;
    int nError = 0;
    ASSERT_EQ(openedId(held, 0, nError), ids[0]);
    Move(tree, "r/a/b", "r/b-seen");
    tree.Link("r/a/b", tree.Path("r/x/b"));
    // Still held: the very folder it saw, now r/b-seen/d, or a failure.
    const CFileId held1 = openedId(held, 1, nError);
    EXPECT_TRUE(held1 == ids[1] || (held1 == CFileId{} && nError != 0)) << Error(nError);
    EXPECT_NE(held1, ids[3]);
    // Afresh: the link is refused, and nothing stays held.
    held.Clear();
    EXPECT_EQ(openedId(held, 1, nError), CFileId{});
    EXPECT_EQ(Error(nError), "not a folder");
    EXPECT_EQ(held.OpenCount(), 0u);
}
