#pragma once

#include "platform/FileSystem.h"

#include <cstdint>
#include <string>

/// One found file, as a result list shows it. A search makes one source entry per source file
/// that has a similar target, and one target entry per similar pair.
class CFileEntry {
public:
    /// Birth time (the modification time where the file system keeps none), whole seconds.
    std::int64_t m_timeCreated = 0;
    std::int64_t m_timeModified = 0;
    /// Always 0 for the entries a search makes.
    std::int32_t m_bFolder = 0;
    std::uint64_t m_nSize = 0;
    /// Full path: folder, "/", name.
    std::string m_strPath;
    /// Name with its extension, without the folder.
    std::string m_strName;
    /// In a target entry: the number of the source entry it was found similar to; else -1.
    std::int64_t m_nSourceNumber = -1;
    /// Index in its array when it was recorded; for a source entry also its relation key.
    std::int64_t m_nNumber = 0;
    /// Row of the result list that shows the entry.
    std::int64_t m_nRow = 0;
    /// Identity of the file when it was listed: "the same file" is the same device and inode.
    std::uint64_t m_nDevice = 0;
    std::uint64_t m_nInode = 0;
    /// The file's stamp when it was listed (`CFileStat::stamp`): with the identity, size and
    /// modification time it tells whether the file changed since.
    std::uint64_t m_nStamp = 0;
    /// Where the search root ends in `m_strPath` (for a root that is one file: where its
    /// folder ends). The file operations open the file's folder from there, name by name.
    std::uint32_t m_nRootLength = 0;
    /// The identities of the folders from the root down to the file's folder, as the search
    /// saw them, folded into one digest (`FolderChainStep`); 0 when not known.
    std::uint64_t m_nFolderChain = 0;

    [[nodiscard]] CFileId Id() const { return {m_nDevice, m_nInode}; }

    /// Copies the file's data (name, path, size, times, identity, stamp and where it was found)
    /// from another entry; the
    /// folder flag, source number, number and row keep their construction values.
    void CopyFileData(const CFileEntry& other);
};
