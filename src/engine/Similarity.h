#pragma once

#include "engine/FileEntry.h"
#include "engine/FileSet.h"
#include "engine/SearchOptions.h"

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
    std::uint64_t nDevice;
    std::uint64_t nInode;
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

/// The test without its content step, in its order: the same file (when skipped), base name,
/// extension, path below the root, size, created, modified. Names and paths compare
/// case-insensitively, component by component; times exactly.
[[nodiscard]] bool MatchesCheapCriteria(const CSearchOptions& options, const CFileFacts& source,
                                        const CFileFacts& target);

/// Appends the index key of a file under the chosen criteria: two files that pass
/// `MatchesCheapCriteria` (apart from the same-file rule) have the same key. Content alone
/// implies equal size, so it keys on the size too.
void AppendIndexKey(const CSearchOptions& options, const CFileFacts& file, std::string& key);
