#include "platform/Text.h"
#include "platform/FileSystem.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {
int Sign(int n) {
    return (n > 0) - (n < 0);
}

std::string KeyOf(std::string_view text) {
    std::string key;
    AppendFoldedKey(text, key);
    return key;
}

/// Names of every kind the order has to rank against each other: ASCII in both cases, prefixes,
/// the empty name, non-ASCII case pairs, composed and decomposed accents, characters whose
/// folding changes their length, and bytes that are no UTF-8 in and between all of them.
const std::vector<std::string>& MixedNames() {
    static const std::vector<std::string> names = {
        "",
        "a",
        "A",
        "ab",
        "a.txt",
        "A.TXT",
        "_x",
        "z",
        "data.bin",
        "Report.TXT",
        "bad-\xff.txt",
        "BAD-\xff.TXT",
        "bad-\xfe.txt",
        "bad-",
        "\xff",
        "\x80",
        "a\xff",
        "A\xff",
        "\xc3\x84pfel",  // Äpfel
        "\xc3\xa4PFEL",  // äPFEL
        "A\xcc\x88pfel", // A + combining diaeresis
        "stra\xc3\x9f"
        "e", // straße
        "STRASSE",
        "strass",
        "\xe2\x84\xaa", // Kelvin sign
        "k",
        "K",
        "\xc3\xa9",                 // é
        "\xc3\x89",                 // É
        "e\xcc\x81",                // e + combining acute
        "e\xff\xcc\x81",            // a broken byte between letter and mark
        "\xc3\xa9\xff",             // é, then a broken byte
        "e\xcc\x81\xff",            // decomposed é, then a broken byte
        "\xf4\x8f\xbf\xbf",         // U+10FFFF, the last code point
        "\xed\xa0\x80",             // an encoded surrogate: not UTF-8
        "\xc0\xaf",                 // an overlong "/": not UTF-8
        "\xe6\x97\xa5",             // 日
        "\xea\xb0\x80",             // 가 (precomposed syllable)
        "\xe1\x84\x80\xe1\x85\xa1", // the same syllable as two jamo
        "\xe1\xbe\xb4",             // ᾴ, folds to two letters with the accent between
        "\xce\xb1\xcc\x81\xcd\x85", // α, acute, ypogegrammeni
        "\xce\xb1\xcd\x85\xcc\x81", // the same marks in the other (non-canonical) order
    };
    return names;
}
} // namespace

TEST(CompareNoCase, FoldsCaseAndCanonicalFormsAndRanksBrokenBytesByValue) {
    struct CCase {
        const char* what;
        const char* a;
        const char* b;
        int nExpected; // sign
    };
    const CCase cases[] = {
        {"ASCII case", "report.txt", "REPORT.TXT", 0},
        {"ASCII letters", "a", "B", -1},
        {"letters compare as lower case, after '_'", "_a", "a", -1},
        {"a prefix comes first", "abc", "ab", 1},
        {"empty names", "", "", 0},
        {"the empty name comes first", "", "\xff", -1},
        {"non-ASCII case", "\xc3\x84pfel", "\xc3\xa4PFEL", 0},
        {"sharp s folds to ss",
         "stra\xc3\x9f"
         "e",
         "STRASSE", 0},
        {"Kelvin sign", "\xe2\x84\xaa", "k", 0},
        {"Greek case", "\xce\xa3\xce\xb1", "\xcf\x83\xce\x91", 0},
        {"composed and decomposed", "\xc3\xa9", "e\xcc\x81", 0},
        {"composed upper case and decomposed", "Caf\xc3\x89.txt", "cafe\xcc\x81.TXT", 0},
        {"Angstrom sign and a with ring", "\xe2\x84\xab", "a\xcc\x8a", 0},
        {"Hangul syllable and its jamo", "\xea\xb0\x80", "\xe1\x84\x80\xe1\x85\xa1", 0},
        {"marks in either order", "\xce\xb1\xcc\x81\xcd\x85", "\xce\xb1\xcd\x85\xcc\x81", 0},
        {"a fold that spreads marks", "\xe1\xbe\xb4", "\xce\x86\xce\x99", 0},
        {"accented letters after ASCII ones", "\xc3\xa9", "f", 1},
        {"a broken name still folds", "bad\xff", "BAD\xff", 0},
        {"a broken name still folds its accents", "Caf\xc3\xa9\xff", "cafe\xcc\x81\xff", 0},
        {"a broken name ranks by its letters", "bad-\xff.txt", "Report.TXT", -1},
        {"a broken byte keeps a mark from its letter", "e\xff\xcc\x81", "\xc3\xa9\xff", -1},
        {"broken bytes by value", "\x80", "\xff", -1},
        {"broken bytes differ", "bad\xfe", "bad\xff", -1},
        {"a broken byte after every character", "a\xff", "a\xf4\x8f\xbf\xbf", 1},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(Sign(CompareNoCase(c.a, c.b)), c.nExpected) << c.what;
        EXPECT_EQ(Sign(CompareNoCase(c.b, c.a)), -c.nExpected) << c.what << " (reversed)";
        EXPECT_EQ(Sign(KeyOf(c.a).compare(KeyOf(c.b))), c.nExpected) << c.what << " (keys)";
    }
}

// The order must be one std::sort can use on any folder: checked over all triples of names
// of every kind, and against the keys that the index and the listing compare instead.
TEST(CompareNoCase, IsAStrictWeakOrderThatMatchesTheKeys) {
    const std::vector<std::string>& names = MixedNames();
    const std::size_t n = names.size();
    std::vector<std::vector<int>> order(n, std::vector<int>(n));
    std::vector<std::vector<bool>> less(n, std::vector<bool>(n));
    std::string failures;
    const auto fail = [&failures](const std::string& text) {
        if (failures.size() < 2000)
            failures += text + "\n";
    };
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            order[i][j] = Sign(CompareNoCase(names[i], names[j]));
            less[i][j] = NameLess(names[i], names[j]);
            const int nKeys = Sign(KeyOf(names[i]).compare(KeyOf(names[j])));
            if (nKeys != order[i][j])
                fail("keys disagree: " + names[i] + " / " + names[j]);
        }
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            if (order[i][j] != -order[j][i])
                fail("not antisymmetric: " + names[i] + " / " + names[j]);
            // NameLess is total: distinct names are never tied.
            if (less[i][j] == less[j][i] && names[i] != names[j])
                fail("NameLess tie: " + names[i] + " / " + names[j]);
            if (less[i][j] && order[i][j] > 0)
                fail("NameLess against CompareNoCase: " + names[i] + " / " + names[j]);
            for (std::size_t k = 0; k < n; ++k) {
                const std::string triple = names[i] + " / " + names[j] + " / " + names[k];
                if (order[i][j] <= 0 && order[j][k] <= 0 && order[i][k] > 0)
                    fail("not transitive: " + triple);
                if (order[i][j] == 0 && order[j][k] == 0 && order[i][k] != 0)
                    fail("equality not transitive: " + triple);
                if (order[i][j] < 0 && order[j][k] <= 0 && order[i][k] >= 0)
                    fail("less not transitive: " + triple);
                if (less[i][j] && less[j][k] && !less[i][k])
                    fail("NameLess not transitive: " + triple);
            }
        }
    EXPECT_EQ(failures, "");
}

TEST(NameLess, SortsTheSameFromEveryStartingOrder) {
    std::vector<std::string> names = MixedNames();
    std::sort(names.begin(), names.end(),
              [](const auto& x, const auto& y) { return NameLess(x, y); });
    for (std::size_t i = 1; i < names.size(); ++i)
        EXPECT_TRUE(NameLess(names[i - 1], names[i])) << names[i - 1] << " / " << names[i];
    for (unsigned nSeed = 1; nSeed <= 20; ++nSeed) {
        std::vector<std::string> shuffled = MixedNames();
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(nSeed));
        std::sort(shuffled.begin(), shuffled.end(),
                  [](const auto& x, const auto& y) { return NameLess(x, y); });
        EXPECT_EQ(shuffled, names) << "seed " << nSeed;
    }
}

TEST(NameLess, BreaksTiesByBytes) {
    std::vector<std::string> names = {"b", "B", "a.txt", "A", "_x", "a"};
    std::sort(names.begin(), names.end(),
              [](const auto& x, const auto& y) { return NameLess(x, y); });
    EXPECT_EQ(names, (std::vector<std::string>{"_x", "A", "a", "a.txt", "B", "b"}));
}

// A folder copied from a system that stores names decomposed lists its twins side by side,
// and a name with a broken byte takes its place by its letters.
TEST(NameLess, OrdersAFolderListing) {
    CTempTree tree;
    const std::vector<std::string> expected = {
        "bad-\xff.txt", "data.bin", "Report.TXT", "Zeta", "e\xcc\x81t\xc3\xa9", "\xc3\x89T\xc3\x89",
    };
    for (auto it = expected.rbegin(); it != expected.rend(); ++it)
        tree.File(*it, "x");
    const int fd = open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    CFileDescriptor folder(fd);
    CFolderListing listing;
    int nError = 0;
    ASSERT_TRUE(listing.Read(folder.Get(), nError)) << nError;
    std::vector<std::string> listed;
    for (std::size_t i = 0; i < listing.Count(); ++i)
        listed.emplace_back(listing.Name(i));
    EXPECT_EQ(listed, expected);

    // Every kind of name, in the order a plain sort by NameLess gives.
    CTempTree mixed;
    std::vector<std::string> names;
    for (const std::string& name : MixedNames())
        if (!name.empty() && name.find('/') == std::string::npos) {
            mixed.File(name, "x");
            names.push_back(name);
        }
    std::sort(names.begin(), names.end(),
              [](const auto& x, const auto& y) { return NameLess(x, y); });
    const int fdMixed = open(mixed.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fdMixed, 0);
    CFileDescriptor mixedFolder(fdMixed);
    ASSERT_TRUE(listing.Read(mixedFolder.Get(), nError)) << nError;
    listed.clear();
    for (std::size_t i = 0; i < listing.Count(); ++i)
        listed.emplace_back(listing.Name(i));
    EXPECT_EQ(listed, names);
}
