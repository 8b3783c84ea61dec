// Created and Modified with a tolerance and with hour shifts ignored: the similarity test and
// the candidate index must take in the same targets, around each limit, for either time.
#include "engine/CandidateIndex.h"
#include "engine/Similarity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t Base = 1'600'000'000;
constexpr std::int64_t Hour = 3600;

struct CToleranceCase {
    const char* what;
    std::int32_t nTolerance;
    bool bShifts;
    /// The target's time minus the source's.
    std::int64_t nOffset;
    bool bSame;
};

// 0 to 3 seconds on each side of the limit, for no tolerance, a second and FAT's two; an hour
// and half an hour either way, alone and with two seconds more or less, shifts on and off.
const CToleranceCase ToleranceCases[] = {
    {"exact: equal", 0, false, 0, true},
    {"exact: 1 s later", 0, false, 1, false},
    {"exact: 1 s earlier", 0, false, -1, false},
    {"1 s: 1 s later", 1, false, 1, true},
    {"1 s: 1 s earlier", 1, false, -1, true},
    {"1 s: 2 s later", 1, false, 2, false},
    {"1 s: 2 s earlier", 1, false, -2, false},
    {"2 s: equal", 2, false, 0, true},
    {"2 s: 1 s later", 2, false, 1, true},
    {"2 s: 2 s later", 2, false, 2, true},
    {"2 s: 2 s earlier", 2, false, -2, true},
    {"2 s: 3 s later", 2, false, 3, false},
    {"2 s: 3 s earlier", 2, false, -3, false},
    {"3 s: 3 s earlier", 3, false, -3, true},
    {"3 s: 4 s later", 3, false, 4, false},
    {"no shifts: an hour later", 0, false, Hour, false},
    {"no shifts: an hour earlier", 2, false, -Hour, false},
    {"no shifts: half an hour later", 2, false, Hour / 2, false},
    {"shifts: an hour later", 0, true, Hour, true},
    {"shifts: an hour earlier", 0, true, -Hour, true},
    {"shifts: an hour and 1 s, exact", 0, true, Hour + 1, false},
    {"shifts: an hour and 2 s", 2, true, Hour + 2, true},
    {"shifts: an hour less 2 s", 2, true, Hour - 2, true},
    {"shifts: an hour earlier and 2 s", 2, true, -Hour - 2, true},
    {"shifts: an hour earlier less 2 s", 2, true, -Hour + 2, true},
    {"shifts: an hour and 3 s", 2, true, Hour + 3, false},
    {"shifts: an hour earlier and 3 s", 2, true, -Hour - 3, false},
    {"shifts: half an hour later", 0, true, Hour / 2, true},
    {"shifts: half an hour earlier less 2 s", 2, true, -Hour / 2 + 2, true},
    {"shifts: two hours are not one", 2, true, 2 * Hour, false},
    {"shifts: a quarter of an hour", 2, true, Hour / 4, false},
    {"shifts do not widen the tolerance", 2, true, 3, false},
    {"a day of tolerance", CSearchOptions::MaxTimeTolerance, false, -86400, true},
    {"more than a day counts as a day", 1'000'000, false, 86401, false},
    {"a negative tolerance is none", -5, false, 1, false},
};

class TimeToleranceTest : public ::testing::TestWithParam<CToleranceCase> {};

/// A set of one folder whose files differ only by the time that `bModified` chooses.
CFileSet MakeSet(const std::vector<std::int64_t>& times, bool bModified) {
    CFileSet set;
    const std::uint32_t nFolder = set.AddFolder("/d");
    for (std::size_t i = 0; i < times.size(); ++i)
        set.AddFile(nFolder, "photo.jpg", 7, bModified ? times[i] : Base,
                    bModified ? Base : times[i], 1, i + 100, true);
    return set;
}

} // namespace

TEST_P(TimeToleranceTest, TheTestAndTheIndexAgreeForEitherTime) {
    const CToleranceCase& c = GetParam();
    for (const bool bModified : {false, true}) {
        SCOPED_TRACE(bModified ? "modified" : "created");
        CSearchOptions options;
        options.m_bName = 1;
        options.m_bSize = 1;
        (bModified ? options.m_bModified : options.m_bCreated) = 1;
        options.m_nTimeTolerance = c.nTolerance;
        options.m_bIgnoreHourShifts = c.bShifts ? 1 : 0;
        const CFileSet sources = MakeSet({Base}, bModified);
        // The target under test between two that never match, so that a window too wide or
        // in the wrong place shows.
        const CFileSet targets =
            MakeSet({Base - 60 * Hour, Base + c.nOffset, Base + 60 * Hour}, bModified);
        EXPECT_EQ(MatchesCheapCriteria(options, FactsOf(sources, 0), FactsOf(targets, 1)), c.bSame);
        // Either way round: the source later is the target earlier.
        EXPECT_EQ(MatchesCheapCriteria(options, FactsOf(targets, 1), FactsOf(sources, 0)), c.bSame);
        EXPECT_EQ(SameTimes(options, Base, Base + c.nOffset), c.bSame);

        CCandidateIndex index;
        ASSERT_TRUE(index.Build(targets, options, [](std::size_t) { return true; }));
        const auto candidates = index.Candidates(sources, 0);
        const std::vector<std::uint32_t> expected =
            c.bSame ? std::vector<std::uint32_t>{1} : std::vector<std::uint32_t>{};
        EXPECT_EQ(std::vector<std::uint32_t>(candidates.begin(), candidates.end()), expected);
        // Candidates from the other side too.
        CCandidateIndex reverse;
        ASSERT_TRUE(reverse.Build(sources, options, [](std::size_t) { return true; }));
        EXPECT_EQ(reverse.Candidates(targets, 1).size(), c.bSame ? 1u : 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, TimeToleranceTest, ::testing::ValuesIn(ToleranceCases),
                         [](const auto& testInfo) {
                             std::string name;
                             for (const char ch : std::string(testInfo.param.what))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// Many targets of one key, at times packed around the shifts and the ends of the range of
// times: for every tolerance and shift setting, the index gives exactly the targets that the
// test takes in, ascending and each once, even where the windows overlap (a tolerance of half
// an hour and more joins them).
TEST(TimeTolerance, TheIndexFindsWhatTheTestFindsAmongManyTargets) {
    std::mt19937 random(5);
    const std::int64_t offsets[] = {0,     1,     2,    3,    -1,    -3,     1799,  1800,
                                    1802,  -1803, 3597, 3600, 3602,  3603,   -3600, -3602,
                                    -3604, 7200,  900,  -900, 86400, -86401, 90000, -90000};
    std::vector<std::int64_t> times;
    for (int i = 0; i < 400; ++i)
        times.push_back(Base + offsets[random() % std::size(offsets)] +
                        (random() % 4 == 0 ? offsets[random() % std::size(offsets)] : 0));
    const std::int64_t nMax = std::numeric_limits<std::int64_t>::max();
    const std::int64_t nMin = std::numeric_limits<std::int64_t>::min();
    for (const std::int64_t time : {nMax, nMax - 1, nMax - 3600, nMin, nMin + 1, nMin + 3601})
        times.push_back(time);
    std::shuffle(times.begin(), times.end(), random);
    std::vector<std::int64_t> sourceTimes = times;
    sourceTimes.resize(60);
    for (const std::int64_t time : {Base, nMax, nMin, nMin + 1800})
        sourceTimes.push_back(time);

    for (const bool bModified : {false, true}) {
        const CFileSet targets = MakeSet(times, bModified);
        const CFileSet sources = MakeSet(sourceTimes, bModified);
        for (const std::int32_t nTolerance : {0, 1, 2, 899, 900, 1800, 86400}) {
            for (const bool bShifts : {false, true}) {
                for (const bool bBoth : {false, true}) {
                    SCOPED_TRACE(std::string(bModified ? "modified" : "created") + " tolerance " +
                                 std::to_string(nTolerance) + (bShifts ? " shifts" : "") +
                                 (bBoth ? " both times" : ""));
                    CSearchOptions options;
                    options.m_bSize = 1;
                    (bModified ? options.m_bModified : options.m_bCreated) = 1;
                    if (bBoth)
                        options.m_bCreated = options.m_bModified = 1;
                    options.m_nTimeTolerance = nTolerance;
                    options.m_bIgnoreHourShifts = bShifts ? 1 : 0;
                    const auto takesPart = [](std::size_t i) { return i % 13 != 4; };
                    CCandidateIndex index;
                    ASSERT_TRUE(index.Build(targets, options, takesPart));
                    for (std::size_t i = 0; i < sources.Count(); ++i) {
                        std::vector<std::uint32_t> expected;
                        for (std::size_t j = 0; j < targets.Count(); ++j)
                            if (takesPart(j) && MatchesCheapCriteria(options, FactsOf(sources, i),
                                                                     FactsOf(targets, j)))
                                expected.push_back(static_cast<std::uint32_t>(j));
                        const auto candidates = index.Candidates(sources, i);
                        std::vector<std::uint32_t> found;
                        for (const std::uint32_t nTarget : candidates)
                            if (MatchesCheapCriteria(options, FactsOf(sources, i),
                                                     FactsOf(targets, nTarget)))
                                found.push_back(nTarget);
                        ASSERT_EQ(found, expected) << "source " << i;
                        ASSERT_TRUE(std::is_sorted(candidates.begin(), candidates.end()));
                        ASSERT_EQ(std::adjacent_find(candidates.begin(), candidates.end()),
                                  candidates.end());
                        // Beyond the time the windows look at, a source meets only targets
                        // the test takes in.
                        if (!bBoth) {
                            ASSERT_EQ(candidates.size(), expected.size()) << "source " << i;
                        }
                        // The key alone still gives every target of the key: what the
                        // content stages read ahead of the test.
                        EXPECT_GE(index.CandidatesOfKey(index.KeyHash(sources, i)).size(),
                                  candidates.size());
                    }
                }
            }
        }
    }
}

// Far-apart times never wrap around: the ends of the range of times are as far from each other
// as times can be, and a shift next to an end stays there.
TEST(TimeTolerance, ExtremeTimesCompareWithoutOverflow) {
    const std::int64_t nMax = std::numeric_limits<std::int64_t>::max();
    const std::int64_t nMin = std::numeric_limits<std::int64_t>::min();
    CSearchOptions options;
    options.m_nTimeTolerance = CSearchOptions::MaxTimeTolerance;
    options.m_bIgnoreHourShifts = 1;
    EXPECT_FALSE(SameTimes(options, nMax, nMin));
    EXPECT_FALSE(SameTimes(options, nMin, nMax));
    EXPECT_FALSE(SameTimes(options, 0, nMin));
    EXPECT_FALSE(SameTimes(options, -1, nMax));
    EXPECT_TRUE(SameTimes(options, nMax, nMax - 86400 - 3600));
    EXPECT_FALSE(SameTimes(options, nMax, nMax - 86400 - 3601));
    EXPECT_TRUE(SameTimes(options, nMin, nMin + 86400 + 3600));
    EXPECT_FALSE(SameTimes(options, nMin + 86400 + 3601, nMin));
}
