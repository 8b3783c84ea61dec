#include "platform/FileActions.h"

#include "platform/FileOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

/// One growing number per process makes the temporary names of one run differ; the process id
/// and the clock keep two programs apart, and `O_EXCL` settles any remaining clash.
std::atomic<std::uint64_t> g_nTemporary{0};

std::string TemporaryName(const char* pszPrefix) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::uint64_t nMix = (static_cast<std::uint64_t>(getpid()) << 40) ^
                               (static_cast<std::uint64_t>(now.tv_nsec) << 8) ^
                               g_nTemporary.fetch_add(1);
    char name[48];
    std::snprintf(name, sizeof name, "%s%016llx", pszPrefix, static_cast<unsigned long long>(nMix));
    return name;
}

/// Closes a descriptor when it goes, unless it was handed back.
class CClosing {
public:
    explicit CClosing(int fd) : m_fd(fd) {}
    ~CClosing() {
        if (m_fd >= 0)
            close(m_fd);
    }
    CClosing(const CClosing&) = delete;
    CClosing& operator=(const CClosing&) = delete;
    [[nodiscard]] int Get() const { return m_fd; }
    /// Closes now, with the result of `close` (which can report a failed write-back).
    int Close() {
        const int nResult = close(m_fd);
        m_fd = -1;
        return nResult;
    }

private:
    int m_fd;
};

CFileId IdOf(const struct stat& st) {
    return {(static_cast<std::uint64_t>(major(st.st_dev)) << 32) | minor(st.st_dev), st.st_ino};
}

/// Copies every byte of `fdFrom` to `fdTo`: in the kernel where it can, else through a buffer.
bool CopyBytes(int fdFrom, int fdTo, int& nError) {
    bool bKernel = true;
    std::vector<char> buffer;
    for (;;) {
        if (bKernel) {
            const ssize_t n = copy_file_range(fdFrom, nullptr, fdTo, nullptr, 1 << 30, 0);
            if (n > 0)
                continue;
            if (n == 0)
                return true;
            if (errno == EINTR)
                continue;
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
                errno != EPERM) {
                nError = errno;
                return false;
            }
            // Not between these two file systems: nothing was written, copy by hand.
            bKernel = false;
            buffer.resize(1 << 20);
        }
        const ssize_t nRead = read(fdFrom, buffer.data(), buffer.size());
        if (nRead == 0)
            return true;
        if (nRead < 0) {
            if (errno == EINTR)
                continue;
            nError = errno;
            return false;
        }
        if (!WriteAll(fdTo, std::string_view(buffer.data(), static_cast<std::size_t>(nRead)),
                      nError))
            return false;
    }
}

} // namespace

bool DeleteFilePath(const std::string& path, int& nError) {
    if (unlink(path.c_str()) == 0)
        return true;
    nError = errno;
    return false;
}

bool RenameFile(const std::string& from, const std::string& to, int& nError) {
    if (rename(from.c_str(), to.c_str()) == 0)
        return true;
    nError = errno;
    return false;
}

bool SetFileMode(const std::string& path, std::uint32_t nMode, int& nError) {
    if (chmod(path.c_str(), static_cast<mode_t>(nMode & 07777)) == 0)
        return true;
    nError = errno;
    return false;
}

namespace {

/// Puts the finished temporary file `name` in place as `finalName` (both relative to `dir`)
/// without ever replacing a file: the system refuses when the name is taken. Where the file
/// system cannot do that in one step, the name is first claimed with an empty file made with
/// `O_EXCL`, which only this command can have made, and the copy renamed over it.
bool PlaceNew(int dir, const char* name, const char* finalName, int& nError) {
    if (renameat2(dir, name, dir, finalName, RENAME_NOREPLACE) == 0)
        return true;
    nError = errno;
    if (nError != EINVAL && nError != ENOSYS && nError != EOPNOTSUPP)
        return false;
    const int fdClaim =
        openat(dir, finalName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fdClaim < 0) {
        nError = errno;
        return false;
    }
    close(fdClaim);
    if (renameat(dir, name, dir, finalName) == 0)
        return true;
    nError = errno;
    unlinkat(dir, finalName, 0);
    return false;
}

/// Opens `folder` for the calls relative to it; -1 with `strError` when it cannot be opened.
int OpenFolder(const std::string& folder, std::string& strError) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        strError = DescribeError("cannot open the folder", folder, errno);
    return fd;
}

/// A temporary file that holds a whole copy.
struct CTemporary {
    std::string name;
    std::uint64_t nDevice = 0;
};

/// Writes the whole copy of `from` into a new temporary file in the open folder `dir` (the
/// folder `folder` of `to`), with the mode `nMode` and the times of `from`; with
/// `bWaitForDisk` it is on the disk when this returns. `from` must still be the file
/// `expected`. On failure nothing is left in the folder.
bool WriteTemporary(const std::string& from, const CFileId& expected, int dir,
                    const std::string& folder, std::uint32_t nMode, const char* pszPrefix,
                    bool bWaitForDisk, CTemporary& temporaryFile, std::string& strError) {
    int nError = 0;
    // Never blocks on a FIFO and never follows a link that took the file's place.
    CClosing source(OpenForReading(from, nError));
    if (source.Get() < 0) {
        strError = DescribeError("cannot open", from, nError);
        return false;
    }
    struct stat st {};
    if (fstat(source.Get(), &st) != 0) {
        strError = DescribeError("cannot read the data of", from, errno);
        return false;
    }
    if (!S_ISREG(st.st_mode) || IdOf(st) != expected) {
        strError = from + " is no longer the file that was found";
        return false;
    }
    // Blocking reads from here on: it is a regular file.
    fcntl(source.Get(), F_SETFL, fcntl(source.Get(), F_GETFL) & ~O_NONBLOCK);

    std::string& name = temporaryFile.name;
    int fdTemporary = -1;
    for (int nTry = 0; nTry < 100 && fdTemporary < 0; ++nTry) {
        name = TemporaryName(pszPrefix);
        fdTemporary =
            openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fdTemporary < 0 && errno != EEXIST)
            break;
    }
    if (fdTemporary < 0) {
        strError = DescribeError("cannot create a file in", folder, errno);
        return false;
    }
    CClosing temporary(fdTemporary);
    const auto fail = [&](std::string_view operation, int nCode) {
        strError = DescribeError(operation, JoinPath(folder, name), nCode);
        unlinkat(dir, name.c_str(), 0);
        return false;
    };
    int nCopyError = 0;
    if (!CopyBytes(source.Get(), temporary.Get(), nCopyError))
        return fail("cannot copy " + from + " to", nCopyError);
    // The mode after the bytes: a read-only mode does not stop writes through this descriptor.
    if (fchmod(temporary.Get(), static_cast<mode_t>(nMode & 07777)) != 0)
        return fail("cannot set the permissions of", errno);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(temporary.Get(), times) != 0)
        return fail("cannot set the times of", errno);
    struct stat written {};
    if (fstat(temporary.Get(), &written) != 0)
        return fail("cannot read the data of", errno);
    temporaryFile.nDevice = written.st_dev;
    if (bWaitForDisk && fsync(temporary.Get()) != 0)
        return fail("cannot write", errno);
    if (temporary.Close() != 0)
        return fail("cannot write", errno);
    return true;
}

} // namespace

bool CopyFileReplacing(const std::string& from, const CFileId& expected, const std::string& to,
                       std::uint32_t nMode, std::string& strError) {
    const std::string folder(FolderOf(to));
    CClosing dir(OpenFolder(folder, strError));
    if (dir.Get() < 0)
        return false;
    CTemporary temporary;
    if (!WriteTemporary(from, expected, dir.Get(), folder, nMode, ".tov-move-", true, temporary,
                        strError))
        return false;
    const std::string finalName(NameOf(to));
    if (renameat(dir.Get(), temporary.name.c_str(), dir.Get(), finalName.c_str()) != 0) {
        const int nRenameError = errno;
        unlinkat(dir.Get(), temporary.name.c_str(), 0);
        strError = DescribeError("cannot rename " + JoinPath(folder, temporary.name) + " to", to,
                                 nRenameError);
        return false;
    }
    // The new name is on the disk too before the caller deletes the original.
    fsync(dir.Get());
    return true;
}

bool CopyFileNew(const std::string& from, const CFileId& expected, const std::string& to,
                 std::uint32_t nMode, std::string& strError) {
    CNewCopies copies;
    if (!copies.Write(from, expected, to, nMode, strError))
        return false;
    copies.Place(
        [&strError](std::size_t, const std::string& strPlaceError) { strError = strPlaceError; });
    return strError.empty();
}

CNewCopies::~CNewCopies() {
    for (const CCopy& copy : m_copies)
        unlink(JoinPath(copy.folder, copy.temporary).c_str());
}

bool CNewCopies::Write(const std::string& from, const CFileId& expected, const std::string& to,
                       std::uint32_t nMode, std::string& strError) {
    const std::string folder(FolderOf(to));
    CClosing dir(OpenFolder(folder, strError));
    if (dir.Get() < 0)
        return false;
    const std::string finalName(NameOf(to));
    // Said before any byte is written, rather than after a long copy.
    struct stat existing {};
    if (fstatat(dir.Get(), finalName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        strError = DescribeError("cannot create", to, EEXIST);
        return false;
    }
    CTemporary temporary;
    if (!WriteTemporary(from, expected, dir.Get(), folder, nMode, ".tov-copy-", false, temporary,
                        strError))
        return false;
    m_copies.push_back({folder, std::move(temporary.name), finalName, temporary.nDevice});
    return true;
}

void CNewCopies::Place(const std::function<void(std::size_t, const std::string&)>& placed) {
    // One wait per file system for all the copies on it, instead of one per file: the journal
    // is written once, not a thousand times. Per device: empty when it is on the disk, else
    // why not.
    std::vector<std::pair<std::uint64_t, std::string>> devices;
    const auto deviceOf = [&devices](std::uint64_t nDevice) {
        return std::find_if(devices.begin(), devices.end(),
                            [nDevice](const auto& device) { return device.first == nDevice; });
    };
    for (const CCopy& copy : m_copies) {
        if (deviceOf(copy.nDevice) != devices.end())
            continue;
        CClosing dir(open(copy.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const bool bSynced = dir.Get() >= 0 && syncfs(dir.Get()) == 0;
        devices.emplace_back(copy.nDevice, bSynced ? std::string() : ErrorText(errno));
    }
    std::string strError;
    for (std::size_t i = 0; i < m_copies.size(); ++i) {
        const CCopy& copy = m_copies[i];
        const std::string temporaryPath = JoinPath(copy.folder, copy.temporary);
        const std::string to = JoinPath(copy.folder, copy.finalName);
        strError.clear();
        const std::string& strDeviceError = deviceOf(copy.nDevice)->second;
        int nError = 0;
        if (!strDeviceError.empty())
            strError = "cannot write " + temporaryPath + ": " + strDeviceError;
        else if (!PlaceNew(AT_FDCWD, temporaryPath.c_str(), to.c_str(), nError))
            strError = nError == EEXIST
                           ? DescribeError("cannot create", to, EEXIST)
                           : DescribeError("cannot rename " + temporaryPath + " to", to, nError);
        // A copy that is not in place leaves no temporary file.
        if (!strError.empty())
            unlink(temporaryPath.c_str());
        placed(i, strError);
    }
    m_copies.clear();
}

bool MakeFolders(const std::string& path, std::string& strError) {
    const auto isFolder = [](const std::string& folder) {
        struct stat st {};
        return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    if (mkdir(path.c_str(), 0777) == 0)
        return true;
    int nError = errno;
    // A folder above is missing, or is not a folder: made or named from the top down.
    if (nError == ENOENT || nError == ENOTDIR) {
        const std::string parent(FolderOf(path));
        if (parent == path) { // the root itself is missing: nothing to make it in
            strError = DescribeError("cannot make the folder", path, nError);
            return false;
        }
        if (!MakeFolders(parent, strError))
            return false;
        if (mkdir(path.c_str(), 0777) == 0)
            return true;
        nError = errno;
    }
    // Made meanwhile by someone else, or there already: fine when it is a folder (or a link
    // to one, as `mkdir -p` takes it).
    if (nError == EEXIST) {
        if (isFolder(path))
            return true;
        nError = ENOTDIR;
    }
    strError = DescribeError("cannot make the folder", path, nError);
    return false;
}
