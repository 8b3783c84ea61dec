#include "engine/SetWalker.h"
#include "engine/FolderTrail.h"
#include "platform/HeldFolder.h"
#include "platform/Text.h"
#include "support/TempTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <random>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

struct CWalk {
    CFileSet set;
    std::vector<std::string> errors;
    std::vector<std::string> paths;
    bool bCompleted = false;
};

CWalk Walk(const std::vector<std::string>& roots, const std::string& strip, int nStopAfter = -1) {
    CWalk walk;
    int nFiles = 0;
    CSetWalker walker([&] { return ++nFiles != nStopAfter; },
                      [&](std::string_view message) { walk.errors.emplace_back(message); });
    walk.bCompleted = walker.Walk(roots, walk.set);
    for (std::size_t i = 0; i < walk.set.Count(); ++i)
        walk.paths.push_back(walk.set.Path(i).substr(strip.size() + 1));
    return walk;
}

} // namespace

TEST(SetWalker, VisitsEntriesInNameOrderAndSubFoldersAtOnce) {
    CTempTree tree;
    tree.File("r/b.txt");
    tree.File("r/A/inner.txt");
    tree.File("r/a.txt");
    tree.File("r/C/z");
    tree.File("r/c.txt");
    tree.File("r/B.TXT");
    const CWalk walk = Walk({tree.Path("r")}, tree.Root());
    // "A" (a folder) and "a.txt" are compared without case: "a" < "a.txt".
    EXPECT_THAT(walk.paths,
                ElementsAre("r/A/inner.txt", "r/a.txt", "r/B.TXT", "r/b.txt", "r/C/z", "r/c.txt"));
    EXPECT_TRUE(walk.bCompleted);
}

TEST(SetWalker, PassesOverLinksFifosAndLoopsButFollowsALinkedRoot) {
    CTempTree tree;
    tree.File("r/file", "x");
    tree.Link("r/link-to-file", tree.Path("r/file"));
    tree.Link("r/loop", tree.Path("r")); // would lead back into r
    tree.Link("r/dangling", tree.Path("nowhere"));
    tree.Fifo("r/fifo");
    tree.HardLink("r/hard", "r/file");
    tree.File("elsewhere/e", "e");
    tree.Link("root-link", tree.Path("elsewhere"));

    const CWalk walk = Walk({tree.Path("r"), tree.Path("root-link")}, tree.Root());
    EXPECT_THAT(walk.paths, ElementsAre("r/file", "r/hard", "root-link/e"));
    EXPECT_THAT(walk.errors, IsEmpty());
    EXPECT_EQ(walk.set.File(0).nInode, walk.set.File(1).nInode) << "hard links are the same file";
}

TEST(SetWalker, KeepsEveryByteOfAwkwardNames) {
    CTempTree tree;
    const std::string names[] = {"with blank",  "new\nline",   "tab\there",
                                 "caf\xc3\xa9", "bad\xff\xfe", "\xe6\x97\xa5"};
    for (const auto& name : names)
        tree.File("r/" + name, name);
    const CWalk walk = Walk({tree.Path("r")}, tree.Root());
    ASSERT_EQ(walk.set.Count(), std::size(names));
    std::vector<std::string> found;
    for (std::size_t i = 0; i < walk.set.Count(); ++i) {
        found.emplace_back(walk.set.Name(i));
        EXPECT_EQ(walk.set.File(i).nSize, found.back().size());
    }
    for (const auto& name : names)
        EXPECT_NE(std::find(found.begin(), found.end(), name), found.end()) << name;
}

TEST(SetWalker, SingleFileAndMissingRoots) {
    CTempTree tree;
    tree.File("one.txt", "12345");
    tree.Fifo("pipe");
    const CWalk walk =
        Walk({tree.Path("one.txt"), tree.Path("gone"), tree.Path("pipe")}, tree.Root());
    EXPECT_THAT(walk.paths, ElementsAre("one.txt"));
    EXPECT_FALSE(walk.set.File(0).bInFolderWalk);
    EXPECT_EQ(walk.set.File(0).nSize, 5u);
    EXPECT_THAT(walk.errors, IsEmpty());
}

TEST(SetWalker, AnUnreadableFolderContributesNothingAndIsReported) {
    CTempTree tree;
    tree.File("r/a");
    tree.File("r/locked/secret");
    tree.File("r/z");
    tree.Chmod("r/locked", 0);
    tree.ShareWithEveryone();
    const std::string result = RunWithPermissions([&tree] {
        const CWalk walk = Walk({tree.Path("r")}, tree.Root());
        std::string text;
        for (const auto& path : walk.paths)
            text += path + "\n";
        for (const auto& error : walk.errors)
            text += "error: " + error + "\n";
        return text;
    });
    EXPECT_EQ(result, "r/a\nr/z\nerror: cannot read folder " + tree.Path("r/locked") +
                          ": Permission denied\n");
}

TEST(SetWalker, StopsWhenTheFileStepSaysSo) {
    CTempTree tree;
    for (int i = 0; i < 5; ++i)
        tree.File("r/sub/f" + std::to_string(i));
    tree.File("s/later");
    const CWalk walk = Walk({tree.Path("r"), tree.Path("s")}, tree.Root(), 3);
    EXPECT_FALSE(walk.bCompleted);
    EXPECT_EQ(walk.set.Count(), 3u);
}

TEST(SetWalker, ReadsSizesAndTimesPast32Bits) {
    CTempTree tree;
    tree.SparseFile("r/huge", 5'000'000'000ULL);
    tree.File("r/future");
    tree.SetModified("r/future", 4'102'444'800); // 2100-01-01
    const CWalk walk = Walk({tree.Path("r")}, tree.Root());
    ASSERT_EQ(walk.set.Count(), 2u);
    EXPECT_EQ(walk.set.File(1).nSize, 5'000'000'000ULL);
    EXPECT_EQ(walk.set.File(0).timeModified, 4'102'444'800);
}

namespace {
/// The plain recursive walk that the listing workers must reproduce, order included.
void PlainWalk(const std::string& path, std::vector<std::string>& out) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir))
        if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..")
            names.emplace_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end(),
              [](const auto& a, const auto& b) { return NameLess(a, b); });
    for (const auto& name : names) {
        const std::string child = path + "/" + name;
        struct stat st {};
        if (lstat(child.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            PlainWalk(child, out);
        else if (S_ISREG(st.st_mode))
            out.push_back(child);
    }
}
} // namespace

TEST(SetWalker, ListingWorkersKeepThePlainWalkOrder) {
    CTempTree tree;
    std::mt19937 random(5);
    for (int i = 0; i < 1500; ++i) {
        std::string path = "r";
        const int nDepth = static_cast<int>(random() % 7);
        for (int d = 0; d < nDepth; ++d)
            path += (random() % 2 ? "/D" : "/d") + std::to_string(random() % 4);
        tree.File(path + "/f" + std::to_string(random() % 50) + (random() % 2 ? ".TXT" : ".txt"));
    }
    // One task of many files (a folder at the depth where tasks stop, with a deeper folder
    // walked inline between its files), which the consumer gives back block by block as it
    // takes it over: the files of its folder after the deeper one still find their folder.
    // Its parent's task has files before and after it, which the consumer takes over on
    // either side of it, and gives back only after the last. The folders walked inline are
    // large enough that the worker gives their listings back when it leaves them, and the
    // level of the first is listed again for the one after it.
    for (int i = 0; i < 400; ++i) {
        const std::string name =
            std::to_string(i) + std::string(static_cast<std::size_t>(i % 70), 'n');
        tree.File("r/t/a/big/f" + name);
        tree.File("r/t/a/big/g/deeper/f" + name);
        tree.File("r/t/a/big/h" + name);
        if (i % 10 == 0) {
            tree.File("r/t/a/big/g/later/f" + name);
            tree.File("r/t/a/a" + name);
            tree.File("r/t/a/m" + name);
        }
    }
    std::vector<std::string> expected;
    PlainWalk(tree.Path("r"), expected);
    ASSERT_GT(expected.size(), 2000u);
    for (const unsigned nThreads : {1u, 3u, 8u}) {
        CFileSet set;
        std::size_t nSteps = 0;
        CSetWalker walker([&] { return ++nSteps > 0; }, [](std::string_view) {}, {}, nThreads);
        ASSERT_TRUE(walker.Walk({tree.Path("r")}, set));
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < set.Count(); ++i)
            paths.push_back(set.Path(i));
        EXPECT_EQ(paths, expected) << nThreads << " threads";
        EXPECT_EQ(nSteps, expected.size());
    }
}

TEST(SetWalker, TakesARootReachedTwiceOnce) {
    CTempTree tree;
    tree.File("r/a");
    tree.File("r/sub/b");
    tree.Link("link-to-r", tree.Path("r"));
    tree.File("f", "x");
    tree.Link("link-to-f", tree.Path("f"));
    tree.HardLink("hard-f", "f");
    tree.File("other", "y");
    const CWalk walk =
        Walk({tree.Path("r"), tree.Path("f"), tree.Path("link-to-r"), tree.Path("r/"),
              tree.Path("link-to-f"), tree.Path("hard-f"), tree.Path("other"), tree.Path("r")},
             tree.Root());
    EXPECT_THAT(walk.paths, ElementsAre("r/a", "r/sub/b", "f", "other"));
    EXPECT_THAT(walk.errors, IsEmpty());
}

TEST(SetWalker, WorkersHoldNoCopyOfTheCallersDescriptors) {
    // A pipe whose writing end the caller closes during the walk must reach end of file at
    // once, not only when the walk is over.
    CTempTree tree;
    for (int i = 0; i < 20; ++i)
        tree.File("r/sub" + std::to_string(i) + "/f");
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    bool bClosed = false;
    int nReady = -1;
    char byte = 0;
    ssize_t nRead = -1;
    CFileSet set;
    CSetWalker walker(
        [&] {
            if (!bClosed) {
                bClosed = true;
                close(fds[1]);
                pollfd poll_fd{fds[0], POLLIN, 0};
                nReady = poll(&poll_fd, 1, 5000);
                if (nReady == 1)
                    nRead = read(fds[0], &byte, 1);
            }
            return true;
        },
        [](std::string_view) {}, {}, 4);
    ASSERT_TRUE(walker.Walk({tree.Path("r")}, set));
    close(fds[0]);
    EXPECT_EQ(nReady, 1) << "no end of file within 5 s";
    EXPECT_EQ(nRead, 0);
}

namespace {

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

/// Makes a chain `top`/d/d/... of `nDepth` folders below the existing folder `top`, relative to
/// descriptors since its path grows past the system's limit. Each level in `fileLevels` gets
/// the files "a" and "z" (before and after "d"); the deepest one gets "f".
void MakeChain(const std::string& top, std::size_t nDepth,
               const std::vector<std::size_t>& fileLevels) {
    int fd = open(top.c_str(), FolderFlags);
    ASSERT_GE(fd, 0);
    const auto addFile = [&fd](const char* name) {
        const int file = openat(fd, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        close(file);
    };
    for (std::size_t n = 0;; ++n) {
        if (std::find(fileLevels.begin(), fileLevels.end(), n) != fileLevels.end()) {
            addFile("a");
            addFile("z");
        }
        if (n == nDepth)
            break;
        ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
        const int child = openat(fd, "d", FolderFlags);
        ASSERT_GE(child, 0);
        close(fd);
        fd = child;
    }
    addFile("f");
    close(fd);
}

/// Removes everything below `top` with one descriptor at a time and no recursion: a folder
/// tree as deep as a chain is beyond what removal by path can do.
void RemoveBelow(const std::string& top) {
    int fd = open(top.c_str(), FolderFlags);
    std::vector<std::string> names; // the way down from `top`
    while (fd >= 0) {
        std::string sub;
        std::vector<std::string> files;
        if (DIR* dir = fdopendir(dup(fd))) {
            while (const dirent* entry = readdir(dir)) {
                const std::string_view name(entry->d_name);
                if (name == "." || name == "..")
                    continue;
                struct stat st {};
                if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(st.st_mode))
                    sub = name;
                else
                    files.emplace_back(name);
            }
            closedir(dir);
        }
        for (const auto& file : files)
            unlinkat(fd, file.c_str(), 0);
        if (!sub.empty()) {
            fchmod(fd, 0700);
            const int child = openat(fd, sub.c_str(), FolderFlags);
            if (child >= 0) {
                fchmod(child, 0700);
                close(fd);
                fd = child;
                names.push_back(sub);
                continue;
            }
        }
        if (names.empty()) {
            close(fd);
            break;
        }
        const int parent = openat(fd, "..", FolderFlags);
        close(fd);
        unlinkat(parent, names.back().c_str(), AT_REMOVEDIR);
        names.pop_back();
        fd = parent;
    }
}

/// A temporary tree that removes its deep chains itself before the tree goes.
struct CDeepTree {
    CTempTree tree;
    ~CDeepTree() { RemoveBelow(tree.Root()); }
};

std::string Repeat(std::string_view part, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i)
        text += part;
    return text;
}

/// Runs `work` on a thread with a small stack, in a child process whose threads all get small
/// stacks and which may open only `nMaxFiles` descriptors, four of them open already (the
/// standard streams and the way back to the parent). Returns what `work` returned, or
/// "child failed" (a crash, for one).
std::string RunConfined(std::size_t nStack, rlim_t nMaxFiles,
                        const std::function<std::string()>& work) {
    int fds[2];
    if (pipe(fds) != 0)
        return "child failed";
    const pid_t pid = fork();
    if (pid == 0) {
        // Nothing but the standard streams and the result pipe (as descriptor 3) is open, so
        // that the limit counts the same whatever the tests before left open.
        close(fds[0]);
        const int nResult = 3;
        if (dup2(fds[1], nResult) != nResult)
            _exit(2);
        for (int fd = nResult + 1; fd < 1024; ++fd)
            close(fd);
        const rlimit limit{nMaxFiles, nMaxFiles};
        pthread_attr_t attr;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0 || pthread_attr_init(&attr) != 0 ||
            pthread_attr_setstacksize(&attr, nStack) != 0 || pthread_setattr_default_np(&attr))
            _exit(2);
        struct CCall {
            const std::function<std::string()>* pWork;
            std::string result;
        } call{&work, {}};
        pthread_t thread;
        if (pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                    auto* pCall = static_cast<CCall*>(p);
                    pCall->result = (*pCall->pWork)();
                    return nullptr;
                },
                &call) != 0 ||
            pthread_join(thread, nullptr) != 0)
            _exit(3);
        for (std::size_t nDone = 0; nDone < call.result.size();) {
            const ssize_t n =
                write(nResult, call.result.data() + nDone, call.result.size() - nDone);
            if (n <= 0)
                _exit(4);
            nDone += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string result;
    pollfd poll_fd{fds[0], POLLIN, 0};
    char buffer[4096];
    // The child has a minute; it takes well under a second. End of file: it is gone or going.
    bool bTimedOut = false;
    for (;;) {
        if (poll(&poll_fd, 1, 60'000) != 1) {
            bTimedOut = true;
            break;
        }
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        result.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (bTimedOut)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (bTimedOut)
        return "child timed out";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : "child failed";
}

} // namespace

TEST(SetWalker, WalksAChainFarDeeperThanStackDescriptorsAndPathLimit) {
    // 6,000 levels: a path of 12 KB, and a walk that neither recurses per level (256 KiB
    // stacks, as many descriptors as the system lets) nor keeps a descriptor per level (at most
    // 96 a table). Files before and after the sub-folder show the way back.
    constexpr std::size_t Depth = 6000;
    CDeepTree deep;
    const std::string top = deep.tree.Folder("c");
    MakeChain(top, Depth, {0, 1, 100, Depth - 1});
    const auto walk = [&top] {
        std::string text;
        CFileSet set;
        CSetWalker walker([] { return true; },
                          [&text](std::string_view message) {
                              text += "error: " + std::string(message).substr(0, 60) + "\n";
                          });
        if (!walker.Walk({top}, set))
            text += "stopped\n";
        for (std::size_t i = 0; i < set.Count(); ++i) {
            const std::string path = set.Path(i);
            text += path.substr(top.size(), 8) + "... " + std::to_string(path.size()) + "\n";
        }
        return text;
    };
    const auto line = [&top](std::size_t nLevel, const char* name) {
        const std::string rest = Repeat("/d", nLevel) + "/" + name;
        return rest.substr(0, 8) + "... " + std::to_string(top.size() + rest.size()) + "\n";
    };
    const std::string expected = line(0, "a") + line(1, "a") + line(100, "a") +
                                 line(Depth - 1, "a") + line(Depth, "f") + line(Depth - 1, "z") +
                                 line(100, "z") + line(1, "z") + line(0, "z");
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(RunConfined(256 * 1024, limit.rlim_max, walk), expected) << "small stacks";
    EXPECT_EQ(RunConfined(8 * 1024 * 1024, std::min<rlim_t>(96, limit.rlim_max), walk), expected)
        << "few descriptors";
}

TEST(FolderTrail, KeepsFewDescriptorsOpenAndComesBackThroughTheParents) {
    CDeepTree deep;
    const std::string top = deep.tree.Folder("c");
    constexpr std::size_t Depth = 300;
    MakeChain(top, Depth, {});
    const auto openCount = [] {
        std::size_t n = 0;
        if (DIR* dir = opendir("/proc/self/fd")) {
            while (readdir(dir) != nullptr)
                ++n;
            closedir(dir);
        }
        return n;
    };
    const std::size_t nBefore = openCount();
    CFolderTrail trail(8);
    std::vector<CFileId> ids;
    CFileStat stat;
    int nError = 0;
    const int fd = open(top.c_str(), FolderFlags);
    ASSERT_TRUE(StatFd(fd, stat, nError));
    trail.Start(fd, stat.Id(), top);
    ids.push_back(stat.Id());
    std::size_t nMostOpen = 0;
    for (std::size_t n = 1; n <= Depth; ++n) {
        const int child = openat(trail.Fd(), "d", FolderFlags);
        ASSERT_TRUE(StatFd(child, stat, nError));
        ASSERT_FALSE(trail.IsOnPath(stat.Id()));
        trail.Enter(child, stat.Id(), "d");
        ids.push_back(stat.Id());
        nMostOpen = std::max(nMostOpen, openCount() - nBefore);
    }
    EXPECT_LE(nMostOpen, 9u);
    EXPECT_EQ(trail.OpenCount(), 9u);
    EXPECT_EQ(trail.Path(), top + Repeat("/d", Depth));
    std::vector<std::string> errors;
    for (std::size_t n = Depth; n >= 1; --n) {
        ASSERT_EQ(trail.Leave(errors), 1u);
        ASSERT_EQ(trail.Depth(), n);
        ASSERT_TRUE(StatFd(trail.Fd(), stat, nError));
        ASSERT_EQ(stat.Id(), ids[n - 1]) << "level " << n - 1;
        ASSERT_TRUE(trail.IsOnPath(ids[n - 1]));
        ASSERT_FALSE(trail.IsOnPath(ids[n]));
    }
    EXPECT_EQ(trail.Path(), top);
    EXPECT_THAT(errors, IsEmpty());
    EXPECT_EQ(trail.Leave(errors), 1u);
    EXPECT_EQ(trail.Depth(), 0u);
    EXPECT_EQ(openCount(), nBefore);
}

TEST(FolderTrail, AFolderMovedWhileTheWalkIsBelowItIsReportedNotFollowed) {
    // A chain of 40 levels with 4 descriptors kept: levels 10 and 20 have none while the walk
    // is at the bottom. Each row changes the tree there and lists the messages the way back
    // gives, as "level: reason".
    const auto levelPath = [](const CTempTree& tree, std::size_t n) {
        return tree.Path("c") + Repeat("/d", n);
    };
    struct CRow {
        const char* name;
        std::function<void(const CTempTree&)> change;
        std::vector<std::string> expected;
    };
    const auto move = [&levelPath](const CTempTree& tree, std::size_t n, const char* to) {
        ASSERT_EQ(rename(levelPath(tree, n).c_str(), tree.Path(to).c_str()), 0);
    };
    const CRow rows[] = {
        {"untouched", [](const CTempTree&) {}, {}},
        {"a folder moved out of its parent",
         [&](const CTempTree& tree) { move(tree, 20, "away"); },
         {"20: moved during the search"}},
        {"then its parent gone from its place",
         [&](const CTempTree& tree) {
             move(tree, 20, "away");
             move(tree, 10, "away10");
         },
         {"20: moved during the search", "10: No such file or directory"}},
        {"then its parent replaced by another folder",
         [&](const CTempTree& tree) {
             move(tree, 20, "away");
             move(tree, 10, "away10");
             ASSERT_EQ(mkdir(levelPath(tree, 10).c_str(), 0755), 0);
         },
         {"20: moved during the search", "10: moved during the search"}},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.name);
        CTempTree tree;
        tree.Folder("c");
        MakeChain(tree.Path("c"), 40, {});
        CFolderTrail trail(4);
        std::vector<CFileId> ids;
        CFileStat stat;
        int nError = 0;
        const int fd = open(tree.Path("c").c_str(), FolderFlags);
        ASSERT_TRUE(StatFd(fd, stat, nError));
        trail.Start(fd, stat.Id(), tree.Path("c"));
        ids.push_back(stat.Id());
        for (std::size_t n = 1; n <= 40; ++n) {
            const int child = openat(trail.Fd(), "d", FolderFlags);
            ASSERT_TRUE(StatFd(child, stat, nError));
            trail.Enter(child, stat.Id(), "d");
            ids.push_back(stat.Id());
        }
        row.change(tree);
        std::vector<std::string> errors;
        while (trail.Depth() > 1) {
            trail.Leave(errors);
            // Wherever the way back lands, it is the folder that was there on the way down.
            ASSERT_TRUE(StatFd(trail.Fd(), stat, nError));
            ASSERT_EQ(stat.Id(), ids[trail.Depth() - 1]) << "level " << trail.Depth() - 1;
            ASSERT_EQ(trail.Path(), levelPath(tree, trail.Depth() - 1));
        }
        std::vector<std::string> found;
        for (const std::string& error : errors) {
            const std::string prefix = "cannot read folder " + tree.Path("c");
            ASSERT_EQ(error.rfind(prefix, 0), 0u) << error;
            const std::size_t nColon = error.find(": ", prefix.size());
            const std::size_t nLevel = (nColon - prefix.size()) / 2;
            EXPECT_EQ(error.substr(prefix.size(), nColon - prefix.size()), Repeat("/d", nLevel));
            found.push_back(std::to_string(nLevel) + error.substr(nColon));
        }
        EXPECT_EQ(found, row.expected);
        RemoveBelow(tree.Root());
    }
}

namespace {

/// What is amiss, file by file ("path: problem" lines), with what a walk recorded for the file
/// operations: the root its path starts with (one of `roots`), the chain that reopens the
/// file's folder from there, and the file's stamp.
std::string CheckRecorded(const CFileSet& set, const std::vector<std::string>& roots) {
    std::string problems;
    CFileEntry entry;
    for (std::size_t i = 0; i < set.Count(); ++i) {
        set.FillEntry(i, entry);
        const auto problem = [&](const std::string& text) {
            problems += entry.m_strPath + ": " + text + "\n";
        };
        const std::string root = entry.m_strPath.substr(0, entry.m_nRootLength);
        if (std::find(roots.begin(), roots.end(), root) == roots.end())
            problem("root " + root);
        if (entry.m_nFolderChain == 0)
            problem("no chain");
        const std::string folder(FolderOf(entry.m_strPath));
        int nError = 0;
        const int fd =
            OpenRecordedFolder(folder, entry.m_nRootLength, entry.m_nFolderChain, nError);
        if (fd < 0) {
            problem(ErrorText(nError));
            continue;
        }
        CFileStat opened;
        CFileStat named;
        CFileStat file;
        const bool bSame = StatFd(fd, opened, nError) && StatPath(folder, named, nError) &&
                           opened.Id() == named.Id();
        close(fd);
        if (!bSame)
            problem("another folder");
        if (!StatPath(entry.m_strPath, file, nError) || file.stamp != entry.m_nStamp ||
            file.stamp == 0)
            problem("stamp");
    }
    return problems;
}

} // namespace

// Every file of a walk carries where its root ends in its path and the chain of its folder,
// and the folder opens again from there with that chain: whatever form the root was given in,
// in the tasks near the root and the levels walked inside a task alike.
TEST(SetWalker, RecordsForEachFolderWhatOpensItAgainFromItsRoot) {
    CTempTree tree;
    tree.File("r/top");
    tree.File("r/d1/mid");
    tree.File("r/d1/d2/d3/d4/d5/deep"); // below the depth where folders are tasks of their own
    tree.File("r/d1/d2/d3/x/y/z/f");
    tree.File("single.txt");
    tree.File("s/one");
    tree.Link("link", tree.Path("r"));
    tree.Link("linked-s", tree.Path("s"));
    const struct {
        const char* name;
        std::vector<std::string> roots;
        /// What each path may start with as its root.
        std::vector<std::string> rootTexts;
        std::size_t nFiles;
    } rows[] = {
        {"a folder", {"r"}, {"r"}, 4},
        {"a folder through a link", {"link"}, {"link"}, 4},
        {"a folder with a trailing slash", {"r/"}, {"r"}, 4},
        {"a folder with doubled slashes", {"r//"}, {"r"}, 4},
        // The folder inside is walked once, as the root it is.
        {"a folder and one inside it", {"r", "r/d1/d2/"}, {"r", "r/d1/d2"}, 4},
        {"a folder inside one given first", {"r/d1/d2/", "r"}, {"r", "r/d1/d2"}, 4},
        {"a single file", {"single.txt"}, {""}, 1},
        {"a single file in a linked folder", {"linked-s/one"}, {"linked-s"}, 1},
        {"a single file after doubled slashes", {"s//one"}, {"s"}, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> roots;
        for (const std::string& root : row.roots)
            roots.push_back(tree.Path(root));
        std::vector<std::string> rootTexts;
        for (const std::string& text : row.rootTexts)
            rootTexts.push_back(text.empty() ? tree.Root() : tree.Path(text));
        const CWalk walk = Walk(roots, tree.Root());
        EXPECT_EQ(walk.set.Count(), row.nFiles);
        EXPECT_THAT(walk.errors, IsEmpty());
        EXPECT_EQ(CheckRecorded(walk.set, rootTexts), "");
    }
}

// The bulk of a tree below one folder deeper than the tasks near the root: workers that wait
// get pieces of it handed over, at several levels, and the walk still gives the order of one
// thread walking alone, with every folder recorded as it opens again from the root.
TEST(SetWalker, ALargeSubTreeBelowTheTaskDepthIsSharedOutInWalkOrder) {
    CTempTree tree;
    for (int i = 0; i < 24; ++i) {
        const std::string part = "r/a/b/c/bulk/p" + std::to_string(i);
        for (int j = 0; j < 6; ++j) {
            const std::string folder = part + "/q" + std::to_string(j);
            for (const char* name : {"/A", "/m", "/z"})
                tree.File(folder + name);
            tree.File(folder + "/n/deeper");
        }
        // Files on either side of the folders at each level.
        tree.File(part + "/a-first");
        tree.File(part + "/z-last");
    }
    tree.File("r/a/b/c/bulk/a-first");
    tree.File("r/a/b/c/bulk/z-last");
    tree.File("r/a/b/c/later");
    std::vector<std::string> expected;
    PlainWalk(tree.Path("r"), expected);
    for (const unsigned nThreads : {2u, 8u}) {
        SCOPED_TRACE(std::to_string(nThreads) + " threads");
        CFileSet set;
        CSetWalker walker([] { return true; }, [](std::string_view) {}, {}, nThreads);
        ASSERT_TRUE(walker.Walk({tree.Path("r")}, set));
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < set.Count(); ++i)
            paths.push_back(set.Path(i));
        EXPECT_EQ(paths, expected);
        EXPECT_EQ(CheckRecorded(set, {tree.Path("r")}), "");
    }
}

TEST(SetWalker, RecordsWhatOpensAFolderAgainBelowTheRootSlash) {
    // "/" itself, a root no test may walk for real: the walk runs in a child whose root is a
    // temporary tree.
    CTempTree tree;
    tree.File("top");
    tree.File("a/b/c/d/e/deep");
    tree.File("single.txt");
    const std::string result =
        RunConfined(8 * 1024 * 1024, 1024, [root = tree.Root()]() -> std::string {
            if (chroot(root.c_str()) != 0 || chdir("/") != 0)
                return "skip: " + ErrorText(errno);
            std::string text;
            for (const char* given : {"/", "//", "/single.txt", "//single.txt"}) {
                CFileSet set;
                std::string errors;
                CSetWalker walker(
                    [] { return true; },
                    [&errors](std::string_view message) { errors += std::string(message) + "\n"; });
                walker.Walk({given}, set);
                text += std::string(given) + ": " + std::to_string(set.Count()) + " files\n" +
                        errors + CheckRecorded(set, {"/"});
            }
            return text;
        });
    if (result.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << "cannot change the root folder: " << result.substr(6);
    EXPECT_EQ(result, "/: 3 files\n//: 3 files\n/single.txt: 1 files\n//single.txt: 1 files\n");
}

namespace {

/// `mount --bind` of the folder `from` on the folder `to` while it lives (the tests run as
/// root); `Error()` says why where it cannot be made.
class CBindMount {
public:
    CBindMount(const std::string& from, const std::string& to) {
        if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0)
            m_strPath = to;
        else
            m_nError = errno;
    }
    ~CBindMount() {
        if (!m_strPath.empty())
            umount2(m_strPath.c_str(), MNT_DETACH);
    }
    CBindMount(const CBindMount&) = delete;
    CBindMount& operator=(const CBindMount&) = delete;
    [[nodiscard]] int Error() const { return m_nError; }

private:
    std::string m_strPath;
    int m_nError = 0;
};

/// A root "r" with a folder "sub" that the walk lists as a task of its own, and "d4" below the
/// depth where folders are tasks; `i1` and `i2` are to become other roots for the same two
/// folders (a link to each, or a bind mount of each).
void MakeNestedRoots(CTempTree& tree) {
    tree.File("r/a");
    tree.File("r/sub/b");
    tree.File("r/sub/inner/c");
    tree.File("r/d1/d2/d3/d4/e");
    tree.File("r/d1/d2/d3/d4/f/g");
    tree.File("r/z");
}

/// Walks each row's roots ("i1" and "i2" named by `i1` and `i2`) and checks that every file comes
/// once, under the root that is its folder's own, in the order of the roots, with a record that
/// opens its folder again.
void CheckNestedRoots(const CTempTree& tree, const std::string& i1, const std::string& i2) {
    const std::string e = i2 + "/e";
    const std::string g = i2 + "/f/g";
    const struct {
        const char* name;
        std::vector<std::string> roots;
        std::vector<std::string> expected;
    } rows[] = {
        {"the outer root first", {"r", i1, i2}, {"r/a", "r/z", i1 + "/b", i1 + "/inner/c", e, g}},
        {"the inner roots first", {i2, i1, "r"}, {e, g, i1 + "/b", i1 + "/inner/c", "r/a", "r/z"}},
        {"one inner root",
         {i1, "r"},
         {i1 + "/b", i1 + "/inner/c", "r/a", "r/d1/d2/d3/d4/e", "r/d1/d2/d3/d4/f/g", "r/z"}},
        {"a root inside the inner one",
         {"r", i1 + "/inner"},
         {"r/a", "r/d1/d2/d3/d4/e", "r/d1/d2/d3/d4/f/g", "r/sub/b", "r/z", i1 + "/inner/c"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> roots;
        for (const std::string& root : row.roots)
            roots.push_back(tree.Path(root));
        const CWalk walk = Walk(roots, tree.Root());
        EXPECT_EQ(walk.paths, row.expected);
        EXPECT_THAT(walk.errors, IsEmpty());
        EXPECT_EQ(CheckRecorded(walk.set, roots), "");
    }
}

} // namespace

// A folder that is also a root of the set is walked as that root only, whichever comes first:
// its files would otherwise come twice and be paired with themselves.
TEST(SetWalker, LeavesAFolderThatIsAnotherRootToThatRoot) {
    CTempTree tree;
    MakeNestedRoots(tree);
    tree.Link("l1", tree.Path("r/sub"));
    tree.Link("l2", tree.Path("r/d1/d2/d3/d4"));
    CheckNestedRoots(tree, "l1", "l2");
}

TEST(SetWalker, LeavesABindMountedFolderInsideARootToItsOwnRoot) {
    if (!RunningAsRoot())
        GTEST_SKIP() << "a bind mount needs root";
    CTempTree tree;
    MakeNestedRoots(tree);
    tree.Folder("b1");
    tree.Folder("b2");
    const CBindMount b1(tree.Path("r/sub"), tree.Path("b1"));
    const CBindMount b2(tree.Path("r/d1/d2/d3/d4"), tree.Path("b2"));
    if (b1.Error() != 0 || b2.Error() != 0)
        GTEST_SKIP() << "cannot bind-mount here: "
                     << ErrorText(b1.Error() ? b1.Error() : b2.Error());
    CheckNestedRoots(tree, "b1", "b2");
}

namespace {

/// The paths of a walk, and its messages, one a line.
std::string WalkText(const std::vector<std::string>& roots, unsigned nThreads) {
    std::string text;
    CFileSet set;
    CSetWalker walker(
        [] { return true; },
        [&text](std::string_view message) { text += "error: " + std::string(message) + "\n"; }, {},
        nThreads);
    if (!walker.Walk(roots, set))
        text += "stopped\n";
    for (std::size_t i = 0; i < set.Count(); ++i)
        text += set.Path(i) + "\n";
    return text + CheckRecorded(set, roots);
}

} // namespace

TEST(SetWalker, WalksADeepTreeWhateverTheLimitOnOpenFiles) {
    // A chain of 200 levels and eight of 40 beside it, for eight workers at once, in a child
    // that may open only a few descriptors: the walk keeps fewer folders open, never fewer files.
    CDeepTree deep;
    const std::string top = deep.tree.Folder("t");
    deep.tree.Folder("t/chain");
    MakeChain(top + "/chain", 200, {0, 1, 100, 199});
    for (int i = 0; i < 8; ++i)
        MakeChain(deep.tree.Folder("t/w" + std::to_string(i)), 40, {0, 39});
    std::vector<std::string> paths;
    PlainWalk(top, paths);
    std::string expected;
    for (const std::string& path : paths)
        expected += path + "\n";
    ASSERT_EQ(paths.size(), 9u + 8 * 5);
    for (const rlim_t nLimit : {20, 24, 40}) {
        SCOPED_TRACE(nLimit);
        EXPECT_EQ(RunConfined(8 * 1024 * 1024, nLimit, [&top] { return WalkText({top}, 8); }),
                  expected);
    }
}

TEST(FolderTrail, GivesUpHeldFoldersWhenTheSystemHasNoDescriptorLeft) {
    // 32 levels wanted, 24 descriptors allowed in all: going down 200 levels, the trail gives
    // levels up where an open fails for want of a descriptor, and finds them again on the way
    // back.
    CDeepTree deep;
    const std::string top = deep.tree.Folder("c");
    MakeChain(top, 200, {});
    const auto work = [&top]() -> std::string {
        CFolderTrail trail;
        std::vector<CFileId> ids;
        CFileStat stat;
        int nError = 0;
        const int fd = open(top.c_str(), FolderFlags);
        if (fd < 0 || !StatFd(fd, stat, nError))
            return "cannot open the top";
        trail.Start(fd, stat.Id(), top);
        ids.push_back(stat.Id());
        CFolderListing listing;
        for (std::size_t n = 1; n <= 200; ++n) {
            if (!trail.ReadListing(listing, nError))
                return "cannot list level " + std::to_string(n - 1) + ": " + ErrorText(nError);
            const int child = trail.OpenChild("d", nError);
            if (child < 0)
                return "cannot open level " + std::to_string(n) + ": " + ErrorText(nError);
            if (!StatFd(child, stat, nError))
                return "cannot examine level " + std::to_string(n);
            trail.Enter(child, stat.Id(), "d");
            ids.push_back(stat.Id());
        }
        std::string text = trail.MaxOpen() < CFolderTrail::DefaultOpen ? "" : "gave up nothing\n";
        std::vector<std::string> errors;
        while (trail.Depth() > 1) {
            trail.Leave(errors);
            if (!StatFd(trail.Fd(), stat, nError) || stat.Id() != ids[trail.Depth() - 1])
                return text + "lost at level " + std::to_string(trail.Depth() - 1);
        }
        for (const std::string& error : errors)
            text += error + "\n";
        return text + "back at " + std::string(trail.Path());
    };
    EXPECT_EQ(RunConfined(8 * 1024 * 1024, 24, work), "back at " + top);
}
