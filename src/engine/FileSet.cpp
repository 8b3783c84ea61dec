#include "engine/FileSet.h"

#include "platform/FileSystem.h"

std::uint32_t CFileSet::AddFolder(std::string_view path) {
    m_folders.emplace_back(path);
    return static_cast<std::uint32_t>(m_folders.size() - 1);
}

void CFileSet::AddFile(std::uint32_t nFolder, std::string_view name, std::uint64_t nSize,
                       std::int64_t timeModified, std::int64_t timeCreated, std::uint64_t nDevice,
                       std::uint64_t nInode, bool bInFolderWalk) {
    const auto nOffset = static_cast<std::uint32_t>(m_names.size());
    m_names.append(name);
    m_files.push_back({nSize, timeModified, timeCreated, nDevice, nInode, nFolder, nOffset,
                       static_cast<std::uint32_t>(name.size()), bInFolderWalk});
}

void CFileSet::AddEntry(const CFileEntry& entry, bool bInFolderWalk) {
    // Entries of one folder mostly follow each other, so remembering the last folder interns
    // nearly all of them.
    const std::string_view folder = FolderOf(entry.m_strPath);
    if (m_nLastFolder == UINT32_MAX || folder != m_strLastFolder) {
        m_nLastFolder = AddFolder(folder);
        m_strLastFolder = folder;
    }
    const std::uint32_t nFolder = m_nLastFolder;
    AddFile(nFolder, entry.m_strName, entry.m_nSize, entry.m_timeModified, entry.m_timeCreated,
            entry.m_nDevice, entry.m_nInode, bInFolderWalk);
}

void CFileSet::Clear() {
    m_folders.clear();
    m_names.clear();
    m_files.clear();
    m_strLastFolder.clear();
    m_nLastFolder = UINT32_MAX;
}

std::string CFileSet::Path(std::size_t i) const {
    std::string path;
    PathInto(i, path);
    return path;
}

void CFileSet::PathInto(std::size_t i, std::string& out) const {
    const std::string_view folder = Folder(i);
    out.assign(folder);
    if (out.empty() || out.back() != '/')
        out += '/';
    out += Name(i);
}

void CFileSet::FillEntry(std::size_t i, CFileEntry& entry) const {
    const CFile& file = m_files[i];
    entry.m_strName.assign(Name(i));
    PathInto(i, entry.m_strPath);
    entry.m_nSize = file.nSize;
    entry.m_timeModified = file.timeModified;
    entry.m_timeCreated = file.timeCreated;
    entry.m_nDevice = file.nDevice;
    entry.m_nInode = file.nInode;
}
