#include "platform/FileSystem.h"

#include "platform/Text.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

EFileKind KindOfMode(std::uint32_t mode) {
    if (S_ISREG(mode))
        return EFileKind::Regular;
    if (S_ISDIR(mode))
        return EFileKind::Directory;
    if (S_ISLNK(mode))
        return EFileKind::Link;
    return EFileKind::Other;
}

/// Set once when the kernel turns out to have no statx; read by every thread.
std::atomic<bool> g_bStatxMissing{false};

} // namespace

std::uint64_t FileStamp(std::int64_t nModifiedNanos, std::int64_t timeChanged,
                        std::int64_t nChangedNanos) {
    // Three mixing steps of splitmix64: any change of any part changes every bit.
    const auto mix = [](std::uint64_t n) {
        n = (n ^ (n >> 30)) * 0xBF58476D1CE4E5B9ULL;
        n = (n ^ (n >> 27)) * 0x94D049BB133111EBULL;
        return n ^ (n >> 31);
    };
    std::uint64_t n = mix(static_cast<std::uint64_t>(nModifiedNanos) + 0x9E3779B97F4A7C15ULL);
    n = mix(n ^ static_cast<std::uint64_t>(timeChanged));
    return mix(n ^ static_cast<std::uint64_t>(nChangedNanos));
}

namespace {

/// `statx` (or `fstatat` where the kernel has none) with the given flags, into `stat`.
bool StatWithFlags(int dirFd, const char* name, int flags, CFileStat& stat, int& nError) {
    if (!g_bStatxMissing.load(std::memory_order_relaxed)) {
        struct statx sx {};
        const unsigned mask = STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_NLINK |
                              STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_INO | STATX_BTIME;
        if (statx(dirFd, name, flags | AT_STATX_SYNC_AS_STAT, mask, &sx) == 0) {
            stat.kind = KindOfMode(sx.stx_mode);
            stat.mode = sx.stx_mode;
            stat.uid = sx.stx_uid;
            stat.gid = sx.stx_gid;
            stat.nLinks = sx.stx_nlink;
            stat.size = sx.stx_size;
            stat.stamp = FileStamp(sx.stx_mtime.tv_nsec, sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
            stat.timeModified = sx.stx_mtime.tv_sec;
            stat.timeCreated =
                (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
            stat.device = DeviceNumber(sx.stx_dev_major, sx.stx_dev_minor);
            stat.inode = sx.stx_ino;
            return true;
        }
        if (errno != ENOSYS) {
            nError = errno;
            return false;
        }
        g_bStatxMissing.store(true, std::memory_order_relaxed);
    }
    struct stat st {};
    if (fstatat(dirFd, name, &st, flags) != 0) {
        nError = errno;
        return false;
    }
    stat.kind = KindOfMode(st.st_mode);
    stat.mode = st.st_mode;
    stat.uid = st.st_uid;
    stat.gid = st.st_gid;
    stat.nLinks = static_cast<std::uint32_t>(st.st_nlink);
    stat.size = static_cast<std::uint64_t>(st.st_size);
    stat.stamp = FileStamp(st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    stat.timeModified = st.st_mtim.tv_sec;
    stat.timeCreated = st.st_mtim.tv_sec;
    stat.device = DeviceNumber(major(st.st_dev), minor(st.st_dev));
    stat.inode = st.st_ino;
    return true;
}

} // namespace

bool StatAt(int dirFd, const char* name, bool bFollowLinks, CFileStat& stat, int& nError) {
    return StatWithFlags(dirFd, name, bFollowLinks ? 0 : AT_SYMLINK_NOFOLLOW, stat, nError);
}

bool StatPath(const std::string& path, CFileStat& stat, int& nError) {
    return StatAt(AT_FDCWD, path.c_str(), true, stat, nError);
}

bool CFolderListing::Read(int dirFd, int& nError) {
    m_names.clear();
    m_entries.clear();
    // Read from the descriptor itself, from its start: a directory stream over a copy of it
    // would cost a dup, an fstat, two fcntl, a close and an allocation for every folder, as
    // much again as the listing of a small one, and a descriptor that may not be free.
    if (lseek(dirFd, 0, SEEK_SET) < 0) {
        nError = errno;
        return false;
    }
    // As large as the C library's directory streams read: one call lists a folder of several
    // hundred entries.
    alignas(dirent64) char buffer[32 * 1024];
    bool bOk = true;
    for (;;) {
        const ssize_t nRead = getdents64(dirFd, buffer, sizeof buffer);
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead < 0) {
            nError = errno;
            bOk = false;
            break;
        }
        if (nRead == 0)
            break;
        for (ssize_t nAt = 0; nAt < nRead;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + nAt);
            nAt += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            const std::size_t n = std::strlen(name);
            m_entries.push_back({static_cast<std::uint32_t>(m_names.size()),
                                 static_cast<std::uint32_t>(n), entry->d_type});
            m_names.append(name, n + 1);
        }
    }
    // The `NameLess` order, with each name's key built once rather than in every comparison.
    struct CSortItem {
        std::uint32_t nKeyOffset;
        std::uint32_t nKeyLength;
        CEntry entry;
    };
    std::string keys;
    keys.reserve(m_names.size());
    std::vector<CSortItem> items;
    items.reserve(m_entries.size());
    for (const CEntry& entry : m_entries) {
        const std::size_t nKeyOffset = keys.size();
        AppendFoldedKey({m_names.data() + entry.nOffset, entry.nLength}, keys);
        items.push_back({static_cast<std::uint32_t>(nKeyOffset),
                         static_cast<std::uint32_t>(keys.size() - nKeyOffset), entry});
    }
    std::sort(items.begin(), items.end(), [this, &keys](const CSortItem& a, const CSortItem& b) {
        const int n = std::string_view(keys.data() + a.nKeyOffset, a.nKeyLength)
                          .compare({keys.data() + b.nKeyOffset, b.nKeyLength});
        if (n != 0)
            return n < 0;
        return std::string_view(m_names.data() + a.entry.nOffset, a.entry.nLength) <
               std::string_view(m_names.data() + b.entry.nOffset, b.entry.nLength);
    });
    for (std::size_t i = 0; i < items.size(); ++i)
        m_entries[i] = items[i].entry;
    return bOk;
}

void CFolderListing::Trim(std::size_t nKeepBytes) {
    if (m_names.capacity() + m_entries.capacity() * sizeof(CEntry) > nKeepBytes) {
        m_names = std::string();
        m_entries = std::vector<CEntry>();
    } else {
        m_names.clear();
        m_entries.clear();
    }
}

CFileDescriptor::~CFileDescriptor() {
    if (m_fd >= 0)
        close(m_fd);
}

CFileDescriptor& CFileDescriptor::operator=(CFileDescriptor&& other) noexcept {
    if (this != &other) {
        (void)Close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

int CFileDescriptor::Close() {
    if (m_fd < 0)
        return 0;
    const int nResult = close(m_fd);
    m_fd = -1;
    return nResult;
}

std::string DescribeError(std::string_view operation, std::string_view path, int nError) {
    std::string text(operation);
    text += ' ';
    text += path;
    text += ": ";
    text += ErrorText(nError);
    return text;
}

std::string ErrorText(int nError) {
    char buffer[256];
    // The GNU form returns either the buffer or a static text; both stay valid here.
    const char* text = strerror_r(nError, buffer, sizeof buffer);
    return text ? std::string(text) : "error " + std::to_string(nError);
}

bool RealPath(const std::string& path, std::string& out, int& nError) {
    char* pResolved = realpath(path.c_str(), nullptr);
    if (pResolved == nullptr) {
        nError = errno;
        return false;
    }
    out = pResolved;
    std::free(pResolved);
    return true;
}

EAbsolutePath AbsolutePathOf(const std::string& given, std::string& out, int& nError) {
    out.clear();
    std::string base;
    if ((given.empty() || given.front() != '/') && !WorkingFolder(base, nError))
        return EAbsolutePath::NoWorkingFolder;
    // Part by part, as the system takes the path: "." names the folder it is in, and ".."
    // after a folder that is not a link is the folder before it, so both go from the text
    // and every link name stays. ".." after a link is the parent of where the link leads,
    // which no text before it names: there the path so far becomes that real folder. The
    // working folder is a real path already. An empty `out` is "/".
    out = base == "/" ? std::string() : base;
    const auto fail = [&out](int nReason, int& nOut) {
        out.clear();
        nOut = nReason;
        return EAbsolutePath::Unresolved;
    };
    for (std::size_t nStart = 0; nStart <= given.size();) {
        std::size_t nEnd = given.find('/', nStart);
        if (nEnd == std::string::npos)
            nEnd = given.size();
        const std::string_view part = std::string_view(given).substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        if (part.empty() || part == ".")
            continue;
        if (part != "..") {
            out += '/';
            out += part;
            continue;
        }
        if (out.empty()) // ".." of "/" is "/"
            continue;
        CFileStat stat;
        int nStatError = 0;
        if (!StatAt(AT_FDCWD, out.c_str(), false, stat, nStatError))
            return fail(nStatError, nError);
        if (stat.kind == EFileKind::Directory) {
            out.resize(out.rfind('/'));
        } else if (stat.kind == EFileKind::Link) {
            std::string real;
            int nRealError = 0;
            if (!RealPath(out + "/..", real, nRealError))
                return fail(nRealError, nError);
            out = real == "/" ? std::string() : real;
        } else {
            return fail(ENOTDIR, nError);
        }
    }
    if (out.empty())
        out = "/";
    return EAbsolutePath::Done;
}

bool WorkingFolder(std::string& out, int& nError) {
    out.clear();
    // glibc's getcwd with no buffer allocates what the path needs, beyond PATH_MAX too.
    char* path = getcwd(nullptr, 0);
    if (path == nullptr) {
        nError = errno;
        return false;
    }
    out = path;
    std::free(path);
    // A deleted working folder is reported as "(unreachable)/..." by some kernels.
    if (out.empty() || out.front() != '/') {
        out.clear();
        nError = ENOENT;
        return false;
    }
    return true;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path += folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

std::string_view FolderOf(std::string_view path) {
    const std::size_t n = path.rfind('/');
    if (n == std::string_view::npos)
        return {};
    if (n == 0)
        return path.substr(0, 1);
    return path.substr(0, n);
}

std::string_view NameOf(std::string_view path) {
    const std::size_t n = path.rfind('/');
    return n == std::string_view::npos ? path : path.substr(n + 1);
}

bool NormalisePath(std::string_view path, std::string& out, int& nError) {
    out.clear();
    std::string base;
    if ((path.empty() || path.front() != '/') && !WorkingFolder(base, nError))
        return false;
    std::vector<std::string_view> parts;
    const auto addParts = [&parts](std::string_view text) {
        std::size_t i = 0;
        while (i <= text.size()) {
            std::size_t j = text.find('/', i);
            if (j == std::string_view::npos)
                j = text.size();
            const std::string_view part = text.substr(i, j - i);
            if (part == "..") {
                if (!parts.empty())
                    parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            i = j + 1;
        }
    };
    addParts(base);
    addParts(path);
    for (const std::string_view part : parts) {
        out += '/';
        out += part;
    }
    if (out.empty())
        out = "/";
    return true;
}

bool StatFd(int fd, CFileStat& stat, int& nError) {
    return StatWithFlags(fd, "", AT_EMPTY_PATH, stat, nError);
}

bool WriteAll(int fd, std::string_view data, int& nError) {
    std::size_t nDone = 0;
    while (nDone < data.size()) {
        const ssize_t n = write(fd, data.data() + nDone, data.size() - nDone);
        if (n > 0) {
            nDone += static_cast<std::size_t>(n);
        } else if (n == 0) {
            nError = EIO;
            return false;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A descriptor someone else made non-blocking (a parent, a process manager): wait
            // until it takes more, as a blocking one would, and go on. Only an error of the
            // descriptor ends the write; the write after it reports which.
            pollfd ready{fd, POLLOUT, 0};
            if (poll(&ready, 1, -1) < 0 && errno != EINTR) {
                nError = errno;
                return false;
            }
        } else if (errno != EINTR) {
            nError = errno;
            return false;
        }
    }
    return true;
}

std::uint64_t SystemDevice(std::uint64_t nDevice) {
    return makedev(static_cast<unsigned>(nDevice >> 32),
                   static_cast<unsigned>(nDevice & 0xFFFFFFFFU));
}

ssize_t ReadFullAt(int fd, std::span<char> buffer, std::uint64_t nOffset, int& nError) {
    std::size_t nGot = 0;
    while (nGot < buffer.size()) {
        const ssize_t n = pread(fd, buffer.data() + nGot, buffer.size() - nGot,
                                static_cast<off_t>(nOffset + nGot));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            nError = errno;
            return -1;
        }
        if (n == 0)
            break;
        nGot += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(nGot);
}

CBytesCompared CompareOpenFiles(int fdA, int fdB, std::span<char> a, std::span<char> b,
                                const CCompareReads& reads) {
    CBytesCompared result;
    const auto finish = [&result](EBytesCompared eOutcome, bool bOnB) {
        result.eOutcome = eOutcome;
        result.bOnB = bOnB;
        return result;
    };
    const std::size_t nBlock = std::min(a.size(), b.size());
    if (nBlock == 0) {
        result.nError = EINVAL;
        return finish(EBytesCompared::Failed, false);
    }
    for (std::uint64_t nAt = 0; nAt < reads.nLength;) {
        if (reads.pStop != nullptr && reads.pStop->load(std::memory_order_relaxed))
            return finish(EBytesCompared::Stopped, false);
        const auto nWant =
            static_cast<std::size_t>(std::min<std::uint64_t>(nBlock, reads.nLength - nAt));
        const ssize_t nA = ReadFullAt(fdA, a.first(nWant), nAt, result.nError);
        if (nA < 0)
            return finish(EBytesCompared::Failed, false);
        const ssize_t nB = ReadFullAt(fdB, b.first(nWant), nAt, result.nError);
        if (nB < 0)
            return finish(EBytesCompared::Failed, true);
        const auto nGotA = static_cast<std::size_t>(nA);
        const auto nGotB = static_cast<std::size_t>(nB);
        if (!reads.bToTheEnd && (nGotA != nWant || nGotB != nWant))
            return finish(EBytesCompared::EndedEarly, nGotA == nWant);
        const bool bSame = nGotA == nGotB && std::memcmp(a.data(), b.data(), nGotA) == 0;
        result.nBytesRead += nGotA + nGotB;
        if (reads.pBytesRead != nullptr)
            reads.pBytesRead->fetch_add(nGotA + nGotB, std::memory_order_relaxed);
        if (!bSame)
            return finish(EBytesCompared::Differ, false);
        if (nGotA < nWant) // both ended here
            break;
        nAt += nWant;
    }
    return finish(EBytesCompared::Equal, false);
}
