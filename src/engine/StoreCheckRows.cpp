#include "engine/StoreCheckRows.h"

#include <algorithm>
#include <string_view>
#include <utility>

CStoreCheckRows::CStoreCheckRows(const CResultStore& store)
    : m_store(store), m_arrPairs(store.LiveNumbers(EResultList::Target)) {}

CStoreCheckRows::CStoreCheckRows(const CResultStore& store, std::vector<std::uint32_t> pairs)
    : m_store(store), m_arrPairs(std::move(pairs)) {
    std::sort(m_arrPairs.begin(), m_arrPairs.end());
    m_arrPairs.erase(std::unique(m_arrPairs.begin(), m_arrPairs.end()), m_arrPairs.end());
    std::erase_if(m_arrPairs, [&store](std::uint32_t nPair) {
        return !store.IsLive(EResultList::Target, nPair);
    });
}

std::size_t CStoreCheckRows::SourceCount() const {
    return m_store.Count(EResultList::Source);
}

std::size_t CStoreCheckRows::TargetCount() const {
    const CFileSet* pTargets = m_store.TargetSet();
    return pTargets != nullptr ? pTargets->Count() : 0;
}

namespace {
/// A file of a set as a rule sees it. The set keeps a folder's path as the walk gave it; a
/// root typed with a trailing slash would keep it, and the rule wants none ("/" stays).
void FillRuleFile(const CFileSet& set, std::uint32_t nFile, CRuleFile& file) {
    const CFileSet::CFile& record = set.File(nFile);
    std::string_view folder = set.FolderPath(record.nFolder);
    while (folder.size() > 1 && folder.back() == '/')
        folder.remove_suffix(1);
    file.folder = folder;
    file.name = set.Name(nFile);
    file.nRootLength = set.FolderRootLength(record.nFolder);
    file.timeModified = record.timeModified;
    file.nSize = record.nSize;
}
} // namespace

void CStoreCheckRows::Row(std::size_t nRow, CRuleRow& row) const {
    const std::uint32_t nPair = m_arrPairs[nRow];
    const CResultStore::CFileRef target = m_store.FileOf(EResultList::Target, nPair);
    const auto nSource = static_cast<std::uint32_t>(m_store.SourceOfPair(nPair));
    const CResultStore::CFileRef source = m_store.FileOf(EResultList::Source, nSource);
    FillRuleFile(*source.pSet, source.nFile, row.source);
    FillRuleFile(*target.pSet, target.nFile, row.target);
    row.nSourceKey = nSource;
    row.nTargetKey = target.nFile;
}
