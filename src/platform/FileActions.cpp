#include "platform/FileActions.h"

#include "platform/FileOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

/// One growing number per process makes the temporary names of one run differ; the process id
/// and the clock keep two programs apart, and `O_EXCL` settles any remaining clash.
std::atomic<std::uint64_t> g_nTemporary{0};

std::string TemporaryName() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::uint64_t nMix = (static_cast<std::uint64_t>(getpid()) << 40) ^
                               (static_cast<std::uint64_t>(now.tv_nsec) << 8) ^
                               g_nTemporary.fetch_add(1);
    char name[40];
    std::snprintf(name, sizeof name, ".tov-move-%016llx", static_cast<unsigned long long>(nMix));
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
        for (ssize_t nDone = 0; nDone < nRead;) {
            const ssize_t nWritten =
                write(fdTo, buffer.data() + nDone, static_cast<std::size_t>(nRead - nDone));
            if (nWritten < 0) {
                if (errno == EINTR)
                    continue;
                nError = errno;
                return false;
            }
            nDone += nWritten;
        }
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

bool CopyFileReplacing(const std::string& from, const CFileId& expected, const std::string& to,
                       std::uint32_t nMode, std::string& strError) {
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

    const std::string folder(FolderOf(to));
    CClosing dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0) {
        strError = DescribeError("cannot open the folder", folder, errno);
        return false;
    }
    std::string name;
    int fdTemporary = -1;
    for (int nTry = 0; nTry < 100 && fdTemporary < 0; ++nTry) {
        name = TemporaryName();
        fdTemporary = openat(dir.Get(), name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fdTemporary < 0 && errno != EEXIST)
            break;
    }
    if (fdTemporary < 0) {
        strError = DescribeError("cannot create a file in", folder, errno);
        return false;
    }
    CClosing temporary(fdTemporary);
    const std::string temporaryPath = JoinPath(folder, name);
    const auto fail = [&](std::string_view operation, int nCode) {
        strError = DescribeError(operation, temporaryPath, nCode);
        unlinkat(dir.Get(), name.c_str(), 0);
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
    if (fsync(temporary.Get()) != 0)
        return fail("cannot write", errno);
    if (temporary.Close() != 0)
        return fail("cannot write", errno);
    const std::string finalName(NameOf(to));
    if (renameat(dir.Get(), name.c_str(), dir.Get(), finalName.c_str()) != 0) {
        const int nRenameError = errno;
        unlinkat(dir.Get(), name.c_str(), 0);
        strError = DescribeError("cannot rename " + temporaryPath + " to", to, nRenameError);
        return false;
    }
    // The new name is on the disk too before the caller deletes the original.
    fsync(dir.Get());
    return true;
}
