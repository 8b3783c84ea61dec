#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

/// The content stages of a search, after the metadata index: a digest of the start and end of
/// a file, then a SHA-256 digest of its whole content, each computed at most once per file and
/// run on a pool of worker threads and kept until the run ends. Two files are equal in content
/// only when their whole-content digests are equal; the start-and-end digest (xxHash) only sorts
/// out files that cannot be equal.
///
/// The search thread asks for the digests a batch of pairs needs, waits for them while it keeps
/// serving its yield step, and then decides the pairs from the kept digests. Files are opened
/// by their listed path; a file that cannot be opened or read, or whose size is no longer the
/// listed one, gets no digest and is different from every other file.
class CContentDigests {
public:
    /// A file as the content stages know it: one slot per distinct file (device and inode).
    using Slot = std::uint32_t;

    /// Worker threads: 0 for the machine's cores, at most 16.
    explicit CContentDigests(unsigned nThreads = 0);
    ~CContentDigests();
    CContentDigests(const CContentDigests&) = delete;
    CContentDigests& operator=(const CContentDigests&) = delete;

    /// Forgets every digest (a new run: the files may have changed).
    void Clear();

    /// The slot of a file; the path is kept for reading it.
    Slot SlotOf(std::uint64_t nDevice, std::uint64_t nInode, std::uint64_t nSize, const std::string& path);

    /// Asks for the start-and-end digest of a slot (small files get their whole digest at once).
    void RequestQuick(Slot slot);
    /// Asks for the whole-content digest of a slot.
    void RequestFull(Slot slot);

    /// Waits until every requested digest is done, calling `yieldStep` at least every ~16 ms;
    /// when it returns true the outstanding work is cancelled and Wait returns false.
    bool Wait(const std::function<bool()>& yieldStep);

    /// Whether the start-and-end digests (or the whole digests where known) of two slots allow
    /// equal content; false when either file failed.
    [[nodiscard]] bool MayBeEqual(Slot a, Slot b) const;
    /// Whether the whole-content digests of two slots are known and equal.
    [[nodiscard]] bool AreEqual(Slot a, Slot b) const;
    /// Whether a slot has its whole-content digest (or has failed), so needs no more work.
    [[nodiscard]] bool IsSettled(Slot slot) const;

    /// Files opened for a start-and-end digest, for a whole digest, and bytes read, this run.
    [[nodiscard]] std::uint64_t QuickReads() const { return m_nQuickReads.load(); }
    [[nodiscard]] std::uint64_t FullReads() const { return m_nFullReads.load(); }
    [[nodiscard]] std::uint64_t BytesRead() const { return m_nBytesRead.load(); }

    /// Files up to this size are digested whole in one read instead of start and end first.
    static constexpr std::uint64_t SmallFile = 128 * 1024;

private:
    enum EState : std::uint8_t { None, QuickQueued, QuickDone, FullQueued, FullDone, Failed };
    struct CSlotData {
        std::string strPath;
        std::uint64_t nSize = 0;
        EState state = None;
        std::array<std::uint8_t, 16> quick{};
        std::array<std::uint8_t, 32> full{};
    };
    struct CJob {
        Slot slot;
        bool bFull;
    };
    struct CIdHash {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& id) const {
            return std::hash<std::uint64_t>()(id.first * 0x9E3779B97F4A7C15ULL ^ id.second);
        }
    };

    void WorkerLoop();
    void Compute(const CJob& job, std::vector<char>& buffer);
    void Submit(Slot slot, bool bFull);

    /// A deque, so that slots stay where they are while new ones are added.
    std::deque<CSlotData> m_slots;
    std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, Slot, CIdHash> m_slotOfFile;

    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_workAvailable;
    std::condition_variable m_workDone;
    std::deque<CJob> m_queue;
    std::size_t m_nOutstanding = 0; // guarded by m_mutex
    bool m_bShutdown = false;       // guarded by m_mutex
    std::atomic<bool> m_bCancel{false};

    std::atomic<std::uint64_t> m_nQuickReads{0};
    std::atomic<std::uint64_t> m_nFullReads{0};
    std::atomic<std::uint64_t> m_nBytesRead{0};
};
