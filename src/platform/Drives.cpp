#include "platform/Drives.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

std::string CDriveInfo::DisplayText() const {
    std::string text = strLabel;
    text += " (";
    text += strPath;
    text += ')';
    return text;
}

std::string DecodeMountField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto isOctal = [&](std::size_t j) {
            return j < field.size() && field[j] >= '0' && field[j] <= '7';
        };
        if (field[i] == '\\' && isOctal(i + 1) && isOctal(i + 2) && isOctal(i + 3)) {
            const int value =
                (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            if (value < 256) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

namespace {

bool IsUnder(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
           path[folder.size()] == '/';
}

bool IsAtOrUnder(std::string_view path, std::string_view folder) {
    return path == folder || IsUnder(path, folder);
}

// Kernel interfaces, memory file systems and package images: nothing a user keeps files on.
constexpr std::array<std::string_view, 32> g_systemTypes = {"proc",
                                                            "sysfs",
                                                            "devtmpfs",
                                                            "devpts",
                                                            "cgroup",
                                                            "cgroup2",
                                                            "securityfs",
                                                            "pstore",
                                                            "efivarfs",
                                                            "bpf",
                                                            "debugfs",
                                                            "tracefs",
                                                            "configfs",
                                                            "fusectl",
                                                            "mqueue",
                                                            "hugetlbfs",
                                                            "autofs",
                                                            "binfmt_misc",
                                                            "rpc_pipefs",
                                                            "nsfs",
                                                            "selinuxfs",
                                                            "squashfs",
                                                            "overlay",
                                                            "nfsd",
                                                            "ramfs",
                                                            "fuse.portal",
                                                            "fuse.gvfsd-fuse",
                                                            "fuse.lxcfs",
                                                            "fuse.snapfuse",
                                                            "fuse.squashfuse",
                                                            "fuse.xdg-document-portal",
                                                            "fuse.appimagefs"};

bool IsSystemMount(std::string_view type, std::string_view path) {
    if (std::find(g_systemTypes.begin(), g_systemTypes.end(), type) != g_systemTypes.end())
        return true;
    if (IsAtOrUnder(path, "/proc") || IsAtOrUnder(path, "/sys") || IsAtOrUnder(path, "/dev"))
        return true;
    // /run holds the system's runtime state; only the removable media mounted there count.
    if (IsAtOrUnder(path, "/run") && !IsUnder(path, "/run/media"))
        return true;
    return type == "tmpfs" && (IsAtOrUnder(path, "/run") || IsAtOrUnder(path, "/dev"));
}

// File systems served over the network. A server that does not answer makes every call on
// such a mount point hang, a stat included.
constexpr std::array<std::string_view, 20> g_networkTypes = {
    "nfs",  "nfs4",   "cifs",     "smb3",  "smbfs",     "ncpfs", "afs",
    "ceph", "9p",     "coda",     "davfs", "glusterfs", "sshfs", "lustre",
    "gpfs", "beegfs", "orangefs", "pvfs2", "ocfs2",     "gfs2"};

// FUSE file systems that reach another machine.
constexpr std::array<std::string_view, 10> g_networkFuseTypes = {
    "fuse.sshfs",   "fuse.rclone",    "fuse.s3fs",     "fuse.davfs2", "fuse.glusterfs",
    "fuse.gcsfuse", "fuse.curlftpfs", "fuse.smbnetfs", "fuse.cephfs", "fuse.sshfs-fuse"};

bool IsNetworkType(std::string_view type) {
    return std::find(g_networkTypes.begin(), g_networkTypes.end(), type) != g_networkTypes.end() ||
           std::find(g_networkFuseTypes.begin(), g_networkFuseTypes.end(), type) !=
               g_networkFuseTypes.end();
}

// A FUSE file system is answered by a process of its own, which may be stuck like a dead
// server. (fuseblk, the FUSE driver of a local disk such as NTFS, is treated as that disk.)
bool IsFuseType(std::string_view type) {
    return type == "fuse" || type.starts_with("fuse.");
}

bool IsRemoteType(std::string_view type) {
    return IsNetworkType(type) || IsFuseType(type);
}

struct CMount {
    std::string strDevice;
    std::string strPath;
    std::string strType;
};

std::vector<CMount> ReadMountTable(std::string_view text) {
    std::vector<CMount> mounts;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;

        std::array<std::string_view, 3> fields;
        std::size_t nFields = 0;
        std::size_t i = 0;
        while (nFields < fields.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                ++i;
            if (i >= line.size())
                break;
            const std::size_t start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t')
                ++i;
            fields[nFields++] = line.substr(start, i - start);
        }
        if (nFields < fields.size())
            continue;
        mounts.push_back(
            {DecodeMountField(fields[0]), DecodeMountField(fields[1]), std::string(fields[2])});
    }
    return mounts;
}

EDriveType TypeOfMount(const CMount& mount, const CDriveProbe& probe) {
    if (mount.strType == "iso9660" || mount.strType == "udf")
        return EDriveType::CdRom;
    if (IsRemoteType(mount.strType))
        return EDriveType::Remote;
    if (IsUnder(mount.strPath, "/media") || IsUnder(mount.strPath, "/run/media"))
        return EDriveType::Removable;
    if (probe.isRemovableDevice && !mount.strDevice.empty() && mount.strDevice.front() == '/' &&
        probe.isRemovableDevice(mount.strDevice))
        return EDriveType::Removable;
    return EDriveType::Fixed;
}

std::string LabelOf(const CMount& mount, EDriveType type, const CDriveProbe& probe) {
    // The source of a share ("//nas/share") is no local device to look up.
    if (type != EDriveType::Remote && probe.labelOfDevice && !mount.strDevice.empty() &&
        mount.strDevice.front() == '/') {
        std::string label = probe.labelOfDevice(mount.strDevice);
        if (!label.empty())
            return label;
    }
    switch (type) {
    case EDriveType::Fixed:
        return "Local Disk";
    case EDriveType::Removable:
        return "Removable Disk";
    case EDriveType::CdRom:
        return "CD Drive";
    case EDriveType::Remote:
        return IsNetworkType(mount.strType) ? "Network Drive" : "FUSE Mount";
    }
    return "Local Disk";
}

std::string TrimTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::vector<CDriveInfo> ParseMounts(std::string_view procMountsText, const CDriveProbe& probe) {
    const std::vector<CMount> mounts = ReadMountTable(procMountsText);

    // The visible mount of each point is its last one.
    std::map<std::string, const CMount*> lastMountOf;
    for (const CMount& mount : mounts)
        lastMountOf[mount.strPath] = &mount;

    // The type of a folder that is no mount point itself is that of the mount holding it.
    const auto typeOfFolder = [&](const std::string& folder) {
        const CMount* best = nullptr;
        for (const auto& [path, mount] : lastMountOf) {
            if (IsAtOrUnder(folder, path) || path == "/") {
                if (best == nullptr || path.size() > best->strPath.size())
                    best = mount;
            }
        }
        return best != nullptr ? TypeOfMount(*best, probe) : EDriveType::Fixed;
    };

    std::vector<CDriveInfo> drives;
    const std::string home = TrimTrailingSlashes(probe.strHome);
    if (!home.empty() && home != "/")
        drives.push_back({home, "Home", typeOfFolder(home)});
    drives.push_back({"/", "File System", typeOfFolder("/")});

    for (const CMount& mount : mounts) {
        if (mount.strPath.empty() || mount.strPath.front() != '/')
            continue;
        const CMount& visible = *lastMountOf[mount.strPath];
        if (IsSystemMount(visible.strType, visible.strPath))
            continue;
        const bool bListed = std::any_of(drives.begin(), drives.end(), [&](const CDriveInfo& d) {
            return d.strPath == mount.strPath;
        });
        if (bListed)
            continue;
        const EDriveType type = TypeOfMount(visible, probe);
        drives.push_back({mount.strPath, LabelOf(visible, type, probe), type});
    }
    return drives;
}

namespace {

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return home;
    if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return {};
}

// The kernel's name of a block device ("sdb1" for /dev/sdb1 or a link to it).
std::string KernelDeviceName(const std::string& strDevice) {
    std::error_code ec;
    const fs::path real = fs::canonical(strDevice, ec);
    return ec ? std::string() : real.filename().string();
}

bool IsRemovableBlockDevice(const std::string& strDevice) {
    const std::string name = KernelDeviceName(strDevice);
    if (name.empty())
        return false;
    std::error_code ec;
    fs::path sysDevice = fs::canonical(fs::path("/sys/class/block") / name, ec);
    if (ec)
        return false;
    // A partition has no flag of its own; its disk carries it.
    if (fs::exists(sysDevice / "partition", ec))
        sysDevice = sysDevice.parent_path();
    const std::string flag = ReadWholeFile((sysDevice / "removable").string());
    return !flag.empty() && flag.front() == '1';
}

// udev names the links of /dev/disk/by-label with \xNN escapes for blanks and slashes.
std::string DecodeUdevName(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
            out += static_cast<char>(std::stoi(std::string(name.substr(i + 2, 2)), nullptr, 16));
            i += 3;
            continue;
        }
        out += name[i];
    }
    return out;
}

std::map<std::string, std::string> ReadVolumeLabels() {
    std::map<std::string, std::string> labels;
    std::error_code ec;
    for (fs::directory_iterator it("/dev/disk/by-label", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code ecTarget;
        const fs::path target = fs::canonical(it->path(), ecTarget);
        if (!ecTarget)
            labels.emplace(target.filename().string(),
                           DecodeUdevName(it->path().filename().string()));
    }
    return labels;
}

} // namespace

std::vector<CDriveInfo> ListDrives() {
    const std::map<std::string, std::string> labels = ReadVolumeLabels();
    CDriveProbe probe;
    probe.strHome = HomeFolder();
    probe.isRemovableDevice = IsRemovableBlockDevice;
    probe.labelOfDevice = [&labels](const std::string& strDevice) {
        const auto it = labels.find(KernelDeviceName(strDevice));
        return it != labels.end() ? it->second : std::string();
    };
    std::vector<CDriveInfo> drives = ParseMounts(ReadWholeFile("/proc/self/mounts"), probe);

    // Containers bind single files (/etc/hosts) into place; they are no roots. Only local
    // disks are examined, so that a stale network share cannot hold up the start.
    std::erase_if(drives, [](const CDriveInfo& drive) {
        if (drive.type != EDriveType::Fixed)
            return false;
        struct stat st {};
        return stat(drive.strPath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    });
    return drives;
}
