#pragma once

#include "platform/FileSystem.h"

#include <cstdint>
#include <string>

/// One found file with what the search recorded of it, as a value: the result store holds its
/// results as record numbers into the run's file sets and makes an entry when a command, an
/// export or a front end needs the file's texts (`CResultStore::Entry`). A source entry stands
/// for a source file that has a similar target, a target entry for one similar pair, an
/// unmatched entry for a source file without one.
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
    /// In a target entry: the number of the source it was found similar to (the relation key,
    /// `CResultStore::RelatedPairs`); else -1.
    std::int64_t m_nSourceNumber = -1;
    /// The result's number in its list of the store: the pair number of a target entry, the
    /// source number of a source entry, the unmatched number of an unmatched one. A number
    /// stays the result's while it is in the store (a removal leaves a gap), so it is also the
    /// key of a list's check mark. -1 for an entry made outside a store.
    std::int64_t m_nNumber = -1;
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
};
