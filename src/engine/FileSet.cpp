#include "engine/FileSet.h"

#include "platform/FileSystem.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

static_assert(sizeof(CFileSet::CFile) == 56, "a file record is the bulk of a set's memory");

namespace {
/// Freed blocks kept for the next set; beyond this many they go back to the allocator, so
/// that the pool never holds more than a few megabytes that no set uses.
constexpr std::size_t PoolKeeps = 64;
std::mutex g_poolMutex;
void* g_pool[PoolKeeps];   // guarded by g_poolMutex
std::size_t g_nPooled = 0; // guarded by g_poolMutex
} // namespace

CFileSet::BlockPtr CFileSet::NewBlock() {
    {
        const std::lock_guard lock(g_poolMutex);
        if (g_nPooled > 0)
            return BlockPtr(g_pool[--g_nPooled]);
    }
    return BlockPtr(::operator new(BlockBytes));
}

void CFileSet::CBlockDeleter::operator()(void* pBlock) const noexcept {
    {
        const std::lock_guard lock(g_poolMutex);
        if (g_nPooled < PoolKeeps) {
            g_pool[g_nPooled++] = pBlock;
            return;
        }
    }
    ::operator delete(pBlock);
}

std::uint64_t CFileSet::CTextStore::Add(std::string_view text) {
    if (text.size() > MaxBlockText) {
        m_long.emplace_back(text);
        return (static_cast<std::uint64_t>(m_long.size() - 1) << LengthBits) | LongText;
    }
    // A text never straddles two blocks: it goes whole into the last one or starts a new one.
    // (Offsets stay below the block size, so that one always fits its field.)
    if (m_blocks.empty() || m_nUsed + text.size() >= BlockBytes) {
        m_blocks.push_back(NewBlock());
        m_nUsed = 0;
    }
    const std::uint64_t nRef =
        (static_cast<std::uint64_t>(m_blocks.size() - 1) << (LengthBits + OffsetBits)) |
        (static_cast<std::uint64_t>(m_nUsed) << LengthBits) | text.size();
    std::copy(text.begin(), text.end(), static_cast<char*>(m_blocks.back().get()) + m_nUsed);
    m_nUsed += text.size();
    return nRef;
}

void CFileSet::CTextStore::Clear() {
    m_blocks = decltype(m_blocks)();
    m_nUsed = 0;
    m_long = decltype(m_long)();
}

std::uint32_t CFileSet::AddFolder(std::string_view path, std::uint64_t nFolderChain,
                                  std::uint32_t nRootLength) {
    if (m_folders.size() >= UINT32_MAX)
        throw std::length_error("too many folders in one set");
    m_folders.push_back({m_texts.Add(path), nFolderChain, nRootLength});
    return static_cast<std::uint32_t>(m_folders.size() - 1);
}

std::uint32_t CFileSet::DeviceIndex(std::uint64_t nDevice) {
    // Files of one folder lie on one device: the last one nearly always answers.
    if (!m_devices.empty() && m_devices[m_nLastDevice] == nDevice)
        return m_nLastDevice;
    const auto [it, bNew] =
        m_deviceIndex.try_emplace(nDevice, static_cast<std::uint32_t>(m_devices.size()));
    if (bNew)
        m_devices.push_back(nDevice);
    m_nLastDevice = it->second;
    return m_nLastDevice;
}

void CFileSet::AddFile(std::uint32_t nFolder, std::string_view name, std::uint64_t nSize,
                       std::int64_t timeModified, std::int64_t timeCreated, std::uint64_t nDevice,
                       std::uint64_t nInode, bool bInFolderWalk, std::uint64_t nStamp) {
    if (m_nFiles >= UINT32_MAX)
        throw std::length_error("too many files in one set");
    if (m_nFiles == m_fileBlocks.size() * FileBlockSize)
        m_fileBlocks.push_back(NewBlock());
    // Before the record is placed, so that a failure leaves the set as it was.
    const std::uint64_t nName = m_texts.Add(name);
    // Made whole first and copied in as bytes: filling the bit fields in place reads the
    // fresh page before writing it, and that first read costs a second fault with a flush on
    // every core the walk runs on.
    const CFile file{nSize, timeModified, timeCreated,          nInode,       nStamp,
                     nName, nFolder,      DeviceIndex(nDevice), bInFolderWalk};
    std::memcpy(static_cast<CFile*>(m_fileBlocks.back().get()) + m_nFiles % FileBlockSize, &file,
                sizeof file);
    ++m_nFiles;
}

void CFileSet::AddEntry(const CFileEntry& entry, bool bInFolderWalk) {
    // Entries of one folder mostly follow each other, so remembering the last folder interns
    // nearly all of them. The same folder reached from another root is another folder here:
    // its chain and root length differ.
    const std::string_view folder = FolderOf(entry.m_strPath);
    if (m_nLastFolder == UINT32_MAX || folder != FolderPath(m_nLastFolder) ||
        entry.m_nFolderChain != FolderChain(m_nLastFolder) ||
        entry.m_nRootLength != FolderRootLength(m_nLastFolder))
        m_nLastFolder = AddFolder(folder, entry.m_nFolderChain, entry.m_nRootLength);
    AddFile(m_nLastFolder, entry.m_strName, entry.m_nSize, entry.m_timeModified,
            entry.m_timeCreated, entry.m_nDevice, entry.m_nInode, bInFolderWalk, entry.m_nStamp);
}

void CFileSet::Clear() {
    m_texts.Clear();
    m_folders = decltype(m_folders)();
    m_fileBlocks = decltype(m_fileBlocks)();
    m_nFiles = 0;
    m_devices.clear();
    m_deviceIndex.clear();
    m_nLastDevice = 0;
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
    const CFile& file = File(i);
    entry.m_strName.assign(Name(i));
    PathInto(i, entry.m_strPath);
    entry.m_nSize = file.nSize;
    entry.m_timeModified = file.timeModified;
    entry.m_timeCreated = file.timeCreated;
    entry.m_nDevice = m_devices[file.nDeviceIndex];
    entry.m_nInode = file.nInode;
    entry.m_nStamp = file.nStamp;
    const CFolder& folder = m_folders[file.nFolder];
    entry.m_nRootLength = folder.nRootLength;
    entry.m_nFolderChain = folder.nChain;
}
