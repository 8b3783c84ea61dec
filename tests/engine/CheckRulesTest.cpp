#include "engine/CheckRules.h"
#include "engine/FileEntry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

/// Rows made of entries: sources under /src, targets under /tgt (roots of length 4).
class CRowsFixture {
public:
    const CFileEntry& Source(const std::string& below, std::int64_t time, std::uint64_t nSize) {
        return Add("/src/" + below, time, nSize);
    }
    /// A row of `source` with the target at `below` under /tgt.
    void Target(const CFileEntry& source, const std::string& below, std::int64_t time,
                std::uint64_t nSize = 100) {
        // The same path again is the same target file, under another source.
        const CFileEntry* pTarget = nullptr;
        for (const CFileEntry& entry : m_entries)
            if (entry.m_strPath == "/tgt/" + below)
                pTarget = &entry;
        if (pTarget == nullptr)
            pTarget = &Add("/tgt/" + below, time, nSize);
        m_pairs.push_back({&source, pTarget});
    }
    [[nodiscard]] CEntryRows Rows() const { return CEntryRows(m_pairs); }

private:
    const CFileEntry& Add(const std::string& path, std::int64_t time, std::uint64_t nSize) {
        CFileEntry& entry = m_entries.emplace_back();
        entry.m_strPath = path;
        entry.m_strName = path.substr(path.rfind('/') + 1);
        entry.m_nRootLength = 4;
        entry.m_timeModified = time;
        entry.m_nSize = nSize;
        return entry;
    }

    std::deque<CFileEntry> m_entries; // never moves what it holds
    std::vector<CEntryRows::CPair> m_pairs;
};

/// One source with targets of every kind the conditions tell apart, and a second source.
///   row 0  docs/report.txt       older, same name, same folder
///   row 1  other/report.txt      newer, same name, other folder
///   row 2  docs/copy of report.txt  same time, other name, same folder, 5000 bytes
///   row 3  old/deep/REPORT.TXT   older, the same name but for case, other folder
///   row 4  pics/a.jpg            (second source) same time, same name and folder
///   row 5  old/a.JPEG            (second source) older, other name, 10 bytes
CRowsFixture MakeFixture() {
    CRowsFixture fixture;
    const CFileEntry& report = fixture.Source("docs/report.txt", 1000, 100);
    fixture.Target(report, "docs/report.txt", 900);
    fixture.Target(report, "other/report.txt", 1100);
    fixture.Target(report, "docs/copy of report.txt", 1000, 5000);
    fixture.Target(report, "old/deep/REPORT.TXT", 800);
    const CFileEntry& picture = fixture.Source("pics/a.jpg", 500, 2000);
    fixture.Target(picture, "pics/a.jpg", 500);
    fixture.Target(picture, "old/a.JPEG", 400, 10);
    return fixture;
}

std::vector<std::uint32_t> RowsOf(const CCheckRule& rule, const std::vector<bool>& checked = {}) {
    const CRowsFixture fixture = MakeFixture();
    const CEntryRows rows = fixture.Rows();
    CRuleResult result;
    std::string strError;
    EXPECT_TRUE(EvaluateRule(rows, rule, checked, result, strError)) << strError;
    return result.arrRows;
}

struct CConditionCase {
    const char* pszLabel;
    std::function<void(CCheckRule&)> set;
    std::vector<std::uint32_t> expected;
};

void PrintTo(const CConditionCase& c, std::ostream* pStream) {
    *pStream << c.pszLabel;
}

class CheckRuleConditions : public ::testing::TestWithParam<CConditionCase> {};

TEST_P(CheckRuleConditions, TakeTheRowsThatMeetThemAll) {
    CCheckRule rule;
    GetParam().set(rule);
    EXPECT_THAT(RowsOf(rule), ElementsAreArray(GetParam().expected));
}

using ETime = CCheckRule::ETime;
using ERelation = CCheckRule::ERelation;
using EPlace = CCheckRule::EPlace;

const CConditionCase ConditionCases[] = {
    {"NoConditionTakesAll", [](CCheckRule&) {}, {0, 1, 2, 3, 4, 5}},
    {"Older", [](CCheckRule& r) { r.m_eTime = ETime::Older; }, {0, 3, 5}},
    {"Newer", [](CCheckRule& r) { r.m_eTime = ETime::Newer; }, {1}},
    {"SameTime", [](CCheckRule& r) { r.m_eTime = ETime::Same; }, {2, 4}},
    {"SameNameFoldsCase", [](CCheckRule& r) { r.m_eName = ERelation::Same; }, {0, 1, 3, 4}},
    {"OtherName", [](CCheckRule& r) { r.m_eName = ERelation::Other; }, {2, 5}},
    {"SameFolderBelowRoot", [](CCheckRule& r) { r.m_eFolder = ERelation::Same; }, {0, 2, 4}},
    {"OtherFolderBelowRoot", [](CCheckRule& r) { r.m_eFolder = ERelation::Other; }, {1, 3, 5}},
    {"BelowAFolder",
     [](CCheckRule& r) {
         r.m_ePlace = EPlace::Below;
         r.m_strPlace = "/tgt/old/";
     },
     {3, 5}},
    {"BelowAFolderIsNotAPrefixOfAName",
     [](CCheckRule& r) {
         r.m_ePlace = EPlace::Below;
         r.m_strPlace = "/tgt/ol";
     },
     {}},
    {"BelowTheRootFolder",
     [](CCheckRule& r) {
         r.m_ePlace = EPlace::Below;
         r.m_strPlace = "/";
     },
     {0, 1, 2, 3, 4, 5}},
    {"NotBelowAFolder",
     [](CCheckRule& r) {
         r.m_ePlace = EPlace::NotBelow;
         r.m_strPlace = "/tgt/old";
     },
     {0, 1, 2, 4}},
    {"PatternOnTheName", [](CCheckRule& r) { r.m_strPattern = "*.txt"; }, {0, 1, 2}},
    {"PatternOnAFolderTakesWhatIsBelow", [](CCheckRule& r) { r.m_strPattern = "deep/"; }, {3}},
    // "old/*" matches the folder old/deep too, and so the file below it.
    {"PatternAnchoredBelowTheRoot", [](CCheckRule& r) { r.m_strPattern = "old/*"; }, {3, 5}},
    {"PatternAnchoredNotDeeper", [](CCheckRule& r) { r.m_strPattern = "deep/*"; }, {}},
    {"PatternAtAnyDepth", [](CCheckRule& r) { r.m_strPattern = "**/deep/*.TXT"; }, {3}},
    {"SizeAtLeast", [](CCheckRule& r) { r.m_nSizeAtLeast = 100; }, {0, 1, 2, 3, 4}},
    {"SizeAtMost", [](CCheckRule& r) { r.m_nSizeAtMost = 100; }, {0, 1, 3, 4, 5}},
    {"SizeBetween",
     [](CCheckRule& r) {
         r.m_nSizeAtLeast = 100;
         r.m_nSizeAtMost = 100;
     },
     {0, 1, 3, 4}},
    {"ExtensionsWithAndWithoutDot",
     [](CCheckRule& r) {
         r.m_arrExtensions = {"jpeg", ".TXT"};
     },
     {0, 1, 2, 3, 5}},
    {"ExtensionIsTheLastOne", [](CCheckRule& r) { r.m_arrExtensions = {"report.txt"}; }, {}},
    {"AllConditionsTogether",
     [](CCheckRule& r) {
         r.m_eTime = ETime::Older;
         r.m_eName = ERelation::Same;
         r.m_eFolder = ERelation::Other;
     },
     {3}},
};

INSTANTIATE_TEST_SUITE_P(Cases, CheckRuleConditions, ::testing::ValuesIn(ConditionCases),
                         [](const ::testing::TestParamInfo<CConditionCase>& row) {
                             return std::string(row.param.pszLabel);
                         });

using ELeaveOne = CCheckRule::ELeaveOne;

struct CLeaveOneCase {
    const char* pszLabel;
    ELeaveOne order;
    /// The row of the first source that stays unchecked.
    std::uint32_t nKept;
};

void PrintTo(const CLeaveOneCase& c, std::ostream* pStream) {
    *pStream << c.pszLabel;
}

class CheckRuleLeaveOne : public ::testing::TestWithParam<CLeaveOneCase> {};

TEST_P(CheckRuleLeaveOne, KeepsTheFirstByItsOrder) {
    CCheckRule rule;
    rule.m_eLeaveOne = GetParam().order;
    rule.m_nSizeAtLeast = 100; // takes every target of the first source
    const CRowsFixture fixture = MakeFixture();
    const CEntryRows rows = fixture.Rows();
    CRuleResult result;
    std::string strError;
    ASSERT_TRUE(EvaluateRule(rows, rule, {}, result, strError)) << strError;
    // The second source has a target the rule does not take (row 5): nothing kept there.
    std::vector<std::uint32_t> expected = {0, 1, 2, 3, 4};
    std::erase(expected, GetParam().nKept);
    EXPECT_THAT(result.arrRows, ElementsAreArray(expected));
    EXPECT_EQ(result.nLeft, 1u);
}

const CLeaveOneCase LeaveOneCases[] = {
    {"Oldest", ELeaveOne::Oldest, 3},
    {"Newest", ELeaveOne::Newest, 1},
    {"ShortestPath", ELeaveOne::ShortestPath, 0},
    {"LongestPath", ELeaveOne::LongestPath, 2},
    {"FirstByName", ELeaveOne::FirstByName, 2},
};

INSTANTIATE_TEST_SUITE_P(Orders, CheckRuleLeaveOne, ::testing::ValuesIn(LeaveOneCases),
                         [](const ::testing::TestParamInfo<CLeaveOneCase>& row) {
                             return std::string(row.param.pszLabel);
                         });

TEST(CheckRule, LeaveOneBreaksTiesByFolderThenRow) {
    // Equal times, path lengths and names (but for case): the smaller folder by bytes stays,
    // whatever the row order.
    CRowsFixture fixture;
    const CFileEntry& source = fixture.Source("f", 10, 1);
    fixture.Target(source, "b/f", 5);
    fixture.Target(source, "a/f", 5);
    fixture.Target(source, "B/F", 5);
    const CEntryRows rows = fixture.Rows();
    for (const ELeaveOne order : {ELeaveOne::Oldest, ELeaveOne::Newest, ELeaveOne::ShortestPath,
                                  ELeaveOne::LongestPath, ELeaveOne::FirstByName}) {
        CCheckRule rule;
        rule.m_eLeaveOne = order;
        CRuleResult result;
        std::string strError;
        ASSERT_TRUE(EvaluateRule(rows, rule, {}, result, strError));
        EXPECT_THAT(result.arrRows, ElementsAre(0, 1)) << static_cast<int>(order); // "B/f" stays
    }
}

TEST(CheckRule, LeaveOneKeepsAFileUncheckedUnderEverySource) {
    // "shared" is a target of both sources: kept for the first, its row under the second
    // must not be checked either, or the file would go all the same. The second source needs
    // nothing kept of its own: the rule does not take its empty target.
    CRowsFixture fixture;
    const CFileEntry& first = fixture.Source("one", 10, 1);
    const CFileEntry& second = fixture.Source("two", 10, 1);
    fixture.Target(first, "shared", 1);
    fixture.Target(first, "later", 20);
    fixture.Target(second, "newest", 30);
    fixture.Target(second, "shared", 1);
    fixture.Target(second, "empty", 40, 0);
    const CEntryRows rows = fixture.Rows();
    ASSERT_EQ(rows.TargetCount(), 4u);
    CCheckRule rule;
    rule.m_eLeaveOne = ELeaveOne::Oldest;
    rule.m_nSizeAtLeast = 1;
    CRuleResult result;
    std::string strError;
    ASSERT_TRUE(EvaluateRule(rows, rule, {}, result, strError));
    EXPECT_THAT(result.arrRows, ElementsAre(1, 2));
    EXPECT_EQ(result.nLeft, 2u);
}

TEST(CheckRule, ModesChangeOnlyWhatTheyTell) {
    const CRowsFixture fixture = MakeFixture();
    const CEntryRows rows = fixture.Rows();
    const std::vector<bool> before = {true, false, false, false, false, true};
    CCheckRule rule;
    rule.m_eTime = ETime::Older; // rows 0, 3, 5
    struct CCase {
        CCheckRule::EMode mode;
        std::vector<std::uint32_t> changed;
        std::vector<bool> after;
    };
    const CCase cases[] = {
        {CCheckRule::EMode::Check, {0, 3, 5}, {true, false, false, true, false, true}},
        {CCheckRule::EMode::Add, {3}, {true, false, false, true, false, true}},
        {CCheckRule::EMode::Uncheck, {0, 5}, {false, false, false, false, false, false}},
    };
    for (const CCase& c : cases) {
        rule.m_eMode = c.mode;
        CRuleResult result;
        std::string strError;
        ASSERT_TRUE(EvaluateRule(rows, rule, before, result, strError));
        EXPECT_THAT(result.arrRows, ElementsAreArray(c.changed)) << static_cast<int>(c.mode);
        std::vector<bool> checks = before;
        ApplyRuleResult(c.mode, result, rows.RowCount(), checks);
        EXPECT_EQ(checks, c.after) << static_cast<int>(c.mode);
    }
    // Checks given shorter than the list count as unchecked, and grow to its length.
    rule.m_eMode = CCheckRule::EMode::Add;
    CRuleResult result;
    std::string strError;
    ASSERT_TRUE(EvaluateRule(rows, rule, {true}, result, strError));
    std::vector<bool> checks = {true};
    ApplyRuleResult(rule.m_eMode, result, rows.RowCount(), checks);
    EXPECT_EQ(checks, (std::vector<bool>{true, false, false, true, false, true}));
}

TEST(CheckRule, AddWithLeaveOneCountsTheChecksAlreadyThere) {
    // Rows 0 and 1 checked by hand; adding "everything" must still leave one of the first
    // source's targets, and cannot leave one that is checked already.
    CCheckRule rule;
    rule.m_eMode = CCheckRule::EMode::Add;
    rule.m_eLeaveOne = ELeaveOne::Oldest;
    const std::vector<bool> before = {true, true, false, false, false, false};
    // First source: 3 (oldest of those not checked) stays; second: 5 (older) stays.
    EXPECT_THAT(RowsOf(rule, before), ElementsAre(2, 4));
    // With every target of the first source checked already, nothing can be left there.
    EXPECT_THAT(RowsOf(rule, {true, true, true, true, false, false}), ElementsAre(4));
    // Unchecking never needs one left.
    rule.m_eMode = CCheckRule::EMode::Uncheck;
    EXPECT_THAT(RowsOf(rule, before), ElementsAre(0, 1));
}

TEST(CheckRule, StoredFormRoundTrips) {
    CCheckRule rule;
    EXPECT_EQ(rule.ToString(), "");
    rule.m_eMode = CCheckRule::EMode::Add;
    rule.m_eTime = ETime::Newer;
    rule.m_eName = ERelation::Other;
    rule.m_eFolder = ERelation::Same;
    rule.m_ePlace = EPlace::NotBelow;
    rule.m_strPlace = "/mnt/a;b=c%d,e\n\xe9";
    rule.m_strPattern = "**/x;y/*.[ch]";
    rule.m_nSizeAtLeast = 0;
    rule.m_nSizeAtMost = UINT64_MAX;
    rule.m_arrExtensions = {".jpg", "a,b", "%"};
    rule.m_eLeaveOne = ELeaveOne::FirstByName;
    const std::string text = rule.ToString();
    CCheckRule read;
    std::string strError;
    ASSERT_TRUE(CCheckRule::Parse(text, read, strError)) << strError << "\n" << text;
    EXPECT_EQ(read, rule) << text;

    // Each enumeration's every value.
    for (const ELeaveOne order : {ELeaveOne::No, ELeaveOne::Oldest, ELeaveOne::Newest,
                                  ELeaveOne::ShortestPath, ELeaveOne::LongestPath}) {
        CCheckRule simple;
        simple.m_eLeaveOne = order;
        simple.m_eTime = ETime::Same;
        ASSERT_TRUE(CCheckRule::Parse(simple.ToString(), read, strError));
        EXPECT_EQ(read, simple);
    }
}

TEST(CheckRule, ParseSkipsUnknownKeysAndRefusesBadValues) {
    CCheckRule rule;
    std::string strError;
    ASSERT_TRUE(CCheckRule::Parse("time=older;colour=blue;;leave-one=newest", rule, strError));
    EXPECT_EQ(rule.m_eTime, ETime::Older);
    EXPECT_EQ(rule.m_eLeaveOne, ELeaveOne::Newest);

    struct CCase {
        const char* pszText;
        const char* pszMessage;
    };
    const CCase cases[] = {
        {"time=older;oops", "no '='"},
        {"time=yesterday", "'time' in a check rule: 'yesterday' (any, older, newer or same)"},
        {"mode=delete", "'mode'"},
        {"leave-one=random", "'leave-one'"},
        {"size-min=-1", "a number of bytes"},
        {"size-max=18446744073709551616", "a number of bytes"},
        {"size-min=", "a number of bytes"},
        {"pattern=a%2", "'%'"},
        {"pattern=a%zz", "'%'"},
        {"extensions=jpg,%g0", "'%'"},
        {"pattern=a[b", "'[' without its ']'"},
        {"place=below", "names no folder"},
        {"place=below;place-folder=relative/x", "not an absolute folder"},
        {"size-min=10;size-max=9", "lies above"},
        {"extensions=jpg,", "extension no name can have"},
    };
    const CCheckRule before = rule;
    for (const CCase& c : cases) {
        strError.clear();
        EXPECT_FALSE(CCheckRule::Parse(c.pszText, rule, strError)) << c.pszText;
        EXPECT_THAT(strError, HasSubstr(c.pszMessage)) << c.pszText;
        EXPECT_EQ(rule, before) << c.pszText; // nothing taken from a bad text
    }
}

TEST(CheckRule, EvaluateRefusesARuleItCannotApply) {
    const CRowsFixture fixture = MakeFixture();
    const CEntryRows rows = fixture.Rows();
    CCheckRule rule;
    rule.m_ePlace = EPlace::Below;
    CRuleResult result;
    result.arrRows = {7};
    std::string strError;
    EXPECT_FALSE(EvaluateRule(rows, rule, {}, result, strError));
    EXPECT_THAT(strError, HasSubstr("names no folder"));
    EXPECT_THAT(result.arrRows, IsEmpty());
}

} // namespace
