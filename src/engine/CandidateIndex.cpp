#include "engine/CandidateIndex.h"

#include "engine/Similarity.h"

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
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
    m_eWindowTime = WindowTimeOf(options);
    m_times = {};
    m_timeTargets = {};
    m_window.clear();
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
    // The windows' time of each target, by target, taken while its record is at hand: read
    // later in key order, the records would cost a cache miss each.
    const bool bModified = m_eWindowTime == EWindowTime::Modified;
    std::vector<std::int64_t> timeOf(m_eWindowTime != EWindowTime::None ? targets.Count() : 0);
    std::size_t k = 0;
    for (std::size_t i = 0; i < targets.Count() && k < nCount; ++i) {
        if (step && i % StepEvery == StepEvery - 1 && !step()) {
            m_hashes = {};
            m_targets = {};
            m_eWindowTime = EWindowTime::None;
            return false;
        }
        if (!takesPart(i))
            continue;
        m_hashes[k] = KeyHash(targets, i);
        m_targets[k] = static_cast<std::uint32_t>(i);
        if (!timeOf.empty()) {
            const CFileSet::CFile& file = targets.File(i);
            timeOf[i] = bModified ? file.timeModified : file.timeCreated;
        }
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
    if (m_eWindowTime != EWindowTime::None)
        BuildTimeOrder(timeOf);
    return true;
}

void CCandidateIndex::BuildTimeOrder(const std::vector<std::int64_t>& timeOf) {
    m_timeTargets = m_targets;
    m_times.resize(m_targets.size());
    for (std::size_t k = 0; k < m_targets.size(); ++k)
        m_times[k] = timeOf[m_targets[k]];
    // Most keys of a search by name or size hold one target; only the others need an order.
    struct CItem {
        std::int64_t time;
        std::uint32_t nTarget;
    };
    std::vector<CItem> items;
    for (std::size_t nBegin = 0; nBegin < m_hashes.size();) {
        std::size_t nEnd = nBegin + 1;
        while (nEnd < m_hashes.size() && m_hashes[nEnd] == m_hashes[nBegin])
            ++nEnd;
        if (nEnd - nBegin > 1) {
            items.clear();
            for (std::size_t k = nBegin; k < nEnd; ++k)
                items.push_back({m_times[k], m_timeTargets[k]});
            std::ranges::sort(items, {},
                              [](const CItem& item) { return std::tie(item.time, item.nTarget); });
            for (std::size_t k = nBegin; k < nEnd; ++k) {
                m_times[k] = items[k - nBegin].time;
                m_timeTargets[k] = items[k - nBegin].nTarget;
            }
        }
        nBegin = nEnd;
    }
}

namespace {
/// `time` moved by `nBy` (a few hours at most), held at the ends of the range of times.
std::int64_t MovedTime(std::int64_t time, std::int64_t nBy) {
    if (nBy > 0 && time > std::numeric_limits<std::int64_t>::max() - nBy)
        return std::numeric_limits<std::int64_t>::max();
    if (nBy < 0 && time < std::numeric_limits<std::int64_t>::min() - nBy)
        return std::numeric_limits<std::int64_t>::min();
    return time + nBy;
}
} // namespace

std::span<const std::uint32_t>
CCandidateIndex::WindowCandidates(std::size_t nFirst, std::size_t nCount, std::int64_t time) {
    // Most keys hold a target or a few: each is tested on its own, which the windows below
    // would only do with more steps. The one target of a key is given where it lies.
    constexpr std::size_t FewTargets = 8;
    if (nCount <= FewTargets) {
        if (nCount == 1)
            return SameTimes(*m_pOptions, time, m_times[nFirst])
                       ? std::span<const std::uint32_t>(m_timeTargets.data() + nFirst, 1)
                       : std::span<const std::uint32_t>();
        m_window.clear();
        for (std::size_t k = nFirst; k < nFirst + nCount; ++k)
            if (SameTimes(*m_pOptions, time, m_times[k]))
                m_window.push_back(m_timeTargets[k]);
        if (m_window.size() > 1)
            std::sort(m_window.begin(), m_window.end());
        return m_window;
    }
    // The windows in ascending order (a shift moves the target's time the other way), those
    // that overlap joined, so that no target is found twice.
    struct CWindow {
        std::int64_t from;
        std::int64_t to;
    };
    std::array<CWindow, TimeShifts.size() + 1> windows{};
    std::size_t nWindows = 0;
    const std::int64_t nTolerance = m_pOptions->TimeTolerance();
    const auto add = [&](std::int64_t nShift) {
        const CWindow window{MovedTime(time, -nShift - nTolerance),
                             MovedTime(time, -nShift + nTolerance)};
        if (nWindows > 0 && window.from <= windows[nWindows - 1].to)
            windows[nWindows - 1].to = window.to;
        else
            windows[nWindows++] = window;
    };
    const bool bShifts = m_pOptions->m_bIgnoreHourShifts != 0;
    for (const std::int64_t nShift : TimeShifts)
        if (bShifts && nShift > 0)
            add(nShift);
    add(0);
    for (const std::int64_t nShift : TimeShifts)
        if (bShifts && nShift < 0)
            add(nShift);

    m_window.clear();
    const auto begin = m_times.begin() + static_cast<std::ptrdiff_t>(nFirst);
    const auto end = begin + static_cast<std::ptrdiff_t>(nCount);
    auto at = begin;
    for (std::size_t w = 0; w < nWindows && at != end; ++w) {
        at = std::lower_bound(at, end, windows[w].from);
        for (; at != end && *at <= windows[w].to; ++at)
            m_window.push_back(m_timeTargets[static_cast<std::size_t>(at - m_times.begin())]);
    }
    // In time order within a window, and windows one after the other: back to target order.
    if (m_window.size() > 1)
        std::sort(m_window.begin(), m_window.end());
    return m_window;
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
    const std::uint64_t nHash = KeyHash(set, i);
    if (m_eWindowTime == EWindowTime::None)
        return CandidatesOfKey(nHash);
    std::size_t nFirst = 0;
    std::size_t nCount = 0;
    std::size_t nKey = NoKey;
    if (!FindKey(nHash, nFirst, nCount, nKey))
        return {};
    const CFileSet::CFile& file = set.File(i);
    return WindowCandidates(nFirst, nCount,
                            m_eWindowTime == EWindowTime::Modified ? file.timeModified
                                                                   : file.timeCreated);
}

std::span<const std::uint32_t> CCandidateIndex::CandidatesOfKey(std::uint64_t nHash) const {
    std::size_t nKey = NoKey;
    return CandidatesOfKey(nHash, nKey);
}

std::span<const std::uint32_t> CCandidateIndex::CandidatesOfKey(std::uint64_t nHash,
                                                                std::size_t& nKey) const {
    std::size_t nFirst = 0;
    std::size_t nCount = 0;
    if (!FindKey(nHash, nFirst, nCount, nKey))
        return {};
    return {m_targets.data() + nFirst, nCount};
}

bool CCandidateIndex::FindKey(std::uint64_t nHash, std::size_t& nFirst, std::size_t& nCount,
                              std::size_t& nKey) const {
    nKey = NoKey;
    if (m_keyTable.empty())
        return false;
    const std::uint64_t nPositionMask = (std::uint64_t{1} << m_nPositionBits) - 1;
    const auto nCheck = static_cast<std::uint32_t>(nHash & ~nPositionMask);
    const std::size_t nEntries = m_keyTable.size();
    for (std::size_t n = KeyEntry(nHash, nEntries); m_keyTable[n] != 0;
         n = n + 1 == nEntries ? 0 : n + 1) {
        const std::uint32_t nEntry = m_keyTable[n];
        if ((nEntry & ~nPositionMask) != nCheck)
            continue;
        nFirst = static_cast<std::size_t>((nEntry & nPositionMask) - 1);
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
        nCount = static_cast<std::size_t>(last - begin) - nFirst;
        return true;
    }
    return false;
}
