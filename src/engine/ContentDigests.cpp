#include "engine/ContentDigests.h"

#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

constexpr std::size_t EdgeSize = 4096;
constexpr std::size_t ReadSize = 1024 * 1024;
/// Rounds of a short pause (about 50 ns each) before a thread goes to sleep.
constexpr int SpinRounds = 4000;

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

bool ReadAt(int fd, char* buffer, std::size_t nSize, off_t nOffset) {
    std::size_t nDone = 0;
    while (nDone < nSize) {
        const ssize_t n =
            pread(fd, buffer + nDone, nSize - nDone, nOffset + static_cast<off_t>(nDone));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        nDone += static_cast<std::size_t>(n);
    }
    return true;
}

/// SHA-256 with the implementation fetched once (OpenSSL picks the processor's SHA
/// instructions where there are any).
class CSha256 {
public:
    CSha256() : m_pMd(EVP_MD_fetch(nullptr, "SHA256", nullptr)), m_pCtx(EVP_MD_CTX_new()) {}
    ~CSha256() {
        EVP_MD_CTX_free(m_pCtx);
        EVP_MD_free(m_pMd);
    }
    CSha256(const CSha256&) = delete;
    CSha256& operator=(const CSha256&) = delete;

    bool Begin() { return m_pMd && m_pCtx && EVP_DigestInit_ex(m_pCtx, m_pMd, nullptr) == 1; }
    bool Add(const char* data, std::size_t n) { return EVP_DigestUpdate(m_pCtx, data, n) == 1; }
    bool End(std::array<std::uint8_t, 32>& digest) {
        unsigned int n = 0;
        return EVP_DigestFinal_ex(m_pCtx, digest.data(), &n) == 1 && n == digest.size();
    }

private:
    EVP_MD* m_pMd;
    EVP_MD_CTX* m_pCtx;
};

} // namespace

bool CContentDigests::CQueue::TryTake(Slot& slot) {
    std::size_t n = nTaken.load(std::memory_order_acquire);
    while (n < nPublished.load(std::memory_order_acquire)) {
        if (nTaken.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) {
            slot = jobs[n];
            return true;
        }
    }
    return false;
}

void CContentDigests::CQueue::Push(Slot slot) {
    const std::size_t n = nPublished.load(std::memory_order_relaxed);
    jobs[n] = slot;
    nPublished.store(n + 1, std::memory_order_release);
}

CContentDigests::CContentDigests(unsigned nThreads) {
    if (nThreads == 0)
        nThreads = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    nThreads = std::min(nThreads, 16u);
    m_nActive = nThreads;
    m_workers.reserve(nThreads);
    for (unsigned i = 0; i < nThreads; ++i)
        m_workers.emplace_back([this] { WorkerLoop(); });
}

CContentDigests::~CContentDigests() {
    Cancel();
    {
        const std::lock_guard lock(m_mutex);
        m_bShutdown = true;
    }
    m_workAvailable.notify_all();
    for (auto& worker : m_workers)
        worker.join();
}

void CContentDigests::Begin(std::size_t nMaxSlots) {
    Cancel();
    m_blocks.clear();
    // Workers read the block pointers while slots are added: they must never move.
    m_blocks.reserve(nMaxSlots / BlockSlots + 1);
    m_nSlots = 0;
    m_slotOfFile.clear();
    m_slotOfFile.reserve(std::min<std::size_t>(nMaxSlots, 1 << 20));
    for (CQueue* pQueue : {&m_full, &m_quick}) {
        pQueue->jobs = std::make_unique<Slot[]>(std::max<std::size_t>(nMaxSlots, 1));
        pQueue->nPublished = 0;
        pQueue->nTaken = 0;
    }
    m_nQuickReads = 0;
    m_nFullReads = 0;
    m_nBytesRead = 0;
}

CContentDigests::Slot CContentDigests::SlotOf(const CFileSet& set, std::size_t i) {
    const CFileSet::CFile& file = set.File(i);
    const auto [it, bNew] =
        m_slotOfFile.try_emplace({file.nDevice, file.nInode}, static_cast<Slot>(m_nSlots));
    if (bNew) {
        if (m_nSlots % BlockSlots == 0)
            m_blocks.push_back(std::make_unique<CSlotData[]>(BlockSlots));
        CSlotData& data = Data(static_cast<Slot>(m_nSlots));
        data.pSet = &set;
        data.nIndex = i;
        data.nSize = file.nSize;
        data.bQuick = false;
        data.state.store(None, std::memory_order_relaxed);
        ++m_nSlots;
    }
    return it->second;
}

void CContentDigests::RequestQuick(Slot slot) {
    CSlotData& data = Data(slot);
    if (data.state.load(std::memory_order_acquire) != None)
        return;
    data.state.store(QuickQueued, std::memory_order_relaxed);
    m_quick.Push(slot);
    ++m_nUnkicked;
}

void CContentDigests::RequestFull(Slot slot) {
    CSlotData& data = Data(slot);
    if (data.state.load(std::memory_order_acquire) != QuickDone)
        return;
    data.state.store(FullQueued, std::memory_order_relaxed);
    m_full.Push(slot);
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
           y.state.load(std::memory_order_acquire) == FullDone && x.full == y.full;
}

bool CContentDigests::FirstDigest(Slot slot, CFirstDigest& digest) const {
    const CSlotData& data = Data(slot);
    const auto state = data.state.load(std::memory_order_acquire);
    if (state == Failed || state == None || state == QuickQueued)
        return false;
    digest.nSize = data.nSize;
    digest.bWhole = !data.bQuick;
    if (data.bQuick) {
        digest.bytes.fill(0);
        std::memcpy(digest.bytes.data(), data.quick.data(), data.quick.size());
    } else {
        digest.bytes = data.full;
    }
    return true;
}

void CContentDigests::Kick() {
    if (m_nUnkicked == 0)
        return;
    // Wake only as many sleeping workers as there are new jobs: waking them all for one job
    // costs more than the job.
    // The count of sleeping workers is read under the lock under which a worker checks the
    // queues and goes to sleep, so a job published before cannot be missed by both.
    std::size_t nWake = 0;
    {
        const std::lock_guard lock(m_mutex);
        const std::size_t nIdle = m_workers.size() - m_nActive.load();
        nWake = std::min(nIdle, m_nUnkicked);
        if (nWake > 0)
            ++m_nGeneration;
    }
    m_nUnkicked = 0;
    if (nWake == 0)
        return;
    if (nWake == m_workers.size())
        m_workAvailable.notify_all();
    else
        for (std::size_t i = 0; i < nWake; ++i)
            m_workAvailable.notify_one();
}

void CContentDigests::WaitForProgress() {
    Kick();
    // Jobs are often short: look for one to finish for a moment before going to sleep, since
    // waking the search thread for every job would cost more than the jobs.
    const std::uint64_t nCompleted = m_nCompleted.load(std::memory_order_acquire);
    for (int i = 0; i < SpinRounds; ++i) {
        if (m_nCompleted.load(std::memory_order_acquire) != nCompleted)
            return;
        Pause();
    }
    std::unique_lock lock(m_mutex);
    if (m_nCompleted.load(std::memory_order_acquire) != nCompleted)
        return;
    m_bSearchWaiting = true;
    m_progress.wait_for(lock, std::chrono::milliseconds(15));
    m_bSearchWaiting = false;
}

void CContentDigests::Cancel() {
    m_bCancel = true;
    Kick();
    {
        std::unique_lock lock(m_mutex);
        m_bSearchWaiting = true;
        while (m_nActive.load() != 0 || m_full.nTaken < m_full.nPublished ||
               m_quick.nTaken < m_quick.nPublished)
            m_progress.wait_for(lock, std::chrono::milliseconds(5));
        m_bSearchWaiting = false;
    }
    m_bCancel = false;
}

void CContentDigests::WorkerLoop() {
    // A descriptor table of its own: the workers open and close a file each per job, and on a
    // shared table they would all queue for its lock.
    unshare(CLONE_FILES);
    std::vector<char> buffer(ReadSize);
    std::string path;
    for (;;) {
        Slot slot = 0;
        bool bFull = true;
        if (!m_full.TryTake(slot)) {
            bFull = false;
            if (!m_quick.TryTake(slot)) {
                // The search thread usually asks for more soon: wait a moment before sleeping.
                bool bFound = false;
                for (int i = 0; i < SpinRounds && !bFound; ++i) {
                    Pause();
                    bFound = m_full.nTaken.load() < m_full.nPublished.load() ||
                             m_quick.nTaken.load() < m_quick.nPublished.load();
                }
                if (bFound)
                    continue;
                std::unique_lock lock(m_mutex);
                const std::uint64_t nGeneration = m_nGeneration;
                if (m_full.nTaken < m_full.nPublished || m_quick.nTaken < m_quick.nPublished)
                    continue;
                --m_nActive;
                m_progress.notify_one();
                m_workAvailable.wait(lock,
                                     [&] { return m_bShutdown || m_nGeneration != nGeneration; });
                if (m_bShutdown)
                    return;
                ++m_nActive;
                continue;
            }
        }
        if (m_bCancel)
            Data(slot).state.store(Failed, std::memory_order_release);
        else
            Compute(slot, bFull, buffer, path);
        m_nCompleted.fetch_add(1, std::memory_order_acq_rel);
        if (m_bSearchWaiting.load(std::memory_order_acquire)) {
            const std::lock_guard lock(m_mutex);
            m_progress.notify_one();
        }
    }
}

void CContentDigests::Compute(Slot slot, bool bFull, std::vector<char>& buffer, std::string& path) {
    CSlotData& data = Data(slot);
    data.pSet->PathInto(data.nIndex, path);
    const CFileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != data.nSize) {
        data.state.store(Failed, std::memory_order_release);
        return;
    }
    if (!bFull && data.nSize > SmallFile) {
        ++m_nQuickReads;
        char* edges = buffer.data();
        const auto nTail = static_cast<off_t>(data.nSize - EdgeSize);
        if (!ReadAt(fd.Get(), edges, EdgeSize, 0) ||
            !ReadAt(fd.Get(), edges + EdgeSize, EdgeSize, nTail)) {
            data.state.store(Failed, std::memory_order_release);
            return;
        }
        m_nBytesRead += 2 * EdgeSize;
        XXH128_canonical_t canonical;
        XXH128_canonicalFromHash(&canonical, XXH3_128bits(edges, 2 * EdgeSize));
        std::memcpy(data.quick.data(), canonical.digest, data.quick.size());
        data.bQuick = true;
        data.state.store(QuickDone, std::memory_order_release);
        return;
    }

    ++m_nFullReads;
    thread_local CSha256 sha;
    if (data.nSize > SmallFile)
        posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    if (!sha.Begin()) {
        data.state.store(Failed, std::memory_order_release);
        return;
    }
    std::uint64_t nTotal = 0;
    for (;;) {
        if (m_bCancel) {
            data.state.store(Failed, std::memory_order_release);
            return;
        }
        const ssize_t n = read(fd.Get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            data.state.store(Failed, std::memory_order_release);
            return;
        }
        if (n == 0)
            break;
        nTotal += static_cast<std::uint64_t>(n);
        m_nBytesRead += static_cast<std::uint64_t>(n);
        // More bytes than listed: the file grew since.
        if (nTotal > data.nSize || !sha.Add(buffer.data(), static_cast<std::size_t>(n))) {
            data.state.store(Failed, std::memory_order_release);
            return;
        }
    }
    if (nTotal != data.nSize || !sha.End(data.full)) {
        data.state.store(Failed, std::memory_order_release);
        return;
    }
    data.state.store(FullDone, std::memory_order_release);
}
