#include "platform/FileActions.h"

#include "platform/FileOpen.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

void (*g_pfnBeforeSourceRecheck)() = nullptr;

namespace {

/// One growing number per process makes the temporary names of one run differ; the process id
/// and the clock keep two programs apart, and `O_EXCL` settles any remaining clash.
std::atomic<std::uint64_t> g_nTemporary{0};

/// The part after the prefix of every temporary name: this many hexadecimal digits.
constexpr std::size_t TemporaryDigits = 16;

std::string TemporaryName(const char* pszPrefix) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::uint64_t nMix = (static_cast<std::uint64_t>(getpid()) << 40) ^
                               (static_cast<std::uint64_t>(now.tv_nsec) << 8) ^
                               g_nTemporary.fetch_add(1);
    char digits[TemporaryDigits + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(nMix));
    return pszPrefix + std::string(digits);
}

/// Whether `name` has the form of a temporary file of ours: a prefix that the copies use and
/// exactly the digits `TemporaryName` gives.
bool IsTemporaryName(std::string_view name) {
    for (const std::string_view prefix : {".tov-copy-", ".tov-move-", ".tov-export-"}) {
        if (name.size() != prefix.size() + TemporaryDigits || !name.starts_with(prefix))
            continue;
        return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    }
    return false;
}

/// The identity of what `st` describes, in the encoding of `CFileStat::Id`.
CFileId IdOf(const struct stat& st) {
    return {DeviceNumber(major(st.st_dev), minor(st.st_dev)), st.st_ino};
}

/// The errors of `copy_file_range` that only say it cannot copy between these two files: it
/// wrote nothing, and the bytes go through a buffer instead.
bool IsKernelCopyRefusal(int nError) {
    return nError == EXDEV || nError == ENOSYS || nError == EINVAL || nError == EOPNOTSUPP ||
           nError == EPERM;
}

/// Where a copy of bytes failed, for the message.
enum class ECopySide : std::uint8_t { Reading, Writing };

/// Copies the bytes of `fdFrom` from `nStart` up to `nEnd` (or up to the end of the file when
/// `nEnd` is negative) to the same offsets of `fdTo`: in the kernel while `bKernel` holds, else
/// through `buffer`. Neither file's position matters.
bool CopyRange(int fdFrom, int fdTo, off_t nStart, off_t nEnd, bool& bKernel,
               std::vector<char>& buffer, ECopySide& side, int& nError) {
    constexpr off_t KernelChunk = off_t{1} << 30;
    off_t nAt = nStart;
    while (nEnd < 0 || nAt < nEnd) {
        const off_t nWant = nEnd < 0 ? KernelChunk : std::min(nEnd - nAt, KernelChunk);
        if (bKernel) {
            off_t nIn = nAt;
            off_t nOut = nAt;
            const ssize_t n =
                copy_file_range(fdFrom, &nIn, fdTo, &nOut, static_cast<std::size_t>(nWant), 0);
            if (n > 0) {
                nAt += n;
                continue;
            }
            if (n == 0) // the end of the file, earlier than it was: the check after sees it
                return true;
            if (errno == EINTR)
                continue;
            if (!IsKernelCopyRefusal(errno)) {
                side = ECopySide::Writing;
                nError = errno;
                return false;
            }
            bKernel = false;
        }
        if (buffer.empty())
            buffer.resize(std::size_t{1} << 20);
        const std::size_t nChunk = std::min(buffer.size(), static_cast<std::size_t>(nWant));
        const ssize_t nRead = pread(fdFrom, buffer.data(), nChunk, nAt);
        if (nRead == 0)
            return true;
        if (nRead < 0) {
            if (errno == EINTR)
                continue;
            side = ECopySide::Reading;
            nError = errno;
            return false;
        }
        side = ECopySide::Writing;
        if (lseek(fdTo, nAt, SEEK_SET) < 0) {
            nError = errno;
            return false;
        }
        if (!WriteAll(fdTo, std::string_view(buffer.data(), static_cast<std::size_t>(nRead)),
                      nError))
            return false;
        nAt += nRead;
    }
    return true;
}

/// Copies the bytes of the regular file `fdFrom` (whose `fstat` is `st`) to the new, empty
/// `fdTo`. A file with holes keeps them: only its data ranges (`SEEK_DATA`, `SEEK_HOLE`) are
/// copied and the copy is then cut to the size, so that a hole at the end is there too.
bool CopyContent(int fdFrom, const struct stat& st, int fdTo, ECopySide& side, int& nError) {
    bool bKernel = true;
    std::vector<char> buffer;
    const bool bHoles = st.st_blocks * 512 < st.st_size;
    if (!bHoles || lseek(fdFrom, 0, SEEK_DATA) < 0) {
        // ENXIO: no data at all, only a hole of the whole size.
        if (bHoles && errno == ENXIO) {
            side = ECopySide::Writing;
            if (ftruncate(fdTo, st.st_size) == 0)
                return true;
            nError = errno;
            return false;
        }
        // No holes, or a file system that cannot say where they are: every byte.
        return CopyRange(fdFrom, fdTo, 0, -1, bKernel, buffer, side, nError);
    }
    off_t nAt = 0;
    while (nAt < st.st_size) {
        const off_t nData = lseek(fdFrom, nAt, SEEK_DATA);
        if (nData < 0 && errno == ENXIO) // only a hole after this
            break;
        const off_t nHole = nData < 0 ? -1 : lseek(fdFrom, nData, SEEK_HOLE);
        if (nData < 0 || nHole < 0) {
            side = ECopySide::Reading;
            nError = errno;
            return false;
        }
        if (!CopyRange(fdFrom, fdTo, nData, std::min(nHole, st.st_size), bKernel, buffer, side,
                       nError))
            return false;
        nAt = nHole;
    }
    side = ECopySide::Writing;
    if (ftruncate(fdTo, st.st_size) == 0)
        return true;
    nError = errno;
    return false;
}

/// The names of the extended attributes of `fd`, each ended by a NUL; empty where the file
/// system has none.
bool ListAttributes(int fd, std::string& names, int& nError) {
    names.clear();
    // The list can grow between asking for its size and reading it: a few tries.
    for (int nTry = 0; nTry < 8; ++nTry) {
        const ssize_t nSize = flistxattr(fd, nullptr, 0);
        if (nSize < 0 && errno == ENOTSUP)
            return true;
        if (nSize <= 0) {
            nError = errno;
            return nSize == 0;
        }
        names.resize(static_cast<std::size_t>(nSize));
        const ssize_t nRead = flistxattr(fd, names.data(), names.size());
        if (nRead >= 0) {
            names.resize(static_cast<std::size_t>(nRead));
            return true;
        }
        if (errno != ERANGE) {
            nError = errno;
            return false;
        }
    }
    nError = ERANGE;
    return false;
}

/// The value of the attribute `name` of `fd`; false with `nError` (ENODATA when it went).
bool ReadAttribute(int fd, const char* name, std::string& value, int& nError) {
    for (int nTry = 0; nTry < 8; ++nTry) {
        const ssize_t nSize = fgetxattr(fd, name, nullptr, 0);
        if (nSize < 0) {
            nError = errno;
            return false;
        }
        value.resize(static_cast<std::size_t>(nSize));
        const ssize_t nRead = fgetxattr(fd, name, value.data(), value.size());
        if (nRead >= 0) {
            value.resize(static_cast<std::size_t>(nRead));
            return true;
        }
        if (errno != ERANGE) {
            nError = errno;
            return false;
        }
    }
    nError = ERANGE;
    return false;
}

constexpr const char* AccessAcl = "system.posix_acl_access";

/// Whether a copy may go on without the extended attribute `name` when the system refuses to
/// read or give it with `nError`. An ACL never: without it the mode's group bits (the ACL's
/// mask) would give the owning group what the ACL kept from it. Nor `user.` and `trusted.`
/// attributes, which are data of their own. Labels and capabilities (`security.`) and the file
/// system's own views (`system.nfs4_acl`) are the destination system's to give: left out where
/// it holds none, and, for a user, where it does not let the user give them.
bool MayGoWithout(std::string_view name, int nError, bool bRoot) {
    if (name.starts_with("system.posix_acl_"))
        return false;
    const bool bSystemGives = name.starts_with("security.") || name.starts_with("system.");
    if (!bSystemGives)
        return false;
    return nError == ENOTSUP || (!bRoot && (nError == EPERM || nError == EACCES));
}

/// Gives the new file `fdTo` the extended attributes of `fdFrom`, and takes away an ACL that
/// it got from its folder and the source does not have. On failure `strError` names `path`.
bool CopyAttributes(int fdFrom, int fdTo, const std::string& path, bool bRoot,
                    std::string& strError, int& nError) {
    std::string names;
    if (!ListAttributes(fdFrom, names, nError)) {
        strError = DescribeError("cannot list the extended attributes of the file copied to", path,
                                 nError);
        return false;
    }
    bool bAccessAcl = false;
    std::string value;
    for (std::size_t nAt = 0; nAt < names.size(); nAt += std::strlen(names.c_str() + nAt) + 1) {
        const char* name = names.c_str() + nAt;
        const std::string_view view(name);
        if (view.empty())
            continue;
        // A privilege, like a set-user-ID bit: only root hands it on.
        if (!bRoot && view == "security.capability")
            continue;
        if (!ReadAttribute(fdFrom, name, value, nError)) {
            // Gone since the list: the source changed, which the check at the end sees.
            if (nError == ENODATA || MayGoWithout(view, nError, bRoot))
                continue;
            strError = DescribeError("cannot read the extended attribute " + std::string(view) +
                                         " of the file copied to",
                                     path, nError);
            return false;
        }
        if (fsetxattr(fdTo, name, value.data(), value.size(), 0) != 0) {
            nError = errno;
            if (MayGoWithout(view, nError, bRoot))
                continue;
            strError = DescribeError(
                "cannot copy the extended attribute " + std::string(view) + " to", path, nError);
            return false;
        }
        bAccessAcl = bAccessAcl || view == AccessAcl;
    }
    if (!bAccessAcl && fremovexattr(fdTo, AccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
        nError = errno;
        strError = DescribeError("cannot remove the inherited ACL of", path, nError);
        return false;
    }
    return true;
}

/// `WriteCopyAt`, where `permissions` (when given) stands for the source's permission bits.
bool WriteCopy(int fdSource, const CFileStat& source, int dirFd, std::string_view folderPath,
               const char* pszPrefix, bool bWaitForDisk,
               const std::optional<std::uint32_t>& permissions, std::string& temporaryName,
               std::string& strError, int& nError) {
    temporaryName.clear();
    nError = 0;
    struct stat st {};
    if (fstat(fdSource, &st) != 0) {
        nError = errno;
        strError =
            DescribeError("cannot read the data of the file to copy into", folderPath, nError);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        strError = "it is not a regular file";
        return false;
    }
    // Blocking reads from here on: it is a regular file.
    const int nFlags = fcntl(fdSource, F_GETFL);
    if (nFlags >= 0 && (nFlags & O_NONBLOCK) != 0)
        fcntl(fdSource, F_SETFL, nFlags & ~O_NONBLOCK);

    std::string name;
    const int fdTemporary = CreateTemporaryAt(dirFd, pszPrefix, 0600, name, nError);
    if (fdTemporary < 0) {
        strError = DescribeError("cannot create a file in", folderPath, nError);
        return false;
    }
    CFileDescriptor temporary(fdTemporary);
    const std::string path = JoinPath(folderPath, name);
    const auto fail = [&](std::string_view operation, int nCode) {
        nError = nCode;
        if (!operation.empty())
            strError = DescribeError(operation, path, nCode);
        if (temporary.Get() >= 0)
            temporary.Close();
        unlinkat(dirFd, name.c_str(), 0);
        return false;
    };

    ECopySide side = ECopySide::Writing;
    int nCopyError = 0;
    if (!CopyContent(fdSource, st, temporary.Get(), side, nCopyError))
        return fail(side == ECopySide::Reading ? "cannot read the file being copied to"
                                               : "cannot write",
                    nCopyError);

    // The owner first: changing it clears the set-ID bits and the capabilities, which come
    // after. Root gives the source's owner or fails; a user gives the group where it may (one
    // of the user's own), as `cp -p` does, and otherwise keeps the group the copy got.
    const bool bRoot = geteuid() == 0;
    if (bRoot) {
        if (fchown(temporary.Get(), st.st_uid, st.st_gid) != 0)
            return fail("cannot give the owner of the source to", errno);
    } else {
        [[maybe_unused]] const int nIgnored =
            fchown(temporary.Get(), static_cast<uid_t>(-1), st.st_gid);
    }
    struct stat written {};
    if (fstat(temporary.Get(), &written) != 0)
        return fail("cannot read the data of", errno);

    if (!CopyAttributes(fdSource, temporary.Get(), path, bRoot, strError, nCopyError))
        return fail({}, nCopyError);

    // The mode after the bytes and the attributes: a read-only mode does not stop writes
    // through this descriptor, and an ACL set after it would change its group bits.
    mode_t mode = static_cast<mode_t>((permissions ? *permissions : st.st_mode) & 07777);
    const bool bOwnerKept = written.st_uid == st.st_uid && (bRoot || st.st_uid == geteuid());
    if (!bOwnerKept)
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (written.st_gid != st.st_gid)
        mode &= ~static_cast<mode_t>(S_ISGID);
    if (fchmod(temporary.Get(), mode) != 0)
        return fail("cannot set the permissions of", errno);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(temporary.Get(), times) != 0)
        return fail("cannot set the times of", errno);
    if (bWaitForDisk && fsync(temporary.Get()) != 0)
        return fail("cannot write", errno);
    if (temporary.Close() != 0)
        return fail("cannot write", errno);

    if (g_pfnBeforeSourceRecheck != nullptr)
        g_pfnBeforeSourceRecheck();
    CFileStat now;
    int nStatError = 0;
    if (!StatFd(fdSource, now, nStatError))
        return fail("cannot read the data of the file copied to", nStatError);
    if (!IsUnchanged(source, now)) {
        fail({}, 0);
        strError = "it changed while it was copied";
        return false;
    }
    temporaryName = std::move(name);
    return true;
}

/// Opens `folder` for the calls relative to it; -1 with `strError` when it cannot be opened.
int OpenFolder(const std::string& folder, std::string& strError) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        strError = DescribeError("cannot open the folder", folder, errno);
    return fd;
}

/// Opens the file `from` to copy it: it must still be the regular file `expected`. -1 with
/// `strError` when it is not, or cannot be opened; `stat` is what it is now.
int OpenSource(const std::string& from, const CFileId& expected, CFileStat& stat,
               std::string& strError) {
    int nError = 0;
    // Never blocks on a FIFO and never follows a link that took the file's place.
    const int fd = OpenForReading(from, nError);
    if (fd < 0) {
        strError = DescribeError("cannot open", from, nError);
        return -1;
    }
    if (!StatFd(fd, stat, nError)) {
        close(fd);
        strError = DescribeError("cannot read the data of", from, nError);
        return -1;
    }
    if (stat.kind != EFileKind::Regular || stat.Id() != expected) {
        close(fd);
        strError = from + " is no longer the file that was found";
        return -1;
    }
    return fd;
}

/// When this process started, in nanoseconds of the real-time clock, or nothing where that
/// cannot be read. `/proc/self/stat` gives the start in clock ticks after the boot; the boot
/// clock says how long ago that was. The ticks are cut, not rounded, and two more are taken
/// off, for file times that lag the clock by up to a tick: the result is a little earlier than
/// the start, never later, so that no file made after the start counts as older than it.
std::optional<std::int64_t> ProcessStartNanos() {
    const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char text[1024];
    const ssize_t nRead = read(fd, text, sizeof text - 1);
    close(fd);
    if (nRead <= 0)
        return std::nullopt;
    text[nRead] = '\0';
    // The name in parentheses may hold blanks and parentheses: the fields follow the last ')'.
    const char* p = std::strrchr(text, ')');
    if (p == nullptr)
        return std::nullopt;
    // After the name: state (field 3) and on to the start time (field 22).
    for (int nField = 3; nField <= 22; ++nField) {
        p = std::strchr(p + 1, ' ');
        if (p == nullptr)
            return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long long nTicks = std::strtoull(p + 1, &end, 10);
    const long nTicksPerSecond = sysconf(_SC_CLK_TCK);
    if (end == p + 1 || nTicksPerSecond <= 0)
        return std::nullopt;
    timespec boot{};
    timespec real{};
    if (clock_gettime(CLOCK_BOOTTIME, &boot) != 0 || clock_gettime(CLOCK_REALTIME, &real) != 0)
        return std::nullopt;
    const auto nanos = [](const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    const std::int64_t nTick = 1'000'000'000 / nTicksPerSecond;
    const std::int64_t nStartedAfterBoot = static_cast<std::int64_t>(nTicks) * nTick;
    return nanos(real) - (nanos(boot) - nStartedAfterBoot) - 2 * nTick;
}

} // namespace

bool FailsForEveryFile(int nError) {
    return nError == ENOSPC || nError == EDQUOT || nError == EROFS || nError == EIO;
}

bool WriteCopyAt(int fdSource, const CFileStat& source, int dirFd, std::string_view folderPath,
                 const char* pszPrefix, bool bWaitForDisk, std::string& temporaryName,
                 std::string& strError, int* pnError) {
    int nError = 0;
    const bool bWritten = WriteCopy(fdSource, source, dirFd, folderPath, pszPrefix, bWaitForDisk,
                                    std::nullopt, temporaryName, strError, nError);
    if (pnError != nullptr)
        *pnError = bWritten ? 0 : nError;
    return bWritten;
}

std::string MakeTemporaryName(const char* pszPrefix) {
    return TemporaryName(pszPrefix);
}

int CreateTemporaryAt(int dirFd, const char* pszPrefix, unsigned nMode, std::string& name,
                      int& nError) {
    nError = EEXIST;
    for (int nTry = 0; nTry < 100; ++nTry) {
        name = TemporaryName(pszPrefix);
        const int fd =
            openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   static_cast<mode_t>(nMode & 0777));
        if (fd >= 0) {
            nError = 0;
            return fd;
        }
        nError = errno;
        if (nError != EEXIST)
            break;
    }
    name.clear();
    return -1;
}

bool CopyExtendedAttributes(int fdFrom, int fdTo, const std::string& path, std::string& strError,
                            int* pnError) {
    int nError = 0;
    const bool bCopied = CopyAttributes(fdFrom, fdTo, path, geteuid() == 0, strError, nError);
    if (pnError != nullptr)
        *pnError = bCopied ? 0 : nError;
    return bCopied;
}

bool RenameWithoutReplacing(int fromFd, const char* from, int toFd, const char* to, int& nError) {
    if (renameat2(fromFd, from, toFd, to, RENAME_NOREPLACE) == 0)
        return true;
    nError = errno;
    if (nError != EINVAL && nError != ENOSYS && nError != EOPNOTSUPP)
        return false;
    const int fdClaim =
        openat(toFd, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fdClaim < 0) {
        nError = errno;
        return false;
    }
    close(fdClaim);
    if (renameat(fromFd, from, toFd, to) == 0)
        return true;
    nError = errno;
    unlinkat(toFd, to, 0);
    return false;
}

bool PlaceAt(int dirFd, const char* temporaryName, const char* finalName, bool bReplace,
             int& nError) {
    if (!bReplace)
        return RenameWithoutReplacing(dirFd, temporaryName, dirFd, finalName, nError);
    if (renameat(dirFd, temporaryName, dirFd, finalName) == 0)
        return true;
    nError = errno;
    return false;
}

bool FlushFolder(int dirFd, std::string_view folderPath, std::string& strError) {
    // EINVAL: the file system has no folder to flush (its names are durable as they are, or
    // never); nothing more can be done there.
    if (fsync(dirFd) == 0 || errno == EINVAL)
        return true;
    strError = DescribeError("cannot write the folder", folderPath, errno);
    return false;
}

int MakeFoldersAt(int baseFd, std::string_view basePath, std::string_view below,
                  std::string& strError) {
    int fd = fcntl(baseFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        strError = DescribeError("cannot open the folder", basePath, errno);
        return -1;
    }
    std::string path(basePath);
    std::string name;
    for (std::size_t nAt = 0; nAt <= below.size();) {
        const std::size_t nEnd = std::min(below.find('/', nAt), below.size());
        name.assign(below.substr(nAt, nEnd - nAt));
        nAt = nEnd + 1;
        if (name.empty() || name == ".")
            continue;
        path = JoinPath(path, name);
        // ".." would leave the folder that the caller holds.
        int nError = name == ".." ? EINVAL : 0;
        if (nError == 0 && mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST)
            nError = errno;
        int fdNext = -1;
        if (nError == 0) {
            fdNext = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // A link in the way is not a folder here, whatever it points to.
            if (fdNext < 0)
                nError = errno == ELOOP ? ENOTDIR : errno;
        }
        close(fd);
        if (nError != 0) {
            strError = DescribeError("cannot make the folder", path, nError);
            return -1;
        }
        fd = fdNext;
    }
    return fd;
}

std::size_t RemoveStaleTemporaries(int dirFd) {
    const std::optional<std::int64_t> nStart = ProcessStartNanos();
    if (!nStart)
        return 0;
    // A descriptor of its own, so that reading the folder moves no position of the caller's.
    const int fdList = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdList < 0)
        return 0;
    DIR* dir = fdopendir(fdList);
    if (dir == nullptr) {
        close(fdList);
        return 0;
    }
    std::vector<std::string> stale;
    for (const dirent* entry; (entry = readdir(dir)) != nullptr;)
        if (IsTemporaryName(entry->d_name))
            stale.emplace_back(entry->d_name);
    closedir(dir);
    std::size_t nRemoved = 0;
    const uid_t nUser = geteuid();
    for (const std::string& name : stale) {
        struct stat st {};
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != nUser)
            continue;
        const std::int64_t nChanged =
            static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
        if (nChanged < *nStart && unlinkat(dirFd, name.c_str(), 0) == 0)
            ++nRemoved;
    }
    return nRemoved;
}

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
    const std::string folder(FolderOf(to));
    CFileDescriptor dir(OpenFolder(folder, strError));
    if (dir.Get() < 0)
        return false;
    CFileStat source;
    CFileDescriptor fdSource(OpenSource(from, expected, source, strError));
    if (fdSource.Get() < 0)
        return false;
    std::string temporary;
    int nError = 0;
    if (!WriteCopy(fdSource.Get(), source, dir.Get(), folder, ".tov-move-", true, nMode, temporary,
                   strError, nError))
        return false;
    const std::string finalName(NameOf(to));
    if (!PlaceAt(dir.Get(), temporary.c_str(), finalName.c_str(), true, nError)) {
        unlinkat(dir.Get(), temporary.c_str(), 0);
        strError =
            DescribeError("cannot rename " + JoinPath(folder, temporary) + " to", to, nError);
        return false;
    }
    // The new name is on the disk too before the caller deletes the original.
    return FlushFolder(dir.Get(), folder, strError);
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
        unlinkat(m_folders[copy.nFolder].fd, copy.temporary.c_str(), 0);
    Clear();
}

void CNewCopies::Clear() {
    for (const CFolder& folder : m_folders)
        close(folder.fd);
    m_folders.clear();
    m_copies.clear();
}

bool CNewCopies::Write(int fdSource, const CFileStat& source, int dirFd,
                       std::string_view folderPath, const char* finalName, std::string& strError,
                       int* pnError) {
    int nError = 0;
    const bool bWritten =
        Add(fdSource, source, dirFd, folderPath, finalName, std::nullopt, strError, nError);
    if (pnError != nullptr)
        *pnError = bWritten ? 0 : nError;
    return bWritten;
}

bool CNewCopies::Write(const std::string& from, const CFileId& expected, const std::string& to,
                       std::uint32_t nMode, std::string& strError) {
    const std::string folder(FolderOf(to));
    CFileDescriptor dir(OpenFolder(folder, strError));
    if (dir.Get() < 0)
        return false;
    CFileStat source;
    CFileDescriptor fdSource(OpenSource(from, expected, source, strError));
    if (fdSource.Get() < 0)
        return false;
    const std::string finalName(NameOf(to));
    int nError = 0;
    return Add(fdSource.Get(), source, dir.Get(), folder, finalName.c_str(), nMode, strError,
               nError);
}

bool CNewCopies::Add(int fdSource, const CFileStat& source, int dirFd, std::string_view folderPath,
                     const char* finalName, const std::optional<std::uint32_t>& permissions,
                     std::string& strError, int& nError) {
    // Said before any byte is written, rather than after a long copy.
    struct stat existing {};
    if (fstatat(dirFd, finalName, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        nError = EEXIST;
        strError = DescribeError("cannot create", JoinPath(folderPath, finalName), EEXIST);
        return false;
    }
    struct stat folder {};
    if (fstat(dirFd, &folder) != 0) {
        nError = errno;
        strError = DescribeError("cannot read the data of the folder", folderPath, nError);
        return false;
    }
    // One descriptor per folder, however many copies go into it.
    const auto found = std::find_if(m_folders.begin(), m_folders.end(),
                                    [&](const CFolder& f) { return f.id == IdOf(folder); });
    const auto nFolder = static_cast<std::size_t>(found - m_folders.begin());
    if (found == m_folders.end()) {
        const int fdHeld = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
        if (fdHeld < 0) {
            nError = errno;
            strError = DescribeError("cannot open the folder", folderPath, nError);
            return false;
        }
        m_folders.push_back({fdHeld, IdOf(folder)});
    }
    std::string temporary;
    if (!WriteCopy(fdSource, source, m_folders[nFolder].fd, folderPath, ".tov-copy-", false,
                   permissions, temporary, strError, nError))
        return false;
    m_copies.push_back({nFolder, std::string(folderPath), std::move(temporary), finalName});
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
    for (const CFolder& folder : m_folders) {
        if (deviceOf(folder.id.nDevice) != devices.end())
            continue;
        devices.emplace_back(folder.id.nDevice,
                             syncfs(folder.fd) == 0 ? std::string() : ErrorText(errno));
    }
    std::vector<std::string> errors(m_copies.size());
    // Per folder: whether a copy went into it, so that its names need to be flushed.
    std::vector<bool> used(m_folders.size(), false);
    for (std::size_t i = 0; i < m_copies.size(); ++i) {
        const CCopy& copy = m_copies[i];
        const CFolder& folder = m_folders[copy.nFolder];
        const std::string temporaryPath = JoinPath(copy.folderPath, copy.temporary);
        const std::string to = JoinPath(copy.folderPath, copy.finalName);
        std::string& strError = errors[i];
        const std::string& strDeviceError = deviceOf(folder.id.nDevice)->second;
        int nError = 0;
        if (!strDeviceError.empty())
            strError = "cannot write " + temporaryPath + ": " + strDeviceError;
        else if (!PlaceAt(folder.fd, copy.temporary.c_str(), copy.finalName.c_str(), false, nError))
            strError = nError == EEXIST
                           ? DescribeError("cannot create", to, EEXIST)
                           : DescribeError("cannot rename " + temporaryPath + " to", to, nError);
        // A copy that is not in place leaves no temporary file.
        if (!strError.empty())
            unlinkat(folder.fd, copy.temporary.c_str(), 0);
        else
            used[copy.nFolder] = true;
    }
    // The names, once per folder, after all of them are in place.
    std::vector<std::string> flushErrors(m_folders.size());
    for (std::size_t i = 0; i < m_folders.size(); ++i) {
        if (!used[i])
            continue;
        const auto first = std::find_if(m_copies.begin(), m_copies.end(),
                                        [i](const CCopy& copy) { return copy.nFolder == i; });
        FlushFolder(m_folders[i].fd, first->folderPath, flushErrors[i]);
    }
    for (std::size_t i = 0; i < m_copies.size(); ++i)
        if (errors[i].empty())
            errors[i] = flushErrors[m_copies[i].nFolder];
    Clear();
    for (std::size_t i = 0; i < errors.size(); ++i)
        placed(i, errors[i]);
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
