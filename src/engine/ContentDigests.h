#pragma once

#include "engine/FileSet.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

/// The content stages of a search, after the metadata index: a digest of the start and end of
/// a file, then a SHA-256 digest of its whole content, each computed at most once per file and
/// run, on a pool of worker threads, and kept until the run ends. Two files are equal in content
/// only when their whole-content digests are equal; the start-and-end digest (xxHash) only sorts
/// out files that cannot be equal. Files up to `SmallFile` bytes get their whole digest at once.
///
/// The search thread creates a slot per distinct file (device and inode) that a candidate pair
/// needs, asks for digests, and reads the states; workers take the requested jobs in the order
/// asked, whole-content jobs first, since the search waits for those. Files are opened by their
/// listed path; a file that cannot be opened or read, or whose size is no longer the listed one,
/// fails and is different from every other file.
///
/// Threads: every member function is called by the search thread only; the workers touch only
/// the slots of jobs handed to them.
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

    static constexpr Slot NoSlot = UINT32_MAX;
    static constexpr std::uint64_t SmallFile = 128 * 1024;

    /// Worker threads: 0 for the machine's cores, at most 16.
    explicit CContentDigests(unsigned nThreads = 0);
    ~CContentDigests();
    CContentDigests(const CContentDigests&) = delete;
    CContentDigests& operator=(const CContentDigests&) = delete;

    /// Starts a run over at most `nMaxSlots` distinct files: every digest is forgotten, since
    /// the files may have changed. Requires the workers to be idle (see `Cancel`).
    void Begin(std::size_t nMaxSlots);

    /// The slot of file `i` of `set` (which must stay unchanged while the run goes on).
    Slot SlotOf(const CFileSet& set, std::size_t i);

    /// Asks for the start-and-end digest (whole digest for small files). Does nothing when the
    /// slot has been asked for already.
    void RequestQuick(Slot slot);
    /// Asks for the whole-content digest, once the start-and-end digest is known.
    void RequestFull(Slot slot);

    /// The start-and-end stage of the slot is over (done, whole digest known, or failed).
    [[nodiscard]] bool IsQuickKnown(Slot slot) const;
    /// The slot needs no more work: whole digest known, or failed.
    [[nodiscard]] bool IsSettled(Slot slot) const;
    /// Whole-content digests known and equal.
    [[nodiscard]] bool AreEqual(Slot a, Slot b) const;
    /// The first digest of a slot whose first stage is known; false when the file failed.
    [[nodiscard]] bool FirstDigest(Slot slot, CFirstDigest& digest) const;

    /// Lets the workers start on what was asked for since the last call.
    void Kick();
    /// Sleeps until a job finishes or about 15 ms pass.
    void WaitForProgress();
    /// Drops every job not yet started, stops the running ones at their next block and waits
    /// until every worker is idle.
    void Cancel();

    /// Files opened for a start-and-end digest, for a whole digest, and bytes read, this run.
    [[nodiscard]] std::uint64_t QuickReads() const { return m_nQuickReads.load(); }
    [[nodiscard]] std::uint64_t FullReads() const { return m_nFullReads.load(); }
    [[nodiscard]] std::uint64_t BytesRead() const { return m_nBytesRead.load(); }

private:
    enum EState : std::uint8_t { None, QuickQueued, QuickDone, FullQueued, FullDone, Failed };
    struct CSlotData {
        const CFileSet* pSet; // not owned
        std::size_t nIndex;
        std::uint64_t nSize;
        std::atomic<std::uint8_t> state;
        /// The start-and-end digest is in `quick` (every file above `SmallFile` gets one
        /// before its whole digest; smaller ones go straight to `full`).
        bool bQuick;
        std::array<std::uint8_t, 16> quick;
        std::array<std::uint8_t, 32> full;
    };
    /// A queue that the search thread appends to and the workers take from, without locks:
    /// room for every slot is reserved when a run begins, and a slot enters each queue once.
    struct CQueue {
        std::unique_ptr<Slot[]> jobs;
        std::atomic<std::size_t> nPublished{0};
        std::atomic<std::size_t> nTaken{0};
        bool TryTake(Slot& slot);
        void Push(Slot slot);
    };
    struct CIdHash {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& id) const {
            return std::hash<std::uint64_t>()(id.first * 0x9E3779B97F4A7C15ULL ^ id.second);
        }
    };

    CSlotData& Data(Slot slot) const { return m_blocks[slot / BlockSlots][slot % BlockSlots]; }
    void Wake();
    void WorkerLoop();
    void Compute(Slot slot, bool bFull, std::vector<char>& buffer, std::string& path);

    static constexpr std::size_t BlockSlots = 4096;
    /// Slots in blocks that never move, so that workers read them while new ones are added.
    std::vector<std::unique_ptr<CSlotData[]>> m_blocks;
    std::size_t m_nSlots = 0;
    std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, Slot, CIdHash> m_slotOfFile;
    CQueue m_full;
    CQueue m_quick;

    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_workAvailable;
    std::condition_variable m_progress;
    std::uint64_t m_nGeneration = 0; // guarded by m_mutex: bumped when jobs are published
    bool m_bShutdown = false;        // guarded by m_mutex
    std::atomic<bool> m_bCancel{false};
    std::atomic<bool> m_bSearchWaiting{false};
    /// Jobs asked for since the last `Kick`.
    std::size_t m_nUnkicked = 0;
    std::atomic<unsigned> m_nActive{0};
    /// Jobs finished, so that the search thread can see progress without sleeping.
    std::atomic<std::uint64_t> m_nCompleted{0};

    std::atomic<std::uint64_t> m_nQuickReads{0};
    std::atomic<std::uint64_t> m_nFullReads{0};
    std::atomic<std::uint64_t> m_nBytesRead{0};
};
