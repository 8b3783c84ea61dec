#include "engine/SetWalker.h"

#include "engine/FolderTrail.h"
#include "platform/HeldFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

namespace {

constexpr std::uint32_t NoFolder = UINT32_MAX;
/// Folders down to this depth below a root are listed as tasks of their own; deeper ones by
/// the task of their ancestor, unless a worker waits for work (see `CShared::WantsHelp`).
constexpr std::size_t SplitDepth = 3;
/// Below `SplitDepth`, a task hands the folders it meets this few levels below its own to
/// another task while a worker waits for work: those hold most of a task's sub-tree, so that
/// one large sub-tree (the bulk of many real trees lies below one folder) is shared out in a
/// few pieces rather than listed by one worker while the others wait, and the pieces split in
/// turn. Deeper in a task the folders are smaller, and a piece would cost more to hand over
/// (a task opens its folder from the root, a level at a time) than it saves.
constexpr std::size_t HandOverLevels = 2;
/// No folder deeper than this is handed over: opening it from the root would cost more than
/// listing it, and a chain of thousands of folders would be opened again for every level.
constexpr std::size_t DeepestHandOver = 32;
/// How many files of a task the consumer takes over between giving back its blocks.
constexpr std::size_t ReleaseEvery = 256;
/// The room a worker keeps in a level's listing from one folder to the next: enough for a
/// folder of several hundred entries, so that most folders list without allocating.
constexpr std::size_t KeptListingBytes = 16 * 1024;

/// Descriptors a listing worker needs besides the folders its trail keeps: the standard streams
/// in a table of its own, and, for a moment each, a folder being opened, the copy a listing
/// reads through and the way back up (`CFolderTrail`), or the two folders of a task's way down
/// from its root.
constexpr std::size_t StandardStreams = 3;
constexpr std::size_t WorkerTransient = 4;
/// Where workers share the process's table: the fewest trail levels a worker is started for.
/// A lower limit on open files gets fewer workers, down to one.
constexpr std::size_t FewestHeldLevels = 4;
/// How many times, 10 ms apart, a worker that shares the process's table tries again to open a
/// task's folder when other parts of the program hold every descriptor, before it reports it.
constexpr int OutOfDescriptorsRetries = 50;

bool IsOutOfDescriptors(int nError) {
    return nError == EMFILE || nError == ENFILE;
}

/// The descriptors open in the calling thread's table; a guess where /proc cannot tell.
std::size_t CountOpenDescriptors() {
    DIR* dir = opendir("/proc/thread-self/fd");
    if (dir == nullptr)
        dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return 16;
    std::size_t n = 0;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ++n;
    closedir(dir);
    return n > 0 ? n - 1 : 0; // the listing's own descriptor
}

/// How many listing workers a walk starts, and how many folders each keeps open, under the
/// process's limit on open files (`ulimit -n`) as it is when the walk starts.
struct CDescriptorPlan {
    unsigned nThreads = 1;
    /// Trail levels of a worker that got a descriptor table of its own: the whole limit is its.
    std::size_t nOwnTable = 1;
    /// Trail levels of a worker in the process's table, which it shares with the other workers,
    /// the descriptors open now and room for the rest of the program (content readers, the
    /// window, a log).
    std::size_t nSharedTable = 1;
};

CDescriptorPlan PlanDescriptors(unsigned nWanted) {
    std::size_t nLimit = 1024;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0)
        nLimit = limit.rlim_cur == RLIM_INFINITY
                     ? std::size_t{1} << 20
                     : static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, 1U << 20));
    const auto levelsOf = [](std::size_t nDescriptors) {
        return std::clamp<std::size_t>(
            nDescriptors > WorkerTransient ? nDescriptors - WorkerTransient : 0, 1,
            CFolderTrail::DefaultOpen);
    };
    CDescriptorPlan plan;
    plan.nOwnTable = levelsOf(nLimit > StandardStreams ? nLimit - StandardStreams : 0);
    const std::size_t nTaken = CountOpenDescriptors() + std::min<std::size_t>(64, nLimit / 4);
    const std::size_t nFree = nLimit > nTaken ? nLimit - nTaken : 0;
    plan.nThreads = static_cast<unsigned>(std::clamp<std::size_t>(
        nFree / (WorkerTransient + FewestHeldLevels), 1, std::max(1u, nWanted)));
    plan.nSharedTable = levelsOf(nFree / plan.nThreads);
    return plan;
}

/// How much of a root's path names the root: without its trailing slashes ("/" stays), so
/// that the root ends where `FolderOf` ends for a file directly in it.
std::size_t RootLength(std::string_view root) {
    const std::size_t nLast = root.find_last_not_of('/');
    return nLast == std::string_view::npos ? std::min<std::size_t>(root.size(), 1) : nLast + 1;
}

/// Closes the descriptors a worker's own table was given: copies of what the process had open
/// when the worker started. Kept, a pipe's reader would see no end of file while the walk goes
/// on. The worker opens its roots by path and everything else relative to descriptors of its
/// own. The standard streams stay: the process holds them for its whole life anyway, and a
/// worker's last words (a failed check, a sanitizer's report) must reach them.
void CloseInherited() {
    constexpr unsigned FirstInherited = 3;
#ifdef SYS_close_range
    if (syscall(SYS_close_range, FirstInherited, ~0U, 0U) == 0)
        return;
#endif
    // Kernels before 5.9 have no close_range.
    std::vector<int> fds;
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int self = dirfd(dir);
        while (const dirent* entry = readdir(dir)) {
            const int fd = std::atoi(entry->d_name);
            if (entry->d_name[0] != '.' && fd >= static_cast<int>(FirstInherited) && fd != self)
                fds.push_back(fd);
        }
        closedir(dir);
        for (const int fd : fds)
            close(fd);
        return;
    }
    const long nMax = sysconf(_SC_OPEN_MAX);
    for (long fd = FirstInherited; fd < (nMax > 0 ? nMax : 1024); ++fd)
        close(static_cast<int>(fd));
}

} // namespace

/// A folder listed by one task: its files and those of the folders below it that it walked
/// itself, in visiting order, with the sub-trees left to other tasks and the errors in place.
/// The worker that runs the task writes everything but `bDone`; the consumer reads it only
/// after it saw `bDone` set (release and acquire).
struct CSetWalker::CNode {
    enum EKind : std::uint8_t { Files, Child, Error };
    struct CItem {
        EKind kind;
        std::size_t nBegin = 0;
        std::size_t nEnd = 0;
        CNode* pChild = nullptr; // owned by `children`
        std::string strError;
    };

    std::string strPath;
    /// Where the root's own path ends in `strPath` (trailing slashes left out); the names after
    /// it lead to this folder.
    std::size_t nRootLength = 0;
    std::size_t nDepth = 0;
    bool bRoot = false;
    /// A root's identity when the walk looked at it; the folder it opens must still be that one.
    CFileId rootId;
    /// The folders above it on the walk path, from the root down.
    std::vector<CFileId> ancestors;

    /// Small blocks first: most tasks find a handful of files, and thousands of tasks may be
    /// done and waiting for the consumer at once.
    CFileSet files{CFileSet::EBlocks::Growing};
    std::vector<CItem> items;
    std::vector<std::unique_ptr<CNode>> children;
    std::atomic<bool> bDone{false};

    void AddError(std::string text) { items.push_back({Error, 0, 0, nullptr, std::move(text)}); }
    /// Adds a file of the folder `nFolder`, and the folder first when it has none yet
    /// (`NoFolder`), with its chain digest and root length.
    void AddFile(std::uint32_t& nFolder, std::string_view folderPath, std::uint64_t nChain,
                 std::size_t nFolderRootLength, std::string_view name, const CFileStat& stat,
                 bool bInFolderWalk) {
        if (nFolder == NoFolder)
            nFolder =
                files.AddFolder(folderPath, nChain, static_cast<std::uint32_t>(nFolderRootLength));
        files.AddFile(nFolder, name, stat, bInFolderWalk);
        const std::size_t n = files.Count();
        if (!items.empty() && items.back().kind == Files && items.back().nEnd == n - 1)
            items.back().nEnd = n;
        else
            items.push_back({Files, n - 1, n, nullptr, {}});
    }
};

struct CSetWalker::CShared {
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable done;
    std::deque<CNode*> queue; // guarded by mutex
    bool bStop = false;       // guarded by mutex
    /// Workers waiting for a task, and tasks queued: written under `mutex`, read without it
    /// by the workers deciding whether to hand a folder over.
    std::atomic<std::size_t> nWaiting{0};
    std::atomic<std::size_t> nQueued{0};
    std::atomic<bool> bAbort{false};
    std::vector<std::thread> threads;
    /// The roots of the walk, and through them every task: owned here, since a worker that
    /// is stuck in a system call (a network folder that does not answer) may outlive a
    /// stopped walk, and must never touch freed memory when it comes back.
    CNode top;
    /// The identities of the folder roots, filled before the workers start and only read by
    /// them: a folder of one of these identities met inside a walk is left to its own root.
    std::unordered_set<CFileId, CFileIdHash> folderRoots;
    CDescriptorPlan plan;
    /// What the walk leaves out; null for nothing. Set before the workers start.
    std::shared_ptr<const CPathPatterns> pLeftOut;

    /// What one worker keeps from task to task: the listing of each level (a folder's
    /// entries are read at once, then gone through while its sub-folders are walked), the
    /// trail of open folders and the messages the trail hands back.
    struct CWorker {
        CWorker(std::size_t nHeldLevels, bool bOwn) : trail(nHeldLevels), bOwnTable(bOwn) {}
        std::vector<std::unique_ptr<CFolderListing>> listings;
        CFolderTrail trail;
        std::vector<std::string> errors;
        /// Whether the worker has a descriptor table of its own, so that nothing else takes
        /// descriptors from it.
        bool bOwnTable;
    };

    void Enqueue(CNode* pNode) {
        {
            const std::lock_guard lock(mutex);
            queue.push_back(pNode);
            nQueued.store(queue.size(), std::memory_order_relaxed);
        }
        work.notify_one();
    }
    /// Whether more workers wait than tasks are queued for them: a folder met now is better
    /// handed over than listed by the worker that met it. A guess, read without the lock.
    [[nodiscard]] bool WantsHelp() const {
        return nWaiting.load(std::memory_order_relaxed) > nQueued.load(std::memory_order_relaxed);
    }
    void WorkerLoop();
    void Run(CNode& node, CWorker& worker);
    /// Opens the task's folder from its root and gives what `fstat` said of it; -1 when it
    /// cannot be opened or is not the folder the parent tasks saw (reported in the node).
    [[nodiscard]] int OpenTaskFolder(CNode& node, const CWorker& worker, CFileStat& stat);
    void Walk(CNode& node, CWorker& worker);
};

void CSetWalker::CShared::WorkerLoop() {
    // Descriptors of its own, so that opening and closing folders does not queue on one lock.
    const bool bOwnTable = unshare(CLONE_FILES) == 0;
    if (bOwnTable)
        CloseInherited();
    CWorker worker(bOwnTable ? plan.nOwnTable : plan.nSharedTable, bOwnTable);
    std::unique_lock lock(mutex);
    for (;;) {
        nWaiting.fetch_add(1, std::memory_order_relaxed);
        work.wait(lock, [this] { return bStop || !queue.empty(); });
        nWaiting.fetch_sub(1, std::memory_order_relaxed);
        if (bStop)
            return;
        CNode* pNode = queue.front();
        queue.pop_front();
        nQueued.store(queue.size(), std::memory_order_relaxed);
        lock.unlock();
        if (!bAbort.load(std::memory_order_relaxed))
            Run(*pNode, worker);
        pNode->bDone.store(true, std::memory_order_release);
        lock.lock();
        done.notify_all();
    }
}

int CSetWalker::CShared::OpenTaskFolder(CNode& node, const CWorker& worker, CFileStat& stat) {
    // A root is opened by its path, a link followed, and must still be the folder the walk
    // looked at. Below it every folder was seen as a folder, not a link, when its parent was
    // listed; it is opened name by name from the root, so that no path grows past the system's
    // limit and no folder on the way is a link, and each folder on the way must still be the
    // one the parent tasks walked.
    bool bMoved = false;
    int nError = 0;
    const auto check = [&node, &stat, &bMoved](std::size_t nLevel, const CFileStat& found) {
        if (nLevel == node.ancestors.size()) { // the task's own folder
            stat = found;
            bMoved = node.bRoot && found.Id() != node.rootId;
            return !bMoved;
        }
        bMoved = nLevel > node.ancestors.size() || found.Id() != node.ancestors[nLevel];
        return !bMoved;
    };
    // The trail holds nothing between tasks, so a worker out of descriptors in a table of its
    // own has nothing to give back; in the shared table, other parts of the program may give
    // theirs back soon.
    for (int nTry = 0;; ++nTry) {
        const int fd = OpenFolderFromRoot(node.strPath, node.nRootLength, check, nError);
        if (fd >= 0)
            return fd;
        if (!IsOutOfDescriptors(nError) || worker.bOwnTable || nTry == OutOfDescriptorsRetries ||
            bAbort.load(std::memory_order_relaxed))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (bMoved)
        node.AddError("cannot read folder " + node.strPath + ": moved during the search");
    else if (node.bRoot || (nError != ENOENT && nError != ENOTDIR && nError != ELOOP))
        node.AddError(DescribeError("cannot read folder", node.strPath, nError));
    return -1;
}

void CSetWalker::CShared::Run(CNode& node, CWorker& worker) {
    CFileStat stat;
    const int fd = OpenTaskFolder(node, worker, stat);
    if (fd < 0)
        return;
    // A folder that leads back to one above it, or that is another root of the set (given
    // inside this one, or bind-mounted here), is not entered: the first is walked already, the
    // second is its root's.
    if (std::find(node.ancestors.begin(), node.ancestors.end(), stat.Id()) !=
            node.ancestors.end() ||
        (!node.bRoot && folderRoots.contains(stat.Id()))) {
        close(fd);
        return;
    }
    worker.trail.Start(fd, stat.Id(), node.strPath);
    for (const CFileId& id : node.ancestors)
        worker.trail.AddAbove(id);
    Walk(node, worker);
}

void CSetWalker::CShared::Walk(CNode& node, CWorker& worker) {
    // One frame per level of the trail: the next entry of that level's listing, the folder
    // index its files go to and the digest of the folders from the root down to it. No
    // recursion, so that a chain of any depth fits any stack.
    struct CFrame {
        std::size_t nNext;
        std::uint32_t nFolder;
        std::uint64_t nChain;
    };
    CFolderTrail& trail = worker.trail;
    std::vector<CFrame> frames;
    // The folders above the task's own, from the root down; one step more for each level.
    std::uint64_t nAbove = 0;
    for (const CFileId& id : node.ancestors)
        nAbove = FolderChainStep(nAbove, id);
    const auto readLevel = [&] {
        const std::size_t nLevel = frames.size();
        while (worker.listings.size() <= nLevel)
            worker.listings.push_back(std::make_unique<CFolderListing>());
        int nError = 0;
        if (!trail.ReadListing(*worker.listings[nLevel], nError))
            node.AddError(DescribeError("cannot read folder", trail.Path(), nError));
        const std::uint64_t nChain =
            FolderChainStep(frames.empty() ? nAbove : frames.back().nChain, trail.Id(nLevel));
        frames.push_back({0, NoFolder, nChain});
    };
    readLevel();
    while (!frames.empty()) {
        if (bAbort.load(std::memory_order_relaxed)) {
            trail.Clear();
            return;
        }
        const std::size_t nLevel = frames.size() - 1;
        const CFolderListing& listing = *worker.listings[nLevel];
        const std::size_t i = frames.back().nNext;
        if (i == listing.Count()) {
            // A large folder's listing is not kept for the next one: a worker would otherwise
            // hold the largest folder it ever met, at every level, to the end of the walk.
            worker.listings[nLevel]->Trim(KeptListingBytes);
            worker.errors.clear();
            const std::size_t nLeft = trail.Leave(worker.errors);
            for (std::string& error : worker.errors)
                node.AddError(std::move(error));
            frames.resize(frames.size() - nLeft);
            continue;
        }
        frames.back().nNext = i + 1;
        const int fd = trail.Fd();
        const unsigned char nType = listing.Type(i);
        if (nType != DT_DIR && nType != DT_REG && nType != DT_UNKNOWN)
            continue;
        const char* name = listing.CName(i);
        CFileStat stat;
        int nError = 0;
        bool bDirectory = nType == DT_DIR;
        // Left out by a pattern: looked at no further, a folder not opened.
        const auto leftOut = [&](bool bFolder) {
            return pLeftOut && (bFolder || pLeftOut->MatchesFiles()) &&
                   pLeftOut->Matches(PathBelowRoot(trail.Path(), node.nRootLength), listing.Name(i),
                                     bFolder);
        };
        if (nType != DT_UNKNOWN && leftOut(bDirectory))
            continue;
        if (!bDirectory) {
            if (!StatAt(fd, name, false, stat, nError)) {
                if (nError != ENOENT) // a file that vanished since the listing is simply gone
                    node.AddError(DescribeError("cannot examine",
                                                JoinPath(trail.Path(), listing.Name(i)), nError));
                continue;
            }
            if (nType == DT_UNKNOWN && leftOut(stat.kind == EFileKind::Directory))
                continue;
            if (stat.kind == EFileKind::Regular) {
                node.AddFile(frames.back().nFolder, trail.Path(), frames.back().nChain,
                             node.nRootLength, listing.Name(i), stat, true);
                continue;
            }
            bDirectory = stat.kind == EFileKind::Directory;
        }
        if (!bDirectory)
            continue;

        const std::size_t nDepth = node.nDepth + nLevel;
        if (nDepth + 1 <= SplitDepth ||
            (nLevel < HandOverLevels && nDepth + 1 <= DeepestHandOver && WantsHelp())) {
            auto pChild = std::make_unique<CNode>();
            pChild->strPath = JoinPath(trail.Path(), listing.Name(i));
            pChild->nRootLength = node.nRootLength;
            pChild->nDepth = nDepth + 1;
            pChild->ancestors = node.ancestors;
            for (std::size_t n = 0; n <= nLevel; ++n)
                pChild->ancestors.push_back(trail.Id(n));
            CNode* pRaw = pChild.get();
            node.items.push_back({CNode::Child, 0, 0, pRaw, {}});
            node.children.push_back(std::move(pChild));
            Enqueue(pRaw);
            continue;
        }
        const int child = trail.OpenChild(name, nError);
        if (child < 0) {
            // ENOTDIR or ELOOP: replaced by a file or a link since the listing.
            if (nError != ENOENT && nError != ENOTDIR && nError != ELOOP)
                node.AddError(DescribeError("cannot read folder",
                                            JoinPath(trail.Path(), listing.Name(i)), nError));
            continue;
        }
        if (!StatFd(child, stat, nError)) {
            close(child);
            node.AddError(
                DescribeError("cannot examine", JoinPath(trail.Path(), listing.Name(i)), nError));
            continue;
        }
        if (trail.IsOnPath(stat.Id()) || folderRoots.contains(stat.Id())) {
            close(child);
            continue;
        }
        trail.Enter(child, stat.Id(), listing.Name(i));
        readLevel();
    }
}

CSetWalker::CSetWalker(FileStep onFile, ErrorSink onError, WaitStep onWait, unsigned nThreads)
    : m_onFile(std::move(onFile)), m_onError(std::move(onError)), m_onWait(std::move(onWait)),
      m_nThreads(nThreads ? nThreads
                          : std::max(1u, std::min(8u, std::thread::hardware_concurrency()))) {}

CSetWalker::~CSetWalker() = default;

void CSetWalker::SetLeftOut(const CPathPatterns& patterns) {
    m_pLeftOut = patterns.IsEmpty() ? nullptr : std::make_shared<const CPathPatterns>(patterns);
}

bool CSetWalker::Walk(const std::vector<std::string>& roots, CFileSet& set) {
    m_pShared = std::make_shared<CShared>();
    CShared& shared = *m_pShared;
    shared.pLeftOut = m_pLeftOut;
    // The roots themselves are looked at here: a file root is one file, a folder root a task.
    CNode& top = shared.top;
    std::uint32_t nNoFolder = NoFolder;
    // A root reached twice, by another path or through a link, is taken once: its files
    // would otherwise come twice and be paired with themselves.
    std::unordered_set<CFileId, CFileIdHash>& folderRoots = shared.folderRoots;
    std::unordered_set<CFileId, CFileIdHash> fileRoots;
    for (const std::string& root : roots) {
        CFileStat stat;
        int nError = 0;
        if (!StatPath(root, stat, nError)) {
            if (nError != ENOENT && nError != ENOTDIR)
                top.AddError(DescribeError("cannot examine", root, nError));
            continue;
        }
        if (stat.kind == EFileKind::Regular) {
            if (!fileRoots.insert(stat.Id()).second)
                continue;
            // The file's folder is the root the file operations open it from: its identity,
            // looked at as the root is, a link followed, is the whole chain.
            const std::string_view folder = FolderOf(root);
            CFileStat folderStat;
            if (!StatPath(std::string(folder), folderStat, nError) ||
                folderStat.kind != EFileKind::Directory) {
                // Gone or replaced since the file was looked at: nothing safe to record.
                top.AddError(
                    DescribeError("cannot examine", folder, nError != 0 ? nError : ENOTDIR));
                continue;
            }
            nNoFolder = NoFolder; // each file root has its own folder entry
            top.AddFile(nNoFolder, folder, FolderChainStep(0, folderStat.Id()), RootLength(folder),
                        NameOf(root), stat, false);
        } else if (stat.kind == EFileKind::Directory) {
            if (!folderRoots.insert(stat.Id()).second)
                continue;
            auto pChild = std::make_unique<CNode>();
            pChild->strPath = root;
            pChild->nRootLength = RootLength(root);
            pChild->bRoot = true;
            pChild->rootId = stat.Id();
            top.items.push_back({CNode::Child, 0, 0, pChild.get(), {}});
            top.children.push_back(std::move(pChild));
        }
    }
    top.bDone = true;
    for (const auto& pChild : top.children)
        shared.queue.push_back(pChild.get());
    shared.nQueued = shared.queue.size();
    shared.plan = PlanDescriptors(m_nThreads);
    for (unsigned i = 0; i < shared.plan.nThreads; ++i)
        shared.threads.emplace_back([pShared = m_pShared] { pShared->WorkerLoop(); });

    const bool bCompleted = Consume(top, set);

    shared.bAbort = true;
    {
        const std::lock_guard lock(shared.mutex);
        shared.bStop = true;
    }
    shared.work.notify_all();
    // A finished walk has only idle workers. A stopped one does not wait for a worker that
    // may be stuck inside a system call: each worker co-owns the shared state and ends by
    // itself, at its next entry, once its call comes back.
    for (auto& thread : shared.threads) {
        if (bCompleted)
            thread.join();
        else
            thread.detach();
    }
    m_pShared.reset();
    // What the workers allocated (their listings, paths and tasks) is free now but stays with
    // the allocator, in pieces between blocks still in use, and the blocks' pool keeps some
    // for sets to come; all of it goes back to the system here, before the next walk or the
    // search itself would take more.
    malloc_trim(0);
    CFileSet::ReleaseUnused();
    return bCompleted;
}

bool CSetWalker::Consume(CNode& top, CFileSet& set) {
    struct CFrame {
        CNode* pNode;
        std::size_t nItem;
        /// Children of the node taken over so far (its `children` before this index are gone).
        std::size_t nChild;
        std::vector<std::uint32_t> remap;
    };
    std::vector<CFrame> stack;
    stack.push_back({&top, 0, 0, {}});
    CShared& shared = *m_pShared;
    while (!stack.empty()) {
        CFrame& frame = stack.back();
        CNode& node = *frame.pNode;
        while (!node.bDone.load(std::memory_order_acquire)) {
            {
                std::unique_lock lock(shared.mutex);
                shared.done.wait_for(lock, std::chrono::milliseconds(15), [&node] {
                    return node.bDone.load(std::memory_order_acquire);
                });
            }
            if (!node.bDone.load(std::memory_order_acquire) && m_onWait && !m_onWait())
                return false;
        }
        if (frame.nItem == node.items.size()) {
            stack.pop_back();
            // Its whole sub-tree is taken over, and every worker is done with it (each task
            // below was done before it was taken over): the node goes now, not when the walk
            // ends, since the tasks of a large tree are thousands.
            if (!stack.empty()) {
                CFrame& parent = stack.back();
                parent.pNode->children[parent.nChild - 1].reset();
            }
            continue;
        }
        const CNode::CItem& item = node.items[frame.nItem++];
        switch (item.kind) {
        case CNode::Files:
            frame.remap.resize(node.files.FolderCount(), NoFolder);
            for (std::size_t i = item.nBegin; i < item.nEnd; ++i) {
                const CFileSet::CFile& file = node.files.File(i);
                std::uint32_t& nFolder = frame.remap[file.nFolder];
                if (nFolder == NoFolder)
                    nFolder = set.AddFolder(node.files.FolderPath(file.nFolder),
                                            node.files.FolderChain(file.nFolder),
                                            node.files.FolderRootLength(file.nFolder));
                set.AddFile(nFolder, node.files.Name(i), file.nSize, file.timeModified,
                            file.timeCreated, node.files.Id(i).nDevice, file.nInode,
                            file.bInFolderWalk, file.nStamp);
                if (!m_onFile())
                    return false;
                // A task of many files goes back a few blocks at a time as it is taken over,
                // rather than all at once after it has been held twice.
                if ((i + 1) % ReleaseEvery == 0)
                    node.files.ReleaseBefore(i + 1);
            }
            if (item.nEnd == node.files.Count()) {
                // Taken over: given back now rather than when the sub-folders after it are,
                // since thousands of tasks may wait below this one.
                node.files = CFileSet(CFileSet::EBlocks::Growing);
                frame.remap = decltype(frame.remap)();
            }
            break;
        case CNode::Error:
            m_onError(item.strError);
            break;
        case CNode::Child:
            ++frame.nChild; // before the push, which may move the frame
            stack.push_back({item.pChild, 0, 0, {}});
            break;
        }
    }
    return true;
}
