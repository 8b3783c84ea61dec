#include "results/TextRanks.h"

#include "platform/Text.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

/// A text's key in the shared buffer, with the 16 key bytes from the current depth on loaded
/// as two big-endian numbers (zero past the key's end), so that most comparisons stay inside
/// this record.
struct CKeyRef {
    std::uint64_t nHigh = 0;
    std::uint64_t nLow = 0;
    std::uint64_t nOffset = 0;
    std::uint32_t nLength = 0;
    std::uint32_t nText = 0;
};

constexpr std::size_t kDigitBytes = 16;

std::uint64_t BigEndian(const char* p) {
    std::uint64_t n = 0;
    std::memcpy(&n, p, sizeof n);
    if constexpr (std::endian::native == std::endian::little)
        n = __builtin_bswap64(n);
    return n;
}

void LoadDigits(CKeyRef& ref, const std::string& keys, std::size_t nDepth) {
    const char* p = keys.data() + ref.nOffset;
    if (nDepth + kDigitBytes <= ref.nLength) {
        ref.nHigh = BigEndian(p + nDepth);
        ref.nLow = BigEndian(p + nDepth + 8);
        return;
    }
    // The key ends inside these 16 bytes: pad with zeros, which no key holds, so that a key
    // sorts before every longer key it begins.
    char buffer[kDigitBytes] = {};
    if (nDepth < ref.nLength)
        std::memcpy(buffer, p + nDepth, ref.nLength - nDepth);
    ref.nHigh = BigEndian(buffer);
    ref.nLow = BigEndian(buffer + 8);
}

bool DigitsLess(const CKeyRef& a, const CKeyRef& b) {
    return a.nHigh != b.nHigh ? a.nHigh < b.nHigh : a.nLow < b.nLow;
}

bool DigitsEqual(const CKeyRef& a, const CKeyRef& b) {
    return a.nHigh == b.nHigh && a.nLow == b.nLow;
}

} // namespace

std::vector<std::uint32_t> RankTexts(std::span<const std::string_view> texts) {
    const std::size_t n = texts.size();
    std::vector<std::uint32_t> ranks(n, 0);
    if (n == 0)
        return ranks;

    std::string keys;
    std::vector<CKeyRef> refs(n);
    {
        std::size_t nBytes = 0;
        for (const std::string_view text : texts)
            nBytes += text.size();
        keys.reserve(nBytes + nBytes / 8);
    }
    for (std::size_t i = 0; i < n; ++i) {
        refs[i].nOffset = keys.size();
        AppendFoldedKey(texts[i], keys);
        refs[i].nLength = static_cast<std::uint32_t>(keys.size() - refs[i].nOffset);
        refs[i].nText = static_cast<std::uint32_t>(i);
    }

    // A most-significant-digit sort with 16-byte digits: sort a range by its digits at one
    // depth, then each run of equal digits by the next 16 bytes, until the keys end; keys that
    // are equal to their end are ordered by their bytes. `bNewRank[i]` records whether the
    // text at sorted place i differs from the one before it; the ranks are its running sum.
    std::vector<std::uint8_t> bNewRank(n, 0);
    struct CRange {
        std::size_t nBegin;
        std::size_t nEnd;
        std::size_t nDepth;
    };
    std::vector<CRange> ranges{{0, n, 0}};
    while (!ranges.empty()) {
        const CRange range = ranges.back();
        ranges.pop_back();
        const auto first = refs.begin() + static_cast<std::ptrdiff_t>(range.nBegin);
        const auto last = refs.begin() + static_cast<std::ptrdiff_t>(range.nEnd);
        for (auto it = first; it != last; ++it)
            LoadDigits(*it, keys, range.nDepth);
        std::sort(first, last, DigitsLess);
        std::size_t nRun = range.nBegin;
        while (nRun < range.nEnd) {
            std::size_t nRunEnd = nRun + 1;
            while (nRunEnd < range.nEnd && DigitsEqual(refs[nRunEnd], refs[nRun]))
                ++nRunEnd;
            if (nRun > range.nBegin)
                bNewRank[nRun] = 1;
            if (nRunEnd - nRun > 1) {
                const bool bLonger = std::any_of(
                    refs.begin() + static_cast<std::ptrdiff_t>(nRun),
                    refs.begin() + static_cast<std::ptrdiff_t>(nRunEnd),
                    [&range](const CKeyRef& r) { return r.nLength > range.nDepth + kDigitBytes; });
                if (bLonger) {
                    ranges.push_back({nRun, nRunEnd, range.nDepth + kDigitBytes});
                } else {
                    // Equal keys: the bytes decide ("Read.me" before "read.me").
                    const auto runFirst = refs.begin() + static_cast<std::ptrdiff_t>(nRun);
                    const auto runLast = refs.begin() + static_cast<std::ptrdiff_t>(nRunEnd);
                    std::sort(runFirst, runLast, [&texts](const CKeyRef& a, const CKeyRef& b) {
                        return texts[a.nText] < texts[b.nText];
                    });
                    for (std::size_t i = nRun + 1; i < nRunEnd; ++i)
                        bNewRank[i] = texts[refs[i].nText] != texts[refs[i - 1].nText] ? 1 : 0;
                }
            }
            nRun = nRunEnd;
        }
    }

    std::uint32_t nRank = 0;
    for (std::size_t i = 0; i < n; ++i) {
        nRank += bNewRank[i];
        ranks[refs[i].nText] = nRank;
    }
    return ranks;
}

std::vector<std::uint32_t> RankRepeatedTexts(std::span<const std::string_view> texts) {
    std::vector<std::string_view> distinct;
    std::vector<std::uint32_t> ids(texts.size());
    std::unordered_map<std::string_view, std::uint32_t> idOf;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Files of one folder mostly come one after another: no hashing for those.
        if (i > 0 && texts[i] == texts[i - 1]) {
            ids[i] = ids[i - 1];
            continue;
        }
        const auto [it, bNew] =
            idOf.try_emplace(texts[i], static_cast<std::uint32_t>(distinct.size()));
        if (bNew)
            distinct.push_back(texts[i]);
        ids[i] = it->second;
    }
    const std::vector<std::uint32_t> distinctRanks = RankTexts(distinct);
    for (std::uint32_t& nId : ids)
        nId = distinctRanks[nId];
    return ids;
}
