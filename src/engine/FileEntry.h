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

    [[nodiscard]] CFileId Id() const { return {m_nDevice, m_nInode}; }

    /// Copies the file's data (name, path, size, times and identity) from another entry; the
    /// folder flag, source number, number and row keep their construction values.
    void CopyFileData(const CFileEntry& other);
};
