#pragma once

#include <sys/types.h>

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// What a directory entry or a path is. Only regular files are compared and only folders are
/// descended; links inside a walk, FIFOs, sockets and devices are passed over.
enum class EFileKind : std::uint8_t { Missing, Regular, Directory, Link, Other };

/// Who a file is: its device and inode. Two paths name "the same file" exactly when their
/// identities are equal (hard links and bind mounts included). Ordered by device, then inode.
struct CFileId {
    std::uint64_t nDevice = 0;
    std::uint64_t nInode = 0;

    template <class TStat> [[nodiscard]] static CFileId Of(const TStat& stat) {
        return {stat.device, stat.inode};
    }
    auto operator<=>(const CFileId&) const = default;
    bool operator==(const CFileId&) const = default;
};

/// A device number as `CFileId::nDevice` and `CFileStat::device` hold it: the major number in
/// the high 32 bits and the minor in the low ones, as `statx` gives them, whatever the C
/// library's `dev_t` packs (`stat`'s `st_dev` goes through `major` and `minor` first). Every
/// identity is built with this one encoding, so that two looks at a file by `statx` and by
/// `fstat` give equal identities.
[[nodiscard]] constexpr std::uint64_t DeviceNumber(std::uint32_t nMajor, std::uint32_t nMinor) {
    return (static_cast<std::uint64_t>(nMajor) << 32) | nMinor;
}

/// The other way: a device number of `DeviceNumber`'s as the C library's `dev_t` packs it, for
/// the calls that take one as `stat`'s `st_dev` gives it.
[[nodiscard]] std::uint64_t SystemDevice(std::uint64_t nDevice);

/// A hash of an identity, for unordered containers.
struct CFileIdHash {
    std::size_t operator()(const CFileId& id) const {
        return static_cast<std::size_t>((id.nDevice * 0x9E3779B97F4A7C15ULL) ^ id.nInode);
    }
};

/// The file data a search needs, from `statx` (or `fstatat` where `statx` is missing).
struct CFileStat {
    EFileKind kind = EFileKind::Missing;
    std::uint64_t size = 0;
    /// Last modification, whole seconds since 1970-01-01 00:00 UTC.
    std::int64_t timeModified = 0;
    /// Birth time; the modification time where the file system keeps none.
    std::int64_t timeCreated = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t mode = 0;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::uint32_t nLinks = 0;
    /// A digest of what changes whenever the file does, beyond its size and whole-second
    /// modification time: the modification time's nanoseconds and the change time. Two looks
    /// at a file with the same identity, size, time and stamp saw the same file, unchanged.
    std::uint64_t stamp = 0;

    [[nodiscard]] CFileId Id() const { return {device, inode}; }
};

/// The stamp of a file from its modification time's nanoseconds and its change time.
[[nodiscard]] std::uint64_t FileStamp(std::int64_t nModifiedNanos, std::int64_t timeChanged,
                                      std::int64_t nChangedNanos);

/// Whether two looks at a file saw it unchanged: the same regular file, size, time and stamp.
[[nodiscard]] inline bool IsUnchanged(const CFileStat& a, const CFileStat& b) {
    return a.kind == b.kind && a.Id() == b.Id() && a.size == b.size &&
           a.timeModified == b.timeModified && a.stamp == b.stamp;
}

/// Whether `now` is the file `before` with its bytes as they were, after a rename (or a new
/// name) moved its change time on: the same kind, identity, size, birth and modification time,
/// the stamp left out. The size and the times also tell a new file from an old one whose inode
/// it was given after that one was removed.
[[nodiscard]] inline bool IsUnchangedRenamed(const CFileStat& now, const CFileStat& before) {
    return now.kind == before.kind && now.Id() == before.Id() && now.size == before.size &&
           now.timeModified == before.timeModified && now.timeCreated == before.timeCreated;
}

/// The same file: the same device and inode (hard links and bind mounts included).
[[nodiscard]] inline bool IsSameFile(const CFileStat& a, const CFileStat& b) {
    return CFileId::Of(a) == CFileId::Of(b);
}

/// Reads the data of `name` relative to the open folder `dirFd` (or of a path with
/// `AT_FDCWD`). With `bFollowLinks` false a link is reported as `EFileKind::Link`.
/// Returns false and sets `nError` (an errno value) when the entry cannot be examined.
bool StatAt(int dirFd, const char* name, bool bFollowLinks, CFileStat& stat, int& nError);

/// `StatAt` of a path, following a final link.
bool StatPath(const std::string& path, CFileStat& stat, int& nError);

/// The entries of one folder, in visiting order (`NameLess`), "." and ".." left out. Names are
/// kept in one buffer so that a listing costs a few allocations, not one per entry.
class CFolderListing {
public:
    struct CEntry {
        std::uint32_t nOffset;
        std::uint32_t nLength;
        /// The `d_type` the listing gave (`DT_UNKNOWN` where the file system gives none).
        unsigned char nType;
    };

    /// Lists the open folder `dirFd` (the descriptor stays open and owned by the caller),
    /// reading through it from its start: it takes no descriptor of its own, and leaves
    /// `dirFd` at the end of the folder.
    /// Returns false and sets `nError` when it cannot be read; what was read stays.
    bool Read(int dirFd, int& nError);

    [[nodiscard]] std::size_t Count() const { return m_entries.size(); }
    [[nodiscard]] std::string_view Name(std::size_t i) const {
        return {m_names.data() + m_entries[i].nOffset, m_entries[i].nLength};
    }
    /// A NUL-terminated copy of the name, for the system calls.
    [[nodiscard]] const char* CName(std::size_t i) const {
        return m_names.data() + m_entries[i].nOffset;
    }
    [[nodiscard]] unsigned char Type(std::size_t i) const { return m_entries[i].nType; }

    /// Empties the listing and gives its buffers back when they take more than `nKeepBytes`
    /// (a large folder's, done with); smaller ones are kept, emptied, for the next `Read`.
    void Trim(std::size_t nKeepBytes);

private:
    std::string m_names;
    std::vector<CEntry> m_entries;
};

/// Owns an open descriptor and closes it when it goes; -1 holds nothing. The one owner of a
/// descriptor in the platform: it can be handed on (moved; the one moved from holds nothing)
/// and closed early where the result of `close` matters.
class CFileDescriptor {
public:
    CFileDescriptor() = default;
    explicit CFileDescriptor(int fd) : m_fd(fd) {}
    ~CFileDescriptor();
    CFileDescriptor(CFileDescriptor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    CFileDescriptor& operator=(CFileDescriptor&& other) noexcept;
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;
    [[nodiscard]] int Get() const { return m_fd; }
    [[nodiscard]] explicit operator bool() const { return m_fd >= 0; }
    /// Closes the descriptor now; it holds nothing afterwards. The result of `close` (-1 with
    /// errno, which can report a failed write-back; Linux closes it even then), 0 when it held
    /// nothing.
    int Close();

private:
    int m_fd = -1;
};

/// "operation path: reason", the form in which every failure of the system is reported. Safe
/// on any thread.
[[nodiscard]] std::string DescribeError(std::string_view operation, std::string_view path,
                                        int nError);

/// Joins a folder and a name with one "/" ("/" itself gets no second one).
[[nodiscard]] std::string JoinPath(std::string_view folder, std::string_view name);

/// The path up to the last "/", or "/" for a file directly in the root.
[[nodiscard]] std::string_view FolderOf(std::string_view path);

/// The part after the last "/".
[[nodiscard]] std::string_view NameOf(std::string_view path);

/// Makes a path absolute against the working folder and removes "." and ".." parts, doubled
/// and trailing slashes, without touching the disk (links are not resolved). A relative path
/// needs the working folder: when it cannot be found (deleted, or too long a path), returns
/// false with `nError` set and leaves `out` empty; it never guesses a folder.
bool NormalisePath(std::string_view path, std::string& out, int& nError);

/// The real path of `path` (links and ".." resolved by the system), of any length. False with
/// `nError` set when a part of it cannot be reached.
bool RealPath(const std::string& path, std::string& out, int& nError);

/// How `AbsolutePathOf` ended.
enum class EAbsolutePath : std::uint8_t { Done, NoWorkingFolder, Unresolved };

/// `given` as an absolute path that names what the system would reach through it, keeping
/// the names the user gave: "." parts, doubled and trailing slashes go, and a ".." part takes
/// away the name before it, which is what the system does where that name is a folder and
/// not a link, so that every link in the path keeps its name. A ".." after a link leads to
/// the parent of the link's target, which only its real path names: the path up to it is
/// replaced by that real path, and the parts after it are kept as given.
/// Touches the disk for ".." parts only (one look at the entry before each).
/// `NoWorkingFolder` when a relative path meets a working folder that cannot be found,
/// `Unresolved` when the entry before a ".." cannot be reached or is not a folder (`nError`
/// ENOTDIR); `nError` says why and `out` is empty.
EAbsolutePath AbsolutePathOf(const std::string& given, std::string& out, int& nError);

/// The working folder, of any length. False with `nError` set when it cannot be found (it was
/// deleted, or cannot be read).
bool WorkingFolder(std::string& out, int& nError);

/// The text of an errno value, safe on any thread.
[[nodiscard]] std::string ErrorText(int nError);

/// `StatAt` of an open descriptor itself.
bool StatFd(int fd, CFileStat& stat, int& nError);

/// Writes all of `data` to `fd`, going on after a partial write or an interrupted call, and
/// waiting (`poll`) when a non-blocking descriptor is full, as a blocking one would. False
/// with the errno in `nError` on failure; EIO when the system writes nothing and reports no
/// error, so that the call never loops without an end.
bool WriteAll(int fd, std::string_view data, int& nError);

/// Reads up to `buffer.size()` bytes of `fd` from `nOffset` (`pread`: the position does not
/// move), going on after short reads and interruptions; fewer only at the end of the file.
/// The bytes read, or -1 with `nError` on a failure.
[[nodiscard]] ssize_t ReadFullAt(int fd, std::span<char> buffer, std::uint64_t nOffset,
                                 int& nError);

/// What `CompareOpenFiles` found.
enum class EBytesCompared : std::uint8_t {
    /// The bytes compared are the same.
    Equal,
    /// A block differs; with `CCompareReads::bToTheEnd`, also files that end at different places.
    Differ,
    /// Without `bToTheEnd`: a file ended before `nLength`, so it was cut after it was looked at.
    EndedEarly,
    /// A read failed (`nError`).
    Failed,
    /// The stop flag was up before a block.
    Stopped,
};

/// How `CompareOpenFiles` reads, beyond the two files and the buffers.
struct CCompareReads {
    /// The bytes compared from the start of each file; `UINT64_MAX` for all of them.
    std::uint64_t nLength = UINT64_MAX;
    /// True: a file may end before `nLength`, and two that end at one place with the same bytes
    /// are Equal. False: each must hold `nLength` bytes, else EndedEarly.
    bool bToTheEnd = false;
    /// Looked at before each block (relaxed); nullptr for none. Not owned.
    const std::atomic<bool>* pStop = nullptr;
    /// Gets the bytes of both files after each block compared, the differing one included
    /// (relaxed: a progress figure); nullptr for none. Not owned.
    std::atomic<std::uint64_t>* pBytesRead = nullptr;
};

/// The outcome of `CompareOpenFiles`.
struct CBytesCompared {
    EBytesCompared eOutcome = EBytesCompared::Equal;
    /// For EndedEarly and Failed, the file that did: `fdB`'s (true) or `fdA`'s (false, also
    /// where both ended early). A is read first: it is the one that fails when both would.
    bool bOnB = false;
    /// For Failed: the errno value.
    int nError = 0;
    /// What went to `pBytesRead`: the bytes of both files in the blocks compared.
    std::uint64_t nBytesRead = 0;
};

/// Compares two open files byte for byte from their starts (`pread`: their positions do not
/// move), a block of the buffers' size at a time; the buffers are the caller's, so nothing is
/// allocated per file, and a difference is found within one block of where it lies. Stops at
/// the first block that differs, fails or ends early. Buffers of no size fail with EINVAL.
/// Safe on any thread with its own buffers.
[[nodiscard]] CBytesCompared CompareOpenFiles(int fdA, int fdB, std::span<char> a,
                                              std::span<char> b, const CCompareReads& reads);
