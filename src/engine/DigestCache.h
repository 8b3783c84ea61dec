#pragma once

#include "platform/FileSystem.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

/// What the content search learnt of files in earlier runs: their digests, remembered in a
/// SQLite database at `$XDG_CACHE_HOME/tovfinder/digests.sqlite` (`~/.cache/tovfinder/` where
/// the variable is unset or not absolute), so that a file that has not changed is not read
/// again. The search asks before it reads a file (`Lookup`) and hands over what it computed
/// (`Store`).
///
/// A row is used only when every field of its key matches the file as it is listed now: the
/// file system (`FileSystemKeyOf`, stable across boots), the inode, the size, the modification
/// time in whole seconds and the file's stamp (`CFileStat::stamp`: a digest of the
/// modification time's nanoseconds and the change time), which is what the listing keeps of a
/// file. The change time is in the key because no user can set it back: a file rewritten and
/// given its old modification time again has a new change time, and so a new stamp and a new
/// key. A row holds what was known of the file, the start-and-end
/// digest, the whole-content SHA-256, or both; a lookup says only what the row holds, so a
/// file whose whole digest was never computed is never called equal on the strength of its
/// first digest.
///
/// The folder is made 0700; a folder or database file that is a link or belongs to another
/// user is refused, as is one that others may write to. The database is in WAL mode with a
/// busy timeout, so that several runs at once (two windows, a window and `tovfind`) read and
/// write it safely.
///
/// Threads: SQLite runs in multi-thread mode (`SQLITE_OPEN_NOMUTEX`): each connection is used
/// by one thread at a time. `Lookup` may be called from any number of threads at once without
/// a lock of the caller's own: each call is handed to one of `LookupThreads` reading threads of
/// the cache, which borrows a reading connection of its own from a pool (a short lock around
/// the pool, none around the query) and gives it back. The reading threads are the cache's
/// because SQLite shares the descriptors of one database file among the connections of a
/// process: a caller with a descriptor table of its own (the content search's workers, after
/// `unshare`) must not open or use them. Stores go to one
/// writer thread of the cache, which commits every `BatchRows` rows or every `BatchTime`,
/// whichever comes first, in one transaction, and prunes the oldest rows when the database is
/// over its size limit. Every member function may be called from any thread.
///
/// Failures never throw: a cache that cannot be opened, or that fails later, is "no cache"
/// (lookups miss, stores are dropped) with one message, handed out by `TakeMessages`, and the
/// search goes on reading files. A damaged database (not a database, a failed `quick_check`
/// at open, or another program's database of that name) is set aside as
/// `digests.sqlite.damaged-<UTC time>`, with a message, and a new one is made.
///
/// Lookups see what is committed; a row stored a moment ago may still wait in the writer.
class CDigestCache {
public:
    /// Who a file is and how it stood, as the listing saw it.
    struct CKey {
        std::string strFileSystem; // `FileSystemKeyOf` of the file's file system
        std::uint64_t nInode = 0;
        std::uint64_t nSize = 0;
        std::int64_t nModified = 0; // whole seconds since 1970 (`CFileStat::timeModified`)
        /// `CFileStat::stamp`: the modification time's nanoseconds and the change time. A
        /// listing that recorded no stamp (0) has no key: such a file is read, never looked up.
        std::uint64_t nStamp = 0;

        /// The key of a file as a look at it (`StatFd`, `StatAt`) saw it.
        [[nodiscard]] static CKey Of(std::string strFileSystem, const CFileStat& stat) {
            return {std::move(strFileSystem), stat.inode, stat.size, stat.timeModified, stat.stamp};
        }
    };

    /// The digests of a file. A first digest is the start-and-end digest of the content search
    /// (its first `nFirstLength` bytes of `first`), valid only with the block length it was
    /// made with; files that the search digests whole at once have only a whole digest.
    struct CDigests {
        bool bFirst = false;
        std::uint32_t nFirstBlock = 0; // the block length the first digest covers
        std::uint8_t nFirstLength = 0; // bytes of `first` in use, at most 32
        std::array<std::uint8_t, 32> first{};
        bool bWhole = false;
        std::array<std::uint8_t, 32> whole{}; // SHA-256 of the whole content
    };

    static constexpr std::uint64_t DefaultSizeLimit = 1ULL << 30;
    static constexpr std::size_t BatchRows = 4096;
    static constexpr std::chrono::milliseconds BatchTime{250};
    /// How long a connection waits for another run's write transaction.
    static constexpr std::chrono::milliseconds BusyTimeout{5000};
    /// Threads that answer lookups.
    static constexpr unsigned LookupThreads = 4;
    /// How long a lookup waits for its answer (a reading thread held up by a busy or hung disk)
    /// before it counts as a miss.
    static constexpr std::chrono::milliseconds LookupTimeout{10000};
    /// How long the destructor waits for the writer to commit what it holds.
    static constexpr std::chrono::milliseconds CloseTimeout{10000};
    /// Stores beyond this many waiting rows wait for the writer (`StoreWait`) and are then
    /// dropped (a writer held up by a busy or hung disk must not take all memory), counted in
    /// one message. Hits beyond as many waiting are not marked used.
    static constexpr std::size_t MaxWaitingRows = 1 << 15;
    /// How long a store waits for the writer to take the rows in its way before it drops its
    /// own: a search that digests faster than the database takes them waits for it, so that
    /// the rows on their way to the disk hold a few megabytes, not a row of every file.
    static constexpr std::chrono::milliseconds StoreWait{2000};
    /// The schema this build reads and writes (`PRAGMA user_version`). A database of an older
    /// schema is emptied and made anew without a message (what it remembered is only lost
    /// work); one of a newer schema, a later build's, is left alone and not used, with a
    /// message.
    static constexpr int SchemaVersion = 2;

    /// Opens (or makes) the database below the cache folder of the environment, sets aside a
    /// damaged one, and starts the writer. Touches the disk; never throws for a failure of the
    /// system or of SQLite: `IsOpen` is false then, with a message.
    CDigestCache();
    /// Commits what was stored (waiting at most `CloseTimeout`), stops the writer and closes
    /// the database. A writer still held up after that (a hung disk) is left to end by itself;
    /// it owns what it uses.
    ~CDigestCache();
    CDigestCache(const CDigestCache&) = delete;
    CDigestCache& operator=(const CDigestCache&) = delete;

    /// Whether the database is open and has not failed since.
    [[nodiscard]] bool IsOpen() const;
    /// The path of the database file (also when it could not be opened; empty when not even
    /// the cache folder could be named).
    [[nodiscard]] std::string Path() const;

    /// The digests remembered for a file whose key matches in every field; false when there is
    /// no such row (or no cache). On a hit, the row counts as used now (for the size limit).
    /// `nFirstBlock` is the block length of the caller's first digests: a first digest made
    /// with another is left out of `digests`, and a row left with nothing is a miss.
    bool Lookup(const CKey& key, std::uint32_t nFirstBlock, CDigests& digests);
    /// `Lookup` of several files at once, in one read transaction: several times cheaper per
    /// file than a call each, for a worker that takes jobs a few at a time. `digests[i]` is
    /// what is known of `keys[i]` (nothing on a miss: neither `bFirst` nor `bWhole`); returns
    /// the number of hits. Looks up `min(keys.size(), digests.size())` files.
    std::size_t LookupMany(std::span<const CKey> keys, std::uint32_t nFirstBlock,
                           std::span<CDigests> digests);
    /// Asks the system to read the database ahead into its cache, on a thread of the cache's
    /// own, and returns at once: a search about to look up many files calls it as it begins,
    /// so that its lookups find the pages read, not waiting for a cold disk one at a time.
    void Prefetch();
    /// Whether the database holds any row of the file system (`CKey::strFileSystem`), as
    /// committed now: a search of a file system the cache never saw makes no lookups. True
    /// where it cannot be told; false without a cache.
    bool KnowsFileSystem(const std::string& strFileSystem);
    /// Hands a file's digests to the writer. What is given is merged with a row of the same
    /// key (a whole digest added to a first one); a row of the same file with another key is
    /// replaced. Does nothing without digests or without a cache.
    void Store(const CKey& key, const CDigests& digests);
    /// Waits until everything stored before the call is committed, and a size limit set before
    /// it is kept, at most `timeout`. False with a message when that did not happen (timeout,
    /// or the cache failed).
    bool Flush(std::chrono::milliseconds timeout, std::string& strError);
    /// Empties the database: every remembered row goes, and so does what waits to be
    /// written. Waits at most `timeout`; false with a message when it could not be done.
    bool Forget(std::chrono::milliseconds timeout, std::string& strError);

    /// The most the database may take, in bytes of pages in use; the writer drops the rows
    /// used longest ago, in batches, until it is under nine tenths of it. Wakes the writer.
    void SetSizeLimit(std::uint64_t nBytes);

    /// The messages since the last call (the open's, the set-aside damaged file's, a failure
    /// later), each once.
    [[nodiscard]] std::vector<std::string> TakeMessages();

    /// Rows in the database now, committed (a query; for tests and the bench).
    [[nodiscard]] std::uint64_t RowCount();
    /// Bytes of pages in use by the database now (for tests and the bench).
    [[nodiscard]] std::uint64_t BytesUsed();

private:
    struct CCore;
    /// `LookupMany` of `keys` (as many as `digests` holds at least) on a borrowed connection.
    static std::size_t LookupIn(CCore& core, std::span<const CKey> keys, std::uint32_t nFirstBlock,
                                std::span<CDigests> digests);
    /// `KnowsFileSystem` on a borrowed connection.
    static bool KnowsIn(CCore& core, const std::string& strFileSystem);
    /// Co-owned by the writer thread, so that a writer left behind never touches freed memory.
    std::shared_ptr<CCore> m_pCore;
    /// Joined by the destructor once it has said it is done; detached when it does not within
    /// `CloseTimeout`.
    std::thread m_writer;
    /// The reading threads; joined, or detached like the writer when they do not end in time.
    std::vector<std::thread> m_readers;
};
