#include "engine/Similarity.h"

#include <gtest/gtest.h>

TEST(Similarity, CutsBaseNameAndExtensionAtTheLastDot) {
    const struct {
        const char* name;
        const char* base;
        const char* extension;
    } cases[] = {
        {"report.txt", "report", ".txt"},
        {"archive.tar.gz", "archive.tar", ".gz"},
        {"README", "README", ""},
        {"notes.", "notes", "."},
        {"", "", ""},
        // The dots a name begins with start no extension: a hidden file's name is all name.
        {".profile", ".profile", ""},
        {".", ".", ""},
        {"..", "..", ""},
        {"...x", "...x", ""},
        {".config.json", ".config", ".json"},
        {"..x.y", "..x", ".y"},
        {".notes.", ".notes", "."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetBaseName(c.name), c.base) << c.name;
        EXPECT_EQ(GetExtension(c.name), c.extension) << c.name;
    }
}

namespace {
CFileFacts Facts(const char* name, std::uint64_t nSize = 1, std::int64_t modified = 10,
                 std::int64_t created = 5, std::uint64_t nInode = 1) {
    return {name, nSize, modified, created, 1, nInode, ""};
}
} // namespace

TEST(Similarity, AppliesEachChosenCriterion) {
    struct CCase {
        const char* what;
        const char* criteria; // n e s c m k(skip self)
        CFileFacts source;
        CFileFacts target;
        bool bSimilar;
    };
    const CCase cases[] = {
        {"name ignores case and extension", "n", Facts("Report.TXT"),
         Facts("report.doc", 1, 10, 5, 2), true},
        {"name and extension", "ne", Facts("Report.TXT"), Facts("report.txt", 1, 10, 5, 2), true},
        {"name with accents composed or decomposed", "ne", Facts("Caf\xc3\xa9.txt"),
         Facts("CAFE\xcc\x81.TXT", 1, 10, 5, 2), true},
        {"a name with a broken byte ignores case", "ne", Facts("bad\xff.bin"),
         Facts("BAD\xff.BIN", 1, 10, 5, 2), true},
        {"but not its broken bytes", "n", Facts("bad\xfe"), Facts("bad\xff", 1, 10, 5, 2), false},
        {"a longer extension differs", "ne", Facts("report.txt"),
         Facts("report.txt.bak", 1, 10, 5, 2), false},
        {"no extension on both", "e", Facts("README"), Facts("Makefile", 1, 10, 5, 2), true},
        // A hidden file's name is all name: ".bashrc" and ".profile" no longer share an empty
        // base name, and like README and Makefile they have no extension.
        {"hidden files differ by name", "n", Facts(".bashrc"), Facts(".profile", 1, 10, 5, 2),
         false},
        {"no extension on both, hidden or not", "e", Facts(".bashrc"),
         Facts(".profile", 1, 10, 5, 2), true},
        {"name and extension keep hidden files apart", "ne", Facts(".bashrc"),
         Facts(".profile", 1, 10, 5, 2), false},
        {"a hidden file pairs by name with its namesake", "ne", Facts(".bashrc"),
         Facts(".BASHRC", 1, 10, 5, 2), true},
        {"a hidden file is not an extension of a name", "ne", Facts("x.bashrc"),
         Facts(".bashrc", 1, 10, 5, 2), false},
        {"a hidden file matches itself without a dot", "n", Facts(".bashrc"),
         Facts("bashrc", 1, 10, 5, 2), false},
        {"a hidden file's own extension counts", "e", Facts(".config.json"),
         Facts("data.JSON", 1, 10, 5, 2), true},
        {"size past 32 bits", "s", Facts("a", 5'000'000'000ULL),
         Facts("b", 705'032'704ULL, 10, 5, 2), false},
        {"created exactly", "c", Facts("a", 1, 10, 5), Facts("b", 1, 10, 6, 2), false},
        {"modified exactly", "m", Facts("a", 1, 10), Facts("b", 1, 11, 5, 2), false},
        {"modified equal", "sm", Facts("a", 7, 10), Facts("b", 7, 10, 9, 2), true},
        {"the same file is similar to itself", "nescm", Facts("a"), Facts("a"), true},
        {"unless skipped", "nk", Facts("a"), Facts("a"), false},
        {"skip self compares identity, not names", "nk", Facts("a"), Facts("A", 1, 10, 5, 2), true},
    };
    for (const CCase& c : cases) {
        CSearchOptions options;
        const std::string criteria = c.criteria;
        options.m_bName = criteria.find('n') != std::string::npos;
        options.m_bExtension = criteria.find('e') != std::string::npos;
        options.m_bSize = criteria.find('s') != std::string::npos;
        options.m_bCreated = criteria.find('c') != std::string::npos;
        options.m_bModified = criteria.find('m') != std::string::npos;
        options.m_bSkipSimilarToItself = criteria.find('k') != std::string::npos;
        EXPECT_EQ(MatchesCheapCriteria(options, c.source, c.target), c.bSimilar) << c.what;
        if (c.bSimilar) {
            std::string keySource;
            std::string keyTarget;
            AppendIndexKey(options, c.source, keySource);
            AppendIndexKey(options, c.target, keyTarget);
            EXPECT_EQ(keySource, keyTarget)
                << c.what << ": similar files must share their index key";
        }
    }
}

TEST(Similarity, FolderBelowRootDropsTheRootAndTheSlashesAround) {
    const struct {
        const char* folder;
        std::size_t nRootLength;
        const char* below;
    } cases[] = {
        {"/data/src/Photos/2019", 9, "Photos/2019"},
        {"/data/src", 9, ""},
        {"/Photos", 1, "Photos"}, // the root "/" ends in its slash
        {"/data/src/Photos/", 9, "Photos"},
        {"/data/src/Photos", 0, "data/src/Photos"}, // root not known: the whole path
        {"/data", 99, "data"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderBelowRoot(c.folder, c.nRootLength), c.below)
            << c.folder << " " << c.nRootLength;
}

TEST(Similarity, PathBelowTheRootComparesEachFolderNameAndTheName) {
    const auto facts = [](const char* folder, const char* name, std::uint64_t nSize = 1) {
        return CFileFacts{name, nSize, 10, 5, 1, 2, folder};
    };
    struct CCase {
        const char* what;
        CFileFacts source;
        CFileFacts target;
        bool bSimilar;
    };
    const CCase cases[] = {
        {"same folders and name", facts("Photos/2019", "a.jpg"), facts("Photos/2019", "a.jpg"),
         true},
        {"case of a folder and of the name", facts("Photos/2019", "a.jpg"),
         facts("PHOTOS/2019", "A.JPG"), true},
        {"accents composed or decomposed in a folder", facts("Caf\xc3\xa9/x", "a"),
         facts("CAFE\xcc\x81/X", "a"), true},
        {"same name in another folder", facts("Photos/2019", "a.jpg"),
         facts("Photos/2020", "a.jpg"), false},
        {"same name one folder up", facts("Photos/2019", "a.jpg"), facts("Photos", "a.jpg"), false},
        {"a file of the root and one in a folder", facts("", "a.jpg"), facts("x", "a.jpg"), false},
        {"files of both roots", facts("", "a.jpg"), facts("", "A.jpg"), true},
        {"a slash does not move between folder and name", facts("a", "b"), facts("", "a"), false},
        {"folders split at other places", facts("ab/c", "x"), facts("a/bc", "x"), false},
        {"the extension is part of the name", facts("d", "a.jpg"), facts("d", "a.png"), false},
        {"a broken byte in a folder compares by value", facts("x\xfe", "a"), facts("x\xff", "a"),
         false},
    };
    CSearchOptions options;
    options.m_bPath = 1;
    for (const CCase& c : cases) {
        EXPECT_EQ(MatchesCheapCriteria(options, c.source, c.target), c.bSimilar) << c.what;
        std::string keySource;
        std::string keyTarget;
        AppendIndexKey(options, c.source, keySource);
        AppendIndexKey(options, c.target, keyTarget);
        EXPECT_EQ(keySource == keyTarget, c.bSimilar) << c.what << ": the key must agree";
    }

    // With other criteria: each must hold as well, and the key tells the size apart.
    options.m_bSize = 1;
    EXPECT_TRUE(MatchesCheapCriteria(options, facts("d", "a", 7), facts("D", "A", 7)));
    EXPECT_FALSE(MatchesCheapCriteria(options, facts("d", "a", 7), facts("d", "a", 8)));
    std::string keySmall;
    std::string keyLarge;
    AppendIndexKey(options, facts("d", "a", 7), keySmall);
    AppendIndexKey(options, facts("d", "a", 8), keyLarge);
    EXPECT_NE(keySmall, keyLarge);
}
