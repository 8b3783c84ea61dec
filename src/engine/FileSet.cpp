#include "engine/FileSet.h"

#include "platform/FileSystem.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

static_assert(sizeof(CFileSet::CFile) == 56, "a file record is the bulk of a set's memory");

/// A full block cut into small blocks of one size, handed out in order and never handed out
/// twice: the next task gets the next piece, not one a finished task gave back. So the pieces
/// of one full block go to tasks listed at about the same time, which the reader of the walk
/// takes over at about the same time too, and when the last of them comes back (and no
/// piece is left to hand out) the full block is whole again, for the set of the search.
struct CFileSet::CSlab {
    void* pFull;
    std::uint32_t nHanded = 0; // pieces handed out
    std::uint32_t nHeld = 0;   // of them, not yet given back
};

namespace {
/// Whole full blocks kept for the next set; beyond these they go back to the system, so that
/// the pool never holds more than a megabyte that no set uses, and a run that ends gives back
/// what its sets held.
constexpr std::size_t PoolKeeps = 16;
constexpr std::size_t SizeClasses = 9;
constexpr std::size_t FullBytes = 56 * 1024; // CFileSet::BlockBytes

/// A full block straight from the system, so that it goes back there whole when it is freed;
/// from the allocator it would stay in the arena of the thread that freed it, or made it.
void* MapFull() {
    void* pBlock =
        mmap(nullptr, FullBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pBlock == MAP_FAILED)
        throw std::bad_alloc();
    return pBlock;
}
} // namespace

struct CFileSet::CPool {
    std::mutex mutex;
    void* whole[PoolKeeps]{}; // guarded by mutex
    std::size_t nWhole = 0;   // guarded by mutex
    /// The full block being cut, by size class.
    CSlab* cutting[SizeClasses]{}; // guarded by mutex

    /// Keeps a whole full block for the next set, or returns it to be unmapped once the lock
    /// is released.
    [[nodiscard]] void* KeepWhole(void* pBlock) noexcept {
        if (nWhole < PoolKeeps) {
            whole[nWhole++] = pBlock;
            return nullptr;
        }
        return pBlock;
    }
};

CFileSet::CPool CFileSet::s_pool;

CFileSet::BlockPtr CFileSet::NewBlock(unsigned nClass) {
    static_assert(GrowthSteps < SizeClasses && BlockBytes == FullBytes);
    static_assert(FullBytes % 4096 == 0, "full blocks are mapped whole pages");
    std::unique_lock lock(s_pool.mutex);
    if (nClass == 0) {
        if (s_pool.nWhole > 0)
            return BlockPtr(s_pool.whole[--s_pool.nWhole], {});
        lock.unlock();
        return BlockPtr(MapFull(), {});
    }
    CSlab*& pCutting = s_pool.cutting[nClass];
    const std::uint32_t nPieces = std::uint32_t{1} << nClass;
    if (pCutting == nullptr || pCutting->nHanded == nPieces) {
        auto pSlab = std::make_unique<CSlab>();
        if (s_pool.nWhole > 0) {
            pSlab->pFull = s_pool.whole[--s_pool.nWhole];
        } else {
            lock.unlock();
            pSlab->pFull = MapFull();
            lock.lock();
        }
        // The one cut up so far is whole again when its last piece comes back; if that
        // happened already, it is whole now.
        void* pUnmap = nullptr;
        if (pCutting != nullptr && pCutting->nHeld == 0) {
            pUnmap = s_pool.KeepWhole(pCutting->pFull);
            delete pCutting;
        }
        pCutting = pSlab.release();
        if (pUnmap != nullptr) {
            lock.unlock();
            munmap(pUnmap, FullBytes);
            lock.lock();
        }
    }
    CSlab* pSlab = pCutting;
    void* pBlock = static_cast<char*>(pSlab->pFull) + (pSlab->nHanded++ * (BlockBytes >> nClass));
    ++pSlab->nHeld;
    return BlockPtr(pBlock, {pSlab, static_cast<std::uint8_t>(nClass)});
}

void CFileSet::ReleaseUnused() {
    void* unmap[PoolKeeps + SizeClasses];
    std::size_t nUnmap = 0;
    {
        const std::lock_guard lock(s_pool.mutex);
        for (; s_pool.nWhole > 0; --s_pool.nWhole)
            unmap[nUnmap++] = s_pool.whole[s_pool.nWhole - 1];
        for (CSlab*& pSlab : s_pool.cutting) {
            if (pSlab != nullptr && pSlab->nHeld == 0) {
                unmap[nUnmap++] = pSlab->pFull;
                delete pSlab;
                pSlab = nullptr;
            }
        }
    }
    for (std::size_t i = 0; i < nUnmap; ++i)
        munmap(unmap[i], FullBytes);
}

void CFileSet::CBlockDeleter::operator()(void* pBlock) const noexcept {
    void* pUnmap = nullptr;
    {
        const std::lock_guard lock(s_pool.mutex);
        if (pSlab == nullptr) {
            pUnmap = s_pool.KeepWhole(pBlock);
        } else if (--pSlab->nHeld == 0 && pSlab != s_pool.cutting[nClass]) {
            pUnmap = s_pool.KeepWhole(pSlab->pFull);
            delete pSlab;
        }
    }
    if (pUnmap != nullptr)
        munmap(pUnmap, FullBytes);
}

std::uint64_t CFileSet::CTextStore::Add(std::string_view text) {
    if (text.size() > MaxBlockText) {
        m_long.emplace_back(text);
        return (static_cast<std::uint64_t>(m_long.size() - 1) << LengthBits) | LongText;
    }
    // A text never straddles two blocks: it goes whole into the last one or starts a new one.
    // (Offsets stay below the block size, so that one always fits its field.) A growing
    // store's next block is twice its last, or larger where the text needs it.
    if (m_blocks.empty() || m_nUsed + text.size() >= m_nRoom) {
        unsigned nClass = m_nGrowthSteps;
        if (!m_blocks.empty())
            nClass = std::max<unsigned>(m_blocks.back().get_deleter().nClass, 1) - 1;
        while (nClass > 0 && (BlockBytes >> nClass) <= text.size())
            --nClass;
        m_blocks.push_back(NewBlock(nClass));
        m_nUsed = 0;
        m_nRoom = BlockBytes >> nClass;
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
    m_nRoom = 0;
    m_nReleased = 0;
    m_long = decltype(m_long)();
}

void CFileSet::CTextStore::ReleaseBefore(std::size_t nBlock) {
    for (; m_nReleased < nBlock; ++m_nReleased)
        m_blocks[m_nReleased].reset();
}

CFileSet::CFileSet(EBlocks blocks)
    : m_nGrowthSteps(blocks == EBlocks::Growing ? GrowthSteps : 0), m_texts(m_nGrowthSteps) {}

std::pair<std::size_t, std::size_t> CFileSet::FileSlot(std::size_t i) const {
    if (i >= FileBlockSize || m_nGrowthSteps == 0)
        return {(i >> FileBlockBits) + m_nGrowthSteps, i & (FileBlockSize - 1)};
    // Blocks 0 and 1 hold 2^nFirstBits records each; block b from 1 on starts at record
    // 2^(nFirstBits + b - 1), the highest bit of every record in it.
    const unsigned nFirstBits = FileBlockBits - m_nGrowthSteps;
    const auto nHighBit = static_cast<unsigned>(std::bit_width(i));
    if (nHighBit <= nFirstBits)
        return {0, i};
    return {nHighBit - nFirstBits, i - (std::size_t{1} << (nHighBit - 1))};
}

const CFileSet::CFile& CFileSet::SmallBlockFile(std::size_t i) const {
    const auto [nBlock, nSlot] = FileSlot(i);
    return static_cast<const CFile*>(m_fileBlocks[nBlock].get())[nSlot];
}

void CFileSet::ReleaseBefore(std::size_t nFile) {
    if (nFile >= m_nFiles)
        return;
    // Texts lie in blocks in the order they were added: a folder's path just before the
    // name of its first file. What is read from file nFile on lies in the block of its name
    // or later, or, when it is the first file of its folder, in the block of that folder's
    // path. Where one of the two was kept apart, the other tells alone; where both were,
    // nothing is known, and the texts stay.
    const CFile& file = File(nFile);
    const std::size_t nText = std::min(CTextStore::BlockOf(file.nName),
                                       CTextStore::BlockOf(m_folders[file.nFolder].nPath));
    if (nText != SIZE_MAX)
        m_texts.ReleaseBefore(nText);
    for (const std::size_t nBlock = FileSlot(nFile).first; m_nReleasedBlocks < nBlock;
         ++m_nReleasedBlocks)
        m_fileBlocks[m_nReleasedBlocks].reset();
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
    // A few devices are looked through in turn, and only a set of many (bind mounts,
    // snapshots) gets a table: one would take a few hundred bytes in each of the walker's
    // thousands of small sets, which mostly see one device.
    constexpr std::size_t DevicesLookedThrough = 8;
    if (m_devices.size() <= DevicesLookedThrough) {
        const auto it = std::find(m_devices.begin(), m_devices.end(), nDevice);
        if (it != m_devices.end()) {
            m_nLastDevice = static_cast<std::uint32_t>(it - m_devices.begin());
            return m_nLastDevice;
        }
        if (m_devices.size() < DevicesLookedThrough) {
            // A catalogue's files mark the set, however they come in (a search within results
            // saves them as entries).
            m_bCatalogue = m_bCatalogue || IsCatalogueDevice(nDevice);
            m_devices.push_back(nDevice);
            m_nLastDevice = static_cast<std::uint32_t>(m_devices.size() - 1);
            return m_nLastDevice;
        }
    }
    if (m_deviceIndex.empty())
        for (std::size_t i = 0; i < m_devices.size(); ++i)
            m_deviceIndex.emplace(m_devices[i], static_cast<std::uint32_t>(i));
    const auto [it, bNew] =
        m_deviceIndex.try_emplace(nDevice, static_cast<std::uint32_t>(m_devices.size()));
    if (bNew) {
        m_bCatalogue = m_bCatalogue || IsCatalogueDevice(nDevice);
        m_devices.push_back(nDevice);
    }
    m_nLastDevice = it->second;
    return m_nLastDevice;
}

void CFileSet::AddFile(std::uint32_t nFolder, std::string_view name, std::uint64_t nSize,
                       std::int64_t timeModified, std::int64_t timeCreated, std::uint64_t nDevice,
                       std::uint64_t nInode, bool bInFolderWalk, std::uint64_t nStamp) {
    if (m_nFiles >= UINT32_MAX)
        throw std::length_error("too many files in one set");
    if (m_nFiles == m_nFileRoom) {
        // A growing set: two blocks of the smallest size, then each twice the last, then full
        // ones; so its first FileBlockSize records fill its small blocks exactly.
        const auto nBlock =
            static_cast<unsigned>(std::min<std::size_t>(m_fileBlocks.size(), m_nGrowthSteps + 1));
        const unsigned nClass = nBlock == 0 ? m_nGrowthSteps : m_nGrowthSteps + 1 - nBlock;
        m_fileBlocks.push_back(NewBlock(nClass));
        m_nFileRoom += FileBlockSize >> nClass;
    }
    // Before the record is placed, so that a failure leaves the set as it was.
    const std::uint64_t nName = m_texts.Add(name);
    // Made whole first and copied in as bytes: filling the bit fields in place reads the
    // fresh page before writing it, and that first read costs a second fault with a flush on
    // every core the walk runs on.
    const CFile file{nSize, timeModified, timeCreated,          nInode,       nStamp,
                     nName, nFolder,      DeviceIndex(nDevice), bInFolderWalk};
    const std::size_t nBlockSize = FileBlockSize >> m_fileBlocks.back().get_deleter().nClass;
    std::memcpy(static_cast<CFile*>(m_fileBlocks.back().get()) +
                    (nBlockSize - (m_nFileRoom - m_nFiles)),
                &file, sizeof file);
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
    m_nFileRoom = 0;
    m_nReleasedBlocks = 0;
    m_devices.clear();
    m_deviceIndex.clear();
    m_nLastDevice = 0;
    m_nLastFolder = UINT32_MAX;
    m_bCatalogue = false;
    m_nKnownFrom = 0;
    m_known = decltype(m_known)();
}

void CFileSet::SetKnownDigests(std::size_t nFile, const CDigestCache::CDigests& digests) {
    m_bCatalogue = true;
    if (m_known.empty())
        m_nKnownFrom = nFile;
    if (nFile < m_nKnownFrom)
        return;
    // Files of a folder walked between two catalogues get empty entries: none is known.
    if (nFile - m_nKnownFrom >= m_known.size())
        m_known.resize(nFile - m_nKnownFrom + 1);
    m_known[nFile - m_nKnownFrom] = digests;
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
