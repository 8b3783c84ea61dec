#include "engine/ResultStore.h"

#include <algorithm>
#include <unordered_set>

void CResultStore::ClearResults() {
    m_mapRelations.clear();
    m_arrSources.clear();
    m_arrTargets.clear();
    m_arrUnmatched.clear();
    m_bContentCompared = false; // no pair left to have been compared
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

void CResultStore::SaveResultCopies() {
    const auto copyAll = [](const std::vector<std::unique_ptr<CFileEntry>>& from,
                            std::vector<std::unique_ptr<CFileEntry>>& to) {
        to.reserve(to.size() + from.size());
        for (const auto& pEntry : from) {
            if (!pEntry)
                continue;
            auto pCopy = std::make_unique<CFileEntry>();
            pCopy->CopyFileData(*pEntry);
            to.push_back(std::move(pCopy));
        }
    };
    copyAll(m_arrSources, m_arrSavedSources);
    copyAll(m_arrTargets, m_arrSavedTargets);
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
