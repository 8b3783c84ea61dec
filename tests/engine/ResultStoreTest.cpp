#include "engine/ResultStore.h"
#include "support/StoreEntries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

/// A set of files "/<folder>/<name>" from specs "folder/name" or "folder/name@inode" (inode 1
/// by default), in the given order; record i is spec i.
std::shared_ptr<CFileSet> SetOf(const std::vector<std::string>& specs) {
    auto pSet = std::make_shared<CFileSet>();
    std::map<std::string, std::uint32_t> folders;
    for (const std::string& spec : specs) {
        const std::size_t nAt = spec.find('@');
        const std::string path = spec.substr(0, nAt);
        const std::uint64_t nInode =
            nAt == std::string::npos ? 1 : std::stoull(spec.substr(nAt + 1));
        const std::size_t nSlash = path.rfind('/');
        const std::string folder = "/" + path.substr(0, nSlash);
        const auto [it, bNew] = folders.try_emplace(folder, 0);
        if (bNew)
            it->second = pSet->AddFolder(folder);
        pSet->AddFile(it->second, path.substr(nSlash + 1), 10, 1000, 1000, 7, nInode, true);
    }
    return pSet;
}

/// Records pairs given as (source record, target record); a source differing from the last
/// one starts a new source. Returns whether every pair was taken.
bool RecordAll(CResultStore& store,
               const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
    std::int64_t nLast = -1;
    for (const auto& [nSource, nTarget] : pairs) {
        const bool bNew = nSource != nLast;
        nLast = nSource;
        if (!store.RecordPair(nSource, nTarget, bNew))
            return false;
    }
    return true;
}

/// An observer as a list is: it shows the numbers it was told of, and fails the test when the
/// store drops a result it shows before telling it, or tells it of one that is not there.
class CListingObserver final : public IResultObserver {
public:
    CListingObserver(const CResultStore& store, EResultList list) : m_store(store), m_list(list) {
        m_store.AddObserver(*this);
    }
    ~CListingObserver() override { m_store.RemoveObserver(*this); }
    CListingObserver(const CListingObserver&) = delete;
    CListingObserver& operator=(const CListingObserver&) = delete;

    /// Every shown number is a stored result whose entry can be made.
    void ExpectAllLive(const char* pszWhen) const {
        CFileEntry entry;
        for (const std::uint32_t n : m_shown)
            EXPECT_TRUE(m_store.Entry(m_list, n, entry)) << pszWhen << ": result " << n;
    }

    void OnResultsAdded(EResultList list, std::uint32_t nFirst, std::uint32_t nEnd) override {
        m_events.push_back("added " + std::to_string(nFirst) + "-" + std::to_string(nEnd));
        if (list != m_list)
            return;
        for (std::uint32_t n = nFirst; n < nEnd; ++n)
            m_shown.push_back(n);
        ExpectAllLive("added");
    }
    void OnResultsClearing() override {
        m_events.emplace_back("clearing");
        ExpectAllLive("clearing");
        m_shown.clear();
    }
    void OnResultsRemoving(EResultList list, std::span<const std::uint32_t> numbers) override {
        m_events.push_back(std::string(list == EResultList::Source ? "sources" : "pairs") +
                           " going " + std::to_string(numbers.size()));
        if (list != m_list)
            return;
        ExpectAllLive("removing");
        std::erase_if(m_shown, [&numbers](std::uint32_t n) {
            return std::find(numbers.begin(), numbers.end(), n) != numbers.end();
        });
    }

    std::vector<std::uint32_t> m_shown;
    std::vector<std::string> m_events;

private:
    const CResultStore& m_store;
    EResultList m_list;
};

} // namespace

// An entry once carried the row of the list that showed it, written everywhere and read
// nowhere: rows belong to the lists, which know them without it.
template <class T>
concept CarriesItsRow = requires(T entry) {
    entry.m_nRow;
};
static_assert(!CarriesItsRow<CFileEntry>, "a list's row is no business of an entry");

TEST(ResultStore, HoldsPairsAsRecordNumbersAndMakesTheirEntriesOnDemand) {
    // A is similar to X and Y, B to X.
    const auto pSources = SetOf({"s/A", "s/B"});
    const auto pTargets = SetOf({"t/X", "t/Y"});
    for (const bool bKeep : {true, false}) {
        SCOPED_TRACE(bKeep ? "kept" : "passed on");
        CResultStore store;
        store.m_bKeepEntries = bKeep;
        store.SetFileSets(pSources, pTargets);
        std::vector<std::string> recorded;
        const auto record = [&](std::uint32_t nSource, std::uint32_t nTarget, bool bNew) {
            ASSERT_TRUE(store.RecordPair(nSource, nTarget, bNew));
            if (bNew) {
                const CFileEntry& source = store.RecordedSource();
                recorded.push_back(source.m_strPath + " #" + std::to_string(source.m_nNumber));
            }
            const CFileEntry& target = store.RecordedTarget();
            recorded.push_back(target.m_strPath + " #" + std::to_string(target.m_nNumber) + " of " +
                               std::to_string(target.m_nSourceNumber));
        };
        record(0, 0, true);
        record(0, 1, false);
        record(1, 0, true);
        EXPECT_EQ(recorded, (std::vector<std::string>{"/s/A #0", "/t/X #0 of 0", "/t/Y #1 of 0",
                                                      "/s/B #1", "/t/X #2 of 1"}));
        EXPECT_EQ(store.m_nSourceEntries, 2);
        EXPECT_EQ(store.m_nTargetEntries, 3);
        if (bKeep) {
            EXPECT_THAT(store.RelatedPairs(0), ElementsAre(0u, 1u));
            EXPECT_THAT(store.RelatedPairs(1), ElementsAre(2u));
            CFileEntry entry;
            ASSERT_TRUE(store.Entry(EResultList::Target, 1, entry));
            EXPECT_EQ(entry.m_strPath, "/t/Y");
            EXPECT_EQ(entry.m_strName, "Y");
            EXPECT_EQ(entry.m_nSourceNumber, 0);
            EXPECT_EQ(entry.m_nInode, 1u);
            EXPECT_EQ(entry.m_nDevice, 7u);
            EXPECT_EQ(store.SourceOfPair(2), 1);
            EXPECT_EQ(store.FileOf(EResultList::Target, 2).nFile, 0u);
        } else {
            EXPECT_EQ(store.Count(EResultList::Source), 0u);
            EXPECT_EQ(store.Count(EResultList::Target), 0u);
            EXPECT_THAT(store.RelatedPairs(0), IsEmpty());
        }
        // Out of range: no entry, nothing touched.
        CFileEntry untouched;
        untouched.m_strPath = "kept";
        EXPECT_FALSE(store.Entry(EResultList::Target, 99, untouched));
        EXPECT_EQ(untouched.m_strPath, "kept");
        EXPECT_EQ(store.SourceOfPair(99), -1);
    }
}

TEST(ResultStore, CountsInPassingGoOnPastThirtyTwoBits) {
    // Without kept results (the command line) the numbers are the run's counts, 64 bits wide.
    CResultStore passing;
    passing.m_bKeepEntries = false;
    passing.SetFileSets(SetOf({"s/A", "s/B"}), SetOf({"t/X"}));
    passing.m_nSourceEntries = INT32_MAX;
    passing.m_nTargetEntries = UINT32_MAX;
    ASSERT_TRUE(passing.RecordPair(0, 0, true));
    ASSERT_TRUE(passing.RecordPair(1, 0, true));
    EXPECT_EQ(passing.RecordedSource().m_nNumber, 1LL << 31);
    EXPECT_EQ(passing.RecordedTarget().m_nSourceNumber, 1LL << 31);
    EXPECT_EQ(passing.RecordedTarget().m_nNumber, (1LL << 32));
    EXPECT_EQ(passing.m_nSourceEntries, (1LL << 31) + 1);
}

TEST(ResultStore, RemovesABatchOfPairsWithTheSourcesItLeavesWithoutOne) {
    // Three sources with 3, 2 and 1 pairs; the batch takes pairs of the first and the last
    // source, in no particular order, with a repeat and a number out of range.
    CResultStore store;
    store.SetFileSets(SetOf({"s/A", "s/B", "s/C"}),
                      SetOf({"t/a1", "t/a2", "t/a3", "t/b1", "t/b2", "t/c1"}));
    ASSERT_TRUE(RecordAll(store, {{0, 0}, {0, 1}, {0, 2}, {1, 3}, {1, 4}, {2, 5}}));
    const std::uint32_t batch[] = {5, 1, 77, 0, 1};
    EXPECT_EQ(store.RemoveTargets(batch), 3u);

    EXPECT_THAT(TovTest::PathsOf(store, EResultList::Target),
                ElementsAre("/t/a3", "/t/b1", "/t/b2"));
    EXPECT_THAT(store.LiveNumbers(EResultList::Target), ElementsAre(2u, 3u, 4u))
        << "numbers stay after a removal";
    EXPECT_THAT(store.RelatedPairs(0), ElementsAre(2u));
    EXPECT_THAT(store.RelatedPairs(1), ElementsAre(3u, 4u));
    EXPECT_THAT(store.RelatedPairs(2), IsEmpty());
    EXPECT_THAT(TovTest::PathsOf(store, EResultList::Source), ElementsAre("/s/A", "/s/B"))
        << "C lost its last pair";
    EXPECT_EQ(store.LiveCount(EResultList::Target), 3u);
    EXPECT_EQ(store.LiveCount(EResultList::Source), 2u);
    EXPECT_EQ(store.Count(EResultList::Target), 6u);
    EXPECT_EQ(store.RemoveTargets({}), 0u);
    EXPECT_EQ(store.RemoveTargets(batch), 0u) << "gone already";

    // The last pairs of A go in a later batch: A goes with them.
    const std::uint32_t last[] = {2};
    EXPECT_EQ(store.RemoveTargets(last), 1u);
    EXPECT_THAT(TovTest::PathsOf(store, EResultList::Source), ElementsAre("/s/B"));
}

// The store tells before results go and after they come, whoever asks: the observer fails
// the test when a result it shows is gone before it hears of it.
TEST(ResultStore, TellsItsObserversBeforeResultsGoAndAfterTheyCome) {
    CResultStore store;
    CListingObserver pairs(store, EResultList::Target);
    CListingObserver sources(store, EResultList::Source);
    CListingObserver unmatched(store, EResultList::Unmatched);
    store.SetFileSets(SetOf({"s/A", "s/B", "s/C"}), SetOf({"t/x", "t/y", "t/z"}));
    ASSERT_TRUE(RecordAll(store, {{0, 0}, {0, 1}, {1, 2}}));
    ASSERT_TRUE(store.RecordUnmatched(2));
    EXPECT_THAT(pairs.m_shown, IsEmpty()) << "nothing before the announcement";
    store.Announce();
    store.Announce(); // nothing new: nobody is told
    EXPECT_THAT(pairs.m_events, ElementsAre("added 0-2", "added 0-3", "added 0-1"))
        << "one batch per list, sources first";
    EXPECT_THAT(pairs.m_shown, ElementsAre(0u, 1u, 2u));
    EXPECT_THAT(sources.m_shown, ElementsAre(0u, 1u));

    // A removal after a command: the pairs and the source left without one, told before.
    const std::uint32_t doomed[] = {2};
    store.RemoveTargets(doomed);
    EXPECT_THAT(pairs.m_shown, ElementsAre(0u, 1u));
    EXPECT_THAT(sources.m_shown, ElementsAre(0u));
    const std::uint32_t copied[] = {0};
    store.RemoveUnmatched(copied);
    EXPECT_THAT(unmatched.m_shown, IsEmpty());

    // Reset, a new run, a search within results: all of them clear the store.
    store.ClearResults();
    for (const CListingObserver* pObserver : {&pairs, &sources, &unmatched}) {
        EXPECT_EQ(pObserver->m_events.back(), "clearing");
        EXPECT_THAT(pObserver->m_shown, IsEmpty());
    }
    {
        // An observer that went hears nothing more.
        CListingObserver passing(store, EResultList::Target);
    }
    store.SetFileSets(SetOf({"s/A"}), SetOf({"t/x"}));
    ASSERT_TRUE(RecordAll(store, {{0, 0}}));
    store.Announce();
    EXPECT_THAT(pairs.m_shown, ElementsAre(0u));
}

// The store's own memory per pair, the file sets aside: 8 bytes a pair, 12 a source, in
// blocks; the lists' rows and checks come on top (tests/results).
TEST(ResultStore, APairCostsTheStoreAboutEightBytes) {
    constexpr std::uint32_t Sources = 1000;
    constexpr std::uint32_t PairsPerSource = 200;
    std::vector<std::string> sourceSpecs;
    for (std::uint32_t i = 0; i < Sources; ++i)
        sourceSpecs.push_back("s/" + std::to_string(i));
    CResultStore store;
    store.SetFileSets(SetOf(sourceSpecs), SetOf({"t/x"}));
    const std::size_t nEmpty = store.MemoryBytes();
    for (std::uint32_t i = 0; i < Sources; ++i)
        for (std::uint32_t k = 0; k < PairsPerSource; ++k)
            ASSERT_TRUE(store.RecordPair(i, 0, k == 0));
    const double fPerPair = static_cast<double>(store.MemoryBytes() - nEmpty) /
                            static_cast<double>(Sources * PairsPerSource);
    EXPECT_LE(fPerPair, 9.0);
    EXPECT_GE(fPerPair, 8.0) << "the accounting counts what the pairs take";
}

TEST(ResultStore, ABudgetRefusesTheResultThatWouldPassIt) {
    const auto pSources = SetOf({"s/A", "s/B"});
    const auto pTargets = SetOf({"t/x"});
    CResultStore store;
    store.SetFileSets(pSources, pTargets);
    // Room for the first blocks of pairs and sources and the lists' share of 3 results.
    store.m_nBudgetBytes = 8192 * 8 + 8192 * 12 + 3 * CResultStore::ListBytesPerResult;
    EXPECT_TRUE(store.RecordPair(0, 0, true));
    EXPECT_TRUE(store.RecordPair(0, 0, false));
    EXPECT_FALSE(store.RecordPair(1, 0, true)) << "a pair and a source more pass it";
    EXPECT_EQ(store.LiveCount(EResultList::Source), 1u) << "nothing of the refused pair stays";
    EXPECT_EQ(store.LiveCount(EResultList::Target), 2u);
    EXPECT_EQ(store.m_nTargetEntries, 2);
    EXPECT_FALSE(store.RecordUnmatched(1));

    // Results passed on cost nothing: no budget holds them back.
    CResultStore passing;
    passing.m_bKeepEntries = false;
    passing.m_nBudgetBytes = 0;
    passing.SetFileSets(pSources, pTargets);
    EXPECT_TRUE(passing.RecordPair(0, 0, true));
    EXPECT_TRUE(passing.RecordUnmatched(1));
}

// The saved targets are each file once, in an order that keeps every source's targets in the
// order they were recorded in, though the first pairs name them in another: a search within
// the results then meets them in walk order, as a new search does.
TEST(ResultStore, SavesEachTargetOnceInAnOrderEverySourceAgreesWith) {
    const struct {
        const char* name;
        std::vector<std::string> targets;                // the target set, record by record
        std::vector<std::vector<std::uint32_t>> sources; // each source's targets, in order
        std::vector<std::string> saved;
    } cases[] = {
        {"one target of three sources", {"t/t"}, {{0}, {0}, {0}}, {"/t/t"}},
        {"a later source names an earlier target",
         {"t/t2", "t/t5"},
         {{1}, {0, 1}},
         {"/t/t2", "/t/t5"}},
        {"chains that interleave",
         {"t/a", "t/b", "t/c", "t/d", "t/e"},
         {{1, 3}, {0, 1}, {2, 3, 4}, {0, 2}},
         {"/t/a", "/t/b", "/t/c", "/t/d", "/t/e"}},
        {"the same path as another file is another listing",
         {"t/t", "t/t@2"},
         {{0, 1}},
         {"/t/t", "/t/t@2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> sourceSpecs;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
        for (std::uint32_t i = 0; i < c.sources.size(); ++i) {
            sourceSpecs.push_back("s/" + std::to_string(i));
            for (const std::uint32_t nTarget : c.sources[i])
                pairs.emplace_back(i, nTarget);
        }
        CResultStore store;
        store.SetFileSets(SetOf(sourceSpecs), SetOf(c.targets));
        ASSERT_TRUE(RecordAll(store, pairs));
        store.SaveResultCopies();
        ASSERT_NE(store.m_pSavedTargets, nullptr);
        std::vector<std::string> saved;
        for (std::size_t i = 0; i < store.m_pSavedTargets->Count(); ++i)
            saved.push_back(store.m_pSavedTargets->Path(i) +
                            (store.m_pSavedTargets->Id(i).nInode == 2 ? "@2" : ""));
        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(store.m_pSavedSources->Count(), c.sources.size());

        // Saved again, over what is saved: each file once all the same, the older in front.
        store.SaveResultCopies();
        EXPECT_EQ(store.m_pSavedTargets->Count(), c.saved.size());
        EXPECT_EQ(store.m_pSavedSources->Count(), c.sources.size());
        store.DiscardResultCopies();
        EXPECT_EQ(store.m_pSavedTargets, nullptr);
    }
}
