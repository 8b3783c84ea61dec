#pragma once

#include "engine/DigestCache.h"
#include "engine/FileSet.h"
#include "platform/FileSystem.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/// The content stages of a search, after the metadata index: a digest of the start and end of
/// a file, then a SHA-256 digest of its whole content, each computed at most once per file and
/// run, on a pool of worker threads, and kept until the run ends. Two files are equal in content
/// only when their whole-content digests are equal; the start-and-end digest (xxHash) only sorts
/// out files that cannot be equal. Files up to `SmallFile` bytes get their whole digest at once.
///
/// The search thread creates a slot per distinct file (`CFileId`) that a candidate pair needs,
/// asks for digests, and reads the states; workers take the requested jobs a few at a time,
/// whole-content jobs first, since the search waits for those. The jobs asked for between two
/// kicks go out in the order of their files in their sets, so that the files of one folder come
/// one after another and a worker opens the folder once for them. A file is opened by name from
/// its folder (`CHeldFolder`: the root by its path, every folder below by name from the one
/// above, never through a link, their identities checked against the digest the walk recorded;
/// then `OpenForReadingAt`: no link followed, no FIFO or device waited for), so a folder swapped
/// for a link since the walk makes its files `ChangedSinceListed` and none is read through the
/// link; a path is built only for a message. A file is read only when it is still a regular
/// file with the listed identity, size and times (`nStamp`, where the listing recorded one), and
/// its digest counts only when the descriptor shows the same file after the read as before it:
/// a file rewritten in place, even with the same size, is not taken for what it held.
/// Otherwise, or when it cannot be opened or read, it fails, with its errno (or
/// `ChangedSinceListed`), is different from every other file, and is handed out once by
/// `TakeFailures`. A file of a pseudo file system (`/proc`, `/sys` and the like, `IsPseudoDevice`
/// and `fstatfs`) is never read: its bytes are made as it is read and often differ from its
/// size, so it fails with `PseudoFile`.
///
/// The hash library is touched only by the search thread (it sets up every hash context) and by
/// workers inside a short section that `Cancel` waits for, entered only while the run is not
/// cancelled and the process is not ending: a worker that comes back from a system call after
/// the pool went never calls into it again, and once `exit` begins (a handler registered after
/// the library's own, so it runs first, waits for the sections inside and closes them) no worker
/// calls into it while the library cleans up.
///
/// Stopping never waits for a system call. A file system that hangs (a network mount that does
/// not answer) can keep a worker inside `open` or `read` for good, so:
/// - each run's slots and queues live in a `CRun` that the pool and every worker computing for
///   it hold by `shared_ptr`; a worker copies what it needs of a job (name, folder, size,
///   identity, from the engine's `CFileSet`) before its first system call, and touches only its
///   own locals and the run it co-owns until it comes back;
/// - `Cancel` marks the run cancelled and waits only for workers that are copying a job, hashing
///   a block or storing a result (never a system call); a worker sees the mark between blocks
///   and stops reading, and one that comes back late from a system call drops its result;
/// - a worker says when it is inside a job's system calls; `Begin` hands every worker still in
///   one over (detached; it ends by itself when its call comes back) and starts a replacement,
///   and the destructor detaches such workers and joins the others. The state a worker shares
///   with the pool (`CCore`: the lock, the wake-ups, the current run) is co-owned as well, so a
///   detached worker never touches freed memory.
///
/// Digests known without reading: a worker looks up the jobs it takes, all at once
/// (`CDigestCache::LookupMany`), in the cache given to `SetCache`, and a file whose row holds
/// the digest the job asks for (a first digest of `EdgeSize` edges for the start-and-end
/// stage, a whole one otherwise) gets it without being opened; every digest computed goes to
/// the cache, also in a run stopped half way. A row is keyed by the file system
/// (`FileSystemKeyOfDevice`, asked once per device and run), the inode, the size, the
/// modification time and the stamp the listing recorded; a file listed without a stamp, or on
/// a file system without a key, is read and not remembered. A file of a catalogue
/// (`CFileSet::IsCatalogueFile`) is never opened: its digests are those the catalogue holds
/// (`CFileSet::KnownDigests`), and one without the digest a job asks for fails with
/// `NoKnownDigest`. A known whole digest never stands in for a first digest: the start-and-end
/// stage of a large catalogue file is settled with its whole digest (`IsWholeOnly`), which
/// the content matcher compares as such.
///
/// A worker that runs out of memory (or meets any other exception) ends, and the exception is
/// thrown again on the search thread by the next `Kick` or `WaitForProgress`, which cancel the
/// run first: it never ends the process on a worker thread. The next `Begin` replaces the worker.
///
/// Threads: every member function is called by the search thread only. Workers that run dry
/// sleep at once (a futex, a bounded wait), and so does the search thread in `WaitForProgress`:
/// an idle pool costs nothing. A kick wakes sleeping workers once for a batch of jobs, one
/// system call for all it wakes, and only as many as the batch keeps busy.
class CContentDigests {
public:
    using Slot = std::uint32_t;

    /// What the first stage found of a file: its whole digest (small files) or the digest of
    /// its start and end. Files of equal content have equal first digests.
    struct CFirstDigest {
        std::uint64_t nSize = 0;
        bool bWhole = false;
        std::array<std::uint8_t, 32> bytes{};
        bool operator==(const CFirstDigest&) const = default;
    };
    struct CFirstDigestHash {
        std::size_t operator()(const CFirstDigest& digest) const {
            std::uint64_t n = 0;
            for (int i = 0; i < 8; ++i)
                n = (n << 8) | digest.bytes[static_cast<std::size_t>(i)];
            return static_cast<std::size_t>(n ^ (digest.nSize * 0x9E3779B97F4A7C15ULL));
        }
    };

    /// A file that could not be read this run: where it is listed and why (an errno value,
    /// `ChangedSinceListed` or `PseudoFile`).
    struct CFailure {
        const CFileSet* pSet; // not owned: the set given to `SlotOf`
        std::size_t nIndex;
        int nError;
    };

    static constexpr Slot NoSlot = UINT32_MAX;
    static constexpr std::size_t MaxSets = 256;
    static constexpr std::uint64_t SmallFile = 128 * 1024;
    /// The error of a file that is no longer the one listed: another kind of file (a link, a
    /// FIFO, a device), another identity, size or time, or one that changed while it was read.
    static constexpr int ChangedSinceListed = -1;
    /// The error of a file left out because it lies on a pseudo file system, whose contents the
    /// system makes as they are read: there is nothing stable to compare.
    static constexpr int PseudoFile = -2;
    /// The error of a catalogue's file of which the catalogue holds no digest (it could not
    /// be read when the catalogue was made): its content cannot be compared.
    static constexpr int NoKnownDigest = -3;
    /// The length of each of the start and the end that the first digest of a file above
    /// `SmallFile` covers (the block length of a first digest in the cache).
    static constexpr std::uint32_t EdgeSize = 4096;

    /// How workers open a file when a test stands in for a file system that hangs: by the path
    /// it builds for the file (`OpenForReading` for the real thing). Without one, files are
    /// opened by name from their held folders. Called on worker threads.
    using OpenFunction = int (*)(const std::string& path, int& nError);
    /// Called on the worker thread after the first block of a file is read, before the rest
    /// and before the look that tells whether it changed meanwhile: a test rewrites the file
    /// there.
    using ReadHook = void (*)(const std::string& path);
    /// Receives a note about the pool itself (fewer threads than asked); on the search thread.
    using NoteSink = void (*)(const std::string& note);

    /// The stack of a worker thread: a worker keeps its buffers on the heap and calls nothing
    /// deep, so a small stack leaves the address space to the data (under `ulimit -v`).
    static constexpr std::size_t WorkerStackSize = 256 * 1024;
    /// The read buffer of a worker, on the heap.
    static constexpr std::size_t ReadSize = 256 * 1024;

    /// Worker threads: 0 for the machine's cores, at most 16. Where the system refuses some
    /// threads (address space, thread limits), the pool works with those it got and says so
    /// through the note sink; where it refuses every one, throws `std::system_error`. `open`
    /// and `onRead` are test seams (nullptr: by folder, or the open function set by
    /// `SetDefaultOpen`; no hook).
    explicit CContentDigests(unsigned nThreads = 0, OpenFunction open = nullptr,
                             ReadHook onRead = nullptr);
    /// Cancels the run; joins the workers, except those inside a system call, which are left
    /// to end by themselves (they never touch the hash library again).
    ~CContentDigests();
    CContentDigests(const CContentDigests&) = delete;
    CContentDigests& operator=(const CContentDigests&) = delete;

    /// A test seam of the command line and the engine's tests: pools made afterwards without
    /// an open function of their own open files with `open` (nullptr: by folder). Call it
    /// before those pools are made.
    static void SetDefaultOpen(OpenFunction open);
    /// Where notes about pools go (nullptr, the default: standard error). Call it before any
    /// pool is made.
    static void SetNoteSink(NoteSink sink);

    /// The cache that runs from the next `Begin` on look digests up in and store them to;
    /// null (the default) for none. Co-owned: a worker handed over inside a lookup still holds
    /// it.
    void SetCache(std::shared_ptr<CDigestCache> pCache) { m_pCache = std::move(pCache); }

    /// Starts a run over at most `nMaxSlots` distinct files: the last run is cancelled and every
    /// digest is forgotten, since the files may have changed. Workers still stuck in a system
    /// call of an earlier run are replaced, and so are workers that ended with an exception
    /// (one the search thread has not seen yet is dropped with the run it belonged to). Reads
    /// the system's mount table (`IsPseudoDevice`). Throws `std::system_error` when not one
    /// worker is left.
    void Begin(std::size_t nMaxSlots);

    /// Whether the device (`CFileId::nDevice`) holds a pseudo file system (`/proc`, `/sys`,
    /// debugfs, tracefs, securityfs, cgroup and the like), by the mount table read at `Begin`.
    /// A device the table does not name counts as ordinary; the workers look again at each
    /// file they open (`fstatfs`).
    [[nodiscard]] bool IsPseudoDevice(std::uint64_t nDevice) const;
    /// Marks a slot that nobody asked for yet as failed with `nError` (`PseudoFile`), so that
    /// it is different from every file and handed out once by `TakeFailures`; does nothing
    /// for a slot asked for already.
    void LeaveOut(Slot slot, int nError);

    /// The slot of file `i` of `set`, which must stay unchanged until the run is cancelled or
    /// the next `Begin`. A run takes files of at most `MaxSets` sets.
    Slot SlotOf(const CFileSet& set, std::size_t i);

    /// Asks for the start-and-end digest (whole digest for small files). Does nothing when the
    /// slot has been asked for already.
    void RequestQuick(Slot slot);
    /// Asks for the whole-content digest, once the start-and-end digest is known.
    void RequestFull(Slot slot);

    /// A flag of the caller's own on a slot, false for a new one (the content matcher marks
    /// the slots of target files): kept in a byte the slot has spare, so that a caller with a
    /// million slots needs no table of its own for it.
    void Mark(Slot slot) { Data(slot).bMarked = true; }
    [[nodiscard]] bool IsMarked(Slot slot) const { return Data(slot).bMarked; }

    /// The start-and-end stage of the slot is over (done, whole digest known, or failed).
    [[nodiscard]] bool IsQuickKnown(Slot slot) const;
    /// The slot needs no more work: whole digest known, or failed.
    [[nodiscard]] bool IsSettled(Slot slot) const;
    /// Whole-content digests known and equal.
    [[nodiscard]] bool AreEqual(Slot a, Slot b) const;
    /// The first digest of a slot whose first stage is known; false when the file failed. Reads
    /// the file's size from its set.
    [[nodiscard]] bool FirstDigest(Slot slot, CFirstDigest& digest) const;
    /// Whether a settled file above `SmallFile` got its whole digest without a start-and-end
    /// digest (a catalogue's file): its first digest is its whole one, which no file that was
    /// read has, so it is to be compared by whole digests.
    [[nodiscard]] bool IsWholeOnly(Slot slot) const;

    /// Appends the files that failed since the last call; each file at most once per run. A
    /// slot seen failed (`IsQuickKnown`, `IsSettled`) is among them by then. Jobs dropped by
    /// `Cancel` are not failures.
    void TakeFailures(std::vector<CFailure>& failures);

    /// Lets the workers start on what was asked for since the last call, once that is a batch
    /// worth a wake-up (a few hundred jobs) or the workers have run out of jobs; what is held
    /// back goes with the next kick or wait. Both throw what ended a worker (see above).
    void Kick();
    /// Hands out every job asked for, then sleeps until a job finishes or about 15 ms pass.
    void WaitForProgress();
    /// Hands out every job asked for, then sleeps until the job of `slot` is over, a worker
    /// runs out of jobs or about 15 ms pass; at once when the slot's job is over already, or
    /// nobody asked for it. The search thread waits so for what holds it up, and sleeps
    /// through the other jobs.
    void WaitFor(Slot slot);
    /// Drops every job not yet started and makes the running ones stop at their next block.
    /// Returns at once, apart from waiting for workers that are copying a job from the engine's
    /// `CFileSet`, hashing a block or storing a result; never for one inside a system
    /// call. Afterwards no worker reads a `CFileSet` of this run again, calls into the hash
    /// library for it, or changes a slot of it.
    void Cancel();

    /// The read that has run longest of those going on now in this run: its file, how long it
    /// has run and the bytes read of it so far.
    struct CRunningRead {
        const CFileSet* pSet = nullptr; // not owned: the set given to `SlotOf`
        std::size_t nIndex = 0;
        std::uint64_t nBytesRead = 0;
        std::chrono::steady_clock::duration elapsed{};
    };
    /// False when no read of the run goes on (or it is cancelled). Cheap: looks at what each
    /// worker says of its job, for a progress tick.
    [[nodiscard]] bool LongestRead(CRunningRead& read) const;

    /// Jobs of this run settled with a digest from the cache or a catalogue, without reading.
    [[nodiscard]] std::uint64_t KnownDigests() const;
    /// Files opened for a start-and-end digest, for a whole digest, and bytes read, this run.
    [[nodiscard]] std::uint64_t QuickReads() const;
    [[nodiscard]] std::uint64_t FullReads() const;
    [[nodiscard]] std::uint64_t BytesRead() const;
    /// The bytes the jobs asked for this run take to read (`ReadBytes` of each), counted as
    /// they are asked for: with `BytesRead` and `BytesKnown`, how far the reading is.
    [[nodiscard]] std::uint64_t PlannedBytes() const { return m_nPlannedBytes; }
    /// The bytes (`ReadBytes`) of the jobs asked for that were settled without reading them (a
    /// digest from the cache or a catalogue, or none to be had), this run: to be counted as
    /// done with the bytes read.
    [[nodiscard]] std::uint64_t BytesKnown() const;
    /// The bytes a job reads of a file of `nSize`: its edges for a start-and-end digest, all
    /// of it for a whole digest (and for a small file's first digest).
    [[nodiscard]] static std::uint64_t ReadBytes(std::uint64_t nSize, bool bWhole) {
        return bWhole || nSize <= SmallFile ? nSize : 2 * std::uint64_t{EdgeSize};
    }
    /// Worker threads running for the pool now (fewer than asked where the system refused some).
    [[nodiscard]] unsigned ThreadCount() const;

private:
    struct CCore;
    struct CWorker;
    struct CThreadStart;
    struct CJob;
    struct CLookup;
    enum EState : std::uint8_t { None, QuickQueued, QuickDone, FullQueued, FullDone, Failed };
    /// A slot is what only the content stages know of a file; its size, identity and path are
    /// read from its set, which outlives the run's use of it. Kept small (44 bytes) since there
    /// may be one per listed file.
    struct CSlotData {
        std::uint32_t nIndex; // of the file in its set (set indexes are 32-bit, like slots)
        std::uint8_t nSet;    // in `CRun::sets`
        std::atomic<std::uint8_t> state;
        /// The file got a start-and-end digest (every file above `SmallFile` does, before its
        /// whole digest; smaller ones get their whole digest at once).
        bool bQuick;
        /// The caller's mark (`Mark`); the search thread only.
        bool bMarked;
        /// Where `RequestFull` moved the start-and-end digest, in `m_quickDigests`.
        std::uint32_t nQuickAt;
        /// The start-and-end digest (first 16 bytes) until the whole digest is asked for, then
        /// the whole digest once it is known: few files need both at once, and those keep the
        /// first aside.
        std::array<std::uint8_t, 32> digest;
    };
    static_assert(sizeof(CSlotData) == 44);
    /// A queue that the search thread appends to and the workers take from, without locks: a
    /// slot enters each queue once, into blocks that never move, and the search thread fills a
    /// block's pointer before it publishes the block's first job.
    struct CQueue {
        static constexpr std::size_t BlockJobs = 4096;
        explicit CQueue(std::size_t nMaxSlots);
        std::unique_ptr<std::unique_ptr<Slot[]>[]> blocks;
        std::atomic<std::size_t> nPublished{0};
        std::atomic<std::size_t> nTaken{0};
        /// Takes jobs that follow one another, `[nFirst, nEnd)`: a share of what is there for
        /// each of `nSharers` workers, at least 1 and at most `nMost`; false when there is none.
        bool TryTake(std::size_t nSharers, std::size_t nMost, std::size_t& nFirst,
                     std::size_t& nEnd);
        [[nodiscard]] Slot At(std::size_t n) const { return blocks[n / BlockJobs][n % BlockJobs]; }
        /// Appends the slots of jobs (`nJob & nSlotMask`) and publishes them all at once (the
        /// search thread only).
        void Publish(const std::vector<std::uint64_t>& jobs, std::uint64_t nSlotMask);
        /// Sequentially consistent: a worker about to sleep looks with it.
        [[nodiscard]] bool HasJobs() const { return nTaken.load() < nPublished.load(); }
    };

    /// One run: its slots, queues, failures and counters, co-owned by the pool and by every
    /// worker that computes for it.
    struct CRun {
        static constexpr std::size_t BlockSlots = 4096;
        CRun(std::size_t nMaxSlots, std::uint64_t nGeneration);
        [[nodiscard]] CSlotData& Data(Slot slot) const {
            return blocks[slot / BlockSlots][slot % BlockSlots];
        }
        [[nodiscard]] bool HasJobs() const { return full.HasJobs() || quick.HasJobs(); }

        /// Slots in blocks that never move; the block pointers are sized when the run begins,
        /// and the search thread fills block k before it hands out any slot of it.
        std::unique_ptr<std::unique_ptr<CSlotData[]>[]> blocks;
        /// The sets of the slots' files, filled by the search thread before it hands out a
        /// slot of a new set; it never moves, so workers may read it meanwhile.
        std::array<const CFileSet*, MaxSets> sets{};
        std::size_t nSets = 0; // search thread only
        /// Some set holds catalogue files: set, like `sets`, before a job of it is handed out.
        bool bCatalogues = false;
        CQueue full;
        CQueue quick;
        /// Written once; read by every worker at every block, so kept off the counters' lines.
        alignas(64) std::atomic<bool> bCancelled{false};
        alignas(64) std::mutex failureMutex;
        std::vector<std::pair<Slot, int>> failures; // guarded by failureMutex
        std::atomic<std::size_t> nFailures{0};
        alignas(64) std::atomic<std::uint64_t> nQuickReads{0};
        std::atomic<std::uint64_t> nFullReads{0};
        std::atomic<std::uint64_t> nBytesRead{0};
        std::atomic<std::uint64_t> nKnown{0};
        /// The bytes (`ReadBytes`) of the jobs settled without a read (`nKnown`, and those that
        /// failed for want of a known digest).
        std::atomic<std::uint64_t> nBytesKnown{0};
        /// Which `Begin` made it: what a worker says of its job names its run by this.
        std::uint64_t nGeneration;
        /// The cache of the run (null: none), co-owned so that a worker handed over inside a
        /// lookup or a store never touches a freed one.
        std::shared_ptr<CDigestCache> pCache;
        /// The key of each device's file system, asked once per device (an empty key: the
        /// file system has none, and its files are not remembered), and whether the cache held
        /// rows of it then (none: its files are not looked up).
        struct CFileSystem {
            std::uint64_t nDevice;
            std::string strKey;
            bool bInCache;
        };
        std::mutex keyMutex;
        std::vector<CFileSystem> fileSystems; // guarded by keyMutex
        /// Some file system of the run is in the cache: workers take more jobs at once, for
        /// a lookup each.
        std::atomic<bool> bLookingUp{false};
    };

    CSlotData& Data(Slot slot) const { return m_pRun->Data(slot); }
    [[nodiscard]] CFileId IdOf(Slot slot) const;
    /// The number of `set` in the run's sets, added when new.
    std::uint8_t SetNumber(const CFileSet& set);
    /// Enters a slot whose file is not in the table yet.
    void EnterSlot(std::uint64_t nHash, Slot slot);
    /// Starts worker i anew; false with `nError` set when the system refuses the thread.
    bool StartWorker(std::size_t i, int& nError);
    /// Lets worker i go and frees its hash context: hands it over when it is inside a system
    /// call (it ends by itself), joins it when an exception ended it or when `bJoinRunning`
    /// (the shutdown has been told). True when it went (or there was none); false when it is
    /// kept since it runs. Only after `Cancel`: no worker is inside the hash library then, and
    /// none enters it again for the cancelled run.
    bool ReleaseWorker(std::size_t i, bool bJoinRunning);
    /// Throws again on the search thread what ended a worker, after cancelling the run.
    void ThrowIfWorkerFailed();
    /// A worker thread: takes over its `CThreadStart`, runs `WorkerLoop`, and hands what ends
    /// it with an exception to the search thread.
    static void* ThreadMain(void* pStart);
    static void WorkerLoop(CCore& core, const std::shared_ptr<CWorker>& pWorker);
    /// Copies what a worker needs of the job at `n` of `queue` into `job`; false when the run
    /// is cancelled or the process ends.
    static bool CopyJob(CRun& run, CQueue& queue, std::size_t n, CWorker& worker, CJob& job);
    /// Opens the file of a copied job; -1 with `nError` set. By its folder, or by path under a
    /// test seam.
    static int OpenJobFile(CCore& core, CJob& job, int& nError);
    /// Hands out the jobs held back since the last kick, in file order, and wakes workers for
    /// them.
    void Publish();
    /// The pending job of a slot: where its file is listed, then the slot.
    [[nodiscard]] std::uint64_t PendingJob(const CSlotData& data, Slot slot) const;
    /// Whether the open file `fd` of device `nDevice` lies on a pseudo file system (`fstatfs`),
    /// with the worker's last answer kept.
    static bool IsOnPseudoFileSystem(int fd, std::uint64_t nDevice, CWorker& worker);
    /// Works a taken job and publishes its result. False when the worker was handed over
    /// while inside a system call: its thread must end.
    static bool WorkJob(CCore& core, CRun& run, CWorker& worker, CJob& job, char* buffer);
    /// Settles what it can of the jobs `[nFirst, nEnd)` of `queue` (at most `MostTakenKnown`)
    /// without reading: catalogue files from their known digests, others from the cache, in
    /// one lookup. `lookup.nSettled` tells which it settled (bit i for job nFirst + i), and
    /// `lookup.bDropped` that the run was cancelled. False when the worker was handed over
    /// inside the lookup: its thread must end.
    static bool SettleKnown(CCore& core, CRun& run, CQueue& queue, std::size_t nFirst,
                            std::size_t nEnd, CWorker& worker, CLookup& lookup);
    /// Hands a digest the worker computed to the run's cache, keyed as the job's file was
    /// listed; nothing without a cache, a stamp or a file system key.
    static void Remember(CRun& run, CWorker& worker, const CJob& job, const std::uint8_t* pQuick,
                         const std::array<std::uint8_t, 32>* pWhole);
    /// The key of the file system of device `nDevice` (`CFileId::nDevice`), asked once per run
    /// and device, and kept by the worker for the device it asked last; null for a file system
    /// without a key. Valid until the worker asks for another device.
    static const std::string* FileSystemKeyFor(CRun& run, CWorker& worker, std::uint64_t nDevice);

    std::shared_ptr<CCore> m_pCore;
    /// The cache for the next runs (`SetCache`).
    std::shared_ptr<CDigestCache> m_pCache;
    /// The current run (the core holds it too, for the workers); none before the first Begin.
    std::shared_ptr<CRun> m_pRun;
    std::size_t m_nSlots = 0;
    std::size_t m_nFailuresTaken = 0;
    /// `PlannedBytes`: the search thread only.
    std::uint64_t m_nPlannedBytes = 0;
    /// The slot of each file, by open addressing with linear probing: an entry is 0 (empty) or
    /// slot + 1 in the low `m_nSlotBits` bits and the file's hash in the bits above, so that a
    /// probe looks at another slot's file only when their hashes agree. Sized once at `Begin`
    /// for the most slots the run may take, at most 80 % full then; zero pages from the system,
    /// so only the parts that slots fall into become resident. 4 bytes an entry.
    struct CFreeDeleter {
        void operator()(std::uint32_t* p) const noexcept;
    };
    std::unique_ptr<std::uint32_t[], CFreeDeleter> m_slotTable;
    std::size_t m_nTableSize = 0;
    unsigned m_nSlotBits = 0;
    /// Start-and-end digests of the slots whose whole digest was asked for.
    std::vector<std::array<std::uint8_t, 16>> m_quickDigests;
    std::vector<pthread_t> m_threads;
    /// What each thread of `m_threads` says about itself (co-owned by the thread); null where
    /// no thread runs.
    std::vector<std::shared_ptr<CWorker>> m_workers;
    /// Devices of pseudo file systems, ascending, from the mount table at `Begin`.
    std::vector<std::uint64_t> m_pseudoDevices;
    /// Jobs asked for since they were last handed out, by queue: the place of the file in its
    /// set above the slot (`PendingJob`), so that a batch sorts into file order in place, with
    /// no copy: the first batch of a run may hold most of the targets. 8 bytes a job.
    std::vector<std::uint64_t> m_pendingFull;
    std::vector<std::uint64_t> m_pendingQuick;
    unsigned m_nPlaceShift = 0;
    std::uint64_t m_nGeneration = 0;
};
