// The disk changes of deleting, moving and copying, on real files: above all the whole-or-nothing
// copy, and the copy that never replaces a file.

#include "platform/FileActions.h"
#include "platform/FileOpen.h"
#include "support/FileContent.h"
#include "support/ShmFolder.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using TovTest::Content;
using TovTest::CShmFolder;

CFileId IdOf(const std::string& path) {
    CFileStat stat;
    int nError = 0;
    EXPECT_TRUE(StatPath(path, stat, nError)) << path;
    return stat.Id();
}

std::string Listing(const std::string& folder) {
    std::string text;
    for (const auto& item : fs::directory_iterator(folder))
        text += item.path().filename().string() + " ";
    return text;
}

/// The names in `folder`, sorted, each followed by a blank.
std::string SortedListing(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(folder))
        names.insert(item.path().filename().string());
    std::string text;
    for (const std::string& name : names)
        text += name + " ";
    return text;
}

/// Whether two files hold the same bytes, read a piece at a time (the sparse ones are large).
bool SameBytes(const std::string& a, const std::string& b) {
    std::ifstream inA(a, std::ios::binary);
    std::ifstream inB(b, std::ios::binary);
    std::vector<char> bufferA(1 << 20);
    std::vector<char> bufferB(1 << 20);
    if (!inA || !inB)
        return false;
    for (;;) {
        inA.read(bufferA.data(), static_cast<std::streamsize>(bufferA.size()));
        inB.read(bufferB.data(), static_cast<std::streamsize>(bufferB.size()));
        if (inA.gcount() != inB.gcount() ||
            !std::equal(bufferA.begin(), bufferA.begin() + inA.gcount(), bufferB.begin()))
            return false;
        if (inA.gcount() == 0)
            return true;
    }
}

struct stat LStat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

/// Every extended attribute of `path` (a link is not followed), by name.
std::map<std::string, std::string> Attributes(const std::string& path) {
    std::map<std::string, std::string> attributes;
    std::string names(65536, '\0');
    const ssize_t nNames = llistxattr(path.c_str(), names.data(), names.size());
    for (ssize_t nAt = 0; nAt < nNames;) {
        const std::string name(names.c_str() + nAt);
        nAt += static_cast<ssize_t>(name.size()) + 1;
        std::string value(65536, '\0');
        const ssize_t nValue = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        value.resize(nValue < 0 ? 0 : static_cast<std::size_t>(nValue));
        attributes[name] = value;
    }
    return attributes;
}

void SetAttribute(const std::string& path, const char* name, const std::string& value) {
    ASSERT_EQ(lsetxattr(path.c_str(), name, value.data(), value.size(), 0), 0)
        << name << " on " << path << ": " << ErrorText(errno);
}

/// The system's form of a POSIX ACL: entries of tag, permissions and id, in the order the
/// system keeps them (by tag, then id).
std::string AclValue(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
    std::string value;
    const auto put = [&value](std::uint32_t n, int nBytes) {
        for (int i = 0; i < nBytes; ++i)
            value += static_cast<char>((n >> (8 * i)) & 0xff);
    };
    put(2, 4); // the version
    for (const auto& entry : entries) {
        put(entry[0], 2);
        put(entry[1], 2);
        put(entry[2], 4);
    }
    return value;
}
constexpr std::uint32_t AclUserObj = 0x01, AclUser = 0x02, AclGroupObj = 0x04, AclMask = 0x10,
                        AclOther = 0x20, AclNoId = 0xFFFFFFFF;
/// rwx for the owner, r-x for the group and others, and r-x for the user 1234.
const std::string g_acl = AclValue({{AclUserObj, 7, AclNoId},
                                    {AclUser, 5, 1234},
                                    {AclGroupObj, 5, AclNoId},
                                    {AclMask, 5, AclNoId},
                                    {AclOther, 5, AclNoId}});
/// A default ACL for a folder: rwx for the user 1234 on everything made in it.
const std::string g_defaultAcl = AclValue({{AclUserObj, 7, AclNoId},
                                           {AclUser, 7, 1234},
                                           {AclGroupObj, 5, AclNoId},
                                           {AclMask, 7, AclNoId},
                                           {AclOther, 5, AclNoId}});
/// A file capability (revision 2): binding to low ports.
const std::string g_capability = [] {
    std::string value;
    for (const std::uint32_t n : {0x02000000U, 1U << 10, 0U, 0U, 0U})
        for (int i = 0; i < 4; ++i)
            value += static_cast<char>((n >> (8 * i)) & 0xff);
    return value;
}();

/// What `WriteCopyAt` gave.
struct CCopied {
    bool bCopied = false;
    std::string temporary;
    std::string strError;
    int nError = -1;
};

/// `WriteCopyAt` of the file `from` into `folder`, both opened here as the program opens them.
CCopied CopyInto(const std::string& from, const std::string& folder, bool bWaitForDisk = false) {
    CCopied copied;
    int nError = 0;
    CFileDescriptor source(OpenForReading(from, nError));
    CFileDescriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    CFileStat stat;
    if (source.Get() < 0 || dir.Get() < 0 || !StatFd(source.Get(), stat, nError)) {
        copied.strError = "cannot open " + from + " or " + folder + " for the test";
        return copied;
    }
    copied.bCopied = WriteCopyAt(source.Get(), stat, dir.Get(), folder, ".tov-move-", bWaitForDisk,
                                 copied.temporary, copied.strError, &copied.nError);
    return copied;
}

/// A file system of its own on `folder` while the object lives, which a test that runs as root
/// can mount: a tmpfs of a given size (a full destination), a ramfs (one that holds no extended
/// attributes). `Path()` is empty where it cannot be mounted.
class CMounted {
public:
    CMounted(const std::string& folder, const char* pszType, const char* pszOptions) {
        std::error_code error;
        fs::create_directories(folder, error);
        if (mount("tovtest", folder.c_str(), pszType, MS_NOSUID | MS_NODEV, pszOptions) == 0)
            m_path = folder;
    }
    ~CMounted() {
        if (!m_path.empty())
            umount2(m_path.c_str(), MNT_DETACH);
    }
    CMounted(const CMounted&) = delete;
    CMounted& operator=(const CMounted&) = delete;
    [[nodiscard]] const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

/// Sets the test hook of `WriteCopyAt` while it lives.
class CRecheckHook {
public:
    explicit CRecheckHook(void (*pfn)()) { g_pfnBeforeSourceRecheck = pfn; }
    ~CRecheckHook() { g_pfnBeforeSourceRecheck = nullptr; }
    CRecheckHook(const CRecheckHook&) = delete;
    CRecheckHook& operator=(const CRecheckHook&) = delete;
};

TEST(FileActions, CopyReplacesWithBytesModeAndTimes) {
    // Within one file system and, where this machine has one, onto another (where the kernel
    // cannot share blocks and the bytes go through a buffer).
    CTempTree tree;
    CShmFolder shm;
    const std::string content = PatternText(2'500'000, 'q');
    const std::string from = tree.File("from", content);
    chmod(from.c_str(), 0640);
    const timespec times[2] = {{1'000'000'000, 123'456'789}, {1'100'000'000, 987'654'321}};
    ASSERT_EQ(utimensat(AT_FDCWD, from.c_str(), times, 0), 0);
    for (const std::string& folder : {tree.Folder("same"), shm.Path()}) {
        if (folder.empty())
            continue;
        SCOPED_TRACE(folder);
        const std::string to = folder + "/to";
        std::ofstream(to) << "old";
        std::string strError;
        // Read-only on arrival, the way a moved read-only file arrives.
        ASSERT_TRUE(CopyFileReplacing(from, IdOf(from), to, 0444, strError)) << strError;
        EXPECT_TRUE(Content(to) == content);
        struct stat st {};
        ASSERT_EQ(stat(to.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444U);
        EXPECT_EQ(st.st_mtim.tv_sec, 1'100'000'000);
        EXPECT_EQ(st.st_mtim.tv_nsec, 987'654'321);
        EXPECT_EQ(Listing(folder), "to ");
        EXPECT_EQ(Content(from), content);
    }
}

TEST(FileActions, CopyRefusesWhatIsNotTheFoundFileAndLeavesNothing) {
    CTempTree tree;
    const std::string other = tree.File("other", "o");
    const std::string link = tree.Link("link", other);
    const std::string fifo = tree.Fifo("fifo");
    const std::string file = tree.File("file", "f");
    tree.Folder("d");
    const std::string to = tree.File("d/to", "old");
    const struct {
        const char* pszName;
        std::string from;
        CFileId expected;
    } rows[] = {
        {"another file than the one found", file, IdOf(other)},
        // Never followed, never waited for.
        {"a link", link, IdOf(other)},
        {"a FIFO", fifo, IdOf(fifo)},
        {"a missing file", tree.Path("missing"), CFileId{}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pszName);
        std::string strError;
        EXPECT_FALSE(CopyFileReplacing(row.from, row.expected, to, 0644, strError));
        EXPECT_FALSE(strError.empty());
        EXPECT_EQ(Content(to), "old");
        EXPECT_EQ(Listing(tree.Path("d")), "to ");
    }
}

TEST(FileActions, CopyIntoAFolderThatRefusesWritesFailsCleanly) {
    CTempTree tree;
    tree.ShareWithEveryone();
    const std::string from = tree.File("from", "data");
    chmod(from.c_str(), 0644);
    tree.Folder("d");
    tree.File("d/to", "old");
    tree.Chmod("d", 0555);
    const CFileId id = IdOf(from);
    const std::string result = RunWithPermissions([&] {
        std::string strError;
        const bool bCopied = CopyFileReplacing(from, id, tree.Path("d/to"), 0644, strError);
        return (bCopied ? "copied: " : "refused: ") + strError;
    });
    EXPECT_EQ(result, "refused: cannot create a file in " + tree.Path("d") + ": Permission denied");
    EXPECT_EQ(Content(tree.Path("d/to")), "old");
    EXPECT_EQ(Listing(tree.Path("d")), "to ");
}

TEST(FileActions, RenameSaysWhenTheFileSystemsDiffer) {
    CTempTree tree;
    CShmFolder shm;
    const std::string other = shm.OtherThan(tree.Root());
    if (other.empty())
        GTEST_SKIP() << "no /dev/shm on another file system than " << tree.Root();
    const std::string from = tree.File("from", "x");
    int nError = 0;
    EXPECT_FALSE(RenameFile(from, other + "/to", nError));
    EXPECT_EQ(nError, EXDEV);
    EXPECT_TRUE(fs::exists(from));
}

TEST(FileActions, DeleteAndModeReportTheirFailures) {
    CTempTree tree;
    const std::string folder = tree.Folder("folder");
    int nError = 0;
    EXPECT_FALSE(DeleteFilePath(folder, nError));
    EXPECT_TRUE(nError == EISDIR || nError == EPERM) << nError;
    EXPECT_FALSE(DeleteFilePath(tree.Path("missing"), nError));
    EXPECT_EQ(nError, ENOENT);
    EXPECT_FALSE(SetFileMode(tree.Path("missing"), 0644, nError));
    EXPECT_EQ(nError, ENOENT);
    const std::string file = tree.File("file", "x");
    ASSERT_TRUE(SetFileMode(file, 0100444, nError));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444U);
    EXPECT_TRUE(DeleteFilePath(file, nError));
    EXPECT_FALSE(fs::exists(file));
}

TEST(FileActions, CopyNewNeverReplacesWhatHasTheName) {
    CTempTree tree;
    const std::string from = tree.File("from", "new bytes");
    tree.Folder("d");
    const std::string target = tree.File("elsewhere", "someone's");
    const struct {
        const char* pszName;
        std::function<void(const std::string&)> make;
    } rows[] = {
        {"a file", [&](const std::string& to) { std::ofstream(to) << "old"; }},
        {"an empty file", [&](const std::string& to) { std::ofstream{to}; }},
        {"a link, to a file that is never written through it",
         [&](const std::string& to) { fs::create_symlink(target, to); }},
        {"a link to nowhere", [&](const std::string& to) { fs::create_symlink("nowhere", to); }},
        {"a folder", [&](const std::string& to) { fs::create_directory(to); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pszName);
        const std::string to = tree.Path("d/to");
        fs::remove_all(to);
        row.make(to);
        const std::string before = fs::is_regular_file(fs::symlink_status(to)) ? Content(to) : "";
        std::string strError;
        EXPECT_FALSE(CopyFileNew(from, IdOf(from), to, 0644, strError));
        EXPECT_EQ(strError, "cannot create " + to + ": File exists");
        if (fs::is_regular_file(fs::symlink_status(to))) {
            EXPECT_EQ(Content(to), before);
        }
        EXPECT_EQ(Listing(tree.Path("d")), "to ") << "no temporary file is left";
    }
    EXPECT_EQ(Content(target), "someone's");
    EXPECT_EQ(Content(from), "new bytes");

    // A free name gets the copy, with its mode and times.
    const std::string to = tree.Path("d/fresh");
    tree.SetModified("from", 1'050'000'000);
    std::string strError;
    ASSERT_TRUE(CopyFileNew(from, IdOf(from), to, 0600, strError)) << strError;
    EXPECT_EQ(Content(to), "new bytes");
    struct stat st {};
    ASSERT_EQ(stat(to.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600U);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'050'000'000);
    EXPECT_NE(IdOf(to), IdOf(from));
}

TEST(FileActions, MakeFoldersMakesWhatIsMissingAndSaysWhatIsInTheWay) {
    CTempTree tree;
    tree.File("file", "x");
    tree.Folder("real");
    tree.Link("link", tree.Path("real"));
    const mode_t nMask = umask(027);
    const struct {
        const char* pszName;
        const char* pszPath;
        /// Empty when it succeeds; else the folder named in the error and the reason.
        const char* pszError;
    } rows[] = {
        {"several levels", "a/b/c", ""},
        {"one more below those", "a/b/c/d", ""},
        {"a folder that is there", "real", ""},
        {"through a link to a folder", "link/inside", ""},
        {"a file in the way", "file/sub", "file: Not a directory"},
        {"a file at the place itself", "file", "file: Not a directory"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pszName);
        std::string strError;
        const bool bMade = MakeFolders(tree.Path(row.pszPath), strError);
        if (*row.pszError == '\0') {
            EXPECT_TRUE(bMade) << strError;
            EXPECT_TRUE(fs::is_directory(tree.Path(row.pszPath)));
        } else {
            EXPECT_FALSE(bMade);
            EXPECT_EQ(strError, "cannot make the folder " + tree.Path(row.pszError));
        }
    }
    umask(nMask);
    struct stat st {};
    for (const char* pszFolder : {"a", "a/b", "a/b/c", "real/inside"}) {
        ASSERT_EQ(stat(tree.Path(pszFolder).c_str(), &st), 0) << pszFolder;
        EXPECT_EQ(st.st_mode & 07777, 0750U) << pszFolder;
    }

    // Where the user may not write: the folder that could not be made is named.
    tree.ShareWithEveryone();
    tree.Chmod("real", 0555);
    const std::string result = RunWithPermissions([&] {
        std::string strError;
        return MakeFolders(tree.Path("real/x/y"), strError) ? "made" : strError;
    });
    EXPECT_EQ(result, "cannot make the folder " + tree.Path("real/x") + ": Permission denied");
}

TEST(FileActions, CopyAtKeepsTheHolesOfASparseFile) {
    CTempTree tree;
    CShmFolder shm;
    constexpr off_t Size = off_t{64} << 20;
    const struct {
        const char* pszName;
        /// Where the data lie: offset and bytes.
        std::vector<std::pair<off_t, std::string>> data;
    } rows[] = {
        {"two small islands", {{1 << 20, "first island"}, {40 << 20, "second island"}}},
        {"data only at the end", {{Size - 5, "last!"}}},
        {"a hole at the end", {{0, "only at the start"}}},
        {"nothing but a hole", {}},
    };
    // Into the same file system, into another, and where root may mount one: into one of 1 MiB,
    // where the copy fits only with its holes.
    CMounted small(tree.Path("small"), "tmpfs", "size=1m");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pszName);
        const std::string from = tree.SparseFile(row.pszName, static_cast<std::uint64_t>(Size));
        const int fd = open(from.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (const auto& [nAt, bytes] : row.data)
            ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), nAt),
                      static_cast<ssize_t>(bytes.size()));
        close(fd);
        const struct stat source = LStat(from);
        for (const std::string& folder : {tree.Folder("same"), shm.Path(), small.Path()}) {
            if (folder.empty())
                continue;
            SCOPED_TRACE(folder);
            const CCopied copied = CopyInto(from, folder);
            ASSERT_TRUE(copied.bCopied) << copied.strError;
            const std::string to = folder + "/" + copied.temporary;
            const struct stat copy = LStat(to);
            EXPECT_EQ(copy.st_size, Size);
            // About the blocks of the source: a few pages more at most, never the 64 MiB.
            EXPECT_LE(copy.st_blocks, source.st_blocks + 64);
            EXPECT_TRUE(SameBytes(from, to));
            fs::remove(to);
        }
    }
}

TEST(FileActions, CopyAtAsRootKeepsOwnerModeAttributesAndTimes) {
    if (!RunningAsRoot())
        GTEST_SKIP() << "only root can give a file to another user";
    CTempTree tree;
    CShmFolder shm;
    // The user "nobody"'s set-ID program, with an ACL, a capability and an attribute of its own.
    const std::string from = tree.File("program", PatternText(100'000, 'p'));
    ASSERT_EQ(chown(from.c_str(), 65534, 65534), 0);
    SetAttribute(from, "system.posix_acl_access", g_acl);
    SetAttribute(from, "user.tag", "blue");
    tree.Chmod("program", 06755);
    // After the mode: the capability would not survive a change of the owner.
    SetAttribute(from, "security.capability", g_capability);
    const timespec times[2] = {{1'000'000'000, 111}, {1'100'000'000, 222}};
    ASSERT_EQ(utimensat(AT_FDCWD, from.c_str(), times, 0), 0);
    const auto attributes = Attributes(from);
    ASSERT_EQ(attributes.size(), 3U);

    // A plain file into a folder whose default ACL would give the user 1234 write access.
    const std::string plain = tree.File("plain", "plain");
    tree.Chmod("plain", 0640);
    for (const std::string& folder : {tree.Folder("same"), shm.Path()}) {
        if (folder.empty())
            continue;
        SCOPED_TRACE(folder);
        // Again: reading the file for the copy before moved its access time.
        ASSERT_EQ(utimensat(AT_FDCWD, from.c_str(), times, 0), 0);
        const CCopied copied = CopyInto(from, folder, true);
        ASSERT_TRUE(copied.bCopied) << copied.strError;
        const std::string to = folder + "/" + copied.temporary;
        const struct stat copy = LStat(to);
        EXPECT_EQ(copy.st_uid, 65534U);
        EXPECT_EQ(copy.st_gid, 65534U);
        EXPECT_EQ(copy.st_mode & 07777, 06755U);
        EXPECT_EQ(Attributes(to), attributes);
        EXPECT_EQ(copy.st_atim.tv_sec, 1'000'000'000);
        EXPECT_EQ(copy.st_atim.tv_nsec, 111);
        EXPECT_EQ(copy.st_mtim.tv_sec, 1'100'000'000);
        EXPECT_EQ(copy.st_mtim.tv_nsec, 222);
        EXPECT_TRUE(SameBytes(from, to));

        const std::string inherits = folder + "/inherits";
        fs::create_directory(inherits);
        SetAttribute(inherits, "system.posix_acl_default", g_defaultAcl);
        const CCopied plainCopy = CopyInto(plain, inherits);
        ASSERT_TRUE(plainCopy.bCopied) << plainCopy.strError;
        const std::string plainTo = inherits + "/" + plainCopy.temporary;
        EXPECT_EQ(Attributes(plainTo).count("system.posix_acl_access"), 0U);
        EXPECT_EQ(LStat(plainTo).st_mode & 07777, 0640U);
    }
}

TEST(FileActions, CopyAtByAUserNeverGainsPrivileges) {
    if (!RunningAsRoot())
        GTEST_SKIP() << "needs files of other users, which only root can make";
    CTempTree tree;
    tree.ShareWithEveryone();
    const std::string out = tree.Folder("out");
    ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
    const struct {
        const char* pszName;
        uid_t nOwner;
        gid_t nGroup;
        unsigned mode;
        bool bCapability;
        /// The copy's mode, owner and group, or why it failed.
        const char* pszCopy;
    } rows[] = {
        {"a set-user-ID program of root", 0, 0, 04755, false, "0755 65534:65534"},
        {"a set-group-ID program of root", 0, 0, 02755, false, "0755 65534:65534"},
        {"a program of root with a capability", 0, 0, 0755, true, "0755 65534:65534"},
        {"the user's own set-ID program", 65534, 65534, 06755, false, "6755 65534:65534"},
        // The user is not in the group 4242: the copy cannot have it, nor its set-group-ID bit.
        {"the user's own, of another group", 65534, 4242, 06755, false, "4755 65534:65534"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pszName);
        const std::string from = tree.File("from", "#!/bin/sh\n");
        ASSERT_EQ(chown(from.c_str(), row.nOwner, row.nGroup), 0);
        tree.Chmod("from", row.mode);
        if (row.bCapability)
            SetAttribute(from, "security.capability", g_capability);
        const std::string result = RunWithPermissions([&] {
            const CCopied copied = CopyInto(from, out);
            if (!copied.bCopied)
                return copied.strError;
            const struct stat copy = LStat(out + "/" + copied.temporary);
            char text[64];
            std::snprintf(text, sizeof text, "%04o %u:%u", copy.st_mode & 07777, copy.st_uid,
                          copy.st_gid);
            const bool bCapability =
                Attributes(out + "/" + copied.temporary).count("security.capability") != 0;
            return std::string(text) + (bCapability ? " with the capability" : "");
        });
        EXPECT_EQ(result, row.pszCopy);
        fs::remove(from);
        for (const auto& item : fs::directory_iterator(out))
            fs::remove(item.path());
    }
}

/// The file that the recheck hook changes.
std::string g_changing;

TEST(FileActions, CopyAtFailsWhenTheSourceChangesWhileItIsCopied) {
    CTempTree tree;
    const std::string folder = tree.Folder("d");
    const struct {
        const char* pszName;
        void (*pfnChange)();
    } rows[] = {
        {"it grew", [] { std::ofstream(g_changing, std::ios::app) << "more"; }},
        {"it got another modification time",
         [] {
             const timespec times[2] = {{UTIME_OMIT, UTIME_OMIT}, {1'200'000'000, 0}};
             utimensat(AT_FDCWD, g_changing.c_str(), times, 0);
         }},
        // Nothing but the change time moves: the stamp sees it.
        {"its mode changed", [] { chmod(g_changing.c_str(), 0600); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pszName);
        g_changing = tree.File("from", PatternText(300'000, 'c'));
        tree.Chmod("from", 0644);
        const CRecheckHook hook(row.pfnChange);
        const CCopied copied = CopyInto(g_changing, folder, true);
        EXPECT_FALSE(copied.bCopied);
        EXPECT_EQ(copied.strError, "it changed while it was copied");
        EXPECT_EQ(copied.nError, 0);
        EXPECT_EQ(copied.temporary, "");
        EXPECT_EQ(Listing(folder), "") << "no temporary file is left";
    }
}

TEST(FileActions, CopyAtSaysWhatTheDestinationCannotHold) {
    if (!RunningAsRoot())
        GTEST_SKIP() << "needs file systems of its own, which only root can mount";
    CTempTree tree;
    CMounted full(tree.Path("full"), "tmpfs", "size=64k");
    CMounted bare(tree.Path("bare"), "ramfs", "");
    ASSERT_FALSE(full.Path().empty());
    ASSERT_FALSE(bare.Path().empty());
    const struct {
        const char* pszName;
        std::string folder;
        std::function<void(const std::string&)> make;
        /// Empty when the copy is made; else the failure after "OPERATION FOLDER/.tov-move-…".
        const char* pszOperation;
        int nError;
    } rows[] = {
        {"too large for the file system", full.Path(), [](const std::string&) {}, "cannot write",
         ENOSPC},
        {"an attribute of its own, where none can be kept", bare.Path(),
         [](const std::string& from) { SetAttribute(from, "user.tag", "blue"); },
         "cannot copy the extended attribute user.tag to", ENOTSUP},
        {"an ACL, where none can be kept", bare.Path(),
         [](const std::string& from) { SetAttribute(from, "system.posix_acl_access", g_acl); },
         "cannot copy the extended attribute system.posix_acl_access to", ENOTSUP},
        // A label is the destination system's to give.
        {"a security label, where none can be kept", bare.Path(),
         [](const std::string& from) { SetAttribute(from, "security.test", "label"); }, "", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pszName);
        const std::string from = tree.File("from", PatternText(200'000, 'f'));
        row.make(from);
        const CCopied copied = CopyInto(from, row.folder);
        if (*row.pszOperation == '\0') {
            EXPECT_TRUE(copied.bCopied) << copied.strError;
            fs::remove(row.folder + "/" + copied.temporary);
        } else {
            EXPECT_FALSE(copied.bCopied);
            const std::string start =
                std::string(row.pszOperation) + " " + row.folder + "/.tov-move-";
            EXPECT_EQ(copied.strError.substr(0, start.size()), start) << copied.strError;
            EXPECT_TRUE(copied.strError.ends_with(": " + ErrorText(row.nError))) << copied.strError;
            EXPECT_EQ(copied.nError, row.nError);
        }
        EXPECT_EQ(Listing(row.folder), "") << "no temporary file is left";
        fs::remove(from);
    }
    EXPECT_TRUE(FailsForEveryFile(ENOSPC));
    EXPECT_FALSE(FailsForEveryFile(ENOTSUP));
}

TEST(FileActions, PlaceAtReplacesOnlyWhenAsked) {
    CTempTree tree;
    const std::string folder = tree.Folder("d");
    const std::string target = tree.File("elsewhere", "someone's");
    CFileDescriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(dir.Get(), 0);
    const struct {
        const char* pszName;
        std::function<void(const std::string&)> make;
    } rows[] = {
        {"a file", [](const std::string& to) { std::ofstream(to) << "old"; }},
        {"an empty file", [](const std::string& to) { std::ofstream{to}; }},
        {"a link to a file", [&](const std::string& to) { fs::create_symlink(target, to); }},
        {"a link to nowhere", [](const std::string& to) { fs::create_symlink("nowhere", to); }},
        {"a folder", [](const std::string& to) { fs::create_directory(to); }},
    };
    const std::string to = folder + "/to";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pszName);
        fs::remove_all(to);
        row.make(to);
        const struct stat before = LStat(to);
        tree.File("d/temporary", "new");
        int nError = 0;
        EXPECT_FALSE(PlaceAt(dir.Get(), "temporary", "to", false, nError));
        EXPECT_EQ(nError, EEXIST);
        EXPECT_EQ(LStat(to).st_ino, before.st_ino);
        EXPECT_EQ(Content(folder + "/temporary"), "new") << "the caller removes it";
    }
    EXPECT_EQ(Content(target), "someone's");

    // Asked to, it replaces a file; a free name it takes either way.
    fs::remove_all(to);
    std::ofstream(to) << "old";
    int nError = 0;
    EXPECT_TRUE(PlaceAt(dir.Get(), "temporary", "to", true, nError)) << ErrorText(nError);
    EXPECT_EQ(Content(to), "new");
    tree.File("d/temporary", "newer");
    EXPECT_TRUE(PlaceAt(dir.Get(), "temporary", "fresh", false, nError)) << ErrorText(nError);
    EXPECT_EQ(Content(folder + "/fresh"), "newer");
    EXPECT_EQ(SortedListing(folder), "fresh to ");

    // The names on the disk; a descriptor that cannot flush them says so.
    std::string strError;
    EXPECT_TRUE(FlushFolder(dir.Get(), folder, strError)) << strError;
    CFileDescriptor pathOnly(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    EXPECT_FALSE(FlushFolder(pathOnly.Get(), folder, strError));
    EXPECT_EQ(strError, "cannot write the folder " + folder + ": Bad file descriptor");
}

TEST(FileActions, MakeFoldersAtNeverFollowsALink) {
    CTempTree tree;
    tree.File("file", "x");
    tree.Folder("real");
    tree.Link("link", tree.Path("real"));
    tree.Link("dangling", tree.Path("nowhere"));
    CFileDescriptor base(open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(base.Get(), 0);
    const mode_t nMask = umask(027);
    const struct {
        const char* pszName;
        const char* pszBelow;
        /// The folder it opens; or the folder named in the error and the reason.
        const char* pszOpened;
        const char* pszError;
    } rows[] = {
        {"several levels", "a/b/c", "a/b/c", ""},
        {"doubled and trailing slashes, and a dot", "a//b/./c/d/", "a/b/c/d", ""},
        {"a folder that is there", "real", "real", ""},
        {"a link to a folder in the way", "link/inside", "", "link: Not a directory"},
        {"a link to nowhere in the way", "dangling/inside", "", "dangling: Not a directory"},
        {"a link at the place itself", "link", "", "link: Not a directory"},
        {"a file in the way", "file/sub", "", "file: Not a directory"},
        {"a way up", "a/../b", "", "a/..: Invalid argument"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pszName);
        std::string strError;
        CFileDescriptor made(MakeFoldersAt(base.Get(), tree.Root(), row.pszBelow, strError));
        if (*row.pszError == '\0') {
            ASSERT_GE(made.Get(), 0) << strError;
            struct stat opened {};
            ASSERT_EQ(fstat(made.Get(), &opened), 0);
            EXPECT_EQ(opened.st_ino, LStat(tree.Path(row.pszOpened)).st_ino);
        } else {
            EXPECT_EQ(made.Get(), -1);
            EXPECT_EQ(strError, "cannot make the folder " + tree.Path(row.pszError));
        }
    }
    umask(nMask);
    for (const char* pszFolder : {"a", "a/b", "a/b/c", "a/b/c/d"})
        EXPECT_EQ(LStat(tree.Path(pszFolder)).st_mode & 07777, 0750U) << pszFolder;
    // Nothing was made where the links point.
    EXPECT_EQ(Listing(tree.Path("real")), "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree.Path("nowhere"))));

    // Where the user may not write: the folder that could not be made is named.
    tree.ShareWithEveryone();
    tree.Chmod("real", 0555);
    const std::string result = RunWithPermissions([&] {
        std::string strError;
        const int fd = MakeFoldersAt(base.Get(), tree.Root(), "real/x/y", strError);
        return fd >= 0 ? "made" : strError;
    });
    EXPECT_EQ(result, "cannot make the folder " + tree.Path("real/x") + ": Permission denied");
}

TEST(FileActions, RemoveStaleTemporariesRemovesOnlyWhatAKilledRunLeft) {
    if (!RunningAsRoot())
        GTEST_SKIP() << "needs files of another user, which only root can make";
    // The files are made here, and the removal runs in a process started after them, as the
    // user "nobody", so that they are older than that process.
    CTempTree tree;
    tree.ShareWithEveryone();
    const std::string folder = tree.Folder("d");
    const std::string target = tree.File("target", "kept");
    const auto nobodys = [](const std::string& path) {
        ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0) << path;
    };
    nobodys(folder);
    const struct {
        const char* pszName;
        std::function<void(const std::string&)> make;
        bool bRemoved;
    } rows[] = {
        {".tov-copy-0123456789abcdef", [&](const std::string& path) { nobodys(tree.File(path)); },
         true},
        {".tov-move-fedcba9876543210", [&](const std::string& path) { nobodys(tree.File(path)); },
         true},
        {".tov-export-00112233445566ff", [&](const std::string& path) { nobodys(tree.File(path)); },
         true},
        // A displaced link target, a file set aside, one being restored, a journal: any may be
        // a last copy.
        {".tov-link-0123456789abcdef", [&](const std::string& path) { nobodys(tree.File(path)); },
         false},
        {".tov-aside-0123456789abcdef", [&](const std::string& path) { nobodys(tree.File(path)); },
         false},
        {".tov-undo-0123456789abcdef", [&](const std::string& path) { nobodys(tree.File(path)); },
         false},
        {".tov-journal-0123456789abcdef",
         [&](const std::string& path) { nobodys(tree.File(path)); }, false},
        {".tov-copy-00000000000000aa", [&](const std::string& path) { tree.File(path); }, false},
        {".tov-copy-11111111111111bb",
         [&](const std::string& path) { nobodys(tree.Link(path, target)); }, false},
        {".tov-copy-2222222222222222", [&](const std::string& path) { nobodys(tree.Folder(path)); },
         false},
        {"notours.tov-copy-x", [&](const std::string& path) { nobodys(tree.File(path)); }, false},
        {".tov-copy-short", [&](const std::string& path) { nobodys(tree.File(path)); }, false},
        {".tov-copy-0123456789ABCDEF", [&](const std::string& path) { nobodys(tree.File(path)); },
         false},
    };
    std::set<std::string> kept;
    for (const auto& row : rows) {
        row.make(std::string("d/") + row.pszName);
        if (!row.bRemoved)
            kept.insert(row.pszName);
    }
    CFileDescriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(dir.Get(), 0);
    EXPECT_EQ(RemoveStaleTemporaries(dir.Get()), 0U) << "all of them are younger than this test";

    // Past the precision of the start time of a process.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string fresh = ".tov-copy-3333333333333333";
    const std::string result = RunWithPermissions([&] {
        std::ofstream(folder + "/" + fresh) << "being written";
        return std::to_string(RemoveStaleTemporaries(dir.Get()));
    });
    EXPECT_EQ(result, "3");
    kept.insert(fresh);
    std::string expected;
    for (const std::string& name : kept)
        expected += name + " ";
    EXPECT_EQ(SortedListing(folder), expected);
    EXPECT_EQ(Content(target), "kept");
}

TEST(FileActions, ADescriptorHandedOnIsClosedOnceByItsLastOwner) {
    const auto isOpen = [](int fd) { return fcntl(fd, F_GETFD) != -1; };
    CFileDescriptor first(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int fd = first.Get();
    ASSERT_GE(fd, 0);
    CFileDescriptor second(std::move(first));
    EXPECT_FALSE(first) << "the one moved from holds nothing";
    EXPECT_EQ(second.Get(), fd);
    {
        CFileDescriptor third;
        third = std::move(second);
        EXPECT_TRUE(isOpen(fd));
    }
    EXPECT_FALSE(isOpen(fd)) << "closed when its last owner went";

    CFileDescriptor replaced(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int nReplaced = replaced.Get();
    replaced = CFileDescriptor(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_NE(replaced.Get(), nReplaced) << "opened while the first was still held";
    EXPECT_FALSE(isOpen(nReplaced)) << "the one it held is closed";
    EXPECT_EQ(replaced.Close(), 0);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(replaced.Close(), 0) << "closing what holds nothing closes nothing";
}

TEST(FileActions, CreateTemporaryMakesANewFileOfItsFormOrSaysWhy) {
    CTempTree tree;
    const std::string folder = tree.Folder("d");
    CFileDescriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(dir.Get(), 0);
    const mode_t nMask = umask(022);
    std::string name;
    int nError = -1;
    CFileDescriptor made(CreateTemporaryAt(dir.Get(), ".tov-export-", 0666, name, nError));
    umask(nMask);
    ASSERT_GE(made.Get(), 0) << ErrorText(nError);
    EXPECT_EQ(nError, 0);
    ASSERT_EQ(name.size(), std::string_view(".tov-export-").size() + 16) << name;
    EXPECT_TRUE(name.starts_with(".tov-export-")) << name;
    struct stat st {};
    ASSERT_EQ(fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644U);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(write(made.Get(), "x", 1), 1) << "open for writing";

    // A folder that is gone takes no new file: no descriptor, no name, the reason.
    const std::string gone = tree.Folder("gone");
    CFileDescriptor goneDir(open(gone.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(goneDir.Get(), 0);
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    name = "stale";
    EXPECT_EQ(CreateTemporaryAt(goneDir.Get(), ".tov-copy-", 0600, name, nError), -1);
    EXPECT_EQ(nError, ENOENT);
    EXPECT_TRUE(name.empty());
}

TEST(FileActions, NewCopiesArePlacedInTheHeldFolders) {
    CTempTree tree;
    CShmFolder shm;
    const std::string a = tree.Folder("a");
    std::vector<std::string> folders = {a};
    if (!shm.Path().empty())
        folders.push_back(shm.Path());
    const struct {
        const char* pszName;
        bool bTaken;
    } rows[] = {{"one", false}, {"two", false}, {"taken", true}};
    CNewCopies copies;
    std::vector<std::string> expected;
    for (const std::string& folder : folders) {
        CFileDescriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(dir.Get(), 0);
        for (const auto& row : rows) {
            const std::string from = tree.File(std::string("from-") + row.pszName, row.pszName);
            int nError = 0;
            CFileDescriptor source(OpenForReading(from, nError));
            CFileStat stat;
            ASSERT_TRUE(StatFd(source.Get(), stat, nError));
            std::string strError;
            ASSERT_TRUE(
                copies.Write(source.Get(), stat, dir.Get(), folder, row.pszName, strError, &nError))
                << strError;
            expected.push_back(row.bTaken ? "cannot create " + folder + "/taken: File exists" : "");
        }
        // A name that is there already is refused before anything is written.
        tree.File("exists", "x");
        std::ofstream(folder + "/exists") << "old";
        int nSource = 0;
        CFileDescriptor source(OpenForReading(tree.Path("exists"), nSource));
        CFileStat stat;
        ASSERT_TRUE(StatFd(source.Get(), stat, nSource));
        std::string strError;
        int nError = 0;
        EXPECT_FALSE(
            copies.Write(source.Get(), stat, dir.Get(), folder, "exists", strError, &nError));
        EXPECT_EQ(strError, "cannot create " + folder + "/exists: File exists");
        EXPECT_EQ(nError, EEXIST);
        // Taken between the writing and the placing.
        std::ofstream(folder + "/taken") << "someone's";
    }
    ASSERT_EQ(copies.Count(), expected.size());

    // The copies go into the folder that was held, whatever its name is now.
    fs::rename(a, tree.Path("a-renamed"));
    folders[0] = tree.Path("a-renamed");
    std::vector<std::string> reports;
    copies.Place([&](std::size_t i, const std::string& strError) {
        EXPECT_EQ(i, reports.size());
        reports.push_back(strError);
    });
    EXPECT_EQ(reports, expected);
    EXPECT_EQ(copies.Count(), 0U);
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(SortedListing(folder), "exists one taken two ") << "no temporary file is left";
        EXPECT_EQ(Content(folder + "/one"), "one");
        EXPECT_EQ(Content(folder + "/taken"), "someone's");
    }
    EXPECT_FALSE(fs::exists(a));
}

TEST(FileActions, NewCopiesNotPlacedAreRemovedFromTheHeldFolder) {
    CTempTree tree;
    const std::string from = tree.File("from", "bytes");
    const std::string folder = tree.Folder("d");
    {
        CNewCopies copies;
        CFileDescriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        int nError = 0;
        CFileDescriptor source(OpenForReading(from, nError));
        CFileStat stat;
        ASSERT_TRUE(StatFd(source.Get(), stat, nError));
        std::string strError;
        ASSERT_TRUE(copies.Write(source.Get(), stat, dir.Get(), folder, "to", strError))
            << strError;
        EXPECT_NE(Listing(folder), "");
        fs::rename(folder, tree.Path("renamed"));
        // A folder of that name again, which is not the held one.
        tree.Folder("d");
    }
    EXPECT_EQ(Listing(tree.Path("renamed")), "");
    EXPECT_EQ(Listing(folder), "");
}

} // namespace
