#include "engine/ContentDigests.h"

#include "platform/FileOpen.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <semaphore.h>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

namespace {

constexpr std::size_t EdgeSize = 4096;
/// The slot table starts with this many entries (a power of two).
constexpr unsigned FirstTableBits = 10;
/// Rounds of a short pause (about 50 ns each) before a thread goes to sleep, when it spins.
constexpr int SpinRounds = 4000;
/// A wait shorter than this means that work is arriving quickly: the next wait spins first.
constexpr auto QuickGap = std::chrono::microseconds(300);

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

/// Closes every descriptor of the calling thread's own table (after `unshare`): the copies of
/// whatever the program had open when the worker started would otherwise stay open as long as
/// the worker lives, and keep, say, a pipe's reader from ever seeing its end.
void CloseInherited() {
    if (close_range(0, ~0U, 0) == 0)
        return;
    // Kernels before 5.9: close what the thread's table lists.
    DIR* dir = opendir("/proc/thread-self/fd");
    if (dir == nullptr)
        return;
    const int self = dirfd(dir);
    std::vector<int> fds;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9')
            fds.push_back(std::atoi(entry->d_name));
    closedir(dir);
    for (const int fd : fds)
        if (fd != self)
            close(fd);
}

/// Spreads an identity over 64 bits: the table's position comes from the high bits and the
/// check kept in an entry from the low ones.
std::uint64_t HashOf(const CFileId& id) {
    std::uint64_t n = id.nInode ^ (id.nDevice * 0x9E3779B97F4A7C15ULL);
    n ^= n >> 31;
    n *= 0xBF58476D1CE4E5B9ULL;
    n ^= n >> 27;
    n *= 0x94D049BB133111EBULL;
    n ^= n >> 31;
    return n;
}

bool ReadAt(int fd, char* buffer, std::size_t nSize, off_t nOffset, int& nError) {
    std::size_t nDone = 0;
    while (nDone < nSize) {
        const ssize_t n =
            pread(fd, buffer + nDone, nSize - nDone, nOffset + static_cast<off_t>(nDone));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            nError = errno;
            return false;
        }
        if (n == 0) { // shorter than listed
            nError = CContentDigests::ChangedSinceListed;
            return false;
        }
        nDone += static_cast<std::size_t>(n);
    }
    return true;
}

/// The pseudo file systems: the system makes their contents as they are read, and their sizes
/// say little about them (0 for most of /proc, 4096 for /sys). By mount table name and by
/// `fstatfs` magic.
struct CPseudoFileSystem {
    std::string_view name;
    unsigned long nMagic;
};
constexpr CPseudoFileSystem PseudoFileSystems[] = {
    {"proc", 0x9fa0},          {"sysfs", 0x62656572},      {"debugfs", 0x64626720},
    {"tracefs", 0x74726163},   {"securityfs", 0x73636673}, {"cgroup", 0x27e0eb},
    {"cgroup2", 0x63677270},   {"bpf", 0xcafe4a11},        {"configfs", 0x62656570},
    {"selinuxfs", 0xf97cff8c}, {"smackfs", 0x43415d53},    {"binfmt_misc", 0x42494e4d},
    {"fusectl", 0x65735543},   {"mqueue", 0x19800202},     {"efivarfs", 0xde5e81e4},
    {"nfsd", 0x6e667364},      {"rpc_pipefs", 0x67596969},
};

bool IsPseudoMagic(unsigned long nMagic) {
    return std::any_of(std::begin(PseudoFileSystems), std::end(PseudoFileSystems),
                       [nMagic](const CPseudoFileSystem& fs) { return fs.nMagic == nMagic; });
}

/// The devices of the pseudo file systems that the mount table lists, ascending; none where it
/// cannot be read. The table is made by the system from its own records: reading it waits for
/// no file system.
std::vector<std::uint64_t> ReadPseudoDevices() {
    std::vector<std::uint64_t> devices;
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    // "36 35 0:22 / /proc rw,nosuid shared:13 - proc proc rw": the device is the third field,
    // the type the first after the " - ".
    while (std::getline(table, line)) {
        unsigned nMajor = 0;
        unsigned nMinor = 0;
        const std::size_t nDash = line.find(" - ");
        if (nDash == std::string::npos ||
            std::sscanf(line.c_str(), "%*u %*u %u:%u", &nMajor, &nMinor) != 2)
            continue;
        const std::size_t nType = nDash + 3;
        const std::string_view type =
            std::string_view(line).substr(nType, line.find(' ', nType) - nType);
        if (std::any_of(std::begin(PseudoFileSystems), std::end(PseudoFileSystems),
                        [type](const CPseudoFileSystem& fs) { return fs.name == type; }))
            devices.push_back((static_cast<std::uint64_t>(nMajor) << 32) | nMinor);
    }
    std::sort(devices.begin(), devices.end());
    devices.erase(std::unique(devices.begin(), devices.end()), devices.end());
    return devices;
}

/// Holds a run's busy count for a scope, so that `Cancel` waits for it; released on an
/// exception too, or `Cancel` would wait for good.
class CBusy {
public:
    explicit CBusy(std::atomic<unsigned>& nBusy) : m_nBusy(nBusy) { m_nBusy.fetch_add(1); }
    ~CBusy() { m_nBusy.fetch_sub(1); }
    CBusy(const CBusy&) = delete;
    CBusy& operator=(const CBusy&) = delete;

private:
    std::atomic<unsigned>& m_nBusy;
};

std::atomic<CContentDigests::OpenFunction> g_defaultOpen{nullptr};
std::atomic<CContentDigests::NoteSink> g_noteSink{nullptr};

void Note(const std::string& note) {
    if (const CContentDigests::NoteSink sink = g_noteSink.load())
        sink(note);
    else
        std::fprintf(stderr, "note: %s\n", note.c_str());
}

} // namespace

/// What the workers share with the pool. Co-owned by the pool and every worker thread, so that
/// a worker handed over while inside a system call may still use it when it comes back.
namespace {
/// A POSIX semaphore: posting never waits for the woken thread, and costs no system call when
/// nobody sleeps on it.
class CWakeups {
public:
    CWakeups() { sem_init(&m_sem, 0, 0); }
    ~CWakeups() { sem_destroy(&m_sem); }
    CWakeups(const CWakeups&) = delete;
    CWakeups& operator=(const CWakeups&) = delete;
    void Release(unsigned n) {
        for (unsigned i = 0; i < n; ++i)
            sem_post(&m_sem);
    }
    void Acquire() {
        while (sem_wait(&m_sem) != 0 && errno == EINTR) {
        }
    }

private:
    sem_t m_sem;
};
} // namespace

struct CContentDigests::CCore {
    OpenFunction open = nullptr;
    ReadHook onRead = nullptr;
    /// The SHA-256 implementation, fetched by the search thread; owned by the pool, which frees
    /// it once no worker may use it (a worker only does inside a hash section).
    EVP_MD* pSha256 = nullptr;
    std::mutex mutex;
    /// One token per sleeping worker that is to wake. A semaphore, not a condition variable:
    /// the search thread wakes workers at nearly every step, and a condition variable's
    /// signal can make the signalling thread wait for the last woken one to get going.
    CWakeups wakeups;
    std::condition_variable progress;
    std::shared_ptr<CRun> pRun; // guarded by mutex: the run workers take jobs from
    /// Workers asleep that no token has been released for yet; guarded by mutex.
    unsigned nSleeping = 0;
    bool bShutdown = false; // guarded by mutex
    std::atomic<bool> bSearchWaiting{false};
    /// Jobs finished, so that the search thread can see progress without sleeping.
    std::atomic<std::uint64_t> nCompleted{0};
    /// What ended a worker (out of memory, most likely), for the search thread to throw;
    /// guarded by mutex, `bFailed` tells without the lock.
    std::exception_ptr pFailure;
    std::atomic<bool> bFailed{false};
};

/// One worker as the pool sees it. `Blocking` while it works a job (its system calls);
/// `Abandoned` once the pool has handed it over, after which it only finishes and ends;
/// `Ended` when an exception ended it.
struct CContentDigests::CWorker {
    enum EState : std::uint8_t { Working, Blocking, Abandoned, Ended };
    std::atomic<std::uint8_t> state{Working};
    /// Made and freed by the search thread; the worker uses it only inside a hash section.
    EVP_MD_CTX* pCtx = nullptr;
    /// The worker's own: the device of the last file it looked at, and whether that holds a
    /// pseudo file system (-1: none looked at yet). Most jobs in a row lie on one device.
    std::uint64_t nLastDevice = 0;
    std::int8_t nLastPseudo = -1;
};

/// What a new thread takes over: its share of the pool.
struct CContentDigests::CThreadStart {
    std::shared_ptr<CCore> pCore;
    std::shared_ptr<CWorker> pWorker;
};

/// What a worker copies of a job before its first system call.
struct CContentDigests::CJob {
    Slot slot = 0;
    bool bFull = false;
    std::uint64_t nSize = 0;
    CFileId id;
    /// As listed; `nStamp` 0 where the listing recorded none (the times are then not looked at).
    std::int64_t timeModified = 0;
    std::uint64_t nStamp = 0;
    std::string path;
};

CContentDigests::CQueue::CQueue(std::size_t nMaxSlots)
    : blocks(std::make_unique<std::unique_ptr<Slot[]>[]>(nMaxSlots / BlockJobs + 1)) {}

bool CContentDigests::CQueue::TryTake(Slot& slot) {
    std::size_t n = nTaken.load(std::memory_order_acquire);
    while (n < nPublished.load(std::memory_order_acquire)) {
        if (nTaken.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) {
            // Published, so its block pointer was set before.
            slot = blocks[n / BlockJobs][n % BlockJobs];
            return true;
        }
    }
    return false;
}

void CContentDigests::CQueue::Push(Slot slot) {
    const std::size_t n = nPublished.load(std::memory_order_relaxed);
    auto& pBlock = blocks[n / BlockJobs];
    if (!pBlock)
        pBlock = std::make_unique_for_overwrite<Slot[]>(BlockJobs);
    pBlock[n % BlockJobs] = slot;
    nPublished.store(n + 1, std::memory_order_release);
}

CContentDigests::CRun::CRun(std::size_t nMaxSlots)
    : blocks(std::make_unique<std::unique_ptr<CSlotData[]>[]>(nMaxSlots / BlockSlots + 1)),
      full(nMaxSlots), quick(nMaxSlots) {}

CContentDigests::CContentDigests(unsigned nThreads, OpenFunction open, ReadHook onRead)
    : m_pCore(std::make_shared<CCore>()) {
    const OpenFunction defaultOpen = g_defaultOpen.load();
    m_pCore->open = open ? open : defaultOpen ? defaultOpen : &OpenForReading;
    m_pCore->onRead = onRead;
    // Fetched here, on the search thread, so that the library sets itself up here and a
    // worker never does (a worker may still run while the process ends and the library
    // cleans up). Where it fails, every whole digest fails, with ENOMEM.
    m_pCore->pSha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (nThreads == 0)
        nThreads = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    nThreads = std::min(nThreads, 16u);
    m_threads.resize(nThreads);
    m_workers.resize(nThreads);
    int nError = 0;
    for (std::size_t i = 0; i < nThreads; ++i)
        StartWorker(i, nError);
    if (ThreadCount() == 0) {
        EVP_MD_free(m_pCore->pSha256);
        throw std::system_error(nError, std::generic_category(),
                                "cannot start a thread to read files");
    }
    if (ThreadCount() < nThreads)
        Note("only " + std::to_string(ThreadCount()) + " of " + std::to_string(nThreads) +
             " threads to read files could be started (" + ErrorText(nError) +
             "); reading goes on with those");
}

void CContentDigests::SetDefaultOpen(OpenFunction open) {
    g_defaultOpen.store(open);
}

void CContentDigests::SetNoteSink(NoteSink sink) {
    g_noteSink.store(sink);
}

bool CContentDigests::StartWorker(std::size_t i, int& nError) {
    auto pWorker = std::make_shared<CWorker>();
    auto pStart = std::make_unique<CThreadStart>(CThreadStart{m_pCore, pWorker});
    // Null where out of memory: the worker's whole digests then fail, with ENOMEM.
    pWorker->pCtx = EVP_MD_CTX_new();
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, WorkerStackSize);
    const int nCreated = pthread_create(&m_threads[i], &attributes, &ThreadMain, pStart.get());
    pthread_attr_destroy(&attributes);
    if (nCreated != 0) {
        EVP_MD_CTX_free(pWorker->pCtx);
        m_workers[i].reset();
        nError = nCreated;
        return false;
    }
    pStart.release(); // the thread's now
    m_workers[i] = std::move(pWorker);
    return true;
}

bool CContentDigests::ReleaseWorker(std::size_t i, bool bJoinRunning) {
    CWorker* const pWorker = m_workers[i].get();
    if (pWorker == nullptr)
        return true;
    std::uint8_t expected = CWorker::Blocking;
    if (pWorker->state.compare_exchange_strong(expected, CWorker::Abandoned))
        pthread_detach(m_threads[i]); // inside a system call that may never come back
    else if (expected == CWorker::Ended || bJoinRunning)
        pthread_join(m_threads[i], nullptr);
    else
        return false;
    // No worker is inside the hash library now, and an abandoned one never enters it again:
    // the run it worked for is cancelled.
    EVP_MD_CTX_free(pWorker->pCtx);
    m_workers[i].reset();
    return true;
}

unsigned CContentDigests::ThreadCount() const {
    return static_cast<unsigned>(std::count_if(m_workers.begin(), m_workers.end(),
                                               [](const auto& p) { return p != nullptr; }));
}

CContentDigests::~CContentDigests() {
    // Once cancelled, no worker is inside the hash library or enters it again, and one that
    // is not inside a job sees the mark before its next system call and does not start one.
    Cancel();
    {
        const std::lock_guard lock(m_pCore->mutex);
        m_pCore->bShutdown = true;
    }
    // More tokens than sleepers do no harm: a worker that wakes sees the shutdown.
    m_pCore->wakeups.Release(static_cast<unsigned>(m_threads.size()));
    for (std::size_t i = 0; i < m_threads.size(); ++i)
        ReleaseWorker(i, true);
    EVP_MD_free(m_pCore->pSha256);
}

void CContentDigests::Begin(std::size_t nMaxSlots) {
    Cancel();
    // What ended a worker during the last run came too late for it: the run is over.
    if (m_pCore->bFailed.load()) {
        const std::lock_guard lock(m_pCore->mutex);
        m_pCore->pFailure = nullptr;
        m_pCore->bFailed.store(false);
    }
    // A worker still inside a job of an earlier run may be stuck there: it goes its own way,
    // and a new one takes its place, as for one that an exception ended.
    int nError = 0;
    unsigned nRefused = 0;
    for (std::size_t i = 0; i < m_threads.size(); ++i)
        if (ReleaseWorker(i, false) && !StartWorker(i, nError))
            ++nRefused;
    if (ThreadCount() == 0)
        throw std::system_error(nError, std::generic_category(),
                                "cannot start a thread to read files");
    if (nRefused > 0)
        Note(std::to_string(nRefused) + " threads to read files could not be started again (" +
             ErrorText(nError) + "); reading goes on with " + std::to_string(ThreadCount()));
    auto pRun = std::make_shared<CRun>(nMaxSlots);
    {
        const std::lock_guard lock(m_pCore->mutex);
        m_pCore->pRun = pRun;
    }
    m_pRun = std::move(pRun);
    m_nSlots = 0;
    m_nFailuresTaken = 0;
    m_nUnkicked = 0;
    // Room for slot + 1 up to nMaxSlots; the bits above keep part of the file's hash.
    m_nSlotBits = std::min(32u, static_cast<unsigned>(std::max<int>(1, std::bit_width(nMaxSlots))));
    m_nTableBits = FirstTableBits;
    m_slotTable = std::vector<std::uint32_t>(std::size_t{1} << m_nTableBits, 0); // frees the last
    m_quickDigests = {};
    m_pseudoDevices = ReadPseudoDevices();
}

bool CContentDigests::IsPseudoDevice(std::uint64_t nDevice) const {
    return std::binary_search(m_pseudoDevices.begin(), m_pseudoDevices.end(), nDevice);
}

void CContentDigests::ThrowIfWorkerFailed() {
    if (!m_pCore->bFailed.load(std::memory_order_relaxed))
        return;
    std::exception_ptr pFailure;
    {
        const std::lock_guard lock(m_pCore->mutex);
        std::swap(pFailure, m_pCore->pFailure);
        m_pCore->bFailed.store(false);
    }
    // The run cannot finish without the job the worker dropped: nothing more is read for it.
    Cancel();
    if (pFailure)
        std::rethrow_exception(pFailure);
}

CFileId CContentDigests::IdOf(Slot slot) const {
    const CSlotData& data = Data(slot);
    return m_pRun->sets[data.nSet]->Id(data.nIndex);
}

std::uint8_t CContentDigests::SetNumber(const CFileSet& set) {
    CRun& run = *m_pRun;
    for (std::size_t n = 0; n < run.nSets; ++n)
        if (run.sets[n] == &set)
            return static_cast<std::uint8_t>(n);
    if (run.nSets == MaxSets)
        throw std::length_error("content digests: more file sets in one run than MaxSets");
    run.sets[run.nSets] = &set;
    return static_cast<std::uint8_t>(run.nSets++);
}

void CContentDigests::EnterSlot(std::uint64_t nHash, Slot slot) {
    const std::uint64_t nSlotMask = (std::uint64_t{1} << m_nSlotBits) - 1;
    const std::size_t nMask = m_slotTable.size() - 1;
    std::size_t n = static_cast<std::size_t>(nHash >> (64 - m_nTableBits));
    while (m_slotTable[n] != 0)
        n = (n + 1) & nMask;
    m_slotTable[n] = static_cast<std::uint32_t>((nHash & ~nSlotMask) | (slot + std::uint64_t{1}));
}

void CContentDigests::GrowSlotTable() {
    ++m_nTableBits;
    m_slotTable = std::vector<std::uint32_t>(std::size_t{1} << m_nTableBits, 0);
    for (std::size_t slot = 0; slot < m_nSlots; ++slot)
        EnterSlot(HashOf(IdOf(static_cast<Slot>(slot))), static_cast<Slot>(slot));
}

CContentDigests::Slot CContentDigests::SlotOf(const CFileSet& set, std::size_t i) {
    const CFileId id = set.Id(i);
    const std::uint64_t nHash = HashOf(id);
    const std::uint64_t nSlotMask = (std::uint64_t{1} << m_nSlotBits) - 1;
    const auto nCheck = static_cast<std::uint32_t>(nHash & ~nSlotMask);
    const std::size_t nMask = m_slotTable.size() - 1;
    for (std::size_t n = static_cast<std::size_t>(nHash >> (64 - m_nTableBits));
         m_slotTable[n] != 0; n = (n + 1) & nMask) {
        const std::uint32_t nEntry = m_slotTable[n];
        if ((nEntry & ~nSlotMask) != nCheck)
            continue;
        const auto slot = static_cast<Slot>((nEntry & nSlotMask) - 1);
        if (IdOf(slot) == id)
            return slot;
    }
    const auto slot = static_cast<Slot>(m_nSlots);
    auto& pBlock = m_pRun->blocks[m_nSlots / CRun::BlockSlots];
    if (!pBlock)
        pBlock = std::make_unique<CSlotData[]>(CRun::BlockSlots);
    CSlotData& data = Data(slot);
    data.nIndex = static_cast<std::uint32_t>(i);
    data.nSet = SetNumber(set);
    data.bQuick = false;
    data.state.store(None, std::memory_order_relaxed);
    ++m_nSlots;
    // At most 70 % full, so that a probe for a new file ends soon.
    if (m_nSlots * 10 > m_slotTable.size() * 7)
        GrowSlotTable(); // enters the new slot too
    else
        EnterSlot(nHash, slot);
    return slot;
}

void CContentDigests::RequestQuick(Slot slot) {
    CSlotData& data = Data(slot);
    if (data.state.load(std::memory_order_acquire) != None)
        return;
    data.state.store(QuickQueued, std::memory_order_relaxed);
    m_pRun->quick.Push(slot);
    ++m_nUnkicked;
}

void CContentDigests::RequestFull(Slot slot) {
    CSlotData& data = Data(slot);
    if (data.state.load(std::memory_order_acquire) != QuickDone)
        return;
    // No worker has the slot now: its start-and-end digest moves aside, since the whole one
    // will take its place.
    std::memcpy(m_quickDigests.emplace_back().data(), data.digest.data(), 16);
    data.nQuickAt = static_cast<std::uint32_t>(m_quickDigests.size() - 1);
    data.state.store(FullQueued, std::memory_order_relaxed);
    m_pRun->full.Push(slot);
    ++m_nUnkicked;
}

bool CContentDigests::IsQuickKnown(Slot slot) const {
    const auto state = Data(slot).state.load(std::memory_order_acquire);
    return state != None && state != QuickQueued;
}

bool CContentDigests::IsSettled(Slot slot) const {
    const auto state = Data(slot).state.load(std::memory_order_acquire);
    return state == FullDone || state == Failed;
}

bool CContentDigests::AreEqual(Slot a, Slot b) const {
    const CSlotData& x = Data(a);
    const CSlotData& y = Data(b);
    return x.state.load(std::memory_order_acquire) == FullDone &&
           y.state.load(std::memory_order_acquire) == FullDone && x.digest == y.digest;
}

bool CContentDigests::FirstDigest(Slot slot, CFirstDigest& digest) const {
    const CSlotData& data = Data(slot);
    const auto state = data.state.load(std::memory_order_acquire);
    if (state == Failed || state == None || state == QuickQueued)
        return false;
    digest.nSize = m_pRun->sets[data.nSet]->File(data.nIndex).nSize;
    digest.bWhole = !data.bQuick;
    if (data.bQuick) {
        digest.bytes.fill(0);
        const std::uint8_t* pQuick =
            state == QuickDone ? data.digest.data() : m_quickDigests[data.nQuickAt].data();
        std::memcpy(digest.bytes.data(), pQuick, 16);
    } else {
        digest.bytes = data.digest;
    }
    return true;
}

void CContentDigests::LeaveOut(Slot slot, int nError) {
    CSlotData& data = Data(slot);
    // Not asked for: no worker has the slot, nor will.
    if (data.state.load(std::memory_order_acquire) != None)
        return;
    {
        const std::lock_guard lock(m_pRun->failureMutex);
        m_pRun->failures.emplace_back(slot, nError);
        m_pRun->nFailures.store(m_pRun->failures.size(), std::memory_order_release);
    }
    data.state.store(Failed, std::memory_order_release);
}

void CContentDigests::TakeFailures(std::vector<CFailure>& failures) {
    if (!m_pRun || m_pRun->nFailures.load(std::memory_order_acquire) == m_nFailuresTaken)
        return;
    const std::lock_guard lock(m_pRun->failureMutex);
    for (std::size_t i = m_nFailuresTaken; i < m_pRun->failures.size(); ++i) {
        const auto [slot, nError] = m_pRun->failures[i];
        const CSlotData& data = Data(slot);
        failures.push_back({m_pRun->sets[data.nSet], data.nIndex, nError});
    }
    m_nFailuresTaken = m_pRun->failures.size();
}

std::uint64_t CContentDigests::QuickReads() const {
    return m_pRun ? m_pRun->nQuickReads.load() : 0;
}
std::uint64_t CContentDigests::FullReads() const {
    return m_pRun ? m_pRun->nFullReads.load() : 0;
}
std::uint64_t CContentDigests::BytesRead() const {
    return m_pRun ? m_pRun->nBytesRead.load() : 0;
}

void CContentDigests::Kick() {
    ThrowIfWorkerFailed();
    if (m_nUnkicked == 0)
        return;
    // Wake only as many sleeping workers as there are new jobs: waking them all for one job
    // costs more than the job. The count of sleeping workers is read under the lock under
    // which a worker checks the queues and goes to sleep, so a job published before cannot be
    // missed by both.
    CCore& core = *m_pCore;
    std::size_t nWake = 0;
    {
        const std::lock_guard lock(core.mutex);
        nWake = std::min<std::size_t>(core.nSleeping, m_nUnkicked);
        // Claimed here, so that the next kick does not count them again while they wake.
        core.nSleeping -= static_cast<unsigned>(nWake);
    }
    m_nUnkicked = 0;
    if (nWake > 0)
        core.wakeups.Release(static_cast<unsigned>(nWake));
}

void CContentDigests::WaitForProgress() {
    Kick();
    CCore& core = *m_pCore;
    const std::uint64_t nCompleted = core.nCompleted.load(std::memory_order_acquire);
    const auto hasProgress = [&] {
        return core.nCompleted.load() != nCompleted || core.bFailed.load();
    };
    // While jobs finish quickly, looking for one for a moment is cheaper than sleeping, since
    // waking the search thread for every job would cost more than the jobs.
    if (m_bSpinWait) {
        for (int i = 0; i < SpinRounds; ++i) {
            if (hasProgress())
                return;
            Pause();
        }
    }
    const auto start = std::chrono::steady_clock::now();
    {
        std::unique_lock lock(core.mutex);
        // Announced before the last look (both sequentially consistent), so that a worker that
        // finishes after it sees the announcement and wakes us.
        core.bSearchWaiting.store(true);
        core.progress.wait_for(lock, std::chrono::milliseconds(15), hasProgress);
        core.bSearchWaiting.store(false);
    }
    m_bSpinWait = std::chrono::steady_clock::now() - start < QuickGap;
    ThrowIfWorkerFailed();
}

void CContentDigests::Cancel() {
    m_nUnkicked = 0;
    if (!m_pRun)
        return;
    CRun& run = *m_pRun;
    // Marked before the look at the busy count (both sequentially consistent): a worker that
    // starts to take a job after the look sees the mark and takes none.
    run.bCancelled.store(true);
    // A busy worker is copying a job (a path into its own string), hashing a block or storing
    // a result: at most a few hundred microseconds, never a system call.
    while (run.nBusy.load() != 0)
        std::this_thread::yield();
}

int CContentDigests::TakeJob(CRun& run, CWorker& worker, CJob& job) {
    const CBusy busy(run.nBusy);
    if (run.bCancelled.load())
        return -1;
    job.bFull = true;
    if (!run.full.TryTake(job.slot)) {
        job.bFull = false;
        if (!run.quick.TryTake(job.slot))
            return 0;
    }
    const CSlotData& data = run.Data(job.slot);
    // The set is the engine's and may go once the run is cancelled: copy what is needed now.
    const CFileSet& set = *run.sets[data.nSet];
    set.PathInto(data.nIndex, job.path);
    const CFileSet::CFile& file = set.File(data.nIndex);
    job.nSize = file.nSize;
    job.timeModified = file.timeModified;
    job.nStamp = file.nStamp;
    job.id = set.Id(data.nIndex);
    worker.state.store(CWorker::Blocking);
    return 1;
}

void* CContentDigests::ThreadMain(void* pStart) {
    std::shared_ptr<CCore> pCore;
    std::shared_ptr<CWorker> pWorker;
    {
        const std::unique_ptr<CThreadStart> pTaken(static_cast<CThreadStart*>(pStart));
        pCore = std::move(pTaken->pCore);
        pWorker = std::move(pTaken->pWorker);
    }
    try {
        WorkerLoop(*pCore, pWorker);
    } catch (...) {
        // Out of memory, most likely. The worker ends, and the search thread throws it again
        // at its next look, so that it is reported like one on the search thread; a worker
        // handed over has nobody to tell, since its run is over.
        std::uint8_t state = pWorker->state.load();
        while (state != CWorker::Abandoned &&
               !pWorker->state.compare_exchange_weak(state, CWorker::Ended)) {
        }
        if (state != CWorker::Abandoned) {
            const std::lock_guard lock(pCore->mutex);
            if (!pCore->pFailure)
                pCore->pFailure = std::current_exception();
            pCore->bFailed.store(true);
            pCore->progress.notify_all();
        }
    }
    return nullptr;
}

void CContentDigests::WorkerLoop(CCore& core, const std::shared_ptr<CWorker>& pWorker) {
    // A descriptor table of its own: the workers open and close a file each per job, and on a
    // shared table they would all queue for its lock. Nothing of the copied table is needed.
    if (unshare(CLONE_FILES) == 0)
        CloseInherited();
    pthread_setname_np(pthread_self(), "tov-digests");
    // Not cleared: only the pages a read fills become resident.
    const auto buffer = std::make_unique_for_overwrite<char[]>(ReadSize);
    CJob job;
    // Whether the last wait for a job was short: only then does running dry spin first.
    bool bSpin = false;
    for (;;) {
        std::shared_ptr<CRun> pRun;
        {
            std::unique_lock lock(core.mutex);
            for (;;) {
                if (core.bShutdown)
                    return;
                if (core.pRun && !core.pRun->bCancelled.load() && core.pRun->HasJobs()) {
                    pRun = core.pRun;
                    break;
                }
                ++core.nSleeping;
                const auto start = std::chrono::steady_clock::now();
                lock.unlock();
                // The kick that releases the token has taken this worker off `nSleeping`.
                core.wakeups.Acquire();
                lock.lock();
                bSpin = std::chrono::steady_clock::now() - start < QuickGap;
            }
        }
        for (;;) {
            const int nTaken = TakeJob(*pRun, *pWorker, job);
            if (nTaken < 0)
                break;
            if (nTaken > 0) {
                if (!WorkJob(core, *pRun, *pWorker, job, buffer.get()))
                    return; // handed over: nothing of the pool is ours any more
                // Busy: the next job is likely to come soon, so running dry spins first.
                bSpin = true;
                continue;
            }
            // The search thread usually asks for more soon while jobs come quickly.
            bool bFound = false;
            for (int i = 0; bSpin && i < SpinRounds && !bFound; ++i) {
                Pause();
                bFound = pRun->HasJobs() || pRun->bCancelled.load(std::memory_order_relaxed);
            }
            bSpin = bFound;
            if (!bFound)
                break;
        }
    }
}

namespace {

/// What the descriptor shows is the file as listed: a regular file with the listed identity and
/// size, and the listed times where the listing recorded them.
bool IsAsListed(const CFileStat& stat, const CFileId& id, std::uint64_t nSize,
                std::int64_t timeModified, std::uint64_t nStamp) {
    return stat.kind == EFileKind::Regular && stat.Id() == id && stat.size == nSize &&
           (nStamp == 0 || (stat.timeModified == timeModified && stat.stamp == nStamp));
}

} // namespace

bool CContentDigests::IsOnPseudoFileSystem(int fd, std::uint64_t nDevice, CWorker& worker) {
    if (worker.nLastPseudo < 0 || worker.nLastDevice != nDevice) {
        struct statfs fs {};
        // Where the system cannot tell, the file counts as ordinary: the mount table decided
        // before the file was asked for.
        if (fstatfs(fd, &fs) != 0)
            return false;
        worker.nLastDevice = nDevice;
        worker.nLastPseudo = IsPseudoMagic(static_cast<unsigned long>(fs.f_type)) ? 1 : 0;
    }
    return worker.nLastPseudo == 1;
}

bool CContentDigests::WorkJob(CCore& core, CRun& run, CWorker& worker, CJob& job, char* buffer) {
    // Inside a job the worker touches only `job`, `buffer`, its own record and the run it
    // co-owns; the hash library only inside a hash section.
    enum EOutcome { Dropped, Quick, Whole, Failure };
    EOutcome outcome = Dropped;
    int nError = 0;
    std::array<std::uint8_t, 16> quick{};
    std::array<std::uint8_t, 32> whole{};
    // A call into the hash library, made only while the run is not cancelled: `Cancel` marks
    // the run, then waits for the busy count, so a section is either seen and waited for or
    // sees the mark. Dropped when cancelled, Failure (ENOMEM) when the library fails.
    const auto hash = [&run, &nError](const auto& call) {
        const CBusy busy(run.nBusy);
        if (run.bCancelled.load())
            return Dropped;
        if (call())
            return Whole;
        nError = ENOMEM;
        return Failure;
    };
    const auto work = [&]() -> EOutcome {
        // Looked at after the worker said it is inside a job: a pool that is going away
        // either sees that, or is seen here.
        if (run.bCancelled.load())
            return Dropped;
        const CFileDescriptor fd(core.open(job.path, nError));
        if (fd.Get() < 0) {
            if (nError == ELOOP) // the listed file has become a link
                nError = ChangedSinceListed;
            return Failure;
        }
        CFileStat before;
        if (!StatFd(fd.Get(), before, nError))
            return Failure;
        if (!IsAsListed(before, job.id, job.nSize, job.timeModified, job.nStamp)) {
            nError = ChangedSinceListed;
            return Failure;
        }
        if (IsOnPseudoFileSystem(fd.Get(), before.device, worker)) {
            nError = PseudoFile;
            return Failure;
        }
        // The same file after the read as before it: one rewritten in place while it was
        // read, even to the same size, gave bytes of neither version.
        const auto isUnchanged = [&] {
            CFileStat after;
            if (!StatFd(fd.Get(), after, nError))
                return false;
            if (IsUnchanged(before, after))
                return true;
            nError = ChangedSinceListed;
            return false;
        };
        if (!job.bFull && job.nSize > SmallFile) {
            run.nQuickReads.fetch_add(1, std::memory_order_relaxed);
            char* edges = buffer;
            const auto nTail = static_cast<off_t>(job.nSize - EdgeSize);
            if (!ReadAt(fd.Get(), edges, EdgeSize, 0, nError) ||
                !ReadAt(fd.Get(), edges + EdgeSize, EdgeSize, nTail, nError))
                return Failure;
            run.nBytesRead.fetch_add(2 * EdgeSize, std::memory_order_relaxed);
            if (core.onRead)
                core.onRead(job.path);
            if (!isUnchanged())
                return Failure;
            XXH128_canonical_t canonical;
            XXH128_canonicalFromHash(&canonical, XXH3_128bits(edges, 2 * EdgeSize));
            std::memcpy(quick.data(), canonical.digest, quick.size());
            return Quick;
        }
        run.nFullReads.fetch_add(1, std::memory_order_relaxed);
        if (job.nSize > SmallFile)
            posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        EVP_MD_CTX* const pCtx = worker.pCtx;
        const EVP_MD* const pSha256 = core.pSha256;
        if (const EOutcome begun = hash(
                [&] { return pCtx && pSha256 && EVP_DigestInit_ex(pCtx, pSha256, nullptr) == 1; });
            begun != Whole)
            return begun;
        std::uint64_t nTotal = 0;
        for (;;) {
            if (run.bCancelled.load(std::memory_order_relaxed))
                return Dropped;
            const ssize_t n = read(fd.Get(), buffer, ReadSize);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                nError = errno;
                return Failure;
            }
            if (n == 0)
                break;
            if (nTotal == 0 && core.onRead)
                core.onRead(job.path);
            nTotal += static_cast<std::uint64_t>(n);
            run.nBytesRead.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
            if (nTotal > job.nSize) { // it grew since it was listed
                nError = ChangedSinceListed;
                return Failure;
            }
            if (const EOutcome added = hash([&] {
                    return EVP_DigestUpdate(pCtx, buffer, static_cast<std::size_t>(n)) == 1;
                });
                added != Whole)
                return added;
        }
        if (nTotal != job.nSize) {
            nError = ChangedSinceListed;
            return Failure;
        }
        if (!isUnchanged())
            return Failure;
        return hash([&] {
            unsigned int nLength = 0;
            return EVP_DigestFinal_ex(pCtx, whole.data(), &nLength) == 1 && nLength == whole.size();
        });
    };
    outcome = work(); // the descriptor is closed here too: close may wait on a network mount
    std::uint8_t expected = CWorker::Blocking;
    if (!worker.state.compare_exchange_strong(expected, CWorker::Working))
        return false;
    if (outcome == Dropped)
        return true;
    {
        // Published as busy, so that once `Cancel` has returned no slot of the run changes.
        const CBusy busy(run.nBusy);
        if (run.bCancelled.load())
            return true; // the run is over: nobody waits for this result
        CSlotData& data = run.Data(job.slot);
        switch (outcome) {
        case Quick:
            std::memcpy(data.digest.data(), quick.data(), quick.size());
            data.bQuick = true;
            data.state.store(QuickDone, std::memory_order_release);
            break;
        case Whole:
            data.digest = whole;
            data.state.store(FullDone, std::memory_order_release);
            break;
        case Failure: {
            {
                // Listed before the state says so: a search that has seen every slot it waits
                // for settled finds every failure among them in the list.
                const std::lock_guard lock(run.failureMutex);
                run.failures.emplace_back(job.slot, nError);
                run.nFailures.store(run.failures.size(), std::memory_order_release);
            }
            data.state.store(Failed, std::memory_order_release);
            break;
        }
        case Dropped:
            break;
        }
    }
    core.nCompleted.fetch_add(1);
    if (core.bSearchWaiting.load()) {
        const std::lock_guard lock(core.mutex);
        core.progress.notify_one();
    }
    return true;
}
