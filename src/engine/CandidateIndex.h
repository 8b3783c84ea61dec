#pragma once

#include "engine/FileSet.h"
#include "engine/SearchOptions.h"
#include "engine/Similarity.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

/// The first stage of a search: an index of the target set on the chosen cheap criteria, so
/// that a source file meets only the targets that can match it, never the whole set. The
/// candidates of a source are every target with the same key hash, in target order; the
/// similarity test still decides each of them, so a hash collision costs a comparison, never
/// a wrong pair.
///
/// Where times compare with a tolerance or hour shifts (`WindowTimeOf`), the key leaves the
/// times out and the targets of each key are also kept ordered by the time: the candidates of
/// a source are then the targets of its key whose time lies in one of the windows
/// [t - shift - tolerance, t - shift + tolerance], found by a binary search per window.
class CCandidateIndex {
public:
    /// Indexes the targets for which `takesPart(i)` holds. `step`, when given, is called every
    /// few thousand targets; when it returns false the build stops, leaves the index empty and
    /// returns false.
    bool Build(const CFileSet& targets, const CSearchOptions& options,
               const std::function<bool(std::size_t)>& takesPart,
               const std::function<bool()>& step = {});

    /// The candidate targets of a file, ascending: with times that compare loosely, only those
    /// within the windows of its time. Valid until the next call of `Candidates` or `Build`.
    [[nodiscard]] std::span<const std::uint32_t> Candidates(const CFileSet& set, std::size_t i);
    /// The candidates of a key hash (`KeyHash`), for a caller that keeps the hash. One look in a
    /// table of the keys, not a search through every target. With times that compare loosely,
    /// every target of the key, whatever its time (a superset of what `Candidates` gives).
    [[nodiscard]] std::span<const std::uint32_t> CandidatesOfKey(std::uint64_t nHash) const;
    /// The same, with the number of the key (below `KeyNumbers`, the same for every file of
    /// the key) in `nKey`, so that a caller can keep something per key in an array; NoKey when
    /// no target has the key.
    [[nodiscard]] std::span<const std::uint32_t> CandidatesOfKey(std::uint64_t nHash,
                                                                 std::size_t& nKey) const;
    static constexpr std::size_t NoKey = SIZE_MAX;
    /// The bound of the key numbers: a little more than the number of distinct keys.
    [[nodiscard]] std::size_t KeyNumbers() const { return m_keyTable.size(); }

    /// The key hash of a file under the criteria of the index.
    [[nodiscard]] std::uint64_t KeyHash(const CFileSet& set, std::size_t i);
    /// Whether the target is indexed under the key hash.
    [[nodiscard]] bool HasKey(std::uint32_t nTarget, std::uint64_t nHash) const;
    /// Number of indexed targets.
    [[nodiscard]] std::size_t Count() const { return m_targets.size(); }

private:
    const CSearchOptions* m_pOptions = nullptr; // not owned
    /// Key hashes, ascending; `m_targets` holds the target index of each, ascending among equal
    /// hashes. Nothing else is kept per target: with a million targets every byte counts.
    std::vector<std::uint64_t> m_hashes;
    std::vector<std::uint32_t> m_targets;
    /// Where each distinct key's targets begin in the arrays above, by open addressing with
    /// linear probing (the entry by the top half of the hash, scaled to the table's size), at
    /// most four fifths full: an entry is 0 (empty) or position + 1 in the low `m_nPositionBits`
    /// bits and the low bits of the key hash above, so that a probe reads the hashes only when
    /// those agree. 5 bytes a key, and one look instead of a binary search per source; the
    /// count is where the hashes change, found by a search from the position.
    std::vector<std::uint32_t> m_keyTable;
    unsigned m_nPositionBits = 0;
    void BuildKeyTable();
    /// Where the targets of a key hash begin in the arrays, and how many there are; false
    /// when no target has the key.
    bool FindKey(std::uint64_t nHash, std::size_t& nFirst, std::size_t& nCount,
                 std::size_t& nKey) const;
    std::string m_strKey;

    /// The time the windows look at; None for an index of exact keys, which keeps no times.
    EWindowTime m_eWindowTime = EWindowTime::None;
    /// For windows: at the positions of each key's run in `m_hashes`, its targets' times
    /// ascending (then the target), and those targets. 12 bytes a target, made only for a
    /// search with loose times.
    std::vector<std::int64_t> m_times;
    std::vector<std::uint32_t> m_timeTargets;
    /// Orders every key's run by time into the two arrays above, from the time of each target
    /// (by its number).
    void BuildTimeOrder(const std::vector<std::int64_t>& timeOf);
    /// The candidates of the last window lookup.
    std::vector<std::uint32_t> m_window;
    [[nodiscard]] std::span<const std::uint32_t>
    WindowCandidates(std::size_t nFirst, std::size_t nCount, std::int64_t time);
};
