#include "engine/SetWalker.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

constexpr std::uint32_t NoFolder = UINT32_MAX;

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

} // namespace

CSetWalker::CSetWalker(FileStep onFile, ErrorSink onError)
    : m_onFile(std::move(onFile)), m_onError(std::move(onError)) {}

bool CSetWalker::Walk(const std::vector<std::string>& roots, CFileSet& set) {
    for (const std::string& root : roots)
        if (!WalkRoot(root, set))
            return false;
    return true;
}

bool CSetWalker::WalkRoot(const std::string& root, CFileSet& set) {
    CFileStat stat;
    int nError = 0;
    if (!StatPath(root, stat, nError)) {
        if (nError != ENOENT && nError != ENOTDIR)
            m_onError(DescribeError("cannot examine", root, nError));
        return true;
    }
    if (stat.kind == EFileKind::Regular) {
        std::uint32_t nFolder = NoFolder;
        return AddFile(set, nFolder, std::string(FolderOf(root)), NameOf(root), stat, false);
    }
    if (stat.kind != EFileKind::Directory)
        return true;
    const CFd fd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0) {
        m_onError(DescribeError("cannot read folder", root, errno));
        return true;
    }
    m_path.clear();
    m_path.push_back({stat.device, stat.inode});
    return WalkFolder(fd.Get(), root, 0, set);
}

bool CSetWalker::AddFile(CFileSet& set, std::uint32_t& nFolder, const std::string& folderPath,
                         std::string_view name, const CFileStat& stat, bool bInFolderWalk) {
    if (nFolder == NoFolder)
        nFolder = set.AddFolder(folderPath);
    set.AddFile(nFolder, name, stat.size, stat.timeModified, stat.timeCreated, stat.device,
                stat.inode, bInFolderWalk);
    return m_onFile();
}

bool CSetWalker::WalkFolder(int fd, const std::string& path, std::size_t nDepth, CFileSet& set) {
    if (m_listings.size() <= nDepth)
        m_listings.push_back(std::make_unique<CFolderListing>());
    CFolderListing& listing = *m_listings[nDepth];
    int nError = 0;
    if (!listing.Read(fd, nError))
        m_onError(DescribeError("cannot read folder", path, nError));

    std::uint32_t nFolder = NoFolder;
    for (std::size_t i = 0; i < listing.Count(); ++i) {
        const unsigned char nType = listing.Type(i);
        if (nType != DT_DIR && nType != DT_REG && nType != DT_UNKNOWN)
            continue;
        const char* name = listing.CName(i);
        CFileStat stat;
        bool bDirectory = nType == DT_DIR;
        if (!bDirectory) {
            if (!StatAt(fd, name, false, stat, nError)) {
                if (nError != ENOENT) // a file that vanished since the listing is simply gone
                    m_onError(DescribeError("cannot examine", JoinPath(path, listing.Name(i)), nError));
                continue;
            }
            if (stat.kind == EFileKind::Regular) {
                if (!AddFile(set, nFolder, path, listing.Name(i), stat, true))
                    return false;
                continue;
            }
            bDirectory = stat.kind == EFileKind::Directory;
        }
        if (!bDirectory)
            continue;

        const std::string childPath = JoinPath(path, listing.Name(i));
        const CFd child(openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child.Get() < 0) {
            // ENOTDIR or ELOOP: replaced by a file or a link since the listing.
            if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
                m_onError(DescribeError("cannot read folder", childPath, errno));
            continue;
        }
        if (!StatFd(child.Get(), stat, nError)) {
            m_onError(DescribeError("cannot examine", childPath, nError));
            continue;
        }
        bool bOnPath = false;
        for (const CFolderId& id : m_path)
            bOnPath = bOnPath || (id.device == stat.device && id.inode == stat.inode);
        if (bOnPath)
            continue;
        m_path.push_back({stat.device, stat.inode});
        const bool bGoOn = WalkFolder(child.Get(), childPath, nDepth + 1, set);
        m_path.pop_back();
        if (!bGoOn)
            return false;
    }
    return true;
}
