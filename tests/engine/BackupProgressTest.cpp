// A check of a backup tells its host how far it has come: the files listed of each side, then
// the bytes read of the pairs that must be read, with a total known before the reading starts.
#include "engine/BackupCheck.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

/// What one progress call showed.
struct CShown {
    EBackupStage eStage;
    std::uint64_t nFiles;
    std::uint64_t nDone;
    std::uint64_t nTotal;
    int nPermille;
    CProgressMeter::CTime time;
};

class CProgressHost : public IBackupCheckHost {
public:
    std::vector<CShown> m_shown;
    std::vector<EBackupStage> m_stages;
    /// Stops the check once comparing has begun.
    bool m_bStopWhenComparing = false;

    void OnState(EBackupState, const CFileSet&, std::size_t, std::size_t) override {}
    void OnReadError(std::string_view message) override { ADD_FAILURE() << message; }
    bool GoOn() override {
        return !(m_bStopWhenComparing && !m_stages.empty() &&
                 m_stages.back() == EBackupStage::Comparing);
    }
    void OnStage(EBackupStage eStage) override { m_stages.push_back(eStage); }
    void OnProgress(EBackupStage eStage, const CProgressMeter& meter) override {
        m_shown.push_back({eStage, meter.FilesCounted(), meter.Done(), meter.Total(),
                           meter.Permille(), CProgressMeter::CClock::now()});
    }
    [[nodiscard]] std::vector<CShown> Of(EBackupStage eStage) const {
        std::vector<CShown> shown;
        std::copy_if(m_shown.begin(), m_shown.end(), std::back_inserter(shown),
                     [eStage](const CShown& s) { return s.eStage == eStage; });
        return shown;
    }
};

} // namespace

// Pairs that must be read: a (300 KiB, the same), b (2.5 MiB, blocks of 1 MiB and a part;
// differs in its second block, so its last part is never read), c (10 bytes). Not read: a
// missing file, one of another size, two empty files, a target that is the source itself.
TEST(BackupProgress, TheMeterCountsTheBytesOfThePairsThatMustBeRead) {
    CTempTree tree;
    const std::string a = PatternText(300 * KiB, 'a');
    std::string b = PatternText(5 * MiB / 2, 'b');
    tree.File("src/a", a);
    tree.File("src/b", b);
    tree.File("src/c", "0123456789");
    tree.File("src/missing", PatternText(100 * KiB, 'm'));
    tree.File("src/resized", PatternText(100 * KiB, 'r'));
    tree.File("src/empty", "");
    tree.File("dst/a", a);
    b[MiB + 5] = static_cast<char>(b[MiB + 5] ^ 1);
    tree.File("dst/b", b);
    tree.File("dst/c", "0123456789");
    tree.File("dst/resized", PatternText(99 * KiB, 'r'));
    tree.File("dst/empty", "");
    tree.File("dst/extra", PatternText(7 * KiB, 'x'));

    CProgressHost host;
    CFilterSettings include;
    CFilterSettings exclude;
    CBackupCheck check(host, CPathPatterns(), include, exclude, 2);
    ASSERT_TRUE(check.Run({tree.Path("src")}, {tree.Path("dst")}));
    EXPECT_EQ(check.m_nSame, 3u); // a, c, empty
    EXPECT_EQ(check.m_nDiffer, 2u);

    const std::vector<CShown> sources = host.Of(EBackupStage::ListingSources);
    const std::vector<CShown> targets = host.Of(EBackupStage::ListingTargets);
    const std::vector<CShown> comparing = host.Of(EBackupStage::Comparing);
    ASSERT_FALSE(sources.empty());
    ASSERT_FALSE(targets.empty());
    ASSERT_GE(comparing.size(), 2u) << "once the total is known, once at the end";
    // Each listing ends with its count, and no bytes.
    EXPECT_EQ(sources.back().nFiles, 6u);
    EXPECT_EQ(targets.back().nFiles, 6u);
    EXPECT_EQ(sources.back().nTotal, 0u);
    // The total is known from the first call of the comparing stage, and never changes; done
    // only grows and ends at the total.
    const std::uint64_t nTotal = 2 * (300 * KiB + 5 * MiB / 2 + 10);
    for (std::size_t i = 0; i < comparing.size(); ++i) {
        EXPECT_EQ(comparing[i].nTotal, nTotal) << i;
        if (i > 0) {
            EXPECT_GE(comparing[i].nDone, comparing[i - 1].nDone) << i;
            EXPECT_GE(comparing[i].nPermille, comparing[i - 1].nPermille) << i;
        }
    }
    EXPECT_EQ(comparing.back().nDone, nTotal);
    EXPECT_EQ(comparing.back().nPermille, 1000);
    // Between the first and the last call of a stage, calls come no more often than the
    // interval.
    for (const std::vector<CShown>* stage : {&sources, &targets, &comparing})
        for (std::size_t i = 1; i + 1 < stage->size(); ++i)
            EXPECT_GE((*stage)[i].time - (*stage)[i - 1].time, CBackupCheck::ProgressInterval);
}

TEST(BackupProgress, AStoppedCheckNeverClaimsTheEnd) {
    CTempTree tree;
    for (int i = 0; i < 20; ++i) {
        const std::string text = PatternText(64 * KiB, static_cast<char>('a' + i));
        tree.File("src/f" + std::to_string(i), text);
        tree.File("dst/f" + std::to_string(i), text);
    }
    CProgressHost host;
    host.m_bStopWhenComparing = true;
    CFilterSettings include;
    CFilterSettings exclude;
    CBackupCheck check(host, CPathPatterns(), include, exclude, 2);
    EXPECT_FALSE(check.Run({tree.Path("src")}, {tree.Path("dst")}));
    EXPECT_TRUE(check.Stopped());
    for (const CShown& shown : host.Of(EBackupStage::Comparing))
        EXPECT_LT(shown.nPermille, 1000);
}
