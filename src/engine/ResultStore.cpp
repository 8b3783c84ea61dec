#include "engine/ResultStore.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <string>
#include <unordered_set>

void CResultStore::AddObserver(IResultObserver& observer) const {
    if (std::find(m_observers.begin(), m_observers.end(), &observer) == m_observers.end())
        m_observers.push_back(&observer);
}

void CResultStore::RemoveObserver(IResultObserver& observer) const {
    std::erase(m_observers, &observer);
}

void CResultStore::SetFileSets(std::shared_ptr<const CFileSet> pSources,
                               std::shared_ptr<const CFileSet> pTargets) {
    m_pSourceSet = std::move(pSources);
    m_pTargetSet = std::move(pTargets);
}

void CResultStore::ClearResults() {
    for (IResultObserver* pObserver : m_observers)
        pObserver->OnResultsClearing();
    m_sources.clear();
    m_pairs.clear();
    m_unmatched.clear();
    m_nAnnouncedSources = m_nAnnouncedPairs = m_nAnnouncedUnmatched = 0;
    m_nRemovedSources = m_nRemovedPairs = m_nRemovedUnmatched = 0;
    m_nLastPair = m_nLastUnmatched = -1;
    m_pSourceSet.reset();
    m_pTargetSet.reset();
    m_bContentCompared = false; // no pair left to have been compared
    m_bIncomplete = false;
    m_nUnreadableSourceFolders = 0;
}

bool CResultStore::Fits(std::size_t nMorePairs, std::size_t nMoreSources,
                        std::size_t nMoreUnmatched) const {
    const std::size_t nPairs = m_pairs.size() + nMorePairs;
    const std::size_t nSources = m_sources.size() + nMoreSources;
    const std::size_t nUnmatched = m_unmatched.size() + nMoreUnmatched;
    if (nPairs > MaxResults || nSources > MaxResults || nUnmatched > MaxResults)
        return false;
    if (m_nBudgetBytes == UINT64_MAX)
        return true;
    // The blocks a result would need, not the results alone: a new block is taken whole.
    const std::uint64_t nBytes =
        CBlockArray<CPair>::BytesFor(nPairs) + CBlockArray<CSource>::BytesFor(nSources) +
        CBlockArray<std::uint32_t>::BytesFor(nUnmatched) +
        (std::uint64_t{nPairs} + nSources + nUnmatched) * ListBytesPerResult;
    return nBytes <= m_nBudgetBytes;
}

bool CResultStore::RecordPair(std::uint32_t nSourceFile, std::uint32_t nTargetFile,
                              bool bNewSource) {
    // Kept, a result's number is its place in the store; in passing, the count of the run.
    std::int64_t nSource = bNewSource ? m_nSourceEntries : m_nCurrentSource;
    std::int64_t nPair = m_nTargetEntries;
    if (m_bKeepEntries) {
        if (!Fits(1, bNewSource ? 1 : 0, 0))
            return false;
        if (bNewSource)
            m_sources.push_back({nSourceFile, static_cast<std::uint32_t>(m_pairs.size()), 0});
        nSource = static_cast<std::int64_t>(m_sources.size()) - 1;
        nPair = static_cast<std::int64_t>(m_pairs.size());
        m_pairs.push_back({static_cast<std::uint32_t>(nSource), nTargetFile});
        ++m_sources[static_cast<std::size_t>(nSource)].nLivePairs;
    }
    if (bNewSource) {
        ++m_nSourceEntries;
        m_bNewSource = 0;
        m_nLastSourceFile = nSourceFile;
    }
    m_nCurrentSource = nSource;
    m_nLastTargetFile = nTargetFile;
    m_nLastPair = nPair;
    ++m_nTargetEntries;
    return true;
}

bool CResultStore::RecordUnmatched(std::uint32_t nSourceFile) {
    std::int64_t nNumber = m_nUnmatchedSources;
    if (m_bKeepEntries) {
        if (!Fits(0, 0, 1))
            return false;
        nNumber = static_cast<std::int64_t>(m_unmatched.size());
        m_unmatched.push_back(nSourceFile);
    }
    m_nLastUnmatchedFile = nSourceFile;
    m_nLastUnmatched = nNumber;
    ++m_nUnmatchedSources;
    return true;
}

const CFileEntry& CResultStore::RecordedSource() {
    if (m_pSourceSet != nullptr && m_nLastPair >= 0) {
        m_pSourceSet->FillEntry(m_nLastSourceFile, m_passingSource);
        m_passingSource.m_nNumber = m_nCurrentSource;
    }
    return m_passingSource;
}

const CFileEntry& CResultStore::RecordedTarget() {
    if (m_pTargetSet != nullptr && m_nLastPair >= 0) {
        m_pTargetSet->FillEntry(m_nLastTargetFile, m_passingTarget);
        m_passingTarget.m_nNumber = m_nLastPair;
        m_passingTarget.m_nSourceNumber = m_nCurrentSource;
    }
    return m_passingTarget;
}

const CFileEntry& CResultStore::RecordedUnmatched() {
    if (m_pSourceSet != nullptr && m_nLastUnmatched >= 0) {
        m_pSourceSet->FillEntry(m_nLastUnmatchedFile, m_passingUnmatched);
        m_passingUnmatched.m_nNumber = m_nLastUnmatched;
    }
    return m_passingUnmatched;
}

void CResultStore::Announce() {
    const auto tell = [this](EResultList list, std::size_t& nAnnounced, std::size_t nCount) {
        if (nAnnounced == nCount)
            return;
        const auto nFirst = static_cast<std::uint32_t>(nAnnounced);
        nAnnounced = nCount;
        for (IResultObserver* pObserver : m_observers)
            pObserver->OnResultsAdded(list, nFirst, static_cast<std::uint32_t>(nCount));
    };
    // Sources before their pairs: a list of pairs may look up a pair's source.
    tell(EResultList::Source, m_nAnnouncedSources, m_sources.size());
    tell(EResultList::Target, m_nAnnouncedPairs, m_pairs.size());
    tell(EResultList::Unmatched, m_nAnnouncedUnmatched, m_unmatched.size());
}

std::size_t CResultStore::Count(EResultList list) const {
    switch (list) {
    case EResultList::Source:
        return m_sources.size();
    case EResultList::Target:
        return m_pairs.size();
    case EResultList::Unmatched:
        return m_unmatched.size();
    }
    return 0;
}

std::size_t CResultStore::LiveCount(EResultList list) const {
    switch (list) {
    case EResultList::Source:
        return m_sources.size() - m_nRemovedSources;
    case EResultList::Target:
        return m_pairs.size() - m_nRemovedPairs;
    case EResultList::Unmatched:
        return m_unmatched.size() - m_nRemovedUnmatched;
    }
    return 0;
}

bool CResultStore::IsLive(EResultList list, std::uint32_t n) const {
    return FileOf(list, n).pSet != nullptr;
}

CResultStore::CFileRef CResultStore::FileOf(EResultList list, std::uint32_t n) const {
    if (n >= Count(list))
        return {};
    std::uint32_t nFile = Gone;
    const CFileSet* pSet = m_pSourceSet.get();
    switch (list) {
    case EResultList::Source:
        nFile = m_sources[n].nFile;
        break;
    case EResultList::Target:
        nFile = m_pairs[n].nTargetFile;
        pSet = m_pTargetSet.get();
        break;
    case EResultList::Unmatched:
        nFile = m_unmatched[n];
        break;
    }
    if (nFile == Gone || pSet == nullptr)
        return {};
    return {pSet, nFile};
}

std::int64_t CResultStore::SourceOfPair(std::uint32_t nPair) const {
    if (!IsLive(EResultList::Target, nPair))
        return -1;
    return m_pairs[nPair].nSource;
}

bool CResultStore::Entry(EResultList list, std::uint32_t n, CFileEntry& entry) const {
    const CFileRef file = FileOf(list, n);
    if (file.pSet == nullptr)
        return false;
    file.pSet->FillEntry(file.nFile, entry);
    entry.m_nNumber = n;
    entry.m_nSourceNumber =
        list == EResultList::Target ? static_cast<std::int64_t>(m_pairs[n].nSource) : -1;
    return true;
}

std::vector<std::uint32_t> CResultStore::RelatedPairs(std::int64_t nSourceNumber) const {
    std::vector<std::uint32_t> pairs;
    if (nSourceNumber < 0 || static_cast<std::uint64_t>(nSourceNumber) >= m_sources.size())
        return pairs;
    const CSource& source = m_sources[static_cast<std::size_t>(nSourceNumber)];
    pairs.reserve(source.nLivePairs);
    for (std::size_t n = source.nFirstPair; pairs.size() < source.nLivePairs; ++n)
        if (m_pairs[n].nTargetFile != Gone)
            pairs.push_back(static_cast<std::uint32_t>(n));
    return pairs;
}

std::vector<std::uint32_t> CResultStore::LiveNumbers(EResultList list) const {
    std::vector<std::uint32_t> numbers;
    const std::size_t nCount = Count(list);
    numbers.reserve(nCount);
    for (std::size_t n = 0; n < nCount; ++n)
        if (IsLive(list, static_cast<std::uint32_t>(n)))
            numbers.push_back(static_cast<std::uint32_t>(n));
    return numbers;
}

void CResultStore::Tell(EResultList list, std::span<const std::uint32_t> numbers) const {
    if (numbers.empty())
        return;
    for (IResultObserver* pObserver : m_observers)
        pObserver->OnResultsRemoving(list, numbers);
}

namespace {
/// The live numbers among `numbers`, each once, ascending.
std::vector<std::uint32_t> LiveOnce(std::span<const std::uint32_t> numbers,
                                    const std::function<bool(std::uint32_t)>& isLive) {
    std::vector<std::uint32_t> live(numbers.begin(), numbers.end());
    std::sort(live.begin(), live.end());
    live.erase(std::unique(live.begin(), live.end()), live.end());
    std::erase_if(live, [&isLive](std::uint32_t n) { return !isLive(n); });
    return live;
}
} // namespace

std::size_t CResultStore::RemoveTargets(std::span<const std::uint32_t> pairs) {
    const std::vector<std::uint32_t> doomed =
        LiveOnce(pairs, [this](std::uint32_t n) { return IsLive(EResultList::Target, n); });
    if (doomed.empty())
        return 0;
    // The sources whose every stored pair is among them go too. Pairs of one source are
    // consecutive numbers, so the doomed ones of a source follow each other here.
    std::vector<std::uint32_t> lonely;
    for (std::size_t i = 0; i < doomed.size();) {
        const std::uint32_t nSource = m_pairs[doomed[i]].nSource;
        std::size_t nEnd = i;
        while (nEnd < doomed.size() && m_pairs[doomed[nEnd]].nSource == nSource)
            ++nEnd;
        if (nEnd - i == m_sources[nSource].nLivePairs)
            lonely.push_back(nSource);
        i = nEnd;
    }
    Tell(EResultList::Target, doomed);
    Tell(EResultList::Source, lonely);
    for (const std::uint32_t nPair : doomed) {
        CPair& pair = m_pairs[nPair];
        --m_sources[pair.nSource].nLivePairs;
        pair.nTargetFile = Gone;
    }
    for (const std::uint32_t nSource : lonely)
        m_sources[nSource].nFile = Gone;
    m_nRemovedPairs += doomed.size();
    m_nRemovedSources += lonely.size();
    return doomed.size();
}

std::size_t CResultStore::RemoveUnmatched(std::span<const std::uint32_t> numbers) {
    const std::vector<std::uint32_t> doomed =
        LiveOnce(numbers, [this](std::uint32_t n) { return IsLive(EResultList::Unmatched, n); });
    Tell(EResultList::Unmatched, doomed);
    for (const std::uint32_t n : doomed)
        m_unmatched[n] = Gone;
    m_nRemovedUnmatched += doomed.size();
    return doomed.size();
}

namespace {

/// A listed file as a listing gives it: its identity under its path (a hard link's other name
/// is another listing).
struct CListingKey {
    std::string path;
    CFileId id;
    bool operator==(const CListingKey&) const = default;
};

struct CListingKeyHash {
    std::size_t operator()(const CListingKey& key) const {
        return std::hash<std::string>()(key.path) ^ CFileIdHash()(key.id);
    }
};

/// The files of a saved set, to leave out what it holds already. Empty for an empty set: the
/// saved sets hold files only after a refused search within results, which left no results.
std::unordered_set<CListingKey, CListingKeyHash> KeysOf(const CFileSet& set) {
    std::unordered_set<CListingKey, CListingKeyHash> keys;
    keys.reserve(set.Count());
    for (std::size_t i = 0; i < set.Count(); ++i)
        keys.insert({set.Path(i), set.Id(i)});
    return keys;
}

} // namespace

void CResultStore::SaveResultCopies() {
    if (!m_pSavedSources)
        m_pSavedSources = std::make_shared<CFileSet>();
    if (!m_pSavedTargets)
        m_pSavedTargets = std::make_shared<CFileSet>();
    if (m_pSourceSet == nullptr || m_pTargetSet == nullptr)
        return;
    const CFileSet& sources = *m_pSourceSet;
    const CFileSet& targets = *m_pTargetSet;
    CFileEntry entry;
    const auto isNew = [](const auto& keys, const CFileSet& set, std::uint32_t nFile) {
        if (keys.empty())
            return true;
        return keys.count({set.Path(nFile), set.Id(nFile)}) == 0;
    };

    const auto savedSources = KeysOf(*m_pSavedSources);
    std::vector<bool> sourceSaved(sources.Count(), false);
    for (std::size_t n = 0; n < m_sources.size(); ++n) {
        const std::uint32_t nFile = m_sources[n].nFile;
        if (nFile == Gone || sourceSaved[nFile])
            continue;
        sourceSaved[nFile] = true;
        if (!isNew(savedSources, sources, nFile))
            continue;
        sources.FillEntry(nFile, entry);
        m_pSavedSources->AddEntry(entry, false);
    }

    // The distinct target files, numbered in the order of their first pair. Each source's
    // targets were recorded in walk order, so each consecutive two of them says which of the
    // two files comes first; the files are then taken in an order that honours every such
    // step, the lowest number first among those whose predecessors are all taken.
    constexpr std::uint32_t Kept = UINT32_MAX;
    constexpr std::uint32_t Unseen = UINT32_MAX - 1;
    const auto savedTargets = KeysOf(*m_pSavedTargets);
    std::vector<std::uint32_t> numberOfFile(targets.Count(), Unseen);
    std::vector<std::uint32_t> files;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> steps;
    std::uint32_t nLastSource = Gone;
    std::uint32_t nLastOfSource = Kept;
    for (std::size_t n = 0; n < m_pairs.size(); ++n) {
        const CPair& pair = m_pairs[n];
        if (pair.nTargetFile == Gone)
            continue;
        std::uint32_t& nNumber = numberOfFile[pair.nTargetFile];
        if (nNumber == Unseen) {
            if (isNew(savedTargets, targets, pair.nTargetFile)) {
                nNumber = static_cast<std::uint32_t>(files.size());
                files.push_back(pair.nTargetFile);
            } else {
                nNumber = Kept;
            }
        }
        if (pair.nSource != nLastSource) {
            nLastSource = pair.nSource;
            nLastOfSource = Kept;
        }
        if (nNumber == Kept)
            continue;
        if (nLastOfSource != Kept && nLastOfSource != nNumber)
            steps.emplace_back(nLastOfSource, nNumber);
        nLastOfSource = nNumber;
    }
    std::sort(steps.begin(), steps.end());
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    std::vector<std::uint32_t> waits(files.size(), 0);
    for (const auto& step : steps)
        ++waits[step.second];
    std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> ready;
    for (std::uint32_t i = 0; i < files.size(); ++i)
        if (waits[i] == 0)
            ready.push(i);
    std::vector<bool> taken(files.size(), false);
    std::size_t nTaken = 0;
    while (nTaken < files.size()) {
        std::uint32_t nNumber = 0;
        if (!ready.empty()) {
            nNumber = ready.top();
            ready.pop();
        } else {
            // Orders that contradict each other come from no single run; should they ever
            // meet, the first file not yet taken goes next.
            while (taken[nNumber])
                ++nNumber;
        }
        if (taken[nNumber])
            continue;
        taken[nNumber] = true;
        ++nTaken;
        targets.FillEntry(files[nNumber], entry);
        m_pSavedTargets->AddEntry(entry, true);
        // A catalogue's file is compared by the digests the catalogue holds, in a search
        // within the results as in the search that found it.
        if (const CDigestCache::CDigests* pKnown = targets.KnownDigests(files[nNumber]))
            m_pSavedTargets->SetKnownDigests(m_pSavedTargets->Count() - 1, *pKnown);
        const auto first = std::lower_bound(steps.begin(), steps.end(), std::pair(nNumber, 0u));
        for (auto it = first; it != steps.end() && it->first == nNumber; ++it)
            if (--waits[it->second] == 0)
                ready.push(it->second);
    }
}

void CResultStore::DiscardResultCopies() {
    m_pSavedSources.reset();
    m_pSavedTargets.reset();
}

std::size_t CResultStore::MemoryBytes() const {
    return sizeof(*this) + m_sources.Bytes() + m_pairs.Bytes() + m_unmatched.Bytes() +
           m_observers.capacity() * sizeof(m_observers[0]);
}
