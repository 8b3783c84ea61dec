// `tovfind --save-catalogue` and `-t FILE.tovcat` run for real: a disk saved, unplugged, and
// still searched; the statuses of what goes wrong.
#include "cli/TovfindProcess.h"
#include "support/Environment.h"
#include "support/TempTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

using ::testing::HasSubstr;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// A memory card and a backup disk that holds some of its files, under awkward names.
struct CCardAndDisk {
    CCardAndDisk() {
        tree.File("card/DCIM/a.jpg", "photo a");
        tree.File("card/DCIM/b.jpg", "photo b");
        tree.File("card/DCIM/tab\there.jpg", "tab");
        tree.File("card/new\nline.txt", "only on the card");
        tree.File("card/caf\xe9.txt", "latin-1");
        tree.File("disk/Photos/2019/a.jpg", "photo a");
        tree.File("disk/Photos/2019/tab\there.jpg", "tab");
        tree.File("disk/caf\xe9.txt", "latin-1");
        tree.File("disk/other.txt", "other");
    }
    CTempTree tree;
};

} // namespace

TEST(CatalogueCli, ASavedDiskIsSearchedAfterItIsGone) {
    CCardAndDisk setup;
    CTempTree& tree = setup.tree;
    const TovTest::CEnvironment cache{{"XDG_CACHE_HOME", tree.Path("cache")}};
    const std::string catalogue = tree.Path("disk.tovcat");
    const CRun saved = RunTovfind({"--save-catalogue", catalogue, tree.Path("disk")});
    ASSERT_EQ(saved.nStatus, 0) << saved.err;
    EXPECT_EQ(saved.err,
              "kept 4 files in " + catalogue + " (4 read, 0 from the remembered contents)\n");
    EXPECT_EQ(saved.out, "");
    // Saved again, nothing is read: the digests are remembered.
    const CRun again = RunTovfind({"--save-catalogue", catalogue, tree.Path("disk")});
    ASSERT_EQ(again.nStatus, 0) << again.err;
    EXPECT_EQ(again.err,
              "kept 4 files in " + catalogue + " (0 read, 4 from the remembered contents)\n");

    const std::vector<std::string> search = {
        "-s", tree.Path("card"), "-c", "name,size", "-f", "tsv", "-q"};
    std::vector<std::string> onDisk = search;
    onDisk.insert(onDisk.end(), {"-t", tree.Path("disk")});
    const CRun folder = RunTovfind(onDisk);
    std::vector<std::string> unmatched = search;
    unmatched.insert(unmatched.end(), {"-t", tree.Path("disk"), "--unmatched"});
    const CRun folderUnmatched = RunTovfind(unmatched);
    ASSERT_EQ(folder.nStatus, 0) << folder.err;
    const std::vector<std::string> check = {"--check-backup", "-f", "tsv", "-q", "-s",
                                            tree.Path("card")};
    std::vector<std::string> checkDisk = check;
    checkDisk.insert(checkDisk.end(), {"-t", tree.Path("disk")});
    const CRun checked = RunTovfind(checkDisk);
    ASSERT_EQ(checked.nStatus, 1) << checked.err;

    // Unplugged: the catalogue alone answers as the disk did, its name in the folders.
    std::filesystem::remove_all(tree.Path("disk"));
    std::vector<std::string> onCatalogue = search;
    onCatalogue.insert(onCatalogue.end(), {"-t", catalogue});
    const CRun fromCatalogue = RunTovfind(onCatalogue);
    EXPECT_EQ(fromCatalogue.nStatus, 0) << fromCatalogue.err;
    std::string expected = folder.out;
    for (std::size_t n = 0; (n = expected.find(tree.Path("disk/"), n)) != std::string::npos;)
        expected.replace(n, tree.Path("disk/").size(), catalogue + "/");
    EXPECT_EQ(fromCatalogue.out, expected);
    EXPECT_THAT(fromCatalogue.out, HasSubstr(catalogue + "/Photos/2019/a.jpg"));

    // Which files of the card the disk lacks.
    unmatched[unmatched.size() - 2] = catalogue;
    const CRun lacking = RunTovfind(unmatched);
    EXPECT_EQ(lacking.nStatus, 0) << lacking.err;
    EXPECT_EQ(lacking.out, folderUnmatched.out);
    EXPECT_EQ(lacking.out,
              tree.Path("card/DCIM/b.jpg") + "\n" + tree.Path("card/new\\nline.txt") + "\n");

    // Check Backup reads the catalogue as the disk, its files named below the catalogue.
    std::vector<std::string> checkCatalogue = check;
    checkCatalogue.insert(checkCatalogue.end(), {"-t", catalogue});
    const CRun checkedCatalogue = RunTovfind(checkCatalogue);
    EXPECT_EQ(checkedCatalogue.nStatus, 1) << checkedCatalogue.err;
    std::string expectedStates = checked.out;
    for (std::size_t n = 0; (n = expectedStates.find(tree.Path("disk/"), n)) != std::string::npos;)
        expectedStates.replace(n, tree.Path("disk/").size(), catalogue + "/");
    EXPECT_EQ(checkedCatalogue.out, expectedStates);
    EXPECT_THAT(checkedCatalogue.out, HasSubstr("same\t" + tree.Path("card/caf\xe9.txt")));
    EXPECT_THAT(checkedCatalogue.out, HasSubstr("extra\t" + catalogue + "/other.txt"));
}

TEST(CatalogueCli, StatusesOfWhatGoesWrong) {
    CCardAndDisk setup;
    CTempTree& tree = setup.tree;
    const TovTest::CEnvironment cache{{"XDG_CACHE_HOME", tree.Path("cache")}};
    const std::string notes = tree.File("notes.tovcat", "my own notes");
    const std::string catalogue = tree.Path("disk.tovcat");
    ASSERT_EQ(RunTovfind({"--save-catalogue", catalogue, tree.Path("disk"), "-q"}).nStatus, 0);
    const std::string damaged = tree.Path("damaged.tovcat");
    {
        const std::string bytes = ReadFile(catalogue);
        std::ofstream(damaged, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    struct CCase {
        const char* pszName;
        std::vector<std::string> args;
        int nStatus;
        std::string says;
    };
    const CCase cases[] = {
        {"never replaces a file that is no catalogue",
         {"--save-catalogue", notes, tree.Path("disk")},
         2,
         "tovfind: refusing to replace " + notes + ": it is not a catalogue\n"},
        {"a root that is not there",
         {"--save-catalogue", tree.Path("new.tovcat"), tree.Path("nowhere")},
         2,
         "cannot use root " + tree.Path("nowhere")},
        {"no root",
         {"--save-catalogue", tree.Path("new.tovcat")},
         2,
         "--save-catalogue needs the folders to keep"},
        {"no search with it",
         {"--save-catalogue", tree.Path("new.tovcat"), tree.Path("disk"), "-c", "name"},
         2,
         "-c cannot be combined with --save-catalogue"},
        {"a catalogue is no source",
         {"-s", catalogue, "-t", tree.Path("disk"), "-c", "name"},
         2,
         "tovfind: cannot use " + catalogue + " as a source: it is a catalogue"},
        {"a plan acts on no file of a catalogue",
         {"-s", tree.Path("card"), "-t", catalogue, "-c", "name", "--plan", "delete"},
         2,
         "tovfind: --plan acts on target files, and " + catalogue + " is a catalogue"},
        {"a catalogue is no source of a check either",
         {"--check-backup", "-s", catalogue, "-t", tree.Path("disk")},
         3,
         "tovfind: cannot use " + catalogue + " as a source: it is a catalogue"},
        {"a damaged catalogue leaves the target unread",
         {"-s", tree.Path("card"), "-t", damaged, "-c", "name", "--unmatched"},
         3,
         "tovfind: " + damaged + " is damaged ("},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const CRun run = RunTovfind(c.args);
        EXPECT_EQ(run.nStatus, c.nStatus) << run.err;
        EXPECT_THAT(run.err, HasSubstr(c.says));
    }
    EXPECT_EQ(ReadFile(notes), "my own notes");
    EXPECT_FALSE(std::filesystem::exists(tree.Path("new.tovcat")));
}

// A file that cannot be read is kept without a digest, named, counted, and the catalogue is
// incomplete; a folder that cannot be read too.
TEST(CatalogueCli, WhatCannotBeReadIsNamedAndMakesItIncomplete) {
    CTempTree tree;
    tree.File("disk/open.txt", "o");
    tree.File("disk/locked.txt", "l");
    tree.File("disk/closed/inside.txt", "i");
    tree.Chmod("disk/locked.txt", 0);
    tree.Chmod("disk/closed", 0);
    tree.Folder("out");
    tree.Chmod("out", 0777);
    tree.ShareWithEveryone();
    const CSpawnOptions asAnyone = ProgramForAnyone(tree);
    const std::string catalogue = tree.Path("out/disk.tovcat");
    const std::string result = RunWithPermissions([&] {
        const CRun run =
            RunTovfind({"--save-catalogue", catalogue, tree.Path("disk"), "--no-cache"}, asAnyone);
        return std::to_string(run.nStatus) + "\n" + run.err;
    });
    if (result == "child failed")
        GTEST_SKIP() << "no unprivileged user to run as";
    EXPECT_EQ(result, "3\ntovfind: cannot read folder " + tree.Path("disk/closed") +
                          ": Permission denied\ntovfind: cannot read file " +
                          tree.Path("disk/locked.txt") +
                          ": Permission denied; kept without a digest\nkept 2 files in " +
                          catalogue + " (1 read)\n1 folder and 1 file could not be read.\n");
}

TEST(CatalogueCli, AStopWritesNothing) {
    CTempTree tree;
    for (int i = 0; i < 200; ++i)
        tree.File("disk/f" + std::to_string(i), std::string(1000, 'x'));
    // Blocked at the start, the signal waits until tovfind takes it.
    CSpawnOptions options;
    options.blockedSignals = {SIGTERM};
    const std::string catalogue = tree.Path("disk.tovcat");
    CChildProcess child(
        {TOVFIND_PATH, "--save-catalogue", catalogue, tree.Path("disk"), "--no-cache"}, options);
    child.Signal(SIGTERM);
    const CRun run = child.Finish();
    EXPECT_EQ(run.nStatus, 130);
    EXPECT_EQ(run.err, "tovfind: interrupted; no catalogue was written\n");
    EXPECT_FALSE(std::filesystem::exists(catalogue));
}
