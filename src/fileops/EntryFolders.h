#pragma once

#include "engine/FileEntry.h"
#include "platform/FileSystem.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// The folders of found files, held open while a command works in them: each one opened as the
/// search reached it (from its root, name by name, never through a link, each folder's identity
/// checked against what the search recorded), so that what the command does there happens in
/// that very folder, whatever a path names meanwhile. Files of one folder follow each other in
/// the lists, so a few folders kept open save nearly every opening.
class CEntryFolders {
public:
    CEntryFolders() = default;
    ~CEntryFolders();
    CEntryFolders(const CEntryFolders&) = delete;
    CEntryFolders& operator=(const CEntryFolders&) = delete;

    /// The descriptor of the folder that holds `entry`'s file (owned here: valid until the next
    /// call or `Clear`), or -1 with `nError`: ESTALE or ELOOP or ENOTDIR when a folder on its
    /// path is no longer the one the search saw, else the system's error. An entry that says
    /// nothing of its root (`m_nRootLength` 0) has its folder opened by path.
    [[nodiscard]] int Open(const CFileEntry& entry, int& nError);
    /// Closes every folder held.
    void Clear();

    /// Why `Open` failed, as a sentence without the file's path ("a folder on its path changed
    /// since the search").
    [[nodiscard]] static std::string Reason(int nError);

private:
    struct CHeld {
        std::string folder;
        std::uint64_t nChain;
        int fd;
        std::uint64_t nUsed;
    };
    static constexpr std::size_t Keep = 8;
    std::vector<CHeld> m_held;
    std::uint64_t m_nClock = 0;
};
