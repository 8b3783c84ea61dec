#include "engine/ContentDigests.h"

#include <fcntl.h>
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

class CFd {
public:
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd() {
        if (m_fd >= 0)
            close(m_fd);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    [[nodiscard]] int Get() const { return m_fd; }

private:
    int m_fd;
};

bool ReadAt(int fd, char* buffer, std::size_t nSize, off_t nOffset) {
    std::size_t nDone = 0;
    while (nDone < nSize) {
        const ssize_t n = pread(fd, buffer + nDone, nSize - nDone, nOffset + static_cast<off_t>(nDone));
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

thread_local CSha256* t_pSha = nullptr;

} // namespace

CContentDigests::CContentDigests(unsigned nThreads) {
    if (nThreads == 0)
        nThreads = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    nThreads = std::min(nThreads, 64u);
    m_workers.reserve(nThreads);
    for (unsigned i = 0; i < nThreads; ++i)
        m_workers.emplace_back([this] { WorkerLoop(); });
}

CContentDigests::~CContentDigests() {
    {
        const std::lock_guard lock(m_mutex);
        m_bShutdown = true;
        m_bCancel = true;
    }
    m_workAvailable.notify_all();
    for (auto& worker : m_workers)
        worker.join();
}

void CContentDigests::Clear() {
    m_slots.clear();
    m_slotOfFile.clear();
    m_nQuickReads = 0;
    m_nFullReads = 0;
    m_nBytesRead = 0;
}

CContentDigests::Slot CContentDigests::SlotOf(std::uint64_t nDevice, std::uint64_t nInode,
                                              std::uint64_t nSize, const std::string& path) {
    const auto [it, bNew] = m_slotOfFile.try_emplace({nDevice, nInode}, static_cast<Slot>(m_slots.size()));
    if (bNew) {
        CSlotData& data = m_slots.emplace_back();
        data.strPath = path;
        data.nSize = nSize;
    }
    return it->second;
}

void CContentDigests::Submit(Slot slot, bool bFull) {
    {
        const std::lock_guard lock(m_mutex);
        m_queue.push_back({slot, bFull});
        ++m_nOutstanding;
    }
    m_workAvailable.notify_one();
}

void CContentDigests::RequestQuick(Slot slot) {
    CSlotData& data = m_slots[slot];
    if (data.state != None)
        return;
    data.state = QuickQueued;
    Submit(slot, false);
}

void CContentDigests::RequestFull(Slot slot) {
    CSlotData& data = m_slots[slot];
    if (data.state == FullQueued || data.state == FullDone || data.state == Failed)
        return;
    data.state = FullQueued;
    Submit(slot, true);
}

bool CContentDigests::Wait(const std::function<bool()>& yieldStep) {
    std::unique_lock lock(m_mutex);
    while (m_nOutstanding > 0) {
        m_workDone.wait_for(lock, std::chrono::milliseconds(15), [this] { return m_nOutstanding == 0; });
        if (m_nOutstanding == 0)
            break;
        lock.unlock();
        const bool bInterrupted = yieldStep();
        lock.lock();
        if (bInterrupted) {
            // Drop what has not started; what runs stops at its next block.
            m_nOutstanding -= m_queue.size();
            m_queue.clear();
            m_bCancel = true;
            m_workDone.wait(lock, [this] { return m_nOutstanding == 0; });
            m_bCancel = false;
            return false;
        }
    }
    return true;
}

void CContentDigests::WorkerLoop() {
    CSha256 sha;
    t_pSha = &sha;
    std::vector<char> buffer(ReadSize);
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_workAvailable.wait(lock, [this] { return m_bShutdown || !m_queue.empty(); });
        if (m_bShutdown)
            return;
        const CJob job = m_queue.front();
        m_queue.pop_front();
        lock.unlock();
        Compute(job, buffer);
        lock.lock();
        if (--m_nOutstanding == 0)
            m_workDone.notify_all();
    }
}

void CContentDigests::Compute(const CJob& job, std::vector<char>& buffer) {
    CSlotData& data = m_slots[job.slot];
    const CFd fd(open(data.strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat st{};
    if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != data.nSize) {
        data.state = Failed;
        return;
    }
    const bool bWhole = job.bFull || data.nSize <= SmallFile;
    if (!bWhole) {
        ++m_nQuickReads;
        char* edges = buffer.data();
        const auto nTail = static_cast<off_t>(data.nSize - EdgeSize);
        if (!ReadAt(fd.Get(), edges, EdgeSize, 0) || !ReadAt(fd.Get(), edges + EdgeSize, EdgeSize, nTail)) {
            data.state = Failed;
            return;
        }
        m_nBytesRead += 2 * EdgeSize;
        const XXH128_hash_t hash = XXH3_128bits(edges, 2 * EdgeSize);
        XXH128_canonical_t canonical;
        XXH128_canonicalFromHash(&canonical, hash);
        std::memcpy(data.quick.data(), canonical.digest, data.quick.size());
        data.state = QuickDone;
        return;
    }

    ++m_nFullReads;
    posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    CSha256& sha = *t_pSha;
    if (!sha.Begin()) {
        data.state = Failed;
        return;
    }
    std::uint64_t nTotal = 0;
    for (;;) {
        if (m_bCancel) {
            data.state = Failed;
            return;
        }
        const ssize_t n = read(fd.Get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            data.state = Failed;
            return;
        }
        if (n == 0)
            break;
        nTotal += static_cast<std::uint64_t>(n);
        m_nBytesRead += static_cast<std::uint64_t>(n);
        if (nTotal > data.nSize || !sha.Add(buffer.data(), static_cast<std::size_t>(n))) {
            data.state = Failed; // grew since it was listed
            return;
        }
    }
    if (nTotal != data.nSize || !sha.End(data.full)) {
        data.state = Failed;
        return;
    }
    data.state = FullDone;
}

bool CContentDigests::MayBeEqual(Slot a, Slot b) const {
    const CSlotData& x = m_slots[a];
    const CSlotData& y = m_slots[b];
    if (x.state == Failed || y.state == Failed)
        return false;
    if (x.state == FullDone && y.state == FullDone)
        return x.full == y.full;
    if (x.state == QuickDone && y.state == QuickDone)
        return x.quick == y.quick;
    // One has its whole digest already (from an earlier pair), the other only its edges: the
    // whole digest of the second decides.
    return x.state != None && y.state != None;
}

bool CContentDigests::AreEqual(Slot a, Slot b) const {
    const CSlotData& x = m_slots[a];
    const CSlotData& y = m_slots[b];
    return x.state == FullDone && y.state == FullDone && x.full == y.full;
}

bool CContentDigests::IsSettled(Slot slot) const {
    const EState state = m_slots[slot].state;
    return state == FullDone || state == Failed;
}
