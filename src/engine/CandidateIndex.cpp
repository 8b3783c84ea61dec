#include "engine/CandidateIndex.h"

#include "engine/Similarity.h"

#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <tuple>

std::uint64_t CCandidateIndex::KeyHash(const CFileSet& set, std::size_t i) {
    m_strKey.clear();
    AppendIndexKey(*m_pOptions, FactsOf(set, i), m_strKey);
    return XXH3_64bits(m_strKey.data(), m_strKey.size());
}

bool CCandidateIndex::Build(const CFileSet& targets, const CSearchOptions& options,
                            const std::function<bool(std::size_t)>& takesPart,
                            const std::function<bool()>& step) {
    // The index is built in its own two arrays, with no copy of them: the targets are counted
    // first so that the arrays are made at their size, then hashed, then put in order by the
    // top bits of the hash in place (hashes are even, so the buckets are small), and each
    // bucket is sorted on its own.
    m_pOptions = &options;
    m_hashes = {};
    m_targets = {};
    std::size_t nCount = 0;
    for (std::size_t i = 0; i < targets.Count(); ++i)
        nCount += takesPart(i) ? 1 : 0;
    if (nCount == 0)
        return true;
    m_hashes.resize(nCount);
    m_targets.resize(nCount);

    constexpr std::size_t StepEvery = 4096;
    const unsigned nBits = std::min(16U, static_cast<unsigned>(std::bit_width(nCount)));
    const unsigned nShift = 64 - nBits;
    std::vector<std::uint32_t> bucketEnd((std::size_t{1} << nBits) + 1, 0);
    std::size_t k = 0;
    for (std::size_t i = 0; i < targets.Count() && k < nCount; ++i) {
        if (step && i % StepEvery == StepEvery - 1 && !step()) {
            m_hashes = {};
            m_targets = {};
            return false;
        }
        if (!takesPart(i))
            continue;
        m_hashes[k] = KeyHash(targets, i);
        m_targets[k] = static_cast<std::uint32_t>(i);
        ++bucketEnd[(m_hashes[k] >> nShift) + 1];
        ++k;
    }
    // A filter that changed its mind between the passes would leave holes: keep what was hashed.
    m_hashes.resize(k);
    m_targets.resize(k);
    for (std::size_t b = 1; b < bucketEnd.size(); ++b)
        bucketEnd[b] += bucketEnd[b - 1];

    // In place: each bucket's next free slot; an item found out of place is swapped into its
    // bucket until the slot holds one of its own.
    std::vector<std::uint32_t> next(bucketEnd.begin(), bucketEnd.end() - 1);
    for (std::size_t b = 0; b + 1 < bucketEnd.size(); ++b) {
        while (next[b] < bucketEnd[b + 1]) {
            const std::size_t nAt = next[b];
            const auto c = static_cast<std::size_t>(m_hashes[nAt] >> nShift);
            if (c == b) {
                ++next[b];
                continue;
            }
            const std::size_t nTo = next[c]++;
            std::swap(m_hashes[nAt], m_hashes[nTo]);
            std::swap(m_targets[nAt], m_targets[nTo]);
        }
    }
    next = {};

    struct CItem {
        std::uint64_t nHash;
        std::uint32_t nTarget;
    };
    std::vector<CItem> items; // for the few large buckets: those of a frequent key
    constexpr std::size_t SmallBucket = 24;
    for (std::size_t b = 0; b + 1 < bucketEnd.size(); ++b) {
        const std::size_t nBegin = bucketEnd[b];
        const std::size_t nEnd = bucketEnd[b + 1];
        if (nEnd - nBegin <= SmallBucket) {
            for (std::size_t i = nBegin + 1; i < nEnd; ++i) {
                const std::uint64_t nHash = m_hashes[i];
                const std::uint32_t nTarget = m_targets[i];
                std::size_t j = i;
                for (; j > nBegin &&
                       std::tie(m_hashes[j - 1], m_targets[j - 1]) > std::tie(nHash, nTarget);
                     --j) {
                    m_hashes[j] = m_hashes[j - 1];
                    m_targets[j] = m_targets[j - 1];
                }
                m_hashes[j] = nHash;
                m_targets[j] = nTarget;
            }
            continue;
        }
        items.clear();
        for (std::size_t i = nBegin; i < nEnd; ++i)
            items.push_back({m_hashes[i], m_targets[i]});
        std::ranges::sort(items, {},
                          [](const CItem& item) { return std::tie(item.nHash, item.nTarget); });
        for (std::size_t i = nBegin; i < nEnd; ++i) {
            m_hashes[i] = items[i - nBegin].nHash;
            m_targets[i] = items[i - nBegin].nTarget;
        }
    }
    return true;
}

bool CCandidateIndex::HasKey(std::uint32_t nTarget, std::uint64_t nHash) const {
    const auto range = std::equal_range(m_hashes.begin(), m_hashes.end(), nHash);
    const auto first = m_targets.begin() + (range.first - m_hashes.begin());
    const auto last = m_targets.begin() + (range.second - m_hashes.begin());
    return std::binary_search(first, last, nTarget);
}

std::span<const std::uint32_t> CCandidateIndex::Candidates(const CFileSet& set, std::size_t i) {
    return CandidatesOfKey(KeyHash(set, i));
}

std::span<const std::uint32_t> CCandidateIndex::CandidatesOfKey(std::uint64_t nHash) const {
    const auto range = std::equal_range(m_hashes.begin(), m_hashes.end(), nHash);
    const auto nFirst = static_cast<std::size_t>(range.first - m_hashes.begin());
    const auto nCount = static_cast<std::size_t>(range.second - range.first);
    return {m_targets.data() + nFirst, nCount};
}
