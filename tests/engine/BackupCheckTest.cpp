// A check of a backup gives every source file the state of the target at its path below the
// paired root, in walk order, then the extras; contents are read only where sizes agree, and a
// file that is not what the walk listed is an error, never read through a link.
#include "engine/BackupCheck.h"
#include "support/TempTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

/// Records "state path" lines, paths below the tree's root, and the errors.
class CBackupHost : public IBackupCheckHost {
public:
    explicit CBackupHost(const CTempTree& tree) : m_strRoot(tree.Root() + "/") {}

    std::vector<std::string> m_lines;
    std::vector<std::string> m_errors;
    /// Called once when comparing begins: the place to change the disk behind the walk.
    std::function<void()> m_onComparing;
    /// Stops the check at the first stop check of the comparing stage.
    bool m_bStopWhenComparing = false;

    void OnState(EBackupState eState, const CFileSet& set, std::size_t nFile,
                 std::size_t nTarget) override {
        m_lines.push_back(std::string(BackupStateName(eState)) + " " + Relative(set.Path(nFile)));
        if (m_pCheck != nullptr && nTarget != SIZE_MAX)
            m_lines.back() += " <- " + Relative(m_pCheck->Targets().Path(nTarget));
    }
    /// The check, for the paths of the targets its states name; null to leave them out.
    const CBackupCheck* m_pCheck = nullptr;
    void OnReadError(std::string_view message) override { m_errors.emplace_back(message); }
    bool GoOn() override { return !(m_bComparing && m_bStopWhenComparing); }
    void OnStage(EBackupStage eStage) override {
        if (eStage != EBackupStage::Comparing)
            return;
        m_bComparing = true;
        if (m_onComparing)
            m_onComparing();
    }

private:
    [[nodiscard]] std::string Relative(std::string path) const {
        if (path.starts_with(m_strRoot))
            path.erase(0, m_strRoot.size());
        return path;
    }
    std::string m_strRoot;
    bool m_bComparing = false;
};

/// A check without filters or leave-out patterns, on two threads.
struct CCheckRun {
    explicit CCheckRun(const CTempTree& tree) : host(tree) {}
    bool Run(const std::vector<std::string>& sources, const std::vector<std::string>& targets) {
        return check.Run(sources, targets);
    }
    CBackupHost host;
    CFilterSettings include;
    CFilterSettings exclude;
    CBackupCheck check{host, CPathPatterns(), include, exclude, 2};
};

/// A copy of `text` with the byte at `nAt` changed.
std::string Damaged(std::string text, std::size_t nAt) {
    text[nAt] = static_cast<char>(text[nAt] ^ 0x5A);
    return text;
}

} // namespace

// One tree with every state: a folder renamed in the copy, a large file damaged in the middle,
// an empty file against none, names that differ only by case or normal form, another size,
// and files the copy has besides.
TEST(BackupCheck, GivesEachFileItsStateInWalkOrderThenTheExtras) {
    CTempTree tree;
    const std::string big = PatternText(3 * 1024 * 1024 + 5, 'b');
    tree.File("s/big.bin", big);
    tree.File("t/big.bin", Damaged(big, big.size() / 2));
    tree.File("s/copy.bin", big);
    tree.File("t/copy.bin", big);
    tree.File("s/Docs/R\xc3\xa9sum\xc3\xa9.txt", "cv");   // composed
    tree.File("t/docs/RE\xcc\x81SUME\xcc\x81.TXT", "cv"); // decomposed, upper case
    tree.File("s/empty", "");
    tree.File("s/empty-both", "");
    tree.File("t/empty-both", "");
    tree.File("s/photos/a.jpg", "a");
    tree.File("s/photos/b.jpg", "b");
    tree.File("t/pictures/a.jpg", "a");
    tree.File("t/pictures/b.jpg", "b");
    tree.File("s/size", "four");
    tree.File("t/size", "five!");
    tree.File("t/zz-extra.txt", "new");

    CCheckRun run(tree);
    run.host.m_pCheck = &run.check;
    ASSERT_TRUE(run.Run({tree.Path("s")}, {tree.Path("t")}));
    EXPECT_THAT(
        run.host.m_lines,
        ElementsAre("differs s/big.bin <- t/big.bin", "same s/copy.bin <- t/copy.bin",
                    "same s/Docs/R\xc3\xa9sum\xc3\xa9.txt <- t/docs/RE\xcc\x81SUME\xcc\x81.TXT",
                    "missing s/empty", "same s/empty-both <- t/empty-both",
                    "missing s/photos/a.jpg", "missing s/photos/b.jpg", "differs s/size <- t/size",
                    "extra t/pictures/a.jpg", "extra t/pictures/b.jpg", "extra t/zz-extra.txt"));
    EXPECT_THAT(run.host.m_errors, IsEmpty());
    const CBackupCheck& check = run.check;
    EXPECT_EQ(check.m_nSame, 3u);
    EXPECT_EQ(check.m_nDiffer, 2u);
    EXPECT_EQ(check.m_nMissing, 3u);
    EXPECT_EQ(check.m_nExtra, 3u);
    EXPECT_EQ(check.m_nSourcesTakingPart, 8u);
    EXPECT_FALSE(check.Stopped());
}

// A difference is found wherever it lies, at the edges of the blocks the files are read in
// too; many pairs read at once still report in walk order.
TEST(BackupCheck, FindsOneChangedByteAnywhere) {
    constexpr std::size_t Block = std::size_t{1} << 20;
    const std::string text = PatternText(2 * Block + 17, 'd');
    const std::size_t offsets[] = {0, 1, Block - 1, Block, 2 * Block, text.size() - 1};
    CTempTree tree;
    std::vector<std::string> expected;
    int nFile = 0;
    for (const std::size_t nAt : offsets) {
        // Each damaged file between two whole copies.
        for (const bool bDamaged : {false, true}) {
            char name[32];
            std::snprintf(name, sizeof name, "f%02d", nFile++);
            tree.File(std::string("s/") + name, text);
            tree.File(std::string("t/") + name, bDamaged ? Damaged(text, nAt) : text);
            expected.push_back((bDamaged ? "differs s/" : "same s/") + std::string(name));
        }
    }
    CCheckRun run(tree);
    ASSERT_TRUE(run.Run({tree.Path("s")}, {tree.Path("t")}));
    EXPECT_EQ(run.host.m_lines, expected);
    EXPECT_THAT(run.host.m_errors, IsEmpty());
}

// The i-th source root is looked for only below the i-th target root: a file that lies below
// another pair's target is missing there and extra here. Unequal counts check nothing.
TEST(BackupCheck, PairsTheRootsByPosition) {
    CTempTree tree;
    tree.File("card1/a.jpg", "1");
    tree.File("card2/b.jpg", "2");
    tree.File("copy1/a.jpg", "1");
    tree.File("copy2/a.jpg", "1");
    tree.File("single.iso", "iso");
    tree.File("backup/single.iso", "iso");

    CCheckRun run(tree);
    ASSERT_TRUE(run.Run({tree.Path("card1"), tree.Path("card2"), tree.Path("single.iso")},
                        {tree.Path("copy1"), tree.Path("copy2"), tree.Path("backup/single.iso")}));
    EXPECT_THAT(run.host.m_lines, ElementsAre("same card1/a.jpg", "missing card2/b.jpg",
                                              "same single.iso", "extra copy2/a.jpg"));

    CCheckRun unequal(tree);
    EXPECT_FALSE(unequal.Run({tree.Path("card1"), tree.Path("card2")}, {tree.Path("copy1")}));
    EXPECT_FALSE(unequal.check.Stopped());
    EXPECT_THAT(unequal.host.m_lines, IsEmpty());
}

// Two targets whose paths fold to one key: the source takes the one of its exact bytes, the
// other is extra; a second source of the same key takes what is left.
TEST(BackupCheck, TargetsOfOneFoldedPathGoToTheirOwnSourceFirst) {
    CTempTree tree;
    tree.File("s/Notes.txt", "N");
    tree.File("t/notes.txt", "n");
    tree.File("t/Notes.txt", "N");
    tree.File("s2/NOTES.TXT", "x");
    tree.File("s2/notes.txt", "n");
    tree.File("t2/Notes.txt", "n");

    CCheckRun run(tree);
    run.host.m_pCheck = &run.check;
    ASSERT_TRUE(run.Run({tree.Path("s"), tree.Path("s2")}, {tree.Path("t"), tree.Path("t2")}));
    EXPECT_THAT(run.host.m_lines, ElementsAre("same s/Notes.txt <- t/Notes.txt",
                                              "differs s2/NOTES.TXT <- t2/Notes.txt",
                                              "missing s2/notes.txt", "extra t/notes.txt"));
}

// What the walk listed is what is read: a folder of the copy swapped for a link to a folder of
// the same files, or a file swapped for a link to a file of the same bytes, is an error for
// that file and gets no state; the files beside it are still checked.
TEST(BackupCheck, ALinkSwappedInAfterTheWalkIsAnErrorNeverFollowed) {
    struct CCase {
        const char* what;
        const char* swapped; // below t/
    };
    const CCase cases[] = {{"a folder", "sub"}, {"the file itself", "sub/x.bin"}};
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        CTempTree tree;
        tree.File("s/sub/x.bin", "same bytes");
        tree.File("t/sub/x.bin", "same bytes");
        tree.File("s/y.bin", "other");
        tree.File("t/y.bin", "other");
        tree.File("elsewhere/sub/x.bin", "same bytes");
        CCheckRun run(tree);
        const std::string swapped = tree.Path(std::string("t/") + c.swapped);
        const std::string lookalike = tree.Path(std::string("elsewhere/") + c.swapped);
        run.host.m_onComparing = [&] {
            ASSERT_EQ(std::rename(swapped.c_str(), (swapped + ".old").c_str()), 0);
            ASSERT_EQ(symlink(lookalike.c_str(), swapped.c_str()), 0);
        };
        ASSERT_TRUE(run.Run({tree.Path("s")}, {tree.Path("t")}));
        EXPECT_THAT(run.host.m_lines, ElementsAre("same s/y.bin"));
        ASSERT_EQ(run.host.m_errors.size(), 1u);
        EXPECT_EQ(run.host.m_errors[0], "cannot read file " + tree.Path("t/sub/x.bin") +
                                            ": it changed since it was listed");
        EXPECT_EQ(run.check.m_nUnreadableFiles, 1u);
    }
}

// The filters pick the files that get a state: a source left out gets none and its target is
// not extra; a target left out is still found at its source's path, and is never extra.
TEST(BackupCheck, FiltersChooseWhatGetsAStateNotWhatIsFound) {
    CTempTree tree;
    tree.File("s/large", "0123456789");
    tree.File("t/large", "0123"); // damaged to below the limit: still found
    tree.File("s/small", "01");
    tree.File("t/small", "01");
    tree.File("t/small-extra", "01"); // left out: not extra
    tree.File("t/large-extra", "0123456789");

    CCheckRun run(tree);
    run.include.all = 0;
    run.include.bySize = 1;
    run.include.relation = 1; // no less than
    run.include.bytes = 5;
    run.include.side = 1; // the sources
    CBackupCheck check(run.host, CPathPatterns(), run.include, run.exclude, 1);
    ASSERT_TRUE(check.Run({tree.Path("s")}, {tree.Path("t")}));
    // With the filter on the sources only, every target may be extra.
    EXPECT_THAT(run.host.m_lines,
                ElementsAre("differs s/large", "extra t/large-extra", "extra t/small-extra"));
    EXPECT_EQ(check.m_nSourcesTakingPart, 1u);

    run.host.m_lines.clear();
    CFilterSettings both = run.include;
    both.side = 0;
    CBackupCheck checkBoth(run.host, CPathPatterns(), both, run.exclude, 1);
    ASSERT_TRUE(checkBoth.Run({tree.Path("s")}, {tree.Path("t")}));
    EXPECT_THAT(run.host.m_lines, ElementsAre("differs s/large", "extra t/large-extra"));
}

// The leave-out patterns apply to both sides as in a search.
TEST(BackupCheck, LeavesOutWhatThePatternsName) {
    CTempTree tree;
    tree.File("s/keep", "k");
    tree.File("s/scratch.tmp", "x");
    tree.File("t/keep", "k");
    tree.File("t/other.tmp", "y");
    CBackupHost host(tree);
    CPathPatterns leftOut;
    std::string error;
    ASSERT_TRUE(leftOut.Add("*.tmp", error)) << error;
    CBackupCheck check(host, leftOut, CFilterSettings(), CFilterSettings(), 1);
    ASSERT_TRUE(check.Run({tree.Path("s")}, {tree.Path("t")}));
    EXPECT_THAT(host.m_lines, ElementsAre("same s/keep"));
}

// A stop while comparing ends the check at once: it says so, and reports no extras, which an
// unfinished check cannot know.
TEST(BackupCheck, AStopEndsTheCheckWithoutExtras) {
    CTempTree tree;
    for (int i = 0; i < 600; ++i) {
        const std::string name = "f" + std::to_string(i);
        tree.File("s/" + name, "x");
    }
    tree.File("t/extra", "e");
    CCheckRun run(tree);
    run.host.m_bStopWhenComparing = true;
    EXPECT_FALSE(run.Run({tree.Path("s")}, {tree.Path("t")}));
    EXPECT_TRUE(run.check.Stopped());
    EXPECT_EQ(run.check.m_nExtra, 0u);
    EXPECT_LT(run.host.m_lines.size(), 600u);
}
