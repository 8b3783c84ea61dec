#pragma once

#include "engine/DigestCache.h"
#include "engine/FileEntry.h"
#include "platform/FileSystem.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

/// The files of one set (source or target) in walk order, held compactly: folder paths are
/// interned once, names sit in shared text blocks, and a file is a small fixed record. The
/// counting pass fills it; the comparison and the index read it.
///
/// A set of a million files is the bulk of a search's memory, so it grows in blocks that
/// never move: growing copies nothing and never holds the room twice, as a doubling array
/// would at the moment it grows. A set that holds only a few files for a while (a walker's
/// task) starts with small blocks instead (see `EBlocks`).
class CFileSet {
public:
    /// How a set takes the blocks of its records and texts.
    enum class EBlocks : std::uint8_t {
        /// Full blocks from the first file on: a search's own sets, which grow to thousands or
        /// a million files.
        Full,
        /// A first block of 224 bytes (4 records) for records and one for texts, each next one
        /// twice the size of the one before, up to full blocks: a walker's task, which lists
        /// one folder and mostly finds a handful of files. A thousand such sets alive at once
        /// would hold a hundred megabytes in full blocks.
        Growing,
    };

    struct CFile {
        std::uint64_t nSize;
        std::int64_t timeModified;
        std::int64_t timeCreated;
        std::uint64_t nInode;
        /// The file's stamp when it was listed (`CFileStat::stamp`).
        std::uint64_t nStamp;
        /// Where the set holds the name (its own encoding; read it through `Name`).
        std::uint64_t nName;
        std::uint32_t nFolder;
        /// The device as an index into the set's few devices (read it through `Id`).
        std::uint32_t nDeviceIndex : 31;
        /// Reached by a folder walk (true) or a single-file root (false); only the first get a
        /// yield step of their own.
        bool bInFolderWalk : 1;
    };

    CFileSet() : CFileSet(EBlocks::Full) {}
    explicit CFileSet(EBlocks blocks);

    /// Adds a folder (once per folder visited) and returns its index: its path, the digest of
    /// the folders from the search root down to it (`FolderChainStep`; 0 when not known) and
    /// where the root ends in its path (see `CFileEntry::m_nRootLength`; 0 when not known).
    std::uint32_t AddFolder(std::string_view path, std::uint64_t nFolderChain = 0,
                            std::uint32_t nRootLength = 0);
    /// Appends a file of the folder `nFolder`.
    void AddFile(std::uint32_t nFolder, std::string_view name, std::uint64_t nSize,
                 std::int64_t timeModified, std::int64_t timeCreated, std::uint64_t nDevice,
                 std::uint64_t nInode, bool bInFolderWalk, std::uint64_t nStamp = 0);
    /// Appends a file of the folder `nFolder` with what a look at it gave.
    void AddFile(std::uint32_t nFolder, std::string_view name, const CFileStat& stat,
                 bool bInFolderWalk) {
        AddFile(nFolder, name, stat.size, stat.timeModified, stat.timeCreated, stat.device,
                stat.inode, bInFolderWalk, stat.stamp);
    }
    /// Appends a file from an entry (the files of the results are saved this way for a search
    /// within them), with the stamp, folder chain and root length the entry carries.
    void AddEntry(const CFileEntry& entry, bool bInFolderWalk);

    /// Empties the set and gives its blocks back; it keeps taking blocks as it did.
    void Clear();
    /// Gives back the blocks that hold only what came before file `nFile`: records, names
    /// and folder paths. For a set that is complete and read once, in order, then dropped (a
    /// walker's task, which the set of the search takes over file by file, and which may be a
    /// good part of the whole set). Afterwards only files from `nFile` on may be read, and of
    /// folder paths only those of folders whose first file is among them (a reader in order
    /// reads a path once, at its folder's first file); counts, devices, chains and root
    /// lengths stay. Nothing happens when `nFile` is not below `Count()`.
    void ReleaseBefore(std::size_t nFile);
    /// Gives back to the system the memory that the blocks' pool keeps and no set holds: the
    /// few full blocks it keeps for the next set, and the ones it was cutting small blocks
    /// from, when none of their pieces is held. For the end of a walk, after which no set
    /// takes blocks for a while. Safe on any thread; sets keep working as before.
    static void ReleaseUnused();

    [[nodiscard]] std::size_t FolderCount() const { return m_folders.size(); }
    [[nodiscard]] std::string_view FolderPath(std::uint32_t nFolder) const {
        return m_texts.Get(m_folders[nFolder].nPath);
    }
    [[nodiscard]] std::uint64_t FolderChain(std::uint32_t nFolder) const {
        return m_folders[nFolder].nChain;
    }
    [[nodiscard]] std::uint32_t FolderRootLength(std::uint32_t nFolder) const {
        return m_folders[nFolder].nRootLength;
    }

    [[nodiscard]] std::size_t Count() const { return m_nFiles; }
    [[nodiscard]] const CFile& File(std::size_t i) const {
        // Past its first full block's worth, a growing set has full blocks as any other does,
        // behind its small ones; a set of full blocks never takes the other way.
        if (i < FileBlockSize && m_nGrowthSteps != 0) [[unlikely]]
            return SmallBlockFile(i);
        return static_cast<const CFile*>(
            m_fileBlocks[(i >> FileBlockBits) + m_nGrowthSteps].get())[i & (FileBlockSize - 1)];
    }
    [[nodiscard]] std::string_view Name(std::size_t i) const { return m_texts.Get(File(i).nName); }
    /// The identity of file i when it was listed.
    [[nodiscard]] CFileId Id(std::size_t i) const {
        const CFile& file = File(i);
        return {m_devices[file.nDeviceIndex], file.nInode};
    }
    [[nodiscard]] std::string_view Folder(std::size_t i) const {
        return FolderPath(File(i).nFolder);
    }
    /// The full path (builds a string: for recording and display, not for hot loops).
    [[nodiscard]] std::string Path(std::size_t i) const;
    /// Writes the path into `out`, reusing its buffer.
    void PathInto(std::size_t i, std::string& out) const;
    /// Fills an entry with the file's data (name, path, size, times, identity, stamp, root
    /// length and folder chain).
    void FillEntry(std::size_t i, CFileEntry& entry) const;

    /// Files from a catalogue (`CCatalogue`) lie on a device of their own that no file system
    /// has: this major number, which no real device takes (the system's are 12 bits), with a
    /// serial for each loaded catalogue as the minor. So a catalogue's file is never the same
    /// file as a file on the disk, nor as a file of another catalogue.
    static constexpr std::uint32_t CatalogueMajor = 0xFFFFFFFF;
    [[nodiscard]] static constexpr bool IsCatalogueDevice(std::uint64_t nDevice) {
        return (nDevice >> 32) == CatalogueMajor;
    }
    /// Whether the set holds files read from a catalogue (any file on a catalogue's device),
    /// which are never opened: their content is known only by `KnownDigests`. A set may hold
    /// catalogue files and files of folders both (a target tree with a catalogue and a folder
    /// checked): ask `IsCatalogueFile` of each file. Files of a catalogue saved as entries (a
    /// search within results) keep their device, so they stay catalogue files, but their
    /// digests are not carried over.
    [[nodiscard]] bool IsCatalogue() const { return m_bCatalogue; }
    /// Whether file i was read from a catalogue (and is never to be opened). Cheap.
    [[nodiscard]] bool IsCatalogueFile(std::size_t i) const {
        return m_bCatalogue && IsCatalogueDevice(m_devices[File(i).nDeviceIndex]);
    }
    /// The digests a catalogue holds of file i: null when the set has none, when file i is
    /// not from a catalogue, or when the catalogue holds none of it (it could not be read when
    /// the catalogue was made). A catalogue holds the whole-content SHA-256 (`bWhole`) and no
    /// first digest. The pointer stays valid until the set changes.
    [[nodiscard]] const CDigestCache::CDigests* KnownDigests(std::size_t nFile) const {
        if (nFile < m_nKnownFrom || nFile - m_nKnownFrom >= m_known.size())
            return nullptr;
        const CDigestCache::CDigests& digests = m_known[nFile - m_nKnownFrom];
        return digests.bWhole || digests.bFirst ? &digests : nullptr;
    }
    /// Records the digests known of file i (a catalogue's loader calls it after each
    /// `AddFile`), and marks the set as holding catalogue files.
    /// Memory for the known digests is taken from the first such file on, only in sets that
    /// have them.
    void SetKnownDigests(std::size_t nFile, const CDigestCache::CDigests& digests);

private:
    /// Records and texts live in blocks of a few sizes: full ones of `BlockBytes`, and the
    /// halves, quarters and so on down to `BlockBytes >> GrowthSteps` that growing sets start
    /// with, cut from full ones. All come from a pool that every set shares: the walker's
    /// sets are freed as the set of the search takes their files over, and their memory goes
    /// on, a full block at a time, into that set. Left to the allocator, it would stay with
    /// the walker thread that made it, held and unused. The pool keeps a few full blocks for
    /// the next set and gives the rest back to the system.
    static constexpr std::size_t BlockBytes = 56 * 1024;
    /// How many times a growing set's blocks double before they are full: 224 bytes, 4
    /// records, first.
    static constexpr unsigned GrowthSteps = 8;
    /// A full block cut into the small blocks of one size class, and the pool (both defined
    /// where blocks are made).
    struct CSlab;
    struct CPool;
    static CPool s_pool;
    /// A block's size class (`BlockBytes >> nClass` bytes) and, for a small one, the full
    /// block it was cut from.
    struct CBlockDeleter {
        CSlab* pSlab = nullptr; // not owned: the pool owns the slab
        std::uint8_t nClass = 0;
        void operator()(void* pBlock) const noexcept;
    };
    using BlockPtr = std::unique_ptr<void, CBlockDeleter>;
    [[nodiscard]] static BlockPtr NewBlock(unsigned nClass);

    /// Names and folder paths, packed into blocks that are never moved or copied. A text is
    /// referred to by one number: its block, its offset in the block and its length. Texts
    /// long for a block (no file name on Linux is; a deep folder path or a saved entry may be)
    /// are kept apart, one string each.
    class CTextStore {
    public:
        /// `nGrowthSteps`: 0 for full blocks from the first text on, `GrowthSteps` for a
        /// growing set.
        explicit CTextStore(unsigned nGrowthSteps) : m_nGrowthSteps(nGrowthSteps) {}
        [[nodiscard]] std::uint64_t Add(std::string_view text);
        [[nodiscard]] std::string_view Get(std::uint64_t nRef) const {
            const auto nLength = static_cast<std::size_t>(nRef & LengthMask);
            if (nLength == LongText) [[unlikely]]
                return m_long[nRef >> LengthBits];
            return {static_cast<const char*>(m_blocks[nRef >> (LengthBits + OffsetBits)].get()) +
                        ((nRef >> LengthBits) & ((std::uint64_t{1} << OffsetBits) - 1)),
                    nLength};
        }
        void Clear();
        /// The block that holds a text; SIZE_MAX for one kept apart.
        [[nodiscard]] static std::size_t BlockOf(std::uint64_t nRef) {
            return (nRef & LengthMask) == LongText
                       ? SIZE_MAX
                       : static_cast<std::size_t>(nRef >> (LengthBits + OffsetBits));
        }
        /// Gives back the blocks before `nBlock`.
        void ReleaseBefore(std::size_t nBlock);

    private:
        static constexpr unsigned LengthBits = 16;
        static constexpr std::uint64_t LengthMask = (std::uint64_t{1} << LengthBits) - 1;
        /// The length field's value for a text kept apart.
        static constexpr std::size_t LongText = LengthMask;
        static constexpr unsigned OffsetBits = 16;
        static_assert(BlockBytes <= std::size_t{1} << OffsetBits);
        /// Longer texts are kept apart, so that a block wastes little at its end.
        static constexpr std::size_t MaxBlockText = BlockBytes / 16;

        std::vector<BlockPtr> m_blocks;
        std::size_t m_nUsed = 0;     // in the last block
        std::size_t m_nRoom = 0;     // the last block's size
        std::size_t m_nReleased = 0; // blocks given back from the front
        std::vector<std::string> m_long;
        unsigned m_nGrowthSteps;
    };

    /// Records in full blocks of `FileBlockSize`. A growing set's first `FileBlockSize`
    /// records lie in `GrowthSteps + 1` blocks instead: two of `FileBlockSize >> GrowthSteps`
    /// records, then each twice the one before, up to half a full block; so record i of its
    /// first full block's worth is found from the highest bit of i, and the full blocks
    /// behind come `GrowthSteps` places later than in a set of full blocks.
    static constexpr unsigned FileBlockBits = 10;
    static constexpr std::size_t FileBlockSize = std::size_t{1} << FileBlockBits;
    static_assert(FileBlockSize * sizeof(CFile) <= BlockBytes);
    static_assert(GrowthSteps < FileBlockBits);
    /// Record i (below `FileBlockSize`) of a growing set.
    [[nodiscard]] const CFile& SmallBlockFile(std::size_t i) const;
    /// The block of record i, and where in it the record is.
    [[nodiscard]] std::pair<std::size_t, std::size_t> FileSlot(std::size_t i) const;

    [[nodiscard]] std::uint32_t DeviceIndex(std::uint64_t nDevice);

    struct CFolder {
        std::uint64_t nPath; // in m_texts
        std::uint64_t nChain;
        std::uint32_t nRootLength;
    };

    /// 0 for a set of full blocks, `GrowthSteps` for a growing one.
    unsigned m_nGrowthSteps;
    CTextStore m_texts;
    std::vector<CFolder> m_folders;
    /// Records in blocks of `FileBlockSize`, each made at its full size, behind a growing
    /// set's small ones.
    std::vector<BlockPtr> m_fileBlocks;
    std::size_t m_nFiles = 0;
    std::size_t m_nFileRoom = 0;       // records the blocks hold
    std::size_t m_nReleasedBlocks = 0; // record blocks given back from the front
    /// The devices the files lie on: a set seldom spans more than a few.
    std::vector<std::uint64_t> m_devices;
    std::unordered_map<std::uint64_t, std::uint32_t> m_deviceIndex;
    std::uint32_t m_nLastDevice = 0; // valid when m_devices is not empty
    std::uint32_t m_nLastFolder = UINT32_MAX;
    /// Catalogue files' digests, from file `m_nKnownFrom` on; empty for a set without any.
    bool m_bCatalogue = false;
    std::size_t m_nKnownFrom = 0;
    std::vector<CDigestCache::CDigests> m_known;
};
