#pragma once

#include "engine/FileSet.h"
#include "engine/PathPatterns.h"
#include "platform/FileSystem.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

/// Lists the files of one set from its roots into a `CFileSet`, in visiting order: roots in the
/// order given; in a folder, entries in name order, each sub-folder walked at once, before the
/// entries after it. Folders are descended and regular files collected; links inside the walk,
/// FIFOs, sockets and devices are passed over; a root that is a link is followed. A folder
/// that is already on the current walk path (a bind mount of an ancestor) is not entered again,
/// nor is a folder that is another folder root of the set (the same device and inode: a bind
/// mount of a folder inside one root given as a root of its own, or a root given inside
/// another): that root walks it, in its place among the roots, under its own name. So every
/// folder a root reaches is listed once, whatever the order of the roots.
/// Depth has no limit: the walk keeps neither a stack frame nor a descriptor nor a path string
/// per level (see `CFolderTrail`), and paths below a root may be longer than the system's limit.
/// Nor does the limit on open files (`ulimit -n`) end it: looked at when a walk starts, it sets
/// how many workers list and how many folders each keeps open (fewer of both when it is low),
/// and a worker that runs out of descriptors anyway closes folders it holds and goes on.
///
/// Every folder that gets a file is recorded with where its root ends in its path and the
/// digest of the identities of the folders from the root down to it (`FolderChainStep`), as
/// `OpenRecordedFolder` checks them when the file is acted on; for a root that is one file,
/// its folder is that root. Every file keeps its stamp.
///
/// The folders near the roots are listed by worker threads, each sub-tree on its own, and a
/// worker hands the folders near the top of a deeper sub-tree to the others while they wait;
/// the calling thread takes the files over in visiting order, so the result and the order of
/// the calls below are those of one thread walking alone.
class CSetWalker {
public:
    /// Called on the calling thread after each collected file; false stops the walk.
    using FileStep = std::function<bool()>;
    /// Receives "operation path: reason" for a folder or file that cannot be read, on the
    /// calling thread, where the walk reaches it.
    using ErrorSink = std::function<void(std::string_view)>;
    /// Called on the calling thread about every 15 ms while it waits for the workers; false
    /// stops the walk.
    using WaitStep = std::function<bool()>;

    /// At most `nThreads` workers list the folders (0 for the machine's cores, at most 8);
    /// fewer where the limit on open files is low.
    CSetWalker(FileStep onFile, ErrorSink onError, WaitStep onWait = {}, unsigned nThreads = 0);
    ~CSetWalker();
    CSetWalker(const CSetWalker&) = delete;
    CSetWalker& operator=(const CSetWalker&) = delete;

    /// Walks the roots into `set` (appending). A root that does not exist contributes nothing;
    /// a folder root that is the same folder (device and inode) as an earlier folder root, and
    /// a file root that is the same file as an earlier file root, are passed over. A folder root
    /// that is no longer the folder it was when the walk began is reported ("cannot read folder
    /// /x: moved during the search") and walked by no root.
    /// Returns false when a step stopped it; a stopped walk returns without waiting for the
    /// workers, which end by themselves (one may be stuck in a system call for a while).
    bool Walk(const std::vector<std::string>& roots, CFileSet& set);

    /// What the next walks leave out (a copy; nothing by default): a folder that matches is
    /// never opened, a file that matches never looked at. The roots themselves are walked
    /// whatever their names.
    void SetLeftOut(const CPathPatterns& patterns);

    struct CNode;
    struct CShared;

private:
    bool Consume(CNode& root, CFileSet& set);

    FileStep m_onFile;
    ErrorSink m_onError;
    WaitStep m_onWait;
    unsigned m_nThreads;
    /// Null for none; shared with the workers of each walk, which may outlive it.
    std::shared_ptr<const CPathPatterns> m_pLeftOut;
    /// Shared with the workers of the current walk, which co-own it.
    std::shared_ptr<CShared> m_pShared;
};
