#include "platform/FileSystemIdentity.h"

#include "platform/FileSystem.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

/// One line of /proc/self/mountinfo, as far as a key needs it.
struct CMount {
    std::uint64_t nDevice = 0;
    std::string strRoot;       // the folder of the file system mounted here ("/" for all of it)
    std::string strMountPoint; // unescaped
    std::string strType;
    std::string strSource; // as the table has it (escaped)
};

/// The table escapes blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' &&
            text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                     (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<CMount> ParseMountLine(std::string_view line) {
    // id parent major:minor root mount-point options [optional fields] - type source options
    std::vector<std::string_view> fields;
    std::size_t nAt = 0;
    while (nAt < line.size()) {
        const std::size_t nEnd = std::min(line.find(' ', nAt), line.size());
        if (nEnd > nAt)
            fields.push_back(line.substr(nAt, nEnd - nAt));
        nAt = nEnd + 1;
    }
    std::size_t nDash = 0;
    for (std::size_t i = 6; i < fields.size(); ++i)
        if (fields[i] == "-") {
            nDash = i;
            break;
        }
    if (fields.size() < 6 || nDash == 0 || nDash + 2 >= fields.size())
        return std::nullopt;
    unsigned nMajor = 0, nMinor = 0;
    const std::string numbers(fields[2]);
    if (std::sscanf(numbers.c_str(), "%u:%u", &nMajor, &nMinor) != 2)
        return std::nullopt;
    CMount mount;
    mount.nDevice = makedev(nMajor, nMinor);
    mount.strRoot = Unescape(fields[3]);
    mount.strMountPoint = Unescape(fields[4]);
    mount.strType = std::string(fields[nDash + 1]);
    mount.strSource = std::string(fields[nDash + 2]);
    return mount;
}

/// The mount of the device, the one of the whole file system where there are several (bind
/// mounts of a folder show it with another root).
std::optional<CMount> FindMount(std::uint64_t nDevice) {
    std::ifstream table("/proc/self/mountinfo");
    std::optional<CMount> found;
    std::string line;
    while (std::getline(table, line)) {
        std::optional<CMount> mount = ParseMountLine(line);
        if (!mount || mount->nDevice != nDevice)
            continue;
        if (!found || (found->strRoot != "/" && mount->strRoot == "/"))
            found = std::move(mount);
    }
    return found;
}

/// The UUID in the superblock of block device `nDevice`, by libblkid; empty when there is
/// none or the device cannot be read.
std::string ProbeUuid(dev_t nDevice) {
    char* pszName = blkid_devno_to_devname(nDevice);
    if (pszName == nullptr)
        return {};
    std::string strUuid;
    if (blkid_probe probe = blkid_new_probe_from_filename(pszName)) {
        blkid_probe_enable_superblocks(probe, 1);
        blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE);
        const char* pszValue = nullptr;
        std::size_t nLength = 0;
        if (blkid_do_safeprobe(probe) == 0 &&
            blkid_probe_lookup_value(probe, "UUID", &pszValue, &nLength) == 0 && pszValue)
            strUuid.assign(pszValue, strnlen(pszValue, nLength));
        blkid_free_probe(probe);
    }
    std::free(pszName);
    return strUuid;
}

/// The UUID that udev names block device `nDevice` by, readable by every user.
std::string UdevUuid(dev_t nDevice) {
    DIR* pDir = opendir("/dev/disk/by-uuid");
    if (pDir == nullptr)
        return {};
    std::string strUuid;
    while (const dirent* pEntry = readdir(pDir)) {
        struct stat st {};
        if (pEntry->d_name[0] == '.' || fstatat(dirfd(pDir), pEntry->d_name, &st, 0) != 0)
            continue;
        if (S_ISBLK(st.st_mode) && st.st_rdev == nDevice) {
            strUuid = pEntry->d_name;
            break;
        }
    }
    closedir(pDir);
    return strUuid;
}

/// The block device behind a mount: its own device number, or for a file system that hands
/// out anonymous devices (major 0: btrfs subvolumes) the device its source names.
std::optional<dev_t> BlockDeviceOf(const CMount& mount, bool& bAnonymous) {
    bAnonymous = major(mount.nDevice) == 0;
    if (!bAnonymous)
        return static_cast<dev_t>(mount.nDevice);
    const std::string strSource = Unescape(mount.strSource);
    struct stat st {};
    if (strSource.starts_with("/dev/") && stat(strSource.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
        return st.st_rdev;
    return std::nullopt;
}

std::string FsidText(const struct statfs& fs) {
    unsigned int words[2];
    static_assert(sizeof(words) == sizeof(fs.f_fsid));
    std::memcpy(words, &fs.f_fsid, sizeof(words));
    char text[24];
    std::snprintf(text, sizeof(text), "%08x%08x", words[0], words[1]);
    return text;
}

/// Control characters (a newline in a FUSE source) would break the promise of the header.
std::string Printable(std::string_view text) {
    std::string out;
    for (const char c : text)
        out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    return out;
}

/// The key of `mount` (if known) of a file system whose `fstatfs` gave `fs`.
std::string MakeKey(const std::optional<CMount>& mount, const struct statfs& fs) {
    if (mount) {
        bool bAnonymous = false;
        if (const std::optional<dev_t> device = BlockDeviceOf(*mount, bAnonymous)) {
            std::string strUuid = ProbeUuid(*device);
            if (strUuid.empty())
                strUuid = UdevUuid(*device);
            if (!strUuid.empty())
                return "uuid:" + Printable(strUuid) + (bAnonymous ? "/" + FsidText(fs) : "");
        }
        return "fs:" + Printable(mount->strType) + ":" + FsidText(fs) + ":" +
               Printable(mount->strSource);
    }
    char type[24];
    std::snprintf(type, sizeof(type), "%lx", static_cast<unsigned long>(fs.f_type));
    return std::string("fs:") + type + ":" + FsidText(fs) + ":?";
}

std::mutex g_mutex;
std::unordered_map<std::uint64_t, std::string> g_keys; // guarded by g_mutex

/// The key kept for the device; false when there is none yet. The lock is held only for the
/// look and the entry, never across a system call: a network mount that hangs holds up only
/// the thread that asked about it.
bool KeptKey(std::uint64_t nDevice, std::string& strKey) {
    std::lock_guard lock(g_mutex);
    const auto it = g_keys.find(nDevice);
    if (it == g_keys.end())
        return false;
    strKey = it->second;
    return true;
}

void KeepKey(std::uint64_t nDevice, const std::string& strKey) {
    std::lock_guard lock(g_mutex);
    g_keys.emplace(nDevice, strKey);
}

} // namespace

bool FileSystemKeyOf(int fd, std::string& strKey, std::string& strError) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        strError = DescribeError("cannot examine", "the file", errno);
        return false;
    }
    if (KeptKey(st.st_dev, strKey))
        return true;
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0) {
        strError = DescribeError("cannot examine the file system of", "the file", errno);
        return false;
    }
    strKey = MakeKey(FindMount(st.st_dev), fs);
    KeepKey(st.st_dev, strKey);
    return true;
}

bool FileSystemKeyOfDevice(std::uint64_t nDevice, std::string& strKey, std::string& strError) {
    if (KeptKey(nDevice, strKey))
        return true;
    const std::optional<CMount> mount = FindMount(nDevice);
    char device[32];
    std::snprintf(device, sizeof(device), "%u:%u", major(nDevice), minor(nDevice));
    if (!mount) {
        strError = std::string("no mount of device ") + device + " is in the mount table";
        return false;
    }
    const CFileDescriptor root(
        open(mount->strMountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    struct statfs fs {};
    if (root.Get() < 0 || fstat(root.Get(), &st) != 0 || fstatfs(root.Get(), &fs) != 0) {
        strError = DescribeError("cannot open mount point", mount->strMountPoint, errno);
        return false;
    }
    if (st.st_dev != nDevice) {
        strError = "mount point " + mount->strMountPoint + " of device " + device +
                   " is covered by another mount";
        return false;
    }
    strKey = MakeKey(mount, fs);
    KeepKey(nDevice, strKey);
    return true;
}

void ForgetFileSystemKeys() {
    std::lock_guard lock(g_mutex);
    g_keys.clear();
}
