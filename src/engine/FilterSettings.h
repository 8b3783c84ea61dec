#pragma once

#include <cstdint>

/// The snapshot of one filter page (Include or Exclude), taken when a run starts; the walks
/// apply it to every file. Fields keep the values of an earlier snapshot when the page was
/// switched off (`all` = 1), since they are then not used.
struct CFilterSettings {
    /// The number of the bytes field, read the way `atol` reads it; compared as unsigned.
    std::int64_t bytes = 0;
    /// 0 "Exactly equal to", 1 "No less than", 2 "No more than".
    std::int32_t relation = 0;
    std::int32_t bySize = 0;
    /// End of the date window, seconds since 1970-01-01 00:00 UTC, included. Below `from`
    /// for a window that holds no instant (a date the zone left out): nothing passes then.
    std::int64_t to = 0;
    /// Start of the date window, included.
    std::int64_t from = 0;
    std::int32_t byDate = 0;
    /// 0 both sides, 1 source only, 2 target only.
    std::int32_t side = 0;
    /// 1 when the page takes every file in (Include) or leaves every file in (Exclude).
    std::int32_t all = 1;
};

/// Side numbers of the two sets, compared with a snapshot's `side`.
enum ESide : std::int32_t { SourceSide = 1, TargetSide = 2 };

/// The include test: true when the file of side `nSide`, modified at `timeModified`, of
/// `nSize` bytes, is taken in by the Include snapshot. A page that is off or that applies to
/// the other side takes every file in; otherwise every test the page has switched on must hold.
[[nodiscard]] bool PassesInclude(const CFilterSettings& filter, std::int32_t nSide,
                                 std::int64_t timeModified, std::uint64_t nSize);

/// The exclude test: true when the Exclude snapshot is on, applies to the side, and every test
/// it has switched on holds for the file.
[[nodiscard]] bool IsExcluded(const CFilterSettings& filter, std::int32_t nSide,
                              std::int64_t timeModified, std::uint64_t nSize);

/// Both tests together: the file takes part in the run.
[[nodiscard]] inline bool TakesPart(const CFilterSettings& include, const CFilterSettings& exclude,
                                    std::int32_t nSide, std::int64_t timeModified,
                                    std::uint64_t nSize) {
    return PassesInclude(include, nSide, timeModified, nSize) &&
           !IsExcluded(exclude, nSide, timeModified, nSize);
}
