#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {
struct CCompareCase {
    const char* a;
    const char* b;
    int nExpected; // sign
};
int Sign(int n) {
    return (n > 0) - (n < 0);
}
} // namespace

TEST(CompareNoCase, FoldsCaseAcrossScriptsAndComparesBrokenTextByBytes) {
    const CCompareCase cases[] = {
        {"report.txt", "REPORT.TXT", 0},
        {"a", "B", -1},
        {"_a", "a", -1}, // letters compare as lower case, after '_'
        {"abc", "ab", 1},
        {"\xc3\x84pfel", "\xc3\xa4PFEL", 0}, // Äpfel / äPFEL
        {"stra\xc3\x9f"
         "e",
         "STRASSE", 0},                              // ß folds to ss
        {"\xe2\x84\xaa", "k", 0},                    // Kelvin sign
        {"\xce\xa3\xce\xb1", "\xcf\x83\xce\x91", 0}, // Σα / σΑ
        {"bad\xff", "BAD\xff", 1},                   // not UTF-8: bytes, "b" > "B"
        {"bad\xff", "bad\xff", 0},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sign(CompareNoCase(c.a, c.b)), c.nExpected) << c.a << " / " << c.b;
        EXPECT_EQ(Sign(CompareNoCase(c.b, c.a)), -c.nExpected) << c.b << " / " << c.a;
    }
}

TEST(AppendFoldedKey, EqualKeysExactlyForNamesThatCompareEqual) {
    const std::vector<std::string> names = {"report.txt",
                                            "REPORT.TXT",
                                            "Report.txt",
                                            "report.tx",
                                            "\xc3\x84pfel",
                                            "\xc3\xa4PFEL",
                                            "stra\xc3\x9f"
                                            "e",
                                            "STRASSE",
                                            "\xe2\x84\xaa",
                                            "k",
                                            "K",
                                            "bad\xff",
                                            "BAD\xff",
                                            "bad\xff",
                                            "",
                                            ".profile",
                                            "\xe6\x97\xa5"};
    for (const auto& a : names)
        for (const auto& b : names) {
            std::string keyA;
            std::string keyB;
            AppendFoldedKey(a, keyA);
            AppendFoldedKey(b, keyB);
            EXPECT_EQ(keyA == keyB, CompareNoCase(a, b) == 0) << a << " / " << b;
        }
}

TEST(NameLess, IsATotalOrderThatBreaksTiesByBytes) {
    std::vector<std::string> names = {"b", "B", "a.txt", "A", "_x", "a"};
    std::sort(names.begin(), names.end(),
              [](const auto& x, const auto& y) { return NameLess(x, y); });
    EXPECT_EQ(names, (std::vector<std::string>{"_x", "A", "a", "a.txt", "B", "b"}));
}
