#include "cli/CommandLine.h"
#include "cli/TovfindProcess.h"
#include "support/TempTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(ExcludePath, AddsToTheDefaultsAndRefusesABadGlob) {
    CCommandLine line;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(
        {"-s", "a", "-t", "b", "-c", "name", "--exclude-path", "*.tmp", "--exclude-path=build/"},
        line, error))
        << error;
    const std::vector<std::string>& texts = line.options.m_leftOut.Texts();
    ASSERT_EQ(texts.size(), CPathPatterns::Defaults().size() + 2);
    EXPECT_EQ(texts.front(), CPathPatterns::Defaults().front());
    EXPECT_THAT(std::vector(texts.end() - 2, texts.end()), ElementsAre("*.tmp", "build/"));

    CCommandLine bad;
    EXPECT_FALSE(ParseCommandLine({"-s", "a", "-t", "b", "-c", "name", "--exclude-path", "a[b"},
                                  bad, error));
    EXPECT_EQ(error, "option --exclude-path: bad pattern 'a[b': a '[' without its ']'");
    EXPECT_FALSE(
        ParseCommandLine({"-s", "a", "-t", "b", "-c", "name", "--exclude-path"}, bad, error));
}

TEST(ExcludePath, LeavesOutOfBothSetsWhatItAndTheDefaultsMatch) {
    CTempTree tree;
    for (const char* side : {"s", "t"}) {
        const std::string root = side;
        tree.File(root + "/keep.txt", "same");
        tree.File(root + "/scratch.tmp", "same");
        tree.File(root + "/cache/keep.txt", "same");
        tree.File(root + "/deep/cache/keep.txt", "same");
        tree.File(root + "/lost+found/keep.txt", "same");
    }
    const CRun run =
        RunTovfind({"-q", "-f", "tsv", "-c", "content", "-s", tree.Path("s"), "-t", tree.Path("t"),
                    "--exclude-path", "*.tmp", "--exclude-path", "/cache/"});
    ASSERT_EQ(run.nStatus, 0) << run.err;
    // Sources: keep.txt and deep/cache/keep.txt; each pairs with the same two targets.
    const std::string s = tree.Path("s/");
    const std::string t = tree.Path("t/");
    EXPECT_EQ(run.out, s + "deep/cache/keep.txt\t" + t + "deep/cache/keep.txt\n" + s +
                           "deep/cache/keep.txt\t" + t + "keep.txt\n" + s + "keep.txt\t" + t +
                           "deep/cache/keep.txt\n" + s + "keep.txt\t" + t + "keep.txt\n");
}

// The defaults go wherever the option stands; the patterns given stay, one that is also a
// default among them, and a second time changes nothing.
TEST(ExcludePath, NoDefaultExcludesDropsOnlyTheDefaults) {
    struct CCase {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> expected;
    };
    const CCase cases[] = {
        {"alone", {"--no-default-excludes"}, {}},
        {"before a pattern", {"--no-default-excludes", "--exclude-path", "*.tmp"}, {"*.tmp"}},
        {"after patterns, one a default",
         {"--exclude-path", "*.tmp", "--exclude-path", "lost+found/", "--no-default-excludes"},
         {"*.tmp", "lost+found/"}},
        {"twice",
         {"--exclude-path", "a/", "--no-default-excludes", "--exclude-path", "b/",
          "--no-default-excludes"},
         {"a/", "b/"}},
    };
    for (const CCase& c : cases) {
        std::vector<std::string> args = {"-s", "a", "-t", "b", "-c", "name"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CCommandLine line;
        std::string error;
        ASSERT_TRUE(ParseCommandLine(args, line, error)) << c.what << ": " << error;
        EXPECT_EQ(line.options.m_leftOut.Texts(), c.expected) << c.what;
    }
    CCommandLine bad;
    std::string error;
    EXPECT_FALSE(ParseCommandLine({"-s", "a", "-t", "b", "-c", "name", "--no-default-excludes=1"},
                                  bad, error));
    EXPECT_EQ(error, "option --no-default-excludes takes no value");
}

// A drive's Trash is left out by default; with --no-default-excludes it is searched, and a
// pattern given still leaves out what it matches.
TEST(ExcludePath, ATrashFolderIsFoundOnlyWithoutTheDefaults) {
    CTempTree tree;
    tree.File("s/keep.txt", "same");
    tree.File("t/keep.txt", "same");
    tree.File("t/.Trash-0/files/keep.txt", "same");
    tree.File("t/cache/keep.txt", "same");
    const std::string s = tree.Path("s/");
    const std::string t = tree.Path("t/");
    const std::vector<std::string> base = {
        "-q",    "-f",           "tsv", "-c",           "content",
        "-s",    tree.Path("s"), "-t",  tree.Path("t"), "--exclude-path",
        "cache/"};

    const CRun byDefault = RunTovfind(base);
    ASSERT_EQ(byDefault.nStatus, 0) << byDefault.err;
    EXPECT_EQ(byDefault.out, s + "keep.txt\t" + t + "keep.txt\n");

    std::vector<std::string> all = base;
    all.push_back("--no-default-excludes");
    const CRun withTrash = RunTovfind(all);
    ASSERT_EQ(withTrash.nStatus, 0) << withTrash.err;
    EXPECT_EQ(withTrash.out, s + "keep.txt\t" + t + ".Trash-0/files/keep.txt\n" + s + "keep.txt\t" +
                                 t + "keep.txt\n");
}
