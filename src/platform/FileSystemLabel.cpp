#include "platform/FileSystemLabel.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

/// The label in the superblock of block device `nDevice`, by libblkid; empty when there is
/// none or the device cannot be read.
std::string ProbeLabel(dev_t nDevice) {
    char* pszName = blkid_devno_to_devname(nDevice);
    if (pszName == nullptr)
        return {};
    std::string strLabel;
    if (blkid_probe probe = blkid_new_probe_from_filename(pszName)) {
        blkid_probe_enable_superblocks(probe, 1);
        blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL);
        const char* pszValue = nullptr;
        std::size_t nLength = 0;
        if (blkid_do_safeprobe(probe) == 0 &&
            blkid_probe_lookup_value(probe, "LABEL", &pszValue, &nLength) == 0 && pszValue)
            strLabel.assign(pszValue, strnlen(pszValue, nLength));
        blkid_free_probe(probe);
    }
    std::free(pszName);
    return strLabel;
}

/// udev's names below /dev/disk/by-label escape bytes as "\xNN" (a blank is "\x20").
std::string UnescapeUdev(const std::string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            const std::string hex = name.substr(i + 2, 2);
            char* pEnd = nullptr;
            const long n = std::strtol(hex.c_str(), &pEnd, 16);
            if (pEnd == hex.c_str() + 2) {
                out += static_cast<char>(n);
                i += 3;
                continue;
            }
        }
        out += name[i];
    }
    return out;
}

/// The label that udev names block device `nDevice` by, readable by every user.
std::string UdevLabel(dev_t nDevice) {
    DIR* pDir = opendir("/dev/disk/by-label");
    if (pDir == nullptr)
        return {};
    std::string strLabel;
    while (const dirent* pEntry = readdir(pDir)) {
        struct stat st {};
        if (pEntry->d_name[0] == '.' || fstatat(dirfd(pDir), pEntry->d_name, &st, 0) != 0)
            continue;
        if (S_ISBLK(st.st_mode) && st.st_rdev == nDevice) {
            strLabel = UnescapeUdev(pEntry->d_name);
            break;
        }
    }
    closedir(pDir);
    return strLabel;
}

/// The mount table's source of the mount of device `nDevice` ("major:minor" in its third
/// field), octal escapes undone; empty when none is seen.
std::string MountSourceOf(std::uint64_t nDevice) {
    std::ifstream table("/proc/self/mountinfo");
    const std::string strDevice =
        std::to_string(nDevice >> 32) + ":" + std::to_string(nDevice & 0xFFFFFFFFU);
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, device;
        fields >> id >> parent >> device;
        if (device != strDevice)
            continue;
        const std::size_t nDash = line.find(" - ");
        if (nDash == std::string::npos)
            return {};
        std::istringstream rest(line.substr(nDash + 3));
        std::string type, source;
        rest >> type >> source;
        std::string out;
        for (std::size_t i = 0; i < source.size(); ++i) {
            if (source[i] == '\\' && i + 3 < source.size()) {
                out += static_cast<char>(std::strtol(source.substr(i + 1, 3).c_str(), nullptr, 8));
                i += 3;
            } else {
                out += source[i];
            }
        }
        return out;
    }
    return {};
}

} // namespace

std::string FileSystemLabelOfDevice(std::uint64_t nDevice) {
    // Device numbers come as `DeviceNumber` packs them: the major in the high 32 bits.
    const auto nMajor = static_cast<unsigned>(nDevice >> 32);
    const auto nMinor = static_cast<unsigned>(nDevice & 0xFFFFFFFFU);
    dev_t block = makedev(nMajor, nMinor);
    if (nMajor == 0) {
        const std::string strSource = MountSourceOf(nDevice);
        struct stat st {};
        if (!strSource.starts_with("/dev/") || stat(strSource.c_str(), &st) != 0 ||
            !S_ISBLK(st.st_mode))
            return {};
        block = st.st_rdev;
    }
    std::string strLabel = ProbeLabel(block);
    return strLabel.empty() ? UdevLabel(block) : strLabel;
}
