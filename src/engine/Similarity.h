#pragma once

#include "engine/FileEntry.h"
#include "engine/FileSet.h"
#include "engine/SearchOptions.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

/// The extension of a file name is the part from its last dot to the end, the dot included;
/// the dots a name begins with do not count, so a name that is nothing but leading dots and
/// one word (".bashrc", "..", "...x") has none, while ".config.json" has ".json".

/// The part of a file name before its extension, or the whole name when it has none:
/// "archive.tar.gz" -> "archive.tar", ".profile" -> ".profile", ".config.json" -> ".config",
/// "notes." -> "notes".
[[nodiscard]] std::string_view GetBaseName(std::string_view name);

/// The extension with its dot, or "" when there is none: "archive.tar.gz" -> ".gz",
/// ".profile" -> "", "notes." -> ".".
[[nodiscard]] std::string_view GetExtension(std::string_view name);

/// What the similarity test looks at of one file, wherever it is held.
struct CFileFacts {
    std::string_view name;
    std::uint64_t nSize;
    std::int64_t timeModified;
    std::int64_t timeCreated;
    CFileId id;
    /// The folder of the file below its search root, without a slash at either end ("" for a
    /// file of the root itself): "Photos/2019" for "/data/Photos/2019/a.jpg" under "/data".
    /// The whole folder path where the root is not known.
    std::string_view folderBelowRoot;
};

/// The folder of `folderPath` below a root that ends at `nRootLength` in it, as
/// `CFileFacts::folderBelowRoot` holds it.
[[nodiscard]] std::string_view FolderBelowRoot(std::string_view folderPath,
                                               std::size_t nRootLength);

[[nodiscard]] CFileFacts FactsOf(const CFileEntry& entry);
[[nodiscard]] CFileFacts FactsOf(const CFileSet& set, std::size_t i);
/// The facts that the criteria of `options` look at: the name only where they compare names
/// and the folder below the root only for Path (empty otherwise), since reading it from the set's
/// texts costs a cache miss a file, and a search by size or content meets every file and pair
/// without it.
[[nodiscard]] CFileFacts FactsOf(const CFileSet& set, std::size_t i, const CSearchOptions& options);

/// The differences, in seconds, that `CSearchOptions::m_bIgnoreHourShifts` forgives besides
/// none, in the order whose windows (`source - shift`) ascend: an hour either way (a change of
/// daylight saving time, or a clock set to the next zone) and half an hour either way (the few
/// zones whose summer time moves the clock by 30 minutes). Shifts of several hours are left
/// out: they would pair every file with the ones written that many hours apart, and a card
/// read on another continent is rarer than a folder written over one afternoon.
inline constexpr std::array<std::int64_t, 4> TimeShifts{3600, 1800, -1800, -3600};

/// Whether a source and a target time (whole seconds) count as the same under `options`:
/// |source - target| <= the tolerance, or, with hour shifts, |source - target - shift| <= the
/// tolerance for one of `TimeShifts`. Exact without either. The file sets keep whole seconds
/// (a time's nanoseconds only go into the stamp), so the test takes in every pair whose exact
/// times are within the tolerance, and some up to a second beyond: none is missed. Safe for
/// any two times, however far apart.
[[nodiscard]] bool SameTimes(const CSearchOptions& options, std::int64_t source,
                             std::int64_t target);

/// The time by which the candidate index orders the targets of a key, to find those within the
/// tolerance by their range instead of by the key (`CCandidateIndex`).
enum class EWindowTime : std::uint8_t {
    /// Times compare exactly (or are not chosen): they are part of the key.
    None,
    Created,
    /// Also when both are chosen: the other is left to the similarity test.
    Modified,
};
[[nodiscard]] EWindowTime WindowTimeOf(const CSearchOptions& options);

/// The test without its content step, in its order: the same file (when skipped), base name,
/// extension, path below the root, size, created, modified. Names and paths compare
/// case-insensitively, component by component; times by `SameTimes`.
[[nodiscard]] bool MatchesCheapCriteria(const CSearchOptions& options, const CFileFacts& source,
                                        const CFileFacts& target);

/// Appends the index key of a file under the chosen criteria: two files that pass
/// `MatchesCheapCriteria` (apart from the same-file rule) have the same key. Content alone
/// implies equal size, so it keys on the size too. Times are part of the key only where they
/// compare exactly; otherwise they are left out, and the index finds them by range.
void AppendIndexKey(const CSearchOptions& options, const CFileFacts& file, std::string& key);
