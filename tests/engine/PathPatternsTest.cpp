#include "engine/PathPatterns.h"
#include "engine/SetWalker.h"
#include "support/TempTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

/// One pattern against one entry: its folder below the root, its name, whether it is a folder.
struct CMatchCase {
    const char* pszLabel;
    std::string strPattern;
    std::string strFolder;
    std::string strName;
    bool bFolder;
    bool bMatches;
};

void PrintTo(const CMatchCase& c, std::ostream* pStream) {
    *pStream << c.pszLabel;
}

class PathPatternsMatch : public ::testing::TestWithParam<CMatchCase> {};

TEST_P(PathPatternsMatch, AsTheTableSays) {
    const CMatchCase& c = GetParam();
    CPathPatterns patterns;
    std::string strError;
    ASSERT_TRUE(patterns.Add(c.strPattern, strError)) << strError;
    EXPECT_EQ(patterns.Matches(c.strFolder, c.strName, c.bFolder), c.bMatches)
        << "pattern '" << c.strPattern << "', entry '" << c.strFolder << "' + '" << c.strName
        << "'";
}

// clang-format off
const CMatchCase MatchCases[] = {
    // A name pattern: the name alone, in any folder.
    {"NameInAnyFolder", "*.tmp", "a/b", "x.tmp", false, true},
    {"NameAtTheRoot", "*.tmp", "", "x.tmp", false, true},
    {"NameNotInTheMiddle", "*.tmp", "", "x.tmp.gz", false, false},
    {"StarTakesLeadingDot", "*.tmp", "", ".x.tmp", false, true},
    {"StarTakesNothing", "a*", "", "a", false, true},
    {"StarsBacktrack", "*a*b*c", "", "xxaxxbxxbc", false, true},
    {"StarsBacktrackAndFail", "*a*b*c", "", "xxaxxcxxb", false, false},
    {"NamePatternDoesNotSeeFolders", "b", "a/b", "c", false, false},
    {"WholeNameOnly", "tmp", "", "tmpx", false, false},
    {"CaseCounts", "*.JPG", "", "a.jpg", false, false},
    {"QuestionIsOneCharacter", "?.txt", "", "a.txt", false, true},
    {"QuestionIsNotNone", "?.txt", "", ".txt", false, false},
    {"QuestionTakesAnAccent", "caf?", "", "caf\xc3\xa9", false, true},
    {"QuestionTakesOneAccentOnly", "caf??", "", "caf\xc3\xa9", false, false},
    {"SetRange", "[a-c]x", "", "bx", false, true},
    {"SetRangeMisses", "[a-c]x", "", "dx", false, false},
    {"SetNegated", "[!a-c]x", "", "dx", false, true},
    {"SetNegatedCaret", "[^a-c]x", "", "ax", false, false},
    {"SetWithBracketFirst", "[]a]", "", "]", false, true},
    {"SetOfAccents", "[\xc3\xa9\xc3\xa8]t\xc3\xa9", "", "\xc3\xa8t\xc3\xa9", false, true},
    {"EscapedStarIsAStar", "a\\*", "", "a*", false, true},
    {"EscapedStarIsNoWildcard", "a\\*", "", "ab", false, false},
    // Names are bytes: a byte that is not UTF-8 is a character of its own.
    {"StrayByteLiteral", "caf\xe9.txt", "", "caf\xe9.txt", false, true},
    {"StrayByteUnderStar", "*.txt", "x", "caf\xe9.txt", false, true},
    {"StrayByteUnderQuestion", "caf?.txt", "", "caf\xe9.txt", false, true},
    {"StrayByteIsNotTheAccent", "caf\xc3\xa9", "", "caf\xe9", false, false},
    {"StrayByteOutsideEveryRange", "[a-\xf4\x8f\xbf\xbf]", "", "\xe9", false, false},
    {"StrayByteInNegatedSet", "[!a]", "", "\xff", false, true},
    {"AccentFirstThenStar", "\xc3\xa9*", "", "\xc3\xa9t\xc3\xa9", false, true},
    {"StarThenAccentLast", "*\xc3\xa9", "", "caf\xc3\xa9", false, true},
    {"StarThenStrayByteLast", "*\xe9", "", "caf\xe9", false, true},
    {"StarThenStrayByteIsNotAnAccent", "*\xa9", "", "caf\xc3\xa9", false, false},
    {"SetOfAccentsLast", "caf[\xc3\xa8\xc3\xa9]", "", "caf\xc3\xa9", false, true},
    {"SetLastAscii", "x[a-c]", "", "xb", false, true},
    {"ControlCharacterLiteral", "a\tb\n", "", "a\tb\n", false, true},
    {"ControlCharacterUnderQuestion", "a?b", "", "a\nb", false, true},
    // A trailing slash: folders only.
    {"FolderPatternTakesFolder", "build/", "src", "build", true, true},
    {"FolderPatternLeavesFile", "build/", "src", "build", false, false},
    {"PlainPatternTakesFolderToo", "build", "src", "build", true, true},
    // A slash inside: the path below the root, from its start.
    {"AnchoredAtTheRoot", "build/*.o", "build", "x.o", false, true},
    {"AnchoredNotDeeper", "build/*.o", "src/build", "x.o", false, false},
    {"AnchoredLeadingSlash", "/a", "", "a", false, true},
    {"AnchoredLeadingSlashNotDeeper", "/a", "x", "a", false, false},
    {"AnchoredNeedsEveryName", "a/b/c", "a", "c", false, false},
    {"AnchoredExact", "a/b/c", "a/b", "c", false, true},
    {"AnchoredWildcardFolder", "a/*/c", "a/xyz", "c", false, true},
    {"AnchoredWildcardIsOneFolder", "a/*/c", "a/x/y", "c", false, false},
    {"DoubleSlashIsOne", "a//c", "a", "c", false, true},
    // `**` alone is any number of folders.
    {"AnyFoldersNone", "**/x", "", "x", false, true},
    {"AnyFoldersSeveral", "**/x", "a/b/c", "x", false, true},
    {"AnyFoldersInTheMiddle", "a/**/x", "a", "x", false, true},
    {"AnyFoldersInTheMiddleDeep", "a/**/x", "a/p/q", "x", false, true},
    {"AnyFoldersKeepsTheStart", "a/**/x", "b/p", "x", false, false},
    {"AnyFoldersAtTheEndTakesTheFolder", "a/**", "", "a", true, true},
    {"AnyFoldersAtTheEndTakesBelow", "a/**", "a/b", "c", false, true},
    {"AnyFoldersAtTheEndNotElsewhere", "a/**", "b", "a", false, false},
    {"AnyFoldersTwice", "**/a/**/b", "x/a/y/z", "b", false, true},
    {"AnyFoldersTwiceNeedsBoth", "**/a/**/b", "x/y/z", "b", false, false},
    {"DoubleStarInANameIsStar", "a**b", "", "axyb", false, true},
    {"DoubleStarNamePatternIsStar", "**", "x", "anything", false, true},
    {"TrashBelowAHome", "**/.local/share/Trash/", "alice/.local/share", "Trash", true, true},
    {"TrashOfTheRootHome", "**/.local/share/Trash/", ".local/share", "Trash", true, true},
    {"TrashNeedsItsFolders", "**/.local/share/Trash/", "alice/share", "Trash", true, false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, PathPatternsMatch, ::testing::ValuesIn(MatchCases),
                         [](const ::testing::TestParamInfo<CMatchCase>& row) {
                             return std::string(row.param.pszLabel);
                         });

TEST(PathPatterns, RefusesWhatCanMatchNothingAndKeepsTheList) {
    struct CCase {
        std::string strPattern;
        const char* pszReason;
    };
    const CCase cases[] = {
        {"", "it is empty"},
        {"//", "it is empty"},
        {"a[bc", "'[' without its ']'"},
        {"[]", "'[' without its ']'"},
        {"[z-a]", "runs backwards"},
        {"a\\", "'\\' at its end"},
        {"[a\\", "'\\' at its end"},
        {std::string("a\0b", 3), "NUL byte"},
        {"a/../b", "\"..\""},
        {"./a", "\".\""},
    };
    CPathPatterns patterns;
    std::string strError;
    ASSERT_TRUE(patterns.Add("*.tmp", strError));
    for (const CCase& c : cases) {
        strError.clear();
        EXPECT_FALSE(patterns.Add(c.strPattern, strError)) << c.strPattern;
        EXPECT_THAT(strError, HasSubstr(c.pszReason)) << c.strPattern;
    }
    // The good pattern still works, and the bad ones left nothing behind.
    EXPECT_THAT(patterns.Texts(), ElementsAre("*.tmp"));
    EXPECT_TRUE(patterns.Matches("", "a.tmp", false));
    EXPECT_FALSE(patterns.Matches("", "a", false));
    ASSERT_TRUE(patterns.Add("[ab]/", strError));
    EXPECT_TRUE(patterns.Matches("", "b", true));
}

TEST(PathPatterns, DefaultsLeaveOutFoldersOnly) {
    const CPathPatterns defaults = CPathPatterns::WithDefaults();
    EXPECT_EQ(defaults.Texts().size(), CPathPatterns::Defaults().size());
    EXPECT_FALSE(defaults.MatchesFiles());
    for (const char* name : {"lost+found", ".Trash", ".Trash-1000", ".snapshots", "@eaDir",
                             "$RECYCLE.BIN", "$Recycle.Bin", "System Volume Information"}) {
        EXPECT_TRUE(defaults.Matches("a/b", name, true)) << name;
        EXPECT_FALSE(defaults.Matches("a/b", name, false)) << name;
    }
    EXPECT_TRUE(defaults.Matches("alice/.local/share", "Trash", true));
    for (const char* name : {"Trash", "lost+found2", ".Trashcan", "snapshots", "Documents"})
        EXPECT_FALSE(defaults.Matches("a", name, true)) << name;
}

TEST(PathPatterns, MatchesPathOrAboveTakesFilesInAMatchedFolder) {
    CPathPatterns patterns;
    std::string strError;
    ASSERT_TRUE(patterns.Add("old/", strError));
    ASSERT_TRUE(patterns.Add("x/*.bak", strError));
    EXPECT_TRUE(patterns.MatchesPathOrAbove("a/old/b", "f.txt"));
    EXPECT_TRUE(patterns.MatchesPathOrAbove("old", "f.txt"));
    EXPECT_FALSE(patterns.MatchesPathOrAbove("a/older", "f.txt"));
    EXPECT_FALSE(patterns.MatchesPathOrAbove("a", "old")); // a file, not the folder
    EXPECT_TRUE(patterns.MatchesPathOrAbove("x", "f.bak"));
    EXPECT_FALSE(patterns.MatchesPathOrAbove("y/x", "f.bak"));
    EXPECT_FALSE(CPathPatterns().MatchesPathOrAbove("old", "f"));
}

TEST(PathPatterns, PathBelowRoot) {
    EXPECT_EQ(PathBelowRoot("/r/a/b", 2), "a/b");
    EXPECT_EQ(PathBelowRoot("/r", 2), "");
    EXPECT_EQ(PathBelowRoot("/r//a", 2), "a");
    EXPECT_EQ(PathBelowRoot("/a/b", 1), "a/b"); // the root "/"
    EXPECT_EQ(PathBelowRoot("/", 1), "");
}

/// The walk of one root with the given patterns left out: the paths found below the root and
/// the messages.
std::string WalkLeavingOut(const std::string& root, const std::vector<std::string>& left) {
    CPathPatterns patterns;
    std::string strError;
    if (!patterns.AddAll(left, strError))
        return "bad pattern: " + strError;
    CSetWalker walker([] { return true; },
                      [&strError](std::string_view message) {
                          strError += "error: " + std::string(message) + "\n";
                      });
    walker.SetLeftOut(patterns);
    CFileSet set;
    walker.Walk({root}, set);
    std::string text;
    for (std::size_t i = 0; i < set.Count(); ++i)
        text += set.Path(i).substr(root.size() + 1) + "\n";
    return text + strError;
}

} // namespace

TEST(PathPatternsWalk, LeavesOutFilesAndNeverEntersALeftOutFolder) {
    // Locked folders at the depths where the walk makes a task of a folder and where it opens
    // it itself: entered, each would be an error; left out, none may be.
    CTempTree tree;
    tree.File("r/keep.txt");
    tree.File("r/drop.tmp");
    tree.File("r/a/b/c/d/keep.txt");
    tree.File("r/a/b/c/d/e/drop.tmp");
    tree.File("r/a/b/c/d/build/x.o");
    tree.File("r/build/x.o");
    tree.File("r/src/build/y.o");
    tree.File("r/lost+found/locked/x");
    tree.File("r/a/b/c/d/lost+found/locked/x");
    tree.File("r/home/.local/share/Trash/files/x");
    tree.File("r/notes/build"); // a file named like the folder pattern
    tree.ShareWithEveryone();
    for (const char* folder : {"r", "r/a", "r/a/b", "r/a/b/c", "r/a/b/c/d", "r/a/b/c/d/e", "r/src",
                               "r/build", "r/src/build", "r/a/b/c/d/build", "r/home",
                               "r/home/.local", "r/home/.local/share", "r/notes"})
        tree.Chmod(folder, 0755);
    tree.Chmod("r/lost+found", 0);
    tree.Chmod("r/a/b/c/d/lost+found", 0);
    tree.Chmod("r/home/.local/share/Trash", 0);

    const std::vector<std::string> left = {"*.tmp", "/build/", "**/.local/share/Trash/",
                                           "lost+found/"};
    const std::string result =
        RunWithPermissions([&] { return WalkLeavingOut(tree.Path("r"), left); });
    EXPECT_EQ(result, "a/b/c/d/build/x.o\n"
                      "a/b/c/d/keep.txt\n"
                      "keep.txt\n"
                      "notes/build\n"
                      "src/build/y.o\n");

    // Without the patterns, the locked folders are errors: the check above shows something.
    const std::string whole =
        RunWithPermissions([&] { return WalkLeavingOut(tree.Path("r"), {}); });
    EXPECT_THAT(whole, HasSubstr("error: cannot read folder " + tree.Path("r/lost+found")));
    EXPECT_THAT(whole, HasSubstr("error: cannot read folder " + tree.Path("r/a/b/c/d/lost+found")));
}

TEST(PathPatternsWalk, NeverLeavesOutARoot) {
    CTempTree tree;
    tree.File("lost+found/x.tmp");
    tree.File("lost+found/y");
    EXPECT_EQ(WalkLeavingOut(tree.Path("lost+found"), {"lost+found/", "*.tmp"}), "y\n");
}
