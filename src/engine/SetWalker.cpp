#include "engine/SetWalker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace {

constexpr std::uint32_t NoFolder = UINT32_MAX;
/// Folders down to this depth below a root are listed as tasks of their own; deeper ones by
/// the task of their ancestor.
constexpr std::size_t SplitDepth = 3;

struct CFolderId {
    std::uint64_t device;
    std::uint64_t inode;
};

bool IsOnPath(const std::vector<CFolderId>& path, const CFileStat& stat) {
    return std::any_of(path.begin(), path.end(), [&stat](const CFolderId& id) {
        return id.device == stat.device && id.inode == stat.inode;
    });
}

} // namespace

/// A folder listed by one task: its files and those of the folders below it that it walked
/// itself, in visiting order, with the sub-trees left to other tasks and the errors in place.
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
    std::size_t nDepth = 0;
    bool bRoot = false;
    /// The folders above it on the walk path.
    std::vector<CFolderId> ancestors;

    CFileSet files;
    std::vector<CItem> items;
    std::vector<std::unique_ptr<CNode>> children;
    std::atomic<bool> bDone{false};

    void AddError(std::string text) { items.push_back({Error, 0, 0, nullptr, std::move(text)}); }
    void AddFile(std::uint32_t& nFolder, const std::string& folderPath, std::string_view name,
                 const CFileStat& stat, bool bInFolderWalk) {
        if (nFolder == NoFolder)
            nFolder = files.AddFolder(folderPath);
        files.AddFile(nFolder, name, stat.size, stat.timeModified, stat.timeCreated, stat.device,
                      stat.inode, bInFolderWalk);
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
    std::atomic<bool> bAbort{false};
    std::vector<std::thread> threads;

    void Enqueue(CNode* pNode) {
        {
            const std::lock_guard lock(mutex);
            queue.push_back(pNode);
        }
        work.notify_one();
    }
    void WorkerLoop();
    void Run(CNode& node, std::vector<std::unique_ptr<CFolderListing>>& listings);
    void WalkInto(CNode& node, int fd, const std::string& path, std::size_t nDepth,
                  std::vector<CFolderId>& walkPath,
                  std::vector<std::unique_ptr<CFolderListing>>& listings);
};

void CSetWalker::CShared::WorkerLoop() {
    // Descriptors of its own, so that opening and closing folders does not queue on one lock.
    unshare(CLONE_FILES);
    std::vector<std::unique_ptr<CFolderListing>> listings;
    std::unique_lock lock(mutex);
    for (;;) {
        work.wait(lock, [this] { return bStop || !queue.empty(); });
        if (bStop)
            return;
        CNode* pNode = queue.front();
        queue.pop_front();
        lock.unlock();
        if (!bAbort.load(std::memory_order_relaxed))
            Run(*pNode, listings);
        pNode->bDone.store(true, std::memory_order_release);
        lock.lock();
        done.notify_all();
    }
}

void CSetWalker::CShared::Run(CNode& node, std::vector<std::unique_ptr<CFolderListing>>& listings) {
    // Below a root every folder was seen as a folder, not a link, when its parent was listed.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (node.bRoot ? 0 : O_NOFOLLOW);
    const CFileDescriptor fd(open(node.strPath.c_str(), flags));
    if (fd.Get() < 0) {
        if (node.bRoot || (errno != ENOENT && errno != ENOTDIR && errno != ELOOP))
            node.AddError(DescribeError("cannot read folder", node.strPath, errno));
        return;
    }
    CFileStat stat;
    int nError = 0;
    if (!StatFd(fd.Get(), stat, nError)) {
        node.AddError(DescribeError("cannot examine", node.strPath, nError));
        return;
    }
    if (IsOnPath(node.ancestors, stat))
        return;
    std::vector<CFolderId> walkPath = node.ancestors;
    walkPath.push_back({stat.device, stat.inode});
    WalkInto(node, fd.Get(), node.strPath, node.nDepth, walkPath, listings);
}

void CSetWalker::CShared::WalkInto(CNode& node, int fd, const std::string& path, std::size_t nDepth,
                                   std::vector<CFolderId>& walkPath,
                                   std::vector<std::unique_ptr<CFolderListing>>& listings) {
    const std::size_t nLevel = walkPath.size() - 1;
    while (listings.size() <= nLevel)
        listings.push_back(std::make_unique<CFolderListing>());
    CFolderListing& listing = *listings[nLevel];
    int nError = 0;
    if (!listing.Read(fd, nError))
        node.AddError(DescribeError("cannot read folder", path, nError));

    std::uint32_t nFolder = NoFolder;
    for (std::size_t i = 0; i < listing.Count(); ++i) {
        if (bAbort.load(std::memory_order_relaxed))
            return;
        const unsigned char nType = listing.Type(i);
        if (nType != DT_DIR && nType != DT_REG && nType != DT_UNKNOWN)
            continue;
        const char* name = listing.CName(i);
        CFileStat stat;
        bool bDirectory = nType == DT_DIR;
        if (!bDirectory) {
            if (!StatAt(fd, name, false, stat, nError)) {
                if (nError != ENOENT) // a file that vanished since the listing is simply gone
                    node.AddError(
                        DescribeError("cannot examine", JoinPath(path, listing.Name(i)), nError));
                continue;
            }
            if (stat.kind == EFileKind::Regular) {
                node.AddFile(nFolder, path, listing.Name(i), stat, true);
                continue;
            }
            bDirectory = stat.kind == EFileKind::Directory;
        }
        if (!bDirectory)
            continue;

        std::string childPath = JoinPath(path, listing.Name(i));
        if (nDepth + 1 <= SplitDepth) {
            auto pChild = std::make_unique<CNode>();
            pChild->strPath = std::move(childPath);
            pChild->nDepth = nDepth + 1;
            pChild->ancestors = walkPath;
            CNode* pRaw = pChild.get();
            node.items.push_back({CNode::Child, 0, 0, pRaw, {}});
            node.children.push_back(std::move(pChild));
            Enqueue(pRaw);
            continue;
        }
        const CFileDescriptor child(
            openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child.Get() < 0) {
            // ENOTDIR or ELOOP: replaced by a file or a link since the listing.
            if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
                node.AddError(DescribeError("cannot read folder", childPath, errno));
            continue;
        }
        if (!StatFd(child.Get(), stat, nError)) {
            node.AddError(DescribeError("cannot examine", childPath, nError));
            continue;
        }
        if (IsOnPath(walkPath, stat))
            continue;
        walkPath.push_back({stat.device, stat.inode});
        WalkInto(node, child.Get(), childPath, nDepth + 1, walkPath, listings);
        walkPath.pop_back();
    }
}

CSetWalker::CSetWalker(FileStep onFile, ErrorSink onError, WaitStep onWait, unsigned nThreads)
    : m_onFile(std::move(onFile)), m_onError(std::move(onError)), m_onWait(std::move(onWait)),
      m_nThreads(nThreads ? nThreads
                          : std::max(1u, std::min(8u, std::thread::hardware_concurrency()))) {}

CSetWalker::~CSetWalker() = default;

bool CSetWalker::Walk(const std::vector<std::string>& roots, CFileSet& set) {
    m_pShared = std::make_unique<CShared>();
    CShared& shared = *m_pShared;
    // The roots themselves are looked at here: a file root is one file, a folder root a task.
    CNode top;
    std::uint32_t nNoFolder = NoFolder;
    for (const std::string& root : roots) {
        CFileStat stat;
        int nError = 0;
        if (!StatPath(root, stat, nError)) {
            if (nError != ENOENT && nError != ENOTDIR)
                top.AddError(DescribeError("cannot examine", root, nError));
            continue;
        }
        if (stat.kind == EFileKind::Regular) {
            nNoFolder = NoFolder; // each file root has its own folder entry
            top.AddFile(nNoFolder, std::string(FolderOf(root)), NameOf(root), stat, false);
        } else if (stat.kind == EFileKind::Directory) {
            auto pChild = std::make_unique<CNode>();
            pChild->strPath = root;
            pChild->bRoot = true;
            top.items.push_back({CNode::Child, 0, 0, pChild.get(), {}});
            top.children.push_back(std::move(pChild));
        }
    }
    top.bDone = true;
    for (const auto& pChild : top.children)
        shared.queue.push_back(pChild.get());
    for (unsigned i = 0; i < m_nThreads; ++i)
        shared.threads.emplace_back([&shared] { shared.WorkerLoop(); });

    const bool bCompleted = Consume(top, set);

    shared.bAbort = true;
    {
        const std::lock_guard lock(shared.mutex);
        shared.bStop = true;
    }
    shared.work.notify_all();
    for (auto& thread : shared.threads)
        thread.join();
    m_pShared.reset();
    return bCompleted;
}

bool CSetWalker::Consume(CNode& top, CFileSet& set) {
    struct CFrame {
        CNode* pNode;
        std::size_t nItem;
        std::vector<std::uint32_t> remap;
    };
    std::vector<CFrame> stack;
    stack.push_back({&top, 0, {}});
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
            node.files = CFileSet(); // taken over: give the memory back
            stack.pop_back();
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
                    nFolder = set.AddFolder(node.files.FolderPath(file.nFolder));
                set.AddFile(nFolder, node.files.Name(i), file.nSize, file.timeModified,
                            file.timeCreated, file.nDevice, file.nInode, file.bInFolderWalk);
                if (!m_onFile())
                    return false;
            }
            break;
        case CNode::Error:
            m_onError(item.strError);
            break;
        case CNode::Child:
            stack.push_back({item.pChild, 0, {}});
            break;
        }
    }
    return true;
}
