#pragma once

#include "engine/FileEntry.h"
#include "platform/FileSystem.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// The files of one set (source or target) in walk order, held compactly: folder paths are
/// interned once, names sit in one buffer, and a file is a small fixed record. The counting
/// pass fills it; the comparison and the index read it.
class CFileSet {
public:
    struct CFile {
        std::uint64_t nSize;
        std::int64_t timeModified;
        std::int64_t timeCreated;
        std::uint64_t nDevice;
        std::uint64_t nInode;
        std::uint32_t nFolder;
        std::uint32_t nNameOffset;
        std::uint32_t nNameLength;
        /// Reached by a folder walk (true) or a single-file root (false); only the first get a
        /// yield step of their own.
        bool bInFolderWalk;

        [[nodiscard]] CFileId Id() const { return {nDevice, nInode}; }
    };

    /// Adds a folder path (once per folder visited) and returns its index.
    std::uint32_t AddFolder(std::string_view path);
    /// Appends a file of the folder `nFolder`.
    void AddFile(std::uint32_t nFolder, std::string_view name, std::uint64_t nSize,
                 std::int64_t timeModified, std::int64_t timeCreated, std::uint64_t nDevice,
                 std::uint64_t nInode, bool bInFolderWalk);
    /// Appends a file from an entry (a search within results works on its saved entries).
    void AddEntry(const CFileEntry& entry, bool bInFolderWalk);

    void Clear();

    [[nodiscard]] std::size_t FolderCount() const { return m_folders.size(); }
    [[nodiscard]] std::string_view FolderPath(std::uint32_t nFolder) const {
        return m_folders[nFolder];
    }

    [[nodiscard]] std::size_t Count() const { return m_files.size(); }
    [[nodiscard]] const CFile& File(std::size_t i) const { return m_files[i]; }
    [[nodiscard]] std::string_view Name(std::size_t i) const {
        return {m_names.data() + m_files[i].nNameOffset, m_files[i].nNameLength};
    }
    /// The identity of file i when it was listed.
    [[nodiscard]] CFileId Id(std::size_t i) const { return m_files[i].Id(); }
    [[nodiscard]] std::string_view Folder(std::size_t i) const {
        return m_folders[m_files[i].nFolder];
    }
    /// The full path (builds a string: for recording and display, not for hot loops).
    [[nodiscard]] std::string Path(std::size_t i) const;
    /// Writes the path into `out`, reusing its buffer.
    void PathInto(std::size_t i, std::string& out) const;
    /// Fills an entry with the file's data (name, path, size, times, identity).
    void FillEntry(std::size_t i, CFileEntry& entry) const;

private:
    std::vector<std::string> m_folders;
    std::string m_names;
    std::vector<CFile> m_files;
    std::string m_strLastFolder;
    std::uint32_t m_nLastFolder = UINT32_MAX;
};
