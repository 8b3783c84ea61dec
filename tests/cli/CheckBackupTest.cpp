// `tovfind --check-backup` run for real: its lines in each format, its counts and its exit
// statuses.
#include "cli/TovfindProcess.h"
#include "support/TempTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

using ::testing::HasSubstr;

namespace {

/// A copy of `text` with the byte at `nAt` changed.
std::string Damaged(std::string text, std::size_t nAt) {
    text[nAt] = static_cast<char>(text[nAt] ^ 0x5A);
    return text;
}

/// A card and its backup with one file of every state, and names that need escaping.
struct CCardTree {
    CCardTree() {
        const std::string big = PatternText(3 * 1024 * 1024 + 1, 'c');
        tree.File("card/big.raw", big);
        tree.File("backup/big.raw", Damaged(big, big.size() / 2));
        tree.File("card/DCIM/Caf\xc3\xa9.jpg", "jpeg");
        tree.File("card/DCIM/tab\there\\.jpg", "tab");
        tree.File("backup/dcim/CAFE\xcc\x81.JPG", "jpeg");
        tree.File("backup/dcim/TAB\tHERE\\.JPG", "tab");
        tree.File("card/empty", "");
        tree.File("card/old/a.txt", "a");
        tree.File("backup/renamed/a.txt", "a");
        // A link in the copy is passed over, as in every walk: its files are not there.
        tree.File("card/linked/l.txt", "l");
        tree.File("elsewhere/l.txt", "l");
        tree.Link("backup/linked", tree.Path("elsewhere"));
    }
    [[nodiscard]] std::vector<std::string> Args(const char* format) const {
        return {"--check-backup", "-s", tree.Path("card"), "-t", tree.Path("backup"), "-f", format};
    }
    CTempTree tree;
};


} // namespace

TEST(CheckBackup, PrintsOneTsvLineAFileThenTheCounts) {
    const CCardTree card;
    const CRun run = RunTovfind(card.Args("tsv"));
    EXPECT_EQ(run.nStatus, 1) << run.err;
    const std::string c = card.tree.Path("card/");
    const std::string b = card.tree.Path("backup/");
    EXPECT_EQ(run.out, "differs\t" + c + "big.raw\n" + "same\t" + c + "DCIM/Caf\xc3\xa9.jpg\n" +
                           "same\t" + c + "DCIM/tab\\there\\\\.jpg\n" + "missing\t" + c +
                           "empty\n" + "missing\t" + c + "linked/l.txt\n" + "missing\t" + c +
                           "old/a.txt\n" + "extra\t" + b + "renamed/a.txt\n");
    EXPECT_EQ(run.err, "2 same, 1 differ, 3 missing, 1 extra\n");
}

TEST(CheckBackup, TextAndJsonCarryTheSameStates) {
    CTempTree tree;
    tree.File("s/kept", "k");
    tree.File("t/kept", "k");
    tree.File("s/lost", "l");
    tree.File("t/new", "n");
    const std::vector<std::string> roots{"--check-backup", "-q", "-s",
                                         tree.Path("s"),   "-t", tree.Path("t")};
    std::vector<std::string> text = roots;
    const CRun plain = RunTovfind(text);
    EXPECT_EQ(plain.nStatus, 1);
    EXPECT_EQ(plain.out, "same    " + tree.Path("s/kept") + "\nmissing " + tree.Path("s/lost") +
                             "\nextra   " + tree.Path("t/new") + "\n");
    EXPECT_EQ(plain.err, "") << "-q leaves out the counts";

    std::vector<std::string> json = roots;
    json.insert(json.end(), {"-f", "json"});
    const CRun doc = RunTovfind(json);
    EXPECT_EQ(doc.nStatus, 1);
    EXPECT_EQ(doc.out, "{\"files\": [\n  {\"state\": \"same\", \"path\": \"" + tree.Path("s/kept") +
                           "\"},\n  {\"state\": \"missing\", \"path\": \"" + tree.Path("s/lost") +
                           "\"},\n  {\"state\": \"extra\", \"path\": \"" + tree.Path("t/new") +
                           "\"}\n], \"same\": 1, \"differs\": 0, \"missing\": 1, \"extra\": 1, "
                           "\"errors\": 0}\n");
}

TEST(CheckBackup, ExitsByWhatItFound) {
    CTempTree tree;
    tree.File("whole/a", "a");
    tree.File("whole-copy/A", "a");
    tree.File("short/a", "a");
    tree.Folder("short-copy");
    tree.File("more-copy/a", "a");
    tree.File("more-copy/b", "b");
    tree.Folder("empty");
    tree.Folder("empty-copy");
    const auto path = [&tree](const char* name) { return tree.Path(name); };
    const struct {
        const char* name;
        std::vector<std::string> args;
        int nStatus;
        std::string says; // on standard error
    } cases[] = {
        {"every file the same",
         {"-s", path("whole"), "-t", path("whole-copy")},
         0,
         "1 same, 0 differ, 0 missing, 0 extra"},
        {"a file missing", {"-s", path("short"), "-t", path("short-copy")}, 1, "1 missing"},
        {"only an extra file", {"-s", path("short"), "-t", path("more-copy")}, 1, "1 extra"},
        {"two pairs of roots",
         {"-s", path("whole"), "-s", path("short"), "-t", path("whole-copy"), "-t",
          path("more-copy")},
         1,
         "2 same, 0 differ, 0 missing, 1 extra"},
        {"nothing in the source",
         {"-s", path("empty"), "-t", path("empty-copy")},
         3,
         "no source file took part"},
        {"a root that is not there",
         {"-s", path("gone"), "-t", path("whole-copy")},
         2,
         "cannot use root " + path("gone") + ": No such file or directory"},
        {"more sources than targets",
         {"-s", path("whole"), "-s", path("short"), "-t", path("whole-copy")},
         2,
         "give as many targets (-t) as sources (-s); 2 and 1 were given"},
        {"criteria",
         {"-s", path("whole"), "-t", path("whole-copy"), "-c", "name"},
         2,
         "-c cannot be combined with --check-backup"},
        {"unmatched",
         {"-s", path("whole"), "-t", path("whole-copy"), "--unmatched"},
         2,
         "--unmatched cannot be combined with --check-backup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"--check-backup"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CRun run = RunTovfind(args);
        EXPECT_EQ(run.nStatus, c.nStatus) << run.err;
        EXPECT_THAT(run.err, HasSubstr(c.says));
    }
}

// A file that cannot be read gets no state: it is named, counted, and the check is incomplete.
TEST(CheckBackup, AFileThatCannotBeReadMakesItIncomplete) {
    CTempTree tree;
    tree.File("s/locked", "same");
    tree.File("t/locked", "same");
    tree.File("s/open", "o");
    tree.File("t/open", "o");
    tree.Chmod("t/locked", 0);
    tree.ShareWithEveryone();
    const CSpawnOptions asAnyone = ProgramForAnyone(tree);
    const std::string result = RunWithPermissions([&] {
        const CRun run = RunTovfind(
            {"--check-backup", "-f", "tsv", "-s", tree.Path("s"), "-t", tree.Path("t")}, asAnyone);
        return std::to_string(run.nStatus) + "\n" + run.out + "--\n" + run.err;
    });
    EXPECT_EQ(result, "3\nsame\t" + tree.Path("s/open") + "\n--\ntovfind: cannot read file " +
                          tree.Path("t/locked") +
                          ": Permission denied\n1 same, 0 differ, 0 missing, 0 extra\n"
                          "1 file could not be read.\n");
}

TEST(CheckBackup, AnInterruptedCheckPrintsAWholeDocument) {
    const CCardTree card;
    // Blocked at the start, the signal waits until tovfind takes it: in the listing.
    CSpawnOptions options;
    options.blockedSignals = {SIGTERM};
    std::vector<std::string> args{TOVFIND_PATH};
    for (const std::string& arg : card.Args("json"))
        args.push_back(arg);
    args.push_back("-q");
    CChildProcess child(args, options);
    child.Signal(SIGTERM);
    const CRun run = child.Finish();
    EXPECT_EQ(run.nStatus, 130);
    EXPECT_EQ(run.err, "tovfind: interrupted; the results are incomplete\n");
    EXPECT_EQ(run.out, "{\"files\": [], \"same\": 0, \"differs\": 0, \"missing\": 0, \"extra\": 0, "
                       "\"errors\": 0}\n");
}
