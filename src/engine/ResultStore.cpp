#include "engine/ResultStore.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

void CResultStore::ClearResults() {
    m_mapRelations.clear();
    m_arrSources.clear();
    m_arrTargets.clear();
    m_arrUnmatched.clear();
    m_bContentCompared = false; // no pair left to have been compared
    m_bIncomplete = false;
    m_nUnreadableSourceFolders = 0;
}

const CFileEntry& CResultStore::RecordUnmatched(const CFileEntry& source) {
    if (!m_bKeepEntries) {
        m_passingUnmatched.CopyFileData(source);
        m_passingUnmatched.m_nRow = m_passingUnmatched.m_nNumber = m_nUnmatchedSources++;
        return m_passingUnmatched;
    }
    auto pEntry = std::make_unique<CFileEntry>();
    pEntry->CopyFileData(source);
    pEntry->m_nRow = pEntry->m_nNumber = m_nUnmatchedSources++;
    m_arrUnmatched.push_back(std::move(pEntry));
    return *m_arrUnmatched.back();
}

CResultStore::CRecorded CResultStore::RecordPair(const CFileEntry& source, const CFileEntry& target,
                                                 bool bNewSource) {
    CRecorded recorded;
    if (!m_bKeepEntries) {
        // Assigning reuses the strings' buffers: no allocation per pair.
        if (bNewSource) {
            m_passingSource.CopyFileData(source);
            m_passingSource.m_nRow = m_passingSource.m_nNumber = m_nSourceEntries++;
            m_bNewSource = 0;
            m_nCurrentSource = m_passingSource.m_nNumber;
            recorded.pSource = &m_passingSource;
        }
        m_passingTarget.CopyFileData(target);
        m_passingTarget.m_nRow = m_passingTarget.m_nNumber = m_nTargetEntries++;
        m_passingTarget.m_nSourceNumber = m_nCurrentSource;
        recorded.pTarget = &m_passingTarget;
        return recorded;
    }
    if (bNewSource) {
        auto pSource = std::make_unique<CFileEntry>();
        pSource->CopyFileData(source);
        pSource->m_nRow = pSource->m_nNumber = m_nSourceEntries++;
        m_bNewSource = 0;
        recorded.pSource = pSource.get();
        m_nCurrentSource = pSource->m_nNumber;
        m_arrSources.push_back(std::move(pSource));
        if (m_mapRelations.size() <= static_cast<std::size_t>(m_nCurrentSource))
            m_mapRelations.resize(static_cast<std::size_t>(m_nCurrentSource) + 1);
        m_mapRelations[static_cast<std::size_t>(m_nCurrentSource)].clear();
    }
    auto pTarget = std::make_unique<CFileEntry>();
    pTarget->CopyFileData(target);
    pTarget->m_nRow = pTarget->m_nNumber = m_nTargetEntries++;
    pTarget->m_nSourceNumber = m_nCurrentSource;
    recorded.pTarget = pTarget.get();
    m_arrTargets.push_back(std::move(pTarget));
    if (m_mapRelations.size() <= static_cast<std::size_t>(m_nCurrentSource))
        m_mapRelations.resize(static_cast<std::size_t>(m_nCurrentSource) + 1);
    m_mapRelations[static_cast<std::size_t>(m_nCurrentSource)].push_back(recorded.pTarget);
    return recorded;
}

namespace {

/// A listed file as a listing gives it: its identity under its path (a hard link's other name
/// is another listing). The path is a view into an entry that outlives the key.
struct CListingKey {
    std::string_view path;
    CFileId id;
    bool operator==(const CListingKey&) const = default;
};

struct CListingKeyHash {
    std::size_t operator()(const CListingKey& key) const {
        return std::hash<std::string_view>()(key.path) ^ CFileIdHash()(key.id);
    }
};

CListingKey KeyOf(const CFileEntry& entry) {
    return {entry.m_strPath, entry.Id()};
}

std::unique_ptr<CFileEntry> CopyOf(const CFileEntry& entry) {
    auto pCopy = std::make_unique<CFileEntry>();
    pCopy->CopyFileData(entry);
    return pCopy;
}

} // namespace

void CResultStore::SaveResultCopies() {
    std::unordered_set<CListingKey, CListingKeyHash> savedSources;
    for (const auto& pEntry : m_arrSavedSources)
        savedSources.insert(KeyOf(*pEntry));
    m_arrSavedSources.reserve(m_arrSavedSources.size() + m_arrSources.size());
    for (const auto& pEntry : m_arrSources)
        if (pEntry && savedSources.insert(KeyOf(*pEntry)).second)
            m_arrSavedSources.push_back(CopyOf(*pEntry));

    // The distinct target files, numbered in the order of their first pair. Each source's
    // targets were recorded in walk order, so each consecutive two of them says which of the
    // two files comes first; the files are then taken in an order that honours every such
    // step, the lowest number first among those whose predecessors are all taken.
    constexpr std::uint32_t Kept = UINT32_MAX;
    std::unordered_map<CListingKey, std::uint32_t, CListingKeyHash> numbers;
    numbers.reserve(m_arrSavedTargets.size() + m_arrTargets.size());
    for (const auto& pEntry : m_arrSavedTargets)
        numbers.emplace(KeyOf(*pEntry), Kept);
    std::vector<const CFileEntry*> files;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> steps;
    std::vector<std::uint32_t> lastOfSource;
    for (const auto& pEntry : m_arrTargets) {
        if (!pEntry)
            continue;
        const auto [it, bNew] =
            numbers.emplace(KeyOf(*pEntry), static_cast<std::uint32_t>(files.size()));
        if (bNew)
            files.push_back(pEntry.get());
        const std::uint32_t nFile = it->second;
        if (nFile == Kept || pEntry->m_nSourceNumber < 0)
            continue;
        const auto nSource = static_cast<std::size_t>(pEntry->m_nSourceNumber);
        if (lastOfSource.size() <= nSource)
            lastOfSource.resize(nSource + 1, Kept);
        if (lastOfSource[nSource] != Kept && lastOfSource[nSource] != nFile)
            steps.emplace_back(lastOfSource[nSource], nFile);
        lastOfSource[nSource] = nFile;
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
    m_arrSavedTargets.reserve(m_arrSavedTargets.size() + files.size());
    std::size_t nTaken = 0;
    while (nTaken < files.size()) {
        std::uint32_t nFile = 0;
        if (!ready.empty()) {
            nFile = ready.top();
            ready.pop();
        } else {
            // Orders that contradict each other come from no single run; should they ever
            // meet, the first file not yet taken goes next.
            while (taken[nFile])
                ++nFile;
        }
        if (taken[nFile])
            continue;
        taken[nFile] = true;
        ++nTaken;
        m_arrSavedTargets.push_back(CopyOf(*files[nFile]));
        const auto first = std::lower_bound(steps.begin(), steps.end(), std::pair(nFile, 0u));
        for (auto it = first; it != steps.end() && it->first == nFile; ++it)
            if (--waits[it->second] == 0)
                ready.push(it->second);
    }
}

void CResultStore::DiscardResultCopies() {
    m_arrSavedSources.clear();
    m_arrSavedTargets.clear();
}

const std::vector<CFileEntry*>* CResultStore::Related(std::int64_t nSourceNumber) const {
    if (nSourceNumber < 0 || static_cast<std::size_t>(nSourceNumber) >= m_mapRelations.size())
        return nullptr;
    return &m_mapRelations[static_cast<std::size_t>(nSourceNumber)];
}

bool CResultStore::RemoveTarget(const CFileEntry* pTarget) {
    return RemoveTargets({&pTarget, 1}) == 1;
}

std::vector<const CFileEntry*>
CResultStore::SourcesWithoutTargets(std::span<const std::int64_t> sourceNumbers) const {
    std::vector<std::int64_t> numbers(sourceNumbers.begin(), sourceNumbers.end());
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::vector<const CFileEntry*> sources;
    for (const std::int64_t nSource : numbers) {
        if (nSource < 0 || static_cast<std::size_t>(nSource) >= m_arrSources.size())
            continue;
        const auto n = static_cast<std::size_t>(nSource);
        const bool bRelated = n < m_mapRelations.size() && !m_mapRelations[n].empty();
        if (m_arrSources[n] && !bRelated)
            sources.push_back(m_arrSources[n].get());
    }
    return sources;
}

std::size_t CResultStore::RemoveSources(std::span<const CFileEntry* const> sources) {
    std::size_t nRemoved = 0;
    for (const CFileEntry* pSource : sources) {
        if (pSource == nullptr || pSource->m_nNumber < 0 ||
            static_cast<std::size_t>(pSource->m_nNumber) >= m_arrSources.size())
            continue;
        const auto n = static_cast<std::size_t>(pSource->m_nNumber);
        if (m_arrSources[n].get() != pSource ||
            (n < m_mapRelations.size() && !m_mapRelations[n].empty()))
            continue;
        m_arrSources[n].reset();
        ++nRemoved;
    }
    return nRemoved;
}

std::size_t CResultStore::RemoveUnmatched(std::span<const CFileEntry* const> entries) {
    if (entries.empty())
        return 0;
    const std::unordered_set<const CFileEntry*> doomed(entries.begin(), entries.end());
    return std::erase_if(m_arrUnmatched, [&doomed](const std::unique_ptr<CFileEntry>& p) {
        return doomed.count(p.get()) != 0;
    });
}

std::size_t CResultStore::RemoveTargets(std::span<const CFileEntry* const> targets) {
    if (targets.empty())
        return 0;
    const std::unordered_set<const CFileEntry*> doomed(targets.begin(), targets.end());
    // The relation lists first, while the entries still exist: only the lists of the sources
    // concerned are walked, each once.
    std::vector<std::size_t> sources;
    sources.reserve(doomed.size());
    for (const CFileEntry* pTarget : doomed)
        sources.push_back(static_cast<std::size_t>(pTarget->m_nSourceNumber));
    std::sort(sources.begin(), sources.end());
    sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
    const auto isDoomed = [&doomed](const CFileEntry* p) { return doomed.count(p) != 0; };
    // One pass over the array; the numbers of the other entries stay.
    const std::size_t nRemoved =
        std::erase_if(m_arrTargets, [&isDoomed](const std::unique_ptr<CFileEntry>& p) {
            return isDoomed(p.get());
        });
    for (const std::size_t nSource : sources)
        if (nSource < m_mapRelations.size())
            std::erase_if(m_mapRelations[nSource], isDoomed);
    return nRemoved;
}
