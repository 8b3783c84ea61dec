#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

/// How a root of the folder trees is treated. Removable, CD-ROM and remote roots are never
/// touched when the roots are listed: a slow or empty drive must not hold up the window, and on
/// a dead network share or a stuck FUSE process even a stat of the mount point never returns.
/// Remote: a network file system (NFS, SMB, SSHFS, 9p, Ceph ...) or any FUSE file system
/// (types "fuse" and "fuse.*").
enum class EDriveType { Fixed, Removable, CdRom, Remote };

/// One root of the folder trees and drive boxes.
struct CDriveInfo {
    /// The root's folder, absolute, without a trailing "/" (except "/" itself).
    std::string strPath;
    /// A volume label or a name for the kind of root ("Home", "File System", "Local Disk").
    std::string strLabel;
    EDriveType type = EDriveType::Fixed;

    /// "Label (path)", the text the drive boxes and the trees' root items show.
    [[nodiscard]] std::string DisplayText() const;
};

/// What `ParseMounts` needs to know about the machine beyond the mount table.
struct CDriveProbe {
    /// The user's home folder; empty when there is none (then no "Home" root is listed).
    std::string strHome;
    /// Whether the block device (as the mount table names it) is marked removable. May be
    /// empty: then only the mount point decides.
    std::function<bool(const std::string& strDevice)> isRemovableDevice;
    /// The volume label of the block device, or "" when it has none. May be empty.
    std::function<std::string(const std::string& strDevice)> labelOfDevice;
};

/// The roots in the order the trees show them: the home folder, the file-system root "/",
/// then every other mounted file system of a real device or a network share, in the order of
/// `procMountsText` (the format of /proc/self/mounts). Pseudo and system file systems are left
/// out. A mount point listed twice (mounted over) is kept once, where it first appears, with
/// the type of its last mount, which is the one that is visible. Touches no disk.
[[nodiscard]] std::vector<CDriveInfo> ParseMounts(std::string_view procMountsText,
                                                  const CDriveProbe& probe);

/// The roots of this machine: `ParseMounts` of /proc/self/mounts, with removable devices and
/// labels read from /sys/class/block and /dev/disk/by-label; mount points of fixed disks that
/// are not folders (files bind-mounted into place) are left out. No other mount point is
/// touched. Without a readable mount table the list holds the home folder and "/".
[[nodiscard]] std::vector<CDriveInfo> ListDrives();

/// Decodes the octal escapes (\040 for a blank, \011, \012, \134) of a mount table field.
[[nodiscard]] std::string DecodeMountField(std::string_view field);
