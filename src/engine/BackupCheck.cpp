#include "engine/BackupCheck.h"

#include "engine/Catalogue.h"
#include "engine/Messages.h"
#include "engine/SetWalker.h"
#include "platform/CountedThreads.h"
#include "platform/FileOpen.h"
#include "platform/HeldFolder.h"
#include "platform/Text.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace {

/// How the walk begins its message for a folder it could not read or enter; its other
/// messages are for entries it could not examine, counted with the files.
constexpr std::string_view CannotReadFolder = "cannot read folder ";
/// Each file of a pair is read in blocks of this size: few system calls, and a difference is
/// found within one block of where it lies.
constexpr std::size_t BlockBytes = std::size_t{1} << 20;
/// Pairs handed to the pool and not yet reported, at most: enough to keep every thread busy
/// behind one long read at the front.
constexpr std::size_t JobCapacity = 256;
/// States waiting behind an unfinished read at most, before the check waits for it.
constexpr std::size_t MaxPending = std::size_t{1} << 16;
/// The check looks at the host this often while it waits for a read.
constexpr auto WaitSlice = std::chrono::milliseconds(20);
/// An idle thread looks for work (or the end) by itself this often.
constexpr auto WorkerSleep = std::chrono::milliseconds(200);
/// How long the end of a check waits for its threads; a read stuck in the system is left to
/// end by itself.
constexpr auto ShutdownWait = std::chrono::seconds(2);
/// Files between two stop checks in the loops that do no waiting.
constexpr unsigned FilesPerStopCheck = 256;
/// The error of a file that is not the one the walk listed (or lies below a folder that is
/// not): a value no errno takes.
constexpr int ChangedSinceListed = -1;
static_assert(ChangedSinceListed == CCatalogue::ChangedSinceListed);
/// The error of a target from a catalogue that holds no digest of it (it could not be read when
/// the catalogue was made).
constexpr int NoDigestKept = -2;

/// The index key of a file's path below its root: the root pair, then each folder name below
/// the root and the file's name, each folded as the Name criterion folds names and ended by a
/// NUL, which no name holds. The key of the folder part is kept for the next file, which in
/// walk order mostly lies in the same folder.
class CPathKeys {
public:
    void Build(std::uint32_t nPair, const CFileSet& set, std::size_t i, std::string& key) {
        const std::uint32_t nFolder = set.File(i).nFolder;
        if (nFolder != m_nFolder || &set != m_pSet || nPair != m_nPair) {
            m_pSet = &set;
            m_nFolder = nFolder;
            m_nPair = nPair;
            m_strFolderKey.clear();
            for (int k = 0; k < 4; ++k)
                m_strFolderKey += static_cast<char>((nPair >> (8 * k)) & 0xFF);
            std::string_view rest = FolderBelowRoot(set, nFolder);
            while (!rest.empty()) {
                const std::size_t n = rest.find('/');
                const std::string_view name = rest.substr(0, n);
                if (!name.empty()) {
                    AppendFoldedKey(name, m_strFolderKey);
                    m_strFolderKey += '\0';
                }
                rest = n == std::string_view::npos ? std::string_view() : rest.substr(n + 1);
            }
        }
        key = m_strFolderKey;
        AppendFoldedKey(set.Name(i), key);
    }

    /// The folder's path below its root, without the root ("" for the root itself; it may
    /// begin with a "/").
    static std::string_view FolderBelowRoot(const CFileSet& set, std::uint32_t nFolder) {
        const std::string_view path = set.FolderPath(nFolder);
        const std::size_t nRoot = std::min<std::size_t>(set.FolderRootLength(nFolder), path.size());
        return path.substr(nRoot);
    }

private:
    const CFileSet* m_pSet = nullptr; // not owned
    std::uint32_t m_nFolder = UINT32_MAX;
    std::uint32_t m_nPair = 0;
    std::string m_strFolderKey;
};

/// The exact bytes of a file's path below its root, folder separators made single.
std::string ExactPathBelowRoot(const CFileSet& set, std::size_t i) {
    std::string path;
    std::string_view rest = CPathKeys::FolderBelowRoot(set, set.File(i).nFolder);
    while (!rest.empty()) {
        const std::size_t n = rest.find('/');
        const std::string_view name = rest.substr(0, n);
        if (!name.empty()) {
            path += name;
            path += '/';
        }
        rest = n == std::string_view::npos ? std::string_view() : rest.substr(n + 1);
    }
    path += set.Name(i);
    return path;
}

/// A slot of the target index: the hash of a target's path key, and the target.
struct CSlot {
    std::uint64_t nHash;
    std::uint32_t nTarget;
    bool operator<(const CSlot& other) const {
        return nHash != other.nHash ? nHash < other.nHash : nTarget < other.nTarget;
    }
};

/// Whether a pair at one path must be read to be told same or different: of equal size, not
/// empty and not one file (device and inode).
bool NeedsReading(const CFileSet& sources, std::size_t s, const CFileSet& targets, std::size_t t) {
    const std::uint64_t nSize = sources.File(s).nSize;
    return nSize != 0 && targets.File(t).nSize == nSize && targets.Id(t) != sources.Id(s);
}

/// The bytes a pair that must be read takes: both files, or only the source where the target
/// is known from a catalogue.
std::uint64_t PairBytes(const CFileSet& sources, std::size_t s, const CFileSet& targets,
                        std::size_t t) {
    const std::uint64_t nSize = sources.File(s).nSize;
    return targets.IsCatalogueFile(t) ? nSize : 2 * nSize;
}

} // namespace

std::string_view BackupStateName(EBackupState eState) {
    switch (eState) {
    case EBackupState::Same:
        return "same";
    case EBackupState::Differs:
        return "differs";
    case EBackupState::Missing:
        return "missing";
    case EBackupState::Extra:
        return "extra";
    }
    return "?";
}

/// The pool that compares the pairs of equal size: jobs in a ring, taken in the order they
/// were published, so that the one the check waits for (the oldest) is always being read or
/// next. Threads co-own it: one stuck in a read outlives a stopped check harmlessly.
struct CBackupCheck::CShared {
    enum EOutcome : std::uint8_t { Pending, Same, Differs, Failed, Dropped };
    struct CJob {
        std::uint32_t nSource = 0;
        std::uint32_t nTarget = 0;
        EOutcome eOutcome = Pending;
        /// For Failed: the errno value (or `ChangedSinceListed`), and which side failed.
        int nError = 0;
        bool bTargetFailed = false;
    };

    std::shared_ptr<const CFileSet> pSources;
    std::shared_ptr<const CFileSet> pTargets;
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable done;
    std::vector<CJob> jobs = std::vector<CJob>(JobCapacity);
    /// Jobs published, and taken by a thread; job n lies in `jobs[n % JobCapacity]`.
    std::uint64_t nPublished = 0;
    std::uint64_t nTaken = 0;
    bool bShutdown = false;
    std::atomic<bool> bCancelled{false};
    /// The bytes of the pairs dealt with: both files' blocks as they are read, and what a
    /// difference or a failure leaves unread of a pair once it is decided. Relaxed: only a
    /// progress figure.
    std::atomic<std::uint64_t> nBytesDone{0};
    unsigned nLive = 0;
    /// What ended a thread that failed (out of memory, most likely), for the check to throw.
    std::exception_ptr pFailure;

    static void ThreadMain(const std::shared_ptr<CShared>& pShared);
    /// Compares one pair; Failed with `job.nError` when a file cannot be read as listed.
    /// Adds the bytes it reads to `nBytesDone` as it goes, and to `nCounted`.
    static EOutcome ComparePair(CShared& shared, CJob& job, CHeldFolder& sourceFolder,
                                CHeldFolder& targetFolder, char* buffer, std::uint64_t& nCounted);
};

namespace {

/// Opens file i of `set` as the walk listed it: its folder through `held` (from the root, never
/// through a link, each folder the one the walk saw), the file with `O_NOFOLLOW`, and then
/// checks it is the regular file listed (identity, size, time and stamp). -1 with `nError`.
int OpenListed(CHeldFolder& held, const CFileSet& set, std::size_t i, CFileStat& stat,
               int& nError) {
    const CFileSet::CFile& file = set.File(i);
    const std::string_view folder = set.FolderPath(file.nFolder);
    const std::uint32_t nRootLength = set.FolderRootLength(file.nFolder);
    const int nFolderFd = held.Open(folder, nRootLength == 0 ? folder.size() : nRootLength,
                                    set.FolderChain(file.nFolder), nError);
    if (nFolderFd < 0) {
        // A folder on the way became a link or a file, or is another folder than the walk saw.
        if (nError == ELOOP || nError == ENOTDIR || nError == ESTALE)
            nError = ChangedSinceListed;
        return -1;
    }
    const std::string name(set.Name(i));
    const int fd = OpenForReadingAt(nFolderFd, name.c_str(), nError);
    if (fd < 0) {
        if (nError == ELOOP) // the listed file has become a link
            nError = ChangedSinceListed;
        return -1;
    }
    const bool bListed =
        StatFd(fd, stat, nError) && stat.kind == EFileKind::Regular && stat.Id() == set.Id(i) &&
        stat.size == file.nSize &&
        (file.nStamp == 0 || (stat.timeModified == file.timeModified && stat.stamp == file.nStamp));
    if (!bListed) {
        close(fd);
        nError = ChangedSinceListed;
        return -1;
    }
    return fd;
}

} // namespace

CBackupCheck::CShared::EOutcome CBackupCheck::CShared::ComparePair(CShared& shared, CJob& job,
                                                                   CHeldFolder& sourceFolder,
                                                                   CHeldFolder& targetFolder,
                                                                   char* buffer,
                                                                   std::uint64_t& nCounted) {
    const auto fail = [&job](bool bTarget, int nError) {
        job.bTargetFailed = bTarget;
        job.nError = nError;
        return Failed;
    };
    int nError = 0;
    // A target from a catalogue is never opened: the source's whole digest meets the one the
    // catalogue holds.
    const CDigestCache::CDigests* pKnown = shared.pTargets->IsCatalogueFile(job.nTarget)
                                               ? shared.pTargets->KnownDigests(job.nTarget)
                                               : nullptr;
    if (shared.pTargets->IsCatalogueFile(job.nTarget) && (pKnown == nullptr || !pKnown->bWhole))
        return fail(true, NoDigestKept);
    CFileStat sourceBefore;
    const CFileDescriptor source(
        OpenListed(sourceFolder, *shared.pSources, job.nSource, sourceBefore, nError));
    if (source.Get() < 0)
        return fail(false, nError);
    if (pKnown != nullptr) {
        std::array<std::uint8_t, 32> digest{};
        if (!CCatalogue::DigestOpenFile(source.Get(), sourceBefore, buffer, 2 * BlockBytes,
                                        &shared.bCancelled, digest, nError))
            return nError == 0 ? Dropped : fail(false, nError);
        return digest == pKnown->whole ? Same : Differs;
    }
    CFileStat targetBefore;
    const CFileDescriptor target(
        OpenListed(targetFolder, *shared.pTargets, job.nTarget, targetBefore, nError));
    if (target.Get() < 0)
        return fail(true, nError);
    posix_fadvise(source.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    posix_fadvise(target.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    CCompareReads reads;
    reads.nLength = sourceBefore.size;
    reads.pStop = &shared.bCancelled;
    reads.pBytesRead = &shared.nBytesDone;
    const CBytesCompared compared = CompareOpenFiles(
        source.Get(), target.Get(), {buffer, BlockBytes}, {buffer + BlockBytes, BlockBytes}, reads);
    nCounted += compared.nBytesRead;
    switch (compared.eOutcome) {
    case EBytesCompared::Stopped:
        return Dropped;
    case EBytesCompared::Failed:
        return fail(compared.bOnB, compared.nError);
    case EBytesCompared::EndedEarly: // shorter than listed: cut while it was read
        return fail(compared.bOnB, ChangedSinceListed);
    case EBytesCompared::Equal:
    case EBytesCompared::Differ:
        break;
    }
    const bool bDiffer = compared.eOutcome == EBytesCompared::Differ;
    // Each file as it was before the read: one rewritten meanwhile gave bytes of neither
    // version, whatever they showed.
    CFileStat after;
    if (!StatFd(source.Get(), after, nError))
        return fail(false, nError);
    if (!IsUnchanged(sourceBefore, after))
        return fail(false, ChangedSinceListed);
    if (!StatFd(target.Get(), after, nError))
        return fail(true, nError);
    if (!IsUnchanged(targetBefore, after))
        return fail(true, ChangedSinceListed);
    return bDiffer ? Differs : Same;
}

void CBackupCheck::CShared::ThreadMain(const std::shared_ptr<CShared>& pShared) {
    CShared& shared = *pShared;
#ifdef SYS_close_range
    // A descriptor table of its own: every pair opens and closes four descriptors, and on the
    // shared table the threads would queue for its lock. Nothing of the copy is needed but
    // the standard streams; kept, a pipe's reader would not see its end while a thread stuck
    // in a read outlives the check. Without close_range the shared table serves, more slowly.
    if (unshare(CLONE_FILES) == 0)
        (void)syscall(SYS_close_range, 3U, ~0U, 0U);
#endif
    try {
        // Not cleared: only the pages a read fills become resident.
        const auto buffer = std::make_unique_for_overwrite<char[]>(2 * BlockBytes);
        CHeldFolder sourceFolder;
        CHeldFolder targetFolder;
        for (;;) {
            CJob job;
            std::uint64_t nJob = 0;
            {
                std::unique_lock lock(shared.mutex);
                if (shared.nTaken == shared.nPublished && !shared.bShutdown) {
                    // Idle: no folder held open (one the user may want to unmount).
                    lock.unlock();
                    sourceFolder.Clear();
                    targetFolder.Clear();
                    lock.lock();
                }
                while (shared.nTaken == shared.nPublished && !shared.bShutdown &&
                       !shared.bCancelled.load())
                    shared.work.wait_for(lock, WorkerSleep);
                if (shared.bShutdown || shared.bCancelled.load())
                    break;
                nJob = shared.nTaken++;
                job = shared.jobs[nJob % JobCapacity];
            }
            std::uint64_t nCounted = 0;
            const EOutcome eOutcome =
                ComparePair(shared, job, sourceFolder, targetFolder, buffer.get(), nCounted);
            // The pair is dealt with: what it left unread counts as done with it.
            const std::uint64_t nPairBytes =
                PairBytes(*shared.pSources, job.nSource, *shared.pTargets, job.nTarget);
            if (eOutcome != Dropped && nPairBytes > nCounted)
                shared.nBytesDone.fetch_add(nPairBytes - nCounted, std::memory_order_relaxed);
            {
                const std::lock_guard lock(shared.mutex);
                CJob& slot = shared.jobs[nJob % JobCapacity];
                slot.eOutcome = eOutcome;
                slot.nError = job.nError;
                slot.bTargetFailed = job.bTargetFailed;
            }
            shared.done.notify_all();
        }
    } catch (...) {
        const std::lock_guard lock(shared.mutex);
        if (!shared.pFailure)
            shared.pFailure = std::current_exception();
    }
    {
        const std::lock_guard lock(shared.mutex);
        --shared.nLive;
    }
    shared.done.notify_all();
}

CBackupCheck::CBackupCheck(IBackupCheckHost& host, const CPathPatterns& leftOut,
                           const CFilterSettings& include, const CFilterSettings& exclude,
                           unsigned nThreads)
    : m_host(host), m_leftOut(leftOut), m_include(include), m_exclude(exclude),
      m_nThreads(nThreads) {}

CBackupCheck::~CBackupCheck() = default;

bool CBackupCheck::GoOn() {
    if (!m_bStopped && !m_host.GoOn())
        m_bStopped = true;
    return !m_bStopped;
}

void CBackupCheck::Report(EBackupState eState, const CFileSet& set, std::size_t nFile,
                          std::size_t nTarget) {
    switch (eState) {
    case EBackupState::Same:
        ++m_nSame;
        break;
    case EBackupState::Differs:
        ++m_nDiffer;
        break;
    case EBackupState::Missing:
        ++m_nMissing;
        break;
    case EBackupState::Extra:
        ++m_nExtra;
        break;
    }
    m_host.OnState(eState, set, nFile, nTarget);
}

void CBackupCheck::ReportError(std::string_view message, bool bFolder) {
    ++(bFolder ? m_nUnreadableFolders : m_nUnreadableFiles);
    m_host.OnReadError(message);
}

bool CBackupCheck::Run(const std::vector<std::string>& sources,
                       const std::vector<std::string>& targets) {
    m_nSame = m_nDiffer = m_nMissing = m_nExtra = 0;
    m_nSourcesTakingPart = m_nUnreadableFolders = m_nUnreadableFiles = 0;
    m_bStopped = false;
    if (sources.size() != targets.size())
        return false;
    // New sets: threads of a stopped run may still hold the old ones.
    m_pSources = std::make_shared<CFileSet>();
    m_pTargets = std::make_shared<CFileSet>();
    m_sourceEnds.clear();
    m_targetEnds.clear();
    BeginStage(EBackupStage::ListingSources);
    if (!Walk(sources, *m_pSources, m_sourceEnds))
        return false;
    Progress(0, true);
    BeginStage(EBackupStage::ListingTargets);
    if (!Walk(targets, *m_pTargets, m_targetEnds))
        return false;
    Progress(0, true);
    CFileSet::ReleaseUnused();
    BeginStage(EBackupStage::Comparing);
    return Compare();
}

void CBackupCheck::BeginStage(EBackupStage eStage, std::uint64_t nTotalBytes) {
    m_eStage = eStage;
    m_host.OnStage(eStage);
    const CProgressMeter::CTime now = CProgressMeter::CClock::now();
    m_meter.Start(now, nTotalBytes);
    m_lastProgress = now;
}

void CBackupCheck::Progress(std::uint64_t nBytesDone, bool bNow) {
    const CProgressMeter::CTime now = CProgressMeter::CClock::now();
    if (!bNow && now - m_lastProgress < ProgressInterval)
        return;
    m_lastProgress = now;
    m_meter.Update(nBytesDone, now);
    m_host.OnProgress(m_eStage, m_meter);
}

bool CBackupCheck::Walk(const std::vector<std::string>& roots, CFileSet& set,
                        std::vector<std::size_t>& ends) {
    // The files listed before, of earlier roots of this side, count on.
    std::uint64_t nFiles = set.Count();
    const auto step = [this, &nFiles] {
        m_meter.SetFilesCounted(nFiles);
        Progress(0);
        return GoOn();
    };
    CSetWalker walker([&nFiles, &step] { return ++nFiles % FilesPerStopCheck != 0 || step(); },
                      [this](std::string_view message) {
                          ReportError(message, message.starts_with(CannotReadFolder));
                      },
                      step, std::min(m_nThreads, 8u));
    walker.SetLeftOut(m_leftOut);
    // One root at a time: each pairs with its own root on the other side, even where two
    // roots hold the same folder.
    for (const std::string& root : roots) {
        if (CCatalogue::IsCatalogueFile(root)) {
            // A catalogue stands for the disk it describes, as a target only: read, not walked.
            std::string strError =
                &set == m_pSources.get() ? CCatalogue::SourceRefusal(root) : std::string();
            const bool bRead = strError.empty() && CCatalogue::Load(root, set, nullptr, strError,
                                                                    [this] { return GoOn(); });
            if (m_bStopped)
                return false;
            if (!bRead)
                ReportError(strError, true);
        } else if (!walker.Walk({root}, set) || m_bStopped) {
            return false;
        }
        ends.push_back(set.Count());
        nFiles = set.Count();
    }
    m_meter.SetFilesCounted(nFiles);
    return true;
}

bool CBackupCheck::Compare() {
    const CFileSet& sources = *m_pSources;
    const CFileSet& targets = *m_pTargets;
    CPathKeys sourceKeys;
    CPathKeys targetKeys;
    std::string key;
    std::string targetKey;

    // The target index: the hash of every target's key, sorted; equal keys meet in one run.
    std::vector<CSlot> index;
    index.reserve(targets.Count());
    std::uint32_t nPair = 0;
    for (std::size_t t = 0; t < targets.Count(); ++t) {
        while (t >= m_targetEnds[nPair])
            ++nPair;
        targetKeys.Build(nPair, targets, t, key);
        index.push_back({std::hash<std::string_view>{}(key), static_cast<std::uint32_t>(t)});
        if (t % (16 * FilesPerStopCheck) == 0 && !GoOn())
            return false;
    }
    std::sort(index.begin(), index.end());
    if (!GoOn())
        return false;
    std::vector<bool> claimed(targets.Count());

    // Each source's target first, so that the bytes to read are known before the reading
    // starts: the bar then moves by the share read of all of them, not of what was handed out.
    std::vector<std::uint32_t> match(sources.Count(), UINT32_MAX);
    std::uint64_t nBytesToRead = 0;
    nPair = 0;
    std::vector<std::uint32_t> candidates;
    for (std::size_t s = 0; s < sources.Count(); ++s) {
        while (s >= m_sourceEnds[nPair])
            ++nPair;
        // No progress before the total is known: the host would show a total of nothing.
        if (s % FilesPerStopCheck == 0 && !GoOn())
            return false;
        // The target at the source's path: of the unclaimed ones with its key, the one of the
        // same exact path, else the first in walk order.
        sourceKeys.Build(nPair, sources, s, key);
        const std::uint64_t nHash = std::hash<std::string_view>{}(key);
        candidates.clear();
        for (auto it = std::lower_bound(index.begin(), index.end(), CSlot{nHash, 0});
             it != index.end() && it->nHash == nHash; ++it) {
            if (claimed[it->nTarget])
                continue;
            targetKeys.Build(nPair, targets, it->nTarget, targetKey);
            if (targetKey == key)
                candidates.push_back(it->nTarget);
        }
        if (candidates.empty())
            continue;
        std::uint32_t nTarget = candidates.front();
        if (candidates.size() > 1) {
            const std::string exact = ExactPathBelowRoot(sources, s);
            for (const std::uint32_t t : candidates)
                if (ExactPathBelowRoot(targets, t) == exact) {
                    nTarget = t;
                    break;
                }
        }
        claimed[nTarget] = true;
        match[s] = nTarget;
        const CFileSet::CFile& file = sources.File(s);
        if (NeedsReading(sources, s, targets, nTarget) &&
            TakesPart(m_include, m_exclude, SourceSide, file.timeModified, file.nSize))
            nBytesToRead += PairBytes(sources, s, targets, nTarget);
    }
    m_meter.SetTotal(nBytesToRead);
    Progress(0, true);

    // The pool, started with the first pair to read, and ended when the check ends however it
    // ends: a thread that does not end in time is left to end by itself.
    auto pShared = std::make_shared<CShared>();
    pShared->pSources = m_pSources;
    pShared->pTargets = m_pTargets;
    CShared& shared = *pShared;
    std::vector<std::thread> threads;
    struct CPoolEnd {
        CShared& shared;
        std::vector<std::thread>& threads;
        ~CPoolEnd() {
            std::unique_lock lock(shared.mutex);
            shared.bShutdown = true;
            shared.bCancelled.store(true);
            shared.work.notify_all();
            shared.done.wait_for(lock, ShutdownWait, [this] { return shared.nLive == 0; });
            const bool bAllEnded = shared.nLive == 0;
            lock.unlock();
            for (std::thread& thread : threads) {
                if (bAllEnded)
                    thread.join();
                else
                    thread.detach();
            }
        }
    } poolEnd{shared, threads};
    const auto startThreads = [&] {
        const unsigned nWanted =
            m_nThreads != 0 ? m_nThreads : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
        StartCountedThreads(threads, nWanted, shared.mutex, shared.nLive,
                            [pShared] { CShared::ThreadMain(pShared); });
    };

    // States in source order: a pair being read holds back the states after it.
    struct CPending {
        std::uint32_t nSource;
        std::uint32_t nTarget; // UINT32_MAX for none
        EBackupState eState;
        bool bJob;
    };
    std::deque<CPending> pending;
    std::uint64_t nConsumed = 0; // jobs whose outcome was reported
    const auto throwFailure = [&shared] {
        const std::lock_guard lock(shared.mutex);
        if (shared.pFailure)
            std::rethrow_exception(shared.pFailure);
    };
    // Reports the states at the front that are decided; false when a read holds the front.
    const auto flush = [&]() -> bool {
        while (!pending.empty()) {
            const CPending& front = pending.front();
            if (!front.bJob) {
                Report(front.eState, sources, front.nSource,
                       front.nTarget == UINT32_MAX ? SIZE_MAX : front.nTarget);
                pending.pop_front();
                continue;
            }
            CShared::CJob job;
            {
                const std::lock_guard lock(shared.mutex);
                job = shared.jobs[nConsumed % JobCapacity];
            }
            if (job.eOutcome == CShared::Pending || job.eOutcome == CShared::Dropped)
                return false;
            ++nConsumed;
            if (job.eOutcome == CShared::Failed) {
                const std::string path =
                    job.bTargetFailed ? targets.Path(job.nTarget) : sources.Path(job.nSource);
                ReportError(job.nError == ChangedSinceListed
                                ? std::string(TovText::CannotReadFile) + ' ' + path + ": " +
                                      TovText::ChangedSinceListed
                            : job.nError == NoDigestKept
                                ? std::string(TovText::CannotReadFile) + ' ' + path +
                                      ": the catalogue holds no digest of it"
                                : DescribeError(TovText::CannotReadFile, path, job.nError),
                            false);
            } else {
                Report(job.eOutcome == CShared::Same ? EBackupState::Same : EBackupState::Differs,
                       sources, front.nSource, job.nTarget);
            }
            pending.pop_front();
        }
        return true;
    };
    // Waits, a slice at a time, until the read at the front is done and reported (with the
    // states behind it that are decided); false when stopped.
    const auto waitFront = [&]() -> bool {
        const std::uint64_t nBefore = nConsumed;
        for (;;) {
            if (flush() || nConsumed != nBefore)
                return true;
            throwFailure();
            {
                std::unique_lock lock(shared.mutex);
                shared.done.wait_for(lock, WaitSlice, [&] {
                    return shared.jobs[nConsumed % JobCapacity].eOutcome != CShared::Pending ||
                           shared.pFailure || shared.nLive == 0;
                });
                // Every thread gone and none failed: nothing will read the pair.
                if (shared.nLive == 0 && !shared.pFailure &&
                    shared.jobs[nConsumed % JobCapacity].eOutcome == CShared::Pending)
                    throw std::runtime_error("the threads that compare files have ended");
            }
            Progress(shared.nBytesDone.load(std::memory_order_relaxed));
            if (!GoOn())
                return false;
        }
    };

    for (std::size_t s = 0; s < sources.Count(); ++s) {
        if (s % FilesPerStopCheck == 0) {
            Progress(shared.nBytesDone.load(std::memory_order_relaxed));
            if (!GoOn())
                return false;
        }
        const std::int64_t nTarget = match[s] == UINT32_MAX ? -1 : std::int64_t{match[s]};
        const CFileSet::CFile& file = sources.File(s);
        if (!TakesPart(m_include, m_exclude, SourceSide, file.timeModified, file.nSize))
            continue;
        ++m_nSourcesTakingPart;
        CPending next{static_cast<std::uint32_t>(s),
                      nTarget >= 0 ? static_cast<std::uint32_t>(nTarget) : UINT32_MAX,
                      EBackupState::Missing, false};
        if (nTarget >= 0) {
            const auto t = static_cast<std::size_t>(nTarget);
            if (targets.File(t).nSize != file.nSize)
                next.eState = EBackupState::Differs;
            else if (!NeedsReading(sources, s, targets, t))
                next.eState = EBackupState::Same; // nothing to read: the same bytes
            else
                next.bJob = true;
        }
        if (!next.bJob) {
            if (pending.empty())
                Report(next.eState, sources, s, nTarget >= 0 ? next.nTarget : SIZE_MAX);
            else
                pending.push_back(next);
        } else {
            if (threads.empty())
                startThreads();
            while (shared.nPublished - nConsumed >= JobCapacity)
                if (!waitFront())
                    return false;
            {
                const std::lock_guard lock(shared.mutex);
                CShared::CJob& job = shared.jobs[shared.nPublished % JobCapacity];
                job = {static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(nTarget),
                       CShared::Pending, 0, false};
                ++shared.nPublished;
            }
            shared.work.notify_one();
            pending.push_back(next);
        }
        (void)flush();
        while (pending.size() >= MaxPending)
            if (!waitFront())
                return false;
    }
    while (!pending.empty())
        if (!waitFront())
            return false;
    // Every pair is decided: what a difference or a failure left unread is done with.
    m_meter.Finish(CProgressMeter::CClock::now());
    Progress(m_meter.Total(), true);

    for (std::size_t t = 0; t < targets.Count(); ++t) {
        if (t % FilesPerStopCheck == 0 && !GoOn())
            return false;
        const CFileSet::CFile& file = targets.File(t);
        if (!claimed[t] &&
            TakesPart(m_include, m_exclude, TargetSide, file.timeModified, file.nSize))
            Report(EBackupState::Extra, targets, t);
    }
    return true;
}
