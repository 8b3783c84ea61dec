#include "engine/CandidateIndex.h"

#include "engine/Similarity.h"

#include <xxhash.h>

#include <algorithm>
#include <numeric>

std::uint64_t CCandidateIndex::KeyHash(const CFileSet& set, std::size_t i) {
    m_strKey.clear();
    AppendIndexKey(*m_pOptions, FactsOf(set, i), m_strKey);
    return XXH3_64bits(m_strKey.data(), m_strKey.size());
}

void CCandidateIndex::Build(const CFileSet& targets, const CSearchOptions& options,
                            const std::function<bool(std::size_t)>& takesPart) {
    m_pOptions = &options;
    struct CItem {
        std::uint64_t nHash;
        std::uint32_t nTarget;
    };
    std::vector<CItem> items;
    items.reserve(targets.Count());
    m_targetHashes.assign(targets.Count(), 0);
    m_bIndexed.assign(targets.Count(), false);
    for (std::size_t i = 0; i < targets.Count(); ++i) {
        if (!takesPart(i))
            continue;
        m_targetHashes[i] = KeyHash(targets, i);
        m_bIndexed[i] = true;
        items.push_back({m_targetHashes[i], static_cast<std::uint32_t>(i)});
    }
    std::sort(items.begin(), items.end(), [](const CItem& a, const CItem& b) {
        return a.nHash != b.nHash ? a.nHash < b.nHash : a.nTarget < b.nTarget;
    });
    m_hashes.resize(items.size());
    m_targets.resize(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        m_hashes[i] = items[i].nHash;
        m_targets[i] = items[i].nTarget;
    }
}

std::span<const std::uint32_t> CCandidateIndex::Candidates(const CFileSet& set, std::size_t i) {
    const std::uint64_t nHash = KeyHash(set, i);
    const auto range = std::equal_range(m_hashes.begin(), m_hashes.end(), nHash);
    const auto nFirst = static_cast<std::size_t>(range.first - m_hashes.begin());
    const auto nCount = static_cast<std::size_t>(range.second - range.first);
    return {m_targets.data() + nFirst, nCount};
}
