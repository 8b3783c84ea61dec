#pragma once

#include "engine/FileEntry.h"

#include <span>
#include <vector>

/// What the file operations need of the target result list. The list works by entries rather
/// than rows, so that a command over a hundred thousand rows never searches the list per file.
class ITargetList {
public:
    virtual ~ITargetList() = default;

    /// Entries made for the checked rows, in row order: what the search recorded of each file,
    /// with its number in the list (`m_nNumber`), by which the calls below know it.
    [[nodiscard]] virtual std::vector<CFileEntry> CheckedEntries() const = 0;
    /// Clears the check of the row that shows `entry`; nothing when no row shows it.
    virtual void Uncheck(const CFileEntry& entry) = 0;
    /// Clears the checks of all rows.
    virtual void UncheckAll() = 0;
    /// Removes the results of the given entries from the store, which tells the list to drop
    /// their rows first. The entries themselves stay the caller's.
    virtual void RemoveEntries(std::span<const CFileEntry* const> entries) = 0;
};
