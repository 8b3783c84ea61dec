#pragma once

#include "engine/FileEntry.h"

#include <span>
#include <vector>

/// What the file operations need of the target result list. The list works by entries rather
/// than rows, so that a command over a hundred thousand rows never searches the list per file.
class ITargetList {
public:
    virtual ~ITargetList() = default;

    /// The entries of the checked rows, in row order (not owned: the store owns them).
    [[nodiscard]] virtual std::vector<const CFileEntry*> CheckedEntries() const = 0;
    /// Clears the check of the row that shows `entry`; nothing when no row shows it.
    virtual void Uncheck(const CFileEntry& entry) = 0;
    /// Clears the checks of all rows.
    virtual void UncheckAll() = 0;
    /// Removes the rows of the given entries, then the entries themselves from the store, which
    /// frees them. The pointers are invalid afterwards.
    virtual void RemoveEntries(std::span<const CFileEntry* const> entries) = 0;
};
