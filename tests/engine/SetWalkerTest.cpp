#include "engine/SetWalker.h"
#include "platform/Text.h"
#include "support/TempTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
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
    std::vector<std::string> expected;
    PlainWalk(tree.Path("r"), expected);
    ASSERT_GT(expected.size(), 1000u);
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
