#include "engine/CandidateIndex.h"

#include "engine/Similarity.h"

#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <tuple>

std::uint64_t CCandidateIndex::KeyHash(const CFileSet& set, std::size_t i) {
    m_strKey.clear();
    AppendIndexKey(*m_pOptions, FactsOf(set, i, *m_pOptions), m_strKey);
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
    m_keyTable = {};
    m_nPositionBits = 0;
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
    BuildKeyTable();
    return true;
}

namespace {
/// The entry of the key table where the probe for a hash begins.
std::size_t KeyEntry(std::uint64_t nHash, std::size_t nEntries) {
    return static_cast<std::size_t>(((nHash >> 32) * nEntries) >> 32);
}
} // namespace

void CCandidateIndex::BuildKeyTable() {
    std::size_t nKeys = 0;
    for (std::size_t i = 0; i < m_hashes.size(); ++i)
        nKeys += i == 0 || m_hashes[i] != m_hashes[i - 1] ? 1 : 0;
    // At most four fifths full: a probe for a key that no target has ends within a few
    // entries, of one or two cache lines, and reads no hash but where its check bits agree.
    m_keyTable.assign(std::max<std::size_t>(16, nKeys + nKeys / 4 + 1), 0);
    m_nPositionBits = static_cast<unsigned>(std::bit_width(m_hashes.size()));
    const std::uint64_t nPositionMask = (std::uint64_t{1} << m_nPositionBits) - 1;
    const std::size_t nEntries = m_keyTable.size();
    for (std::size_t nBegin = 0; nBegin < m_hashes.size();) {
        const std::uint64_t nHash = m_hashes[nBegin];
        std::size_t nEnd = nBegin + 1;
        while (nEnd < m_hashes.size() && m_hashes[nEnd] == nHash)
            ++nEnd;
        std::size_t n = KeyEntry(nHash, nEntries);
        while (m_keyTable[n] != 0)
            n = n + 1 == nEntries ? 0 : n + 1;
        m_keyTable[n] = static_cast<std::uint32_t>((nHash & ~nPositionMask) | (nBegin + 1));
        nBegin = nEnd;
    }
}

bool CCandidateIndex::HasKey(std::uint32_t nTarget, std::uint64_t nHash) const {
    const auto candidates = CandidatesOfKey(nHash);
    return std::binary_search(candidates.begin(), candidates.end(), nTarget);
}

std::span<const std::uint32_t> CCandidateIndex::Candidates(const CFileSet& set, std::size_t i) {
    return CandidatesOfKey(KeyHash(set, i));
}

std::span<const std::uint32_t> CCandidateIndex::CandidatesOfKey(std::uint64_t nHash) const {
    std::size_t nKey = NoKey;
    return CandidatesOfKey(nHash, nKey);
}

std::span<const std::uint32_t> CCandidateIndex::CandidatesOfKey(std::uint64_t nHash,
                                                                std::size_t& nKey) const {
    nKey = NoKey;
    if (m_keyTable.empty())
        return {};
    const std::uint64_t nPositionMask = (std::uint64_t{1} << m_nPositionBits) - 1;
    const auto nCheck = static_cast<std::uint32_t>(nHash & ~nPositionMask);
    const std::size_t nEntries = m_keyTable.size();
    for (std::size_t n = KeyEntry(nHash, nEntries); m_keyTable[n] != 0;
         n = n + 1 == nEntries ? 0 : n + 1) {
        const std::uint32_t nEntry = m_keyTable[n];
        if ((nEntry & ~nPositionMask) != nCheck)
            continue;
        const auto nFirst = static_cast<std::size_t>((nEntry & nPositionMask) - 1);
        if (m_hashes[nFirst] != nHash)
            continue;
        // The end of the key's run: by doubling steps, then a binary search of the last one,
        // so that a key of few targets costs a look or two and a large one a logarithm.
        const auto begin = m_hashes.begin();
        std::size_t nStep = 1;
        while (nFirst + nStep < m_hashes.size() && m_hashes[nFirst + nStep] == nHash)
            nStep *= 2;
        const auto last = std::upper_bound(
            begin + static_cast<std::ptrdiff_t>(nFirst + nStep / 2),
            begin + static_cast<std::ptrdiff_t>(std::min(m_hashes.size(), nFirst + nStep)), nHash);
        nKey = n;
        return {m_targets.data() + nFirst, static_cast<std::size_t>(last - begin) - nFirst};
    }
    return {};
}
