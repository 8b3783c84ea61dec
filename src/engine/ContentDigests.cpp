#include "engine/ContentDigests.h"

#include "platform/FileOpen.h"
#include "platform/FileSystemIdentity.h"
#include "platform/HeldFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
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
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

namespace {

/// The slot table has at least this many entries.
constexpr std::size_t FewestTableEntries = 1024;

/// The entry of the slot table where the probe for a file's hash begins: the top half of the
/// hash scaled to the table's size, which need not be a power of two.
std::size_t FirstEntry(std::uint64_t nHash, std::size_t nEntries) {
    return static_cast<std::size_t>(((nHash >> 32) * nEntries) >> 32);
}
/// Jobs held back before a kick hands them out while the workers still have some: fewer would
/// wake a worker for every job or two as the search asks for them one source at a time.
constexpr std::size_t KickBatch = 256;
/// The most jobs a worker takes at once: neighbours in file order, mostly of one folder.
constexpr std::size_t MostTaken = 16;
/// The most jobs a worker takes at once when a cache may know them: they are looked up in one
/// request, and a request each few jobs cost more in hand-overs between threads than the
/// lookups did.
constexpr std::size_t MostTakenKnown = 64;
/// How long a worker sleeps before it looks again by itself; a kick or the end wakes it sooner.
constexpr auto WorkerSleep = std::chrono::milliseconds(500);
/// How long the search thread sleeps in `WaitForProgress` at most.
constexpr auto ProgressWait = std::chrono::milliseconds(15);
/// How long the end of the process waits for workers to leave the hash library.
constexpr auto ExitWait = std::chrono::seconds(1);
/// Descriptors of the process that a worker's held folders leave to the rest.
constexpr std::size_t KeptForTheRest = 64;
/// The standard streams, which a worker's own descriptor table keeps.
constexpr unsigned StandardStreams = 3;

/// Sleeps while `word` holds `nExpected`, at most `timeout`; a wake, a signal or a change of
/// the word ends it sooner. Private to the process.
void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t nExpected,
               std::chrono::nanoseconds timeout) {
    if (timeout <= std::chrono::nanoseconds::zero())
        return;
    const auto nSeconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    timespec relative{static_cast<time_t>(nSeconds.count()),
                      static_cast<long>((timeout - nSeconds).count())};
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, nExpected,
            &relative, nullptr, 0);
}

void FutexWake(std::atomic<std::uint32_t>& word, unsigned nThreads) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE,
            static_cast<int>(std::min<unsigned>(nThreads, INT32_MAX)), nullptr, nullptr, 0);
}

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

/// Set once `exit` begins: no worker enters the hash library afterwards, while it cleans up.
std::atomic<bool> g_bExiting{false};
/// Workers inside the hash library now, of every pool: a count in shards of their own cache
/// line, one for each thread (by turns), so that the workers do not pull one line to and fro
/// for every block they hash.
struct alignas(64) CHashingShard {
    std::atomic<unsigned> n{0};
};
constexpr unsigned HashingShards = 32;
CHashingShard g_hashing[HashingShards];
std::atomic<unsigned> g_nNextShard{0};
thread_local const unsigned t_nShard = g_nNextShard.fetch_add(1) % HashingShards;

/// Runs at `exit` before the hash library's own clean-up (registered after the library set
/// itself up): closes the hash sections and waits, a bounded while, for those inside to leave.
void CloseHashingForExit() {
    g_bExiting.store(true);
    const auto isInside = [] {
        return std::any_of(std::begin(g_hashing), std::end(g_hashing),
                           [](const CHashingShard& shard) { return shard.n.load() != 0; });
    };
    const auto deadline = std::chrono::steady_clock::now() + ExitWait;
    while (isInside() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

/// Holds a place in the hash library for a scope; `IsOpen` is false once the process ends.
class CHashing {
public:
    CHashing() : m_shard(g_hashing[t_nShard]) { m_shard.n.fetch_add(1); }
    ~CHashing() { m_shard.n.fetch_sub(1); }
    CHashing(const CHashing&) = delete;
    CHashing& operator=(const CHashing&) = delete;
    /// Looked at after the place was taken (both sequentially consistent): either the end of
    /// the process sees this section and waits for it, or this section sees the end.
    [[nodiscard]] static bool IsOpen() { return !g_bExiting.load(); }

private:
    CHashingShard& m_shard;
};

/// Closes the descriptors of the calling thread's own table (after `unshare`) but the standard
/// streams: the copies of whatever the program had open when the worker started would otherwise
/// stay open as long as the worker lives, and keep, say, a pipe's reader from ever seeing its
/// end. The standard streams stay, as the walk's workers keep them: the process holds them for
/// its whole life anyway, a worker's last words go where the program's go, and the files it
/// opens never take their numbers.
void CloseInherited() {
    if (close_range(StandardStreams, ~0U, 0) == 0)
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
        if (fd != self && fd >= static_cast<int>(StandardStreams))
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
            devices.push_back(DeviceNumber(nMajor, nMinor));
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

namespace {
/// Tokens for sleeping workers on a futex: a release of n tokens wakes up to n sleepers with one
/// system call, and costs none when nobody sleeps on it.
class CWakeups {
public:
    void Release(unsigned n) {
        m_nTokens.fetch_add(n);
        FutexWake(m_nTokens, n);
    }
    /// Takes a token; false when none came within `timeout`.
    bool Acquire(std::chrono::nanoseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            std::uint32_t n = m_nTokens.load();
            while (n > 0)
                if (m_nTokens.compare_exchange_weak(n, n - 1))
                    return true;
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::nanoseconds::zero())
                return false;
            FutexWait(m_nTokens, 0, left);
        }
    }

private:
    std::atomic<std::uint32_t> m_nTokens{0};
};

/// Takes one from a count that is above 0; false when it is 0.
bool TakeOne(std::atomic<unsigned>& nCount) {
    unsigned n = nCount.load();
    while (n > 0)
        if (nCount.compare_exchange_weak(n, n - 1))
            return true;
    return false;
}

std::int64_t SteadyNow() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}
} // namespace

/// What the workers share with the pool. Co-owned by the pool and every worker thread, so that
/// a worker handed over while inside a system call may still use it when it comes back.
struct CContentDigests::CCore {
    OpenFunction open = nullptr;
    ReadHook onRead = nullptr;
    /// The SHA-256 implementation, fetched by the search thread; owned by the pool, which frees
    /// it once no worker may use it (a worker only does inside a hash section).
    EVP_MD* pSha256 = nullptr;
    /// Worker threads the pool was made with, for the size of what a worker takes at once.
    unsigned nThreads = 1;
    /// Folders a worker holds open at most (`CHeldFolder`), from the limit on open files.
    std::size_t nHeldFolders = CHeldFolder::DefaultOpen;
    std::mutex mutex;
    /// One token per sleeping worker that is to wake.
    CWakeups wakeups;
    std::shared_ptr<CRun> pRun; // guarded by mutex: the run workers take jobs from
    /// Changes with every `Begin`, so that a worker about to sleep sees a new run.
    std::atomic<std::uint64_t> nGeneration{0};
    /// Workers asleep, or about to be, that no token has been released for yet. A kick takes
    /// those it wakes off it before it releases their tokens; a worker that finds work before
    /// it sleeps takes itself off, or waits for the token that is on its way.
    std::atomic<unsigned> nSleeping{0};
    std::atomic<bool> bShutdown{false};
    /// The search thread sleeps in `WaitFor`, for the job of `waitedSlot` (NoSlot: any job):
    /// the worker that finishes it wakes the search thread, and so does one that runs out of
    /// jobs, so that the search asks for more before every worker sleeps.
    std::atomic<bool> bSearchWaiting{false};
    std::atomic<Slot> waitedSlot{NoSlot};
    /// The word the search thread sleeps on: changed by every wake.
    std::atomic<std::uint32_t> nSearchWakes{0};
    /// What ended a worker (out of memory, most likely), for the search thread to throw;
    /// guarded by mutex, `bFailed` tells without the lock.
    std::exception_ptr pFailure;
    std::atomic<bool> bFailed{false};

    /// Wakes the search thread when it waits.
    void WakeSearch() {
        if (bSearchWaiting.load() && bSearchWaiting.exchange(false)) {
            nSearchWakes.fetch_add(1);
            FutexWake(nSearchWakes, 1);
        }
    }
    /// The job of `slot` is over (its result stored): wakes the search thread when it waits
    /// for it. After the result's store and before the look at the waiting mark (a full
    /// fence, as the search thread marks, then looks at the slot): one sees the other.
    void Completed(Slot slot) {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (bSearchWaiting.load(std::memory_order_relaxed)) {
            const Slot waited = waitedSlot.load(std::memory_order_relaxed);
            if (waited == NoSlot || waited == slot)
                WakeSearch();
        }
    }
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
    /// What it says of the job it works, for `LongestRead`: when it began (steady clock
    /// ticks; 0 between jobs), of which run and slot, and the bytes read so far.
    std::atomic<std::int64_t> nJobStart{0};
    std::atomic<std::uint64_t> nJobGeneration{0};
    std::atomic<Slot> jobSlot{0};
    std::atomic<std::uint64_t> nJobBytes{0};
    /// The worker's own: the device whose file system key it asked for last (`bKeyKnown`) in
    /// which run, and the key (`bKeyUsable` false: the file system has none).
    std::uint64_t nKeyDevice = 0;
    std::uint64_t nKeyGeneration = 0;
    bool bKeyKnown = false;
    bool bKeyUsable = false;
    /// The cache held rows of the file system when the run first asked.
    bool bKeyInCache = false;
    std::string strKey;
    /// Inside a section that `Cancel` waits for: copying a job, hashing a block, storing a
    /// result. The worker's own line, so that workers do not pull one to and fro.
    alignas(64) std::atomic<unsigned> nBusy{0};
};

/// What a new thread takes over: its share of the pool.
struct CContentDigests::CThreadStart {
    std::shared_ptr<CCore> pCore;
    std::shared_ptr<CWorker> pWorker;
};

/// What a worker copies of a job before its first system call, and what it keeps from one job
/// to the next: the folder it holds open and which one that is.
struct CContentDigests::CJob {
    explicit CJob(std::size_t nHeldFolders) : folder(nHeldFolders) {}

    Slot slot = 0;
    bool bFull = false;
    std::uint64_t nSize = 0;
    CFileId id;
    /// As listed; `nStamp` 0 where the listing recorded none (the times are then not looked at).
    std::int64_t timeModified = 0;
    std::uint64_t nStamp = 0;
    std::string name;
    /// The folder of the file, by its set and index in the set; copied (path, where the root
    /// ends in it, the digest of the folders down to it) only when it changes.
    std::uint64_t nFolderKey = UINT64_MAX;
    std::string folderPath;
    std::size_t nRootLength = 0;
    std::uint64_t nFolderChain = 0;
    /// The folder `folder` holds open (UINT64_MAX: none), and the last folder that could not
    /// be opened, with why: its other files fail the same way without trying again.
    CHeldFolder folder;
    int nHeldFd = -1; // owned by `folder`
    std::uint64_t nHeldKey = UINT64_MAX;
    std::uint64_t nFailedKey = UINT64_MAX;
    int nFailedError = 0;
    /// The run the keys above belong to.
    std::uint64_t nGeneration = 0;
    /// Built only for a test seam (an open function or a read hook).
    std::string path;

    void BuildPath() {
        path.assign(folderPath);
        if (path.empty() || path.back() != '/')
            path += '/';
        path += name;
    }
    /// Forgets the held folder (a new run, or before sleeping: an idle worker holds nothing).
    void DropFolder() {
        folder.Clear();
        nHeldFd = -1;
        nHeldKey = UINT64_MAX;
        nFailedKey = UINT64_MAX;
    }
};

/// What a worker knows of the jobs it took before it reads any: reused from one batch to the
/// next, so that a lookup allocates nothing once the keys' strings have grown.
struct CContentDigests::CLookup {
    /// A job as it was listed, copied while the run could not go.
    struct CListed {
        Slot slot = 0;
        bool bFull = false;
        bool bCatalogue = false;
        /// To be looked up in the cache; `nKey` is its place among the keys.
        bool bLookUp = false;
        std::uint8_t nKey = 0;
        std::uint64_t nDevice = 0;
        std::uint64_t nInode = 0;
        std::uint64_t nSize = 0;
        std::int64_t timeModified = 0;
        std::uint64_t nStamp = 0;
        /// A catalogue file's digests.
        CDigestCache::CDigests known;
    };
    std::array<CListed, MostTakenKnown> listed;
    std::array<CDigestCache::CKey, MostTakenKnown> keys;
    std::array<CDigestCache::CDigests, MostTakenKnown> found;
    /// Which jobs were settled (bit i: job nFirst + i), and whether the run was cancelled.
    std::uint64_t nSettled = 0;
    bool bDropped = false;
};
static_assert(MostTaken <= MostTakenKnown && MostTakenKnown <= 64,
              "CLookup::nSettled holds a bit per job taken");

CContentDigests::CQueue::CQueue(std::size_t nMaxSlots)
    : blocks(std::make_unique<std::unique_ptr<Slot[]>[]>(nMaxSlots / BlockJobs + 1)) {}

bool CContentDigests::CQueue::TryTake(std::size_t nSharers, std::size_t nMost,
                                      std::size_t& nFirst, std::size_t& nEnd) {
    std::size_t n = nTaken.load(std::memory_order_acquire);
    for (;;) {
        const std::size_t nPublishedNow = nPublished.load(std::memory_order_acquire);
        if (n >= nPublishedNow)
            return false;
        // A share, so that the last jobs of a batch do not wait behind one worker.
        const std::size_t nTake = std::clamp<std::size_t>(
            (nPublishedNow - n) / std::max<std::size_t>(1, nSharers), 1, nMost);
        if (nTaken.compare_exchange_weak(n, n + nTake, std::memory_order_acq_rel)) {
            // Published, so their blocks' pointers were set before.
            nFirst = n;
            nEnd = n + nTake;
            return true;
        }
    }
}

void CContentDigests::CQueue::Publish(const std::vector<std::uint64_t>& jobs,
                                      std::uint64_t nSlotMask) {
    std::size_t n = nPublished.load(std::memory_order_relaxed);
    for (const std::uint64_t nJob : jobs) {
        const auto slot = static_cast<Slot>(nJob & nSlotMask);
        auto& pBlock = blocks[n / BlockJobs];
        if (!pBlock)
            pBlock = std::make_unique_for_overwrite<Slot[]>(BlockJobs);
        pBlock[n % BlockJobs] = slot;
        ++n;
    }
    // Sequentially consistent, as the look at the sleeping workers after it and a worker's
    // look at the queues after it counted itself asleep: one of the two sees the other.
    nPublished.store(n);
}

CContentDigests::CRun::CRun(std::size_t nMaxSlots, std::uint64_t nRunGeneration)
    : blocks(std::make_unique<std::unique_ptr<CSlotData[]>[]>(nMaxSlots / BlockSlots + 1)),
      full(nMaxSlots), quick(nMaxSlots), nGeneration(nRunGeneration) {}

void CContentDigests::CFreeDeleter::operator()(std::uint32_t* p) const noexcept {
    std::free(p);
}

CContentDigests::CContentDigests(unsigned nThreads, OpenFunction open, ReadHook onRead)
    : m_pCore(std::make_shared<CCore>()) {
    const OpenFunction defaultOpen = g_defaultOpen.load();
    m_pCore->open = open ? open : defaultOpen;
    m_pCore->onRead = onRead;
    // Fetched here, on the search thread, so that the library sets itself up here and a
    // worker never does (a worker may still run while the process ends and the library
    // cleans up). Where it fails, every whole digest fails, with ENOMEM.
    m_pCore->pSha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    // Registered after the library registered its own clean-up, so it runs before that.
    static std::once_flag exitGuard;
    std::call_once(exitGuard, [] { std::atexit(&CloseHashingForExit); });
    if (nThreads == 0)
        nThreads = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    nThreads = std::min(nThreads, 16u);
    m_pCore->nThreads = nThreads;
    // A worker's held folders come out of its own descriptor table where it got one, else out
    // of the process's: either way a share of the limit, and room left for the files it reads
    // and for the rest of the program.
    std::size_t nLimit = 1024;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0)
        nLimit = limit.rlim_cur == RLIM_INFINITY
                     ? std::size_t{1} << 20
                     : static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, 1U << 20));
    const std::size_t nFree = nLimit > KeptForTheRest ? nLimit - KeptForTheRest : 0;
    m_pCore->nHeldFolders =
        std::clamp<std::size_t>(nFree / (2 * nThreads), 1, CHeldFolder::DefaultOpen);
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
    m_pCore->bShutdown.store(true);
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
    auto pRun = std::make_shared<CRun>(nMaxSlots, ++m_nGeneration);
    pRun->pCache = m_pCache;
    // A device number may belong to another file system than in the last run (one unmounted,
    // another mounted): the keys are asked anew.
    if (m_pCache) {
        ForgetFileSystemKeys();
        m_pCache->Prefetch();
    }
    {
        const std::lock_guard lock(m_pCore->mutex);
        m_pCore->pRun = pRun;
    }
    m_pCore->nGeneration.store(m_nGeneration);
    m_pRun = std::move(pRun);
    m_nSlots = 0;
    m_nFailuresTaken = 0;
    m_nPlannedBytes = 0;
    m_pendingFull.clear();
    m_pendingQuick.clear();
    // Room for slot + 1 up to nMaxSlots; the bits above keep part of the file's hash.
    m_nSlotBits = std::min(32u, static_cast<unsigned>(std::max<int>(1, std::bit_width(nMaxSlots))));
    // A pending job is its file's place (set << 32 | index: 40 bits) above its slot, so that a
    // batch is put in file order in place; past 16 million slots the place loses its lowest
    // bits, which costs some order, never a job.
    m_nPlaceShift = 40 + m_nSlotBits > 64 ? 40 + m_nSlotBits - 64 : 0;
    // Room for every job the run may ask for, so that a large batch never moves; only the
    // pages that a batch fills become resident.
    m_pendingFull.reserve(nMaxSlots);
    m_pendingQuick.reserve(nMaxSlots);
    // Sized once for every slot the run may take, at most four fifths full: no growth on the
    // way, and no more than a quarter to spare, since every page of it is touched.
    m_slotTable.reset(); // the last run's first
    m_nTableSize = std::max(FewestTableEntries, nMaxSlots + nMaxSlots / 4 + 1);
    m_slotTable.reset(
        static_cast<std::uint32_t*>(std::calloc(m_nTableSize, sizeof(std::uint32_t))));
    if (!m_slotTable)
        throw std::bad_alloc();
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
    run.bCatalogues = run.bCatalogues || set.IsCatalogue();
    return static_cast<std::uint8_t>(run.nSets++);
}

void CContentDigests::EnterSlot(std::uint64_t nHash, Slot slot) {
    const std::uint64_t nSlotMask = (std::uint64_t{1} << m_nSlotBits) - 1;
    std::size_t n = FirstEntry(nHash, m_nTableSize);
    while (m_slotTable[n] != 0)
        n = n + 1 == m_nTableSize ? 0 : n + 1;
    m_slotTable[n] = static_cast<std::uint32_t>((nHash & ~nSlotMask) | (slot + std::uint64_t{1}));
}

CContentDigests::Slot CContentDigests::SlotOf(const CFileSet& set, std::size_t i) {
    const CFileId id = set.Id(i);
    const std::uint64_t nHash = HashOf(id);
    const std::uint64_t nSlotMask = (std::uint64_t{1} << m_nSlotBits) - 1;
    const auto nCheck = static_cast<std::uint32_t>(nHash & ~nSlotMask);
    for (std::size_t n = FirstEntry(nHash, m_nTableSize); m_slotTable[n] != 0;
         n = n + 1 == m_nTableSize ? 0 : n + 1) {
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
    data.bMarked = false;
    data.state.store(None, std::memory_order_relaxed);
    ++m_nSlots;
    EnterSlot(nHash, slot);
    return slot;
}

std::uint64_t CContentDigests::PendingJob(const CSlotData& data, Slot slot) const {
    const std::uint64_t nPlace = ((std::uint64_t{data.nSet} << 32) | data.nIndex) >> m_nPlaceShift;
    return (nPlace << m_nSlotBits) | slot;
}

void CContentDigests::RequestQuick(Slot slot) {
    CSlotData& data = Data(slot);
    if (data.state.load(std::memory_order_acquire) != None)
        return;
    data.state.store(QuickQueued, std::memory_order_relaxed);
    m_pendingQuick.push_back(PendingJob(data, slot));
    m_nPlannedBytes += ReadBytes(m_pRun->sets[data.nSet]->File(data.nIndex).nSize, false);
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
    m_pendingFull.push_back(PendingJob(data, slot));
    m_nPlannedBytes += ReadBytes(m_pRun->sets[data.nSet]->File(data.nIndex).nSize, true);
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

bool CContentDigests::IsWholeOnly(Slot slot) const {
    const CSlotData& data = Data(slot);
    return data.state.load(std::memory_order_acquire) == FullDone && !data.bQuick &&
           m_pRun->sets[data.nSet]->File(data.nIndex).nSize > SmallFile;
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

std::uint64_t CContentDigests::KnownDigests() const {
    return m_pRun ? m_pRun->nKnown.load() : 0;
}
std::uint64_t CContentDigests::BytesKnown() const {
    return m_pRun ? m_pRun->nBytesKnown.load(std::memory_order_relaxed) : 0;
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
    const std::size_t nPending = m_pendingFull.size() + m_pendingQuick.size();
    // While the workers have jobs, a few more can wait for the next kick: a wake-up for every
    // job or two costs the search thread more than the jobs cost the workers.
    if (nPending == 0 || (nPending < KickBatch && m_pRun->HasJobs()))
        return;
    Publish();
}

void CContentDigests::Publish() {
    if (!m_pRun)
        return;
    CRun& run = *m_pRun;
    const std::size_t nNew = m_pendingFull.size() + m_pendingQuick.size();
    // In the order of the files in their sets, so that the files of one folder follow one
    // another and a worker opens the folder once for them.
    const std::uint64_t nSlotMask = (std::uint64_t{1} << m_nSlotBits) - 1;
    const auto publish = [nSlotMask](std::vector<std::uint64_t>& pending, CQueue& queue) {
        if (pending.empty())
            return;
        std::sort(pending.begin(), pending.end());
        queue.Publish(pending, nSlotMask);
        pending.clear();
    };
    publish(m_pendingFull, run.full);
    publish(m_pendingQuick, run.quick);
    // Wakes as many sleeping workers as the batch keeps busy, with one system call. The look at
    // the sleeping count comes after the publication (both sequentially consistent), and a
    // worker counts itself asleep before its last look at the queues: one sees the other.
    CCore& core = *m_pCore;
    const auto nWanted = static_cast<unsigned>(
        std::min<std::size_t>(core.nThreads, (nNew + MostTaken - 1) / MostTaken));
    unsigned nSleeping = core.nSleeping.load();
    while (nSleeping > 0) {
        const unsigned nWake = std::min(nSleeping, nWanted);
        // Claimed here, so that the next kick does not count them again while they wake.
        if (core.nSleeping.compare_exchange_weak(nSleeping, nSleeping - nWake)) {
            core.wakeups.Release(nWake);
            break;
        }
    }
}

void CContentDigests::WaitForProgress() {
    WaitFor(NoSlot);
}

void CContentDigests::WaitFor(Slot slot) {
    ThrowIfWorkerFailed();
    if (!m_pendingFull.empty() || !m_pendingQuick.empty())
        Publish();
    if (!m_pRun)
        return;
    CCore& core = *m_pCore;
    const auto isOver = [this, slot] {
        if (slot == NoSlot || slot >= m_nSlots)
            return false;
        const auto state = Data(slot).state.load();
        return state != QuickQueued && state != FullQueued;
    };
    // Marked before the last look at the slot (both sequentially consistent), so that a worker
    // that finishes it afterwards sees the mark and wakes us; the futex looks at the word once
    // more as it goes to sleep, so a wake in between is not lost.
    core.waitedSlot.store(slot);
    const std::uint32_t nWakes = core.nSearchWakes.load();
    core.bSearchWaiting.store(true);
    if (!isOver() && !core.bFailed.load())
        FutexWait(core.nSearchWakes, nWakes, ProgressWait);
    core.bSearchWaiting.store(false);
    ThrowIfWorkerFailed();
}

void CContentDigests::Cancel() {
    m_pendingFull.clear();
    m_pendingQuick.clear();
    if (!m_pRun)
        return;
    CRun& run = *m_pRun;
    // Marked before the look at the busy count (both sequentially consistent): a worker that
    // starts to take a job after the look sees the mark and takes none.
    run.bCancelled.store(true);
    // A busy worker is copying a job (a name into its own string), hashing a block or storing
    // a result: at most a few hundred microseconds, never a system call. A worker handed over
    // earlier is not among them: its run was cancelled before, and it never takes another.
    for (const auto& pWorker : m_workers)
        while (pWorker && pWorker->nBusy.load() != 0)
            std::this_thread::yield();
}

bool CContentDigests::LongestRead(CRunningRead& read) const {
    if (!m_pRun || m_pRun->bCancelled.load())
        return false;
    // A look at what the workers say, not a lock: a worker that moves on to its next job
    // meanwhile may give the time of one and the file of the other, which a progress line
    // can bear.
    const std::int64_t nNow = SteadyNow();
    bool bFound = false;
    std::int64_t nOldest = 0;
    for (const auto& pWorker : m_workers) {
        if (!pWorker)
            continue;
        const std::int64_t nStart = pWorker->nJobStart.load(std::memory_order_acquire);
        if (nStart == 0 || (bFound && nStart >= nOldest) ||
            pWorker->nJobGeneration.load(std::memory_order_relaxed) != m_pRun->nGeneration)
            continue;
        const Slot slot = pWorker->jobSlot.load(std::memory_order_relaxed);
        if (slot >= m_nSlots)
            continue;
        bFound = true;
        nOldest = nStart;
        const CSlotData& data = Data(slot);
        read.pSet = m_pRun->sets[data.nSet];
        read.nIndex = data.nIndex;
        read.nBytesRead = pWorker->nJobBytes.load(std::memory_order_relaxed);
        read.elapsed =
            std::chrono::steady_clock::duration(std::max<std::int64_t>(0, nNow - nStart));
    }
    return bFound;
}

bool CContentDigests::CopyJob(CRun& run, CQueue& queue, std::size_t n, CWorker& worker, CJob& job) {
    const CBusy busy(worker.nBusy);
    if (run.bCancelled.load() || g_bExiting.load())
        return false;
    job.slot = queue.At(n);
    const CSlotData& data = run.Data(job.slot);
    // The set is the engine's and may go once the run is cancelled: copy what is needed now.
    // Of the folder only which one it is, unless it is not the last job's.
    const CFileSet& set = *run.sets[data.nSet];
    const CFileSet::CFile& file = set.File(data.nIndex);
    job.name.assign(set.Name(data.nIndex));
    const std::uint64_t nFolderKey = (std::uint64_t{data.nSet} << 32) | file.nFolder;
    if (nFolderKey != job.nFolderKey) {
        job.nFolderKey = nFolderKey;
        job.folderPath.assign(set.FolderPath(file.nFolder));
        job.nRootLength = set.FolderRootLength(file.nFolder);
        job.nFolderChain = set.FolderChain(file.nFolder);
    }
    job.nSize = file.nSize;
    job.timeModified = file.timeModified;
    job.nStamp = file.nStamp;
    job.id = set.Id(data.nIndex);
    worker.jobSlot.store(job.slot, std::memory_order_relaxed);
    worker.nJobGeneration.store(run.nGeneration, std::memory_order_relaxed);
    worker.nJobBytes.store(0, std::memory_order_relaxed);
    worker.nJobStart.store(SteadyNow(), std::memory_order_release);
    worker.state.store(CWorker::Blocking);
    return true;
}

int CContentDigests::OpenJobFile(CCore& core, CJob& job, int& nError) {
    if (core.open != nullptr || core.onRead != nullptr)
        job.BuildPath();
    if (core.open != nullptr)
        return core.open(job.path, nError);
    if (job.nFolderKey == job.nFailedKey) {
        nError = job.nFailedError;
        return -1;
    }
    if (job.nFolderKey != job.nHeldKey) {
        // Without its root, the folder is the root: opened by its path.
        const std::size_t nRootLength =
            job.nRootLength == 0 ? job.folderPath.size()
                                 : std::min<std::size_t>(job.nRootLength, job.folderPath.size());
        int nFolderError = 0;
        job.nHeldFd = job.folder.Open(job.folderPath, nRootLength, job.nFolderChain, nFolderError);
        if (job.nHeldFd < 0 && nFolderError == EINVAL) {
            // A path no walk makes (a root that ends inside a name, "." or ".." below it):
            // opened whole, as a path names it, the last name still never followed.
            job.BuildPath();
            return OpenForReading(job.path, nError);
        }
        if (job.nHeldFd < 0) {
            // A folder on the way became a link or a file, or is another folder than the one
            // the walk saw: the files listed in it are not there any more.
            if (nFolderError == ELOOP || nFolderError == ENOTDIR || nFolderError == ESTALE)
                nFolderError = ChangedSinceListed;
            job.nHeldKey = UINT64_MAX;
            job.nFailedKey = job.nFolderKey;
            job.nFailedError = nFolderError;
            nError = nFolderError;
            return -1;
        }
        job.nHeldKey = job.nFolderKey;
    }
    return OpenForReadingAt(job.nHeldFd, job.name.c_str(), nError);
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
        pWorker->nJobStart.store(0);
        std::uint8_t state = pWorker->state.load();
        while (state != CWorker::Abandoned &&
               !pWorker->state.compare_exchange_weak(state, CWorker::Ended)) {
        }
        if (state != CWorker::Abandoned) {
            {
                const std::lock_guard lock(pCore->mutex);
                if (!pCore->pFailure)
                    pCore->pFailure = std::current_exception();
                pCore->bFailed.store(true);
            }
            pCore->WakeSearch(); // to see it
        }
    }
    return nullptr;
}

void CContentDigests::WorkerLoop(CCore& core, const std::shared_ptr<CWorker>& pWorker) {
    // A descriptor table of its own: the workers open and close a file each per job, and on a
    // shared table they would all queue for its lock. Nothing of the copied table is needed
    // but the standard streams.
    if (unshare(CLONE_FILES) == 0)
        CloseInherited();
    pthread_setname_np(pthread_self(), "tov-digests");
    // Not cleared: only the pages a read fills become resident.
    const auto buffer = std::make_unique_for_overwrite<char[]>(ReadSize);
    CJob job(core.nHeldFolders);
    const auto pLookup = std::make_unique<CLookup>();
    for (;;) {
        if (core.bShutdown.load())
            return;
        std::shared_ptr<CRun> pRun;
        {
            const std::lock_guard lock(core.mutex);
            pRun = core.pRun;
        }
        if (pRun) {
            // What the job keeps of folders belongs to the run it came from.
            if (job.nGeneration != pRun->nGeneration) {
                job.DropFolder();
                job.nFolderKey = UINT64_MAX;
                job.nGeneration = pRun->nGeneration;
            }
            for (bool bGoOn = true; bGoOn;) {
                if (pRun->bCancelled.load() || g_bExiting.load())
                    break;
                // Whole-content jobs first: the search waits for those.
                CQueue* pQueue = &pRun->full;
                std::size_t nFirst = 0;
                std::size_t nEnd = 0;
                const std::size_t nMost =
                    pRun->bLookingUp.load(std::memory_order_relaxed) ? MostTakenKnown : MostTaken;
                if (!pQueue->TryTake(core.nThreads, nMost, nFirst, nEnd)) {
                    pQueue = &pRun->quick;
                    if (!pQueue->TryTake(core.nThreads, nMost, nFirst, nEnd))
                        break;
                }
                // What the cache or a catalogue knows is settled first, for all the jobs
                // taken at once; the rest are read.
                const bool bKnown = pRun->pCache || pRun->bCatalogues;
                if (bKnown) {
                    if (!SettleKnown(core, *pRun, *pQueue, nFirst, nEnd, *pWorker, *pLookup))
                        return; // handed over: nothing of the pool is ours any more
                    if (pLookup->bDropped)
                        break;
                }
                for (std::size_t n = nFirst; n < nEnd; ++n) {
                    if (bKnown && ((pLookup->nSettled >> (n - nFirst)) & 1U) != 0)
                        continue;
                    // Cancelled: the rest of what it took is dropped with the run.
                    if (!CopyJob(*pRun, *pQueue, n, *pWorker, job)) {
                        bGoOn = false;
                        break;
                    }
                    job.bFull = pQueue == &pRun->full;
                    if (!WorkJob(core, *pRun, *pWorker, job, buffer.get()))
                        return; // handed over: nothing of the pool is ours any more
                }
            }
        }
        // Nothing to do: an idle worker holds no folder open (one the user may want to
        // unmount). Counted asleep first, then one more look (both sequentially consistent,
        // as the publication of jobs and the kick's look at the count): a job published after
        // this look finds the worker counted, and its kick wakes it.
        job.DropFolder();
        core.nSleeping.fetch_add(1);
        // The search may be waiting for one job while others it could ask for are ready.
        core.WakeSearch();
        const bool bWork =
            core.bShutdown.load() || core.nGeneration.load() != (pRun ? pRun->nGeneration : 0) ||
            (pRun && !pRun->bCancelled.load() && !g_bExiting.load() && pRun->HasJobs());
        if (bWork && TakeOne(core.nSleeping))
            continue;
        // Asleep until a kick or the end releases a token; every while it looks by itself,
        // unless a token is on its way to it.
        while (!core.wakeups.Acquire(WorkerSleep) && !TakeOne(core.nSleeping)) {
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
    // A call into the hash library, made only while the run is not cancelled and the process
    // does not end: `Cancel` marks the run, then waits for the busy count, and the end of the
    // process closes the sections, then waits for those inside, so a section is either seen
    // and waited for or sees the mark. Every call comes after a system call that may have
    // taken any while: the look is right before it. Dropped when cancelled or ending, Failure
    // (ENOMEM) when the library fails.
    const auto hash = [&run, &worker, &nError](const auto& call) {
        const CBusy busy(worker.nBusy);
        const CHashing hashing;
        if (run.bCancelled.load() || !CHashing::IsOpen())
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
        const CFileDescriptor fd(OpenJobFile(core, job, nError));
        if (fd.Get() < 0) {
            if (nError == ELOOP) // the listed file has become a link
                nError = ChangedSinceListed;
            return Failure;
        }
        // Where the listing recorded the file's stamp, one look at the descriptor after the
        // read tells both that it is the listed file and that it did not change while it was
        // read: every change since the listing gives a file another change time, so one that
        // shows the listed stamp after the read held the listed bytes all through it. What is
        // read before that look counts only once the look has seen it. A look before the read
        // comes first where the listing recorded no stamp (nothing else holds the read to the
        // listed file) and at the first file of a device that the worker meets: it asks the
        // file system what it is (a pseudo file system is never read) only through a
        // descriptor whose device a look has seen, and keeps the answer for the device.
        const bool bLookFirst =
            job.nStamp == 0 || worker.nLastPseudo < 0 || worker.nLastDevice != job.id.nDevice;
        CFileStat before;
        if (bLookFirst) {
            if (!StatFd(fd.Get(), before, nError))
                return Failure;
            if (!IsAsListed(before, job.id, job.nSize, job.timeModified, job.nStamp)) {
                nError = ChangedSinceListed;
                return Failure;
            }
        }
        if (IsOnPseudoFileSystem(fd.Get(), job.id.nDevice, worker)) {
            nError = PseudoFile;
            return Failure;
        }
        // The listed file after the read (the same as before it, where no stamp was listed):
        // one rewritten in place while it was read, even to the same size, gave bytes of
        // neither version.
        const auto isUnchanged = [&] {
            CFileStat after;
            if (!StatFd(fd.Get(), after, nError))
                return false;
            if (job.nStamp != 0 ? IsAsListed(after, job.id, job.nSize, job.timeModified, job.nStamp)
                                : IsUnchanged(before, after))
                return true;
            nError = ChangedSinceListed;
            return false;
        };
        // A read that failed before the file was looked at: a file that is not the listed one
        // any more (a FIFO, a folder, another file put in its place) changed since it was
        // listed, whatever its read said.
        const auto readFailed = [&] {
            if (!bLookFirst && nError != ChangedSinceListed) {
                const int nReadError = nError;
                if (isUnchanged() || nError != ChangedSinceListed)
                    nError = nReadError;
            }
            return Failure;
        };
        if (!job.bFull && job.nSize > SmallFile) {
            run.nQuickReads.fetch_add(1, std::memory_order_relaxed);
            char* edges = buffer;
            const auto nTail = static_cast<off_t>(job.nSize - EdgeSize);
            if (!ReadAt(fd.Get(), edges, EdgeSize, 0, nError) ||
                !ReadAt(fd.Get(), edges + EdgeSize, EdgeSize, nTail, nError))
                return readFailed();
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
            // One byte more than the listed size holds: a read that comes back short of what
            // it asked for is at the end, so no read is spent on finding the end, and one that
            // gets the byte more shows the file grew.
            const std::size_t nWanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(ReadSize, job.nSize - nTotal + 1));
            const ssize_t n = read(fd.Get(), buffer, nWanted);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                nError = errno;
                return readFailed();
            }
            if (n == 0)
                break;
            if (nTotal == 0 && core.onRead)
                core.onRead(job.path);
            nTotal += static_cast<std::uint64_t>(n);
            run.nBytesRead.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
            worker.nJobBytes.store(nTotal, std::memory_order_relaxed);
            if (nTotal > job.nSize) { // it grew since it was listed
                nError = ChangedSinceListed;
                return Failure;
            }
            if (const EOutcome added = hash([&] {
                    return EVP_DigestUpdate(pCtx, buffer, static_cast<std::size_t>(n)) == 1;
                });
                added != Whole)
                return added;
            if (static_cast<std::size_t>(n) < nWanted && nTotal == job.nSize)
                break;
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
    // Remembered also when the run was stopped meanwhile: the digest is of the listed file.
    if (outcome == Quick || outcome == Whole)
        Remember(run, worker, job, outcome == Quick ? quick.data() : nullptr,
                 outcome == Whole ? &whole : nullptr);
    worker.nJobStart.store(0, std::memory_order_relaxed);
    std::uint8_t expected = CWorker::Blocking;
    if (!worker.state.compare_exchange_strong(expected, CWorker::Working))
        return false;
    if (outcome == Dropped)
        return true;
    {
        // Published as busy, so that once `Cancel` has returned no slot of the run changes.
        const CBusy busy(worker.nBusy);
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
    core.Completed(job.slot);
    return true;
}

const std::string* CContentDigests::FileSystemKeyFor(CRun& run, CWorker& worker,
                                                     std::uint64_t nDevice) {
    if (!worker.bKeyKnown || worker.nKeyDevice != nDevice ||
        worker.nKeyGeneration != run.nGeneration) {
        const auto find = [&] {
            for (const CRun::CFileSystem& known : run.fileSystems)
                if (known.nDevice == nDevice) {
                    worker.strKey = known.strKey;
                    worker.bKeyInCache = known.bInCache;
                    return true;
                }
            return false;
        };
        bool bFound = false;
        {
            const std::lock_guard lock(run.keyMutex);
            bFound = find();
        }
        if (!bFound) {
            // Asked outside the lock: it opens the mount point, which a network file system may
            // keep waiting. Two workers that meet a new device at once may both ask; the
            // answers are kept per device for the process as well, so the second costs a look.
            CRun::CFileSystem asked{nDevice, {}, false};
            std::string strError;
            if (!FileSystemKeyOfDevice(SystemDevice(nDevice), asked.strKey, strError))
                asked.strKey.clear(); // not mounted where it can be seen: its files are read
            // A file system the cache holds nothing of is not looked up file by file: a first
            // search of a tree costs no lookups.
            asked.bInCache = !asked.strKey.empty() && run.pCache->KnowsFileSystem(asked.strKey);
            if (asked.bInCache)
                run.bLookingUp.store(true, std::memory_order_relaxed);
            const std::lock_guard lock(run.keyMutex);
            if (!find()) {
                run.fileSystems.push_back(asked);
                worker.strKey = std::move(asked.strKey);
                worker.bKeyInCache = asked.bInCache;
            }
        }
        worker.nKeyDevice = nDevice;
        worker.nKeyGeneration = run.nGeneration;
        worker.bKeyKnown = true;
        worker.bKeyUsable = !worker.strKey.empty();
    }
    return worker.bKeyUsable ? &worker.strKey : nullptr;
}

void CContentDigests::Remember(CRun& run, CWorker& worker, const CJob& job,
                               const std::uint8_t* pQuick,
                               const std::array<std::uint8_t, 32>* pWhole) {
    if (!run.pCache || job.nStamp == 0 || CFileSet::IsCatalogueDevice(job.id.nDevice))
        return;
    const std::string* pKey = FileSystemKeyFor(run, worker, job.id.nDevice);
    if (pKey == nullptr)
        return;
    CDigestCache::CDigests digests;
    if (pQuick != nullptr) {
        digests.bFirst = true;
        digests.nFirstBlock = EdgeSize;
        digests.nFirstLength = 16;
        std::memcpy(digests.first.data(), pQuick, 16);
    }
    if (pWhole != nullptr) {
        digests.bWhole = true;
        digests.whole = *pWhole;
    }
    run.pCache->Store({*pKey, job.id.nInode, job.nSize, job.timeModified, job.nStamp}, digests);
}

bool CContentDigests::SettleKnown(CCore& core, CRun& run, CQueue& queue, std::size_t nFirst,
                                  std::size_t nEnd, CWorker& worker, CLookup& lookup) {
    lookup.nSettled = 0;
    lookup.bDropped = false;
    const std::size_t nCount = std::min(nEnd - nFirst, MostTakenKnown);
    std::size_t nLookUps = 0;
    {
        // The sets are the engine's and may go once the run is cancelled: copied now.
        const CBusy busy(worker.nBusy);
        if (run.bCancelled.load() || g_bExiting.load()) {
            lookup.bDropped = true;
            return true;
        }
        for (std::size_t i = 0; i < nCount; ++i) {
            CLookup::CListed& one = lookup.listed[i];
            one.slot = queue.At(nFirst + i);
            const CSlotData& data = run.Data(one.slot);
            const CFileSet& set = *run.sets[data.nSet];
            const CFileSet::CFile& file = set.File(data.nIndex);
            one.bFull = &queue == &run.full;
            one.nDevice = set.Id(data.nIndex).nDevice;
            one.nInode = file.nInode;
            one.nSize = file.nSize;
            one.timeModified = file.timeModified;
            one.nStamp = file.nStamp;
            one.bCatalogue = set.IsCatalogueFile(data.nIndex);
            one.bLookUp = false;
            if (one.bCatalogue) {
                const CDigestCache::CDigests* pKnown = set.KnownDigests(data.nIndex);
                one.known = pKnown ? *pKnown : CDigestCache::CDigests{};
            } else if (run.pCache && one.nStamp != 0) {
                // Without a stamp the listing holds no key the file could be known by.
                one.bLookUp = true;
                ++nLookUps;
            }
        }
    }
    if (nLookUps > 0) {
        // The file system keys and the cache's own file may be on disks that do not answer:
        // the pool may hand the worker over meanwhile, as inside a read.
        worker.state.store(CWorker::Blocking);
        std::size_t nKeys = 0;
        for (std::size_t i = 0; i < nCount; ++i) {
            CLookup::CListed& one = lookup.listed[i];
            if (!one.bLookUp)
                continue;
            const std::string* pKey = FileSystemKeyFor(run, worker, one.nDevice);
            if (pKey == nullptr || !worker.bKeyInCache) {
                one.bLookUp = false;
                continue;
            }
            CDigestCache::CKey& key = lookup.keys[nKeys];
            key.strFileSystem.assign(*pKey);
            key.nInode = one.nInode;
            key.nSize = one.nSize;
            key.nModified = one.timeModified;
            key.nStamp = one.nStamp;
            one.nKey = static_cast<std::uint8_t>(nKeys++);
        }
        if (nKeys > 0)
            run.pCache->LookupMany(std::span(lookup.keys.data(), nKeys), EdgeSize,
                                   std::span(lookup.found.data(), nKeys));
        std::uint8_t expected = CWorker::Blocking;
        if (!worker.state.compare_exchange_strong(expected, CWorker::Working))
            return false;
    }
    // What each job gets: a whole digest for the whole-content stage and for a small file, a
    // first digest of the same edges for a larger one. Nothing else stands in: a first digest
    // is never taken for a whole one.
    enum EKnown : std::uint8_t { Unknown, KnownQuick, KnownWhole, KnownNothing };
    std::array<EKnown, MostTakenKnown> outcomes{};
    std::array<const CDigestCache::CDigests*, MostTakenKnown> digests{};
    bool bAny = false;
    for (std::size_t i = 0; i < nCount; ++i) {
        const CLookup::CListed& one = lookup.listed[i];
        const CDigestCache::CDigests* pDigests = one.bCatalogue ? &one.known
                                                 : one.bLookUp  ? &lookup.found[one.nKey]
                                                                : nullptr;
        if (pDigests == nullptr)
            continue;
        const bool bWholeWanted = one.bFull || one.nSize <= SmallFile;
        if (bWholeWanted ? pDigests->bWhole
                         : pDigests->bFirst && pDigests->nFirstBlock == EdgeSize &&
                               pDigests->nFirstLength >= 16)
            outcomes[i] = bWholeWanted ? KnownWhole : KnownQuick;
        else if (one.bCatalogue)
            // A catalogue's large file has no first digest: it is settled with its whole one,
            // which the content matcher compares as such (`IsWholeOnly`), or fails.
            outcomes[i] = pDigests->bWhole ? KnownWhole : KnownNothing;
        digests[i] = pDigests;
        bAny = bAny || outcomes[i] != Unknown;
    }
    if (!bAny)
        return true;
    {
        // Published as busy, as a read's result is, so that once `Cancel` has returned no slot
        // of the run changes.
        const CBusy busy(worker.nBusy);
        if (run.bCancelled.load()) {
            lookup.bDropped = true;
            return true;
        }
        for (std::size_t i = 0; i < nCount; ++i) {
            if (outcomes[i] == Unknown)
                continue;
            const CLookup::CListed& one = lookup.listed[i];
            CSlotData& data = run.Data(one.slot);
            switch (outcomes[i]) {
            case KnownQuick:
                std::memcpy(data.digest.data(), digests[i]->first.data(), 16);
                data.bQuick = true;
                data.state.store(QuickDone, std::memory_order_release);
                break;
            case KnownWhole:
                data.digest = digests[i]->whole;
                data.state.store(FullDone, std::memory_order_release);
                break;
            case KnownNothing: {
                {
                    const std::lock_guard lock(run.failureMutex);
                    run.failures.emplace_back(one.slot, NoKnownDigest);
                    run.nFailures.store(run.failures.size(), std::memory_order_release);
                }
                data.state.store(Failed, std::memory_order_release);
                break;
            }
            case Unknown:
                break;
            }
            if (outcomes[i] != KnownNothing)
                run.nKnown.fetch_add(1, std::memory_order_relaxed);
            // The job is over without a read: its bytes count as done for the progress.
            run.nBytesKnown.fetch_add(ReadBytes(one.nSize, one.bFull), std::memory_order_relaxed);
            lookup.nSettled |= std::uint64_t{1} << i;
        }
    }
    for (std::size_t i = 0; i < nCount; ++i)
        if (((lookup.nSettled >> i) & 1U) != 0)
            core.Completed(lookup.listed[i].slot);
    return true;
}
