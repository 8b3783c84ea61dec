#pragma once

#include "engine/ResultStore.h"
#include "platform/FileSystem.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace TovTest {

/// Entries made for every stored result of `list`, in number order (removed ones left out).
inline std::vector<CFileEntry> EntriesOf(const CResultStore& store, EResultList list) {
    std::vector<CFileEntry> entries;
    for (const std::uint32_t n : store.LiveNumbers(list))
        store.Entry(list, n, entries.emplace_back());
    return entries;
}

/// The paths of `EntriesOf`.
inline std::vector<std::string> PathsOf(const CResultStore& store, EResultList list) {
    std::vector<std::string> paths;
    for (const CFileEntry& entry : EntriesOf(store, list))
        paths.push_back(entry.m_strPath);
    return paths;
}

/// Records into a store from entries, as a search records from its sets: each entry's file is
/// appended to sets the store shares (a file met before, by path and identity, is that file),
/// and a pair of another source than the last one starts a source of its own.
class CStoreFeed {
public:
    explicit CStoreFeed(CResultStore& store) : m_store(store) {
        m_store.SetFileSets(m_pSources, m_pTargets);
    }
    CStoreFeed(const CStoreFeed&) = delete;
    CStoreFeed& operator=(const CStoreFeed&) = delete;

    /// Records a pair; false when the store refuses it.
    bool Pair(const CFileEntry& source, const CFileEntry& target) {
        const std::uint32_t nSource = FileOf(*m_pSources, m_sourceFiles, source);
        const std::uint32_t nTarget = FileOf(*m_pTargets, m_targetFiles, target);
        const bool bNew = nSource != m_nLastSource;
        m_nLastSource = nSource;
        return m_store.RecordPair(nSource, nTarget, bNew);
    }
    /// Records a source file without a match.
    bool Unmatched(const CFileEntry& source) {
        return m_store.RecordUnmatched(FileOf(*m_pSources, m_sourceFiles, source));
    }

private:
    static std::uint32_t FileOf(CFileSet& set, std::map<std::string, std::uint32_t>& files,
                                const CFileEntry& entry) {
        const auto [it, bNew] =
            files.try_emplace(entry.m_strPath + "@" + std::to_string(entry.m_nDevice) + ":" +
                                  std::to_string(entry.m_nInode),
                              static_cast<std::uint32_t>(set.Count()));
        if (bNew) {
            // An entry made by hand may give its path alone.
            CFileEntry file = entry;
            if (file.m_strName.empty())
                file.m_strName = NameOf(file.m_strPath);
            set.AddEntry(file, true);
        }
        return it->second;
    }

    CResultStore& m_store;
    std::shared_ptr<CFileSet> m_pSources = std::make_shared<CFileSet>();
    std::shared_ptr<CFileSet> m_pTargets = std::make_shared<CFileSet>();
    std::map<std::string, std::uint32_t> m_sourceFiles;
    std::map<std::string, std::uint32_t> m_targetFiles;
    std::uint32_t m_nLastSource = UINT32_MAX;
};

} // namespace TovTest
