#include "engine/ResultStore.h"

#include <algorithm>

void CResultStore::ClearResults() {
    m_mapRelations.clear();
    m_arrSources.clear();
    m_arrTargets.clear();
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
    const auto it = std::find_if(m_arrTargets.begin(), m_arrTargets.end(),
                                 [pTarget](const auto& p) { return p.get() == pTarget; });
    if (it == m_arrTargets.end())
        return false;
    const auto nSource = static_cast<std::size_t>(pTarget->m_nSourceNumber);
    if (nSource < m_mapRelations.size())
        std::erase(m_mapRelations[nSource], pTarget);
    m_arrTargets.erase(it);
    return true;
}
