#pragma once

#include "engine/FileSet.h"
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
/// that is already on the current walk path (a bind mount of an ancestor) is not entered again.
class CSetWalker {
public:
    /// Called after each collected file; returns false to stop the walk (interrupted).
    using FileStep = std::function<bool()>;
    /// Receives "operation path: reason" for a folder or file that cannot be read.
    using ErrorSink = std::function<void(std::string_view)>;

    CSetWalker(FileStep onFile, ErrorSink onError);

    /// Walks the roots into `set` (appending). A root that does not exist contributes nothing.
    /// Returns false when the file step stopped it.
    bool Walk(const std::vector<std::string>& roots, CFileSet& set);

private:
    bool WalkRoot(const std::string& root, CFileSet& set);
    bool WalkFolder(int fd, const std::string& path, std::size_t nDepth, CFileSet& set);
    bool AddFile(CFileSet& set, std::uint32_t& nFolder, const std::string& folderPath,
                 std::string_view name, const CFileStat& stat, bool bInFolderWalk);

    struct CFolderId {
        std::uint64_t device;
        std::uint64_t inode;
    };

    FileStep m_onFile;
    ErrorSink m_onError;
    /// One listing per depth, reused from folder to folder.
    std::vector<std::unique_ptr<CFolderListing>> m_listings;
    /// The folders of the current walk path.
    std::vector<CFolderId> m_path;
};
