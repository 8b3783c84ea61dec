#include "platform/Drives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

// A desktop machine: system mounts, a second disk, a stick, a DVD, network shares, a mount
// point with blanks, a package image and a point that was mounted over.
constexpr const char* g_sampleMounts =
    "sysfs /sys sysfs rw,nosuid,nodev,noexec,relatime 0 0\n"
    "proc /proc proc rw,nosuid,nodev,noexec,relatime 0 0\n"
    "udev /dev devtmpfs rw,nosuid,relatime,size=8000000k 0 0\n"
    "devpts /dev/pts devpts rw,nosuid,noexec,relatime 0 0\n"
    "tmpfs /run tmpfs rw,nosuid,nodev,noexec,relatime,size=1600000k,mode=755 0 0\n"
    "/dev/nvme0n1p2 / ext4 rw,relatime,errors=remount-ro 0 0\n"
    "securityfs /sys/kernel/security securityfs rw,nosuid,nodev,noexec,relatime 0 0\n"
    "tmpfs /dev/shm tmpfs rw,nosuid,nodev 0 0\n"
    "cgroup2 /sys/fs/cgroup cgroup2 rw,nosuid,nodev,noexec,relatime 0 0\n"
    "/dev/loop3 /snap/core22/1380 squashfs ro,nodev,relatime 0 0\n"
    "/dev/nvme0n1p1 /boot/efi vfat rw,relatime,fmask=0077,dmask=0077 0 0\n"
    "/dev/sda1 /data ext4 rw,relatime 0 0\n"
    "tmpfs /run/user/1000 tmpfs rw,nosuid,nodev,relatime,size=1600000k,mode=700 0 0\n"
    "gvfsd-fuse /run/user/1000/gvfs fuse.gvfsd-fuse rw,nosuid,nodev,relatime 0 0\n"
    "/dev/sdb1 /media/ann/STICK vfat rw,nosuid,nodev,relatime 0 0\n"
    "/dev/sr0 /media/ann/DVD\\040Photos iso9660 ro,nosuid,nodev 0 0\n"
    "server:/export /mnt/nfs nfs4 rw,relatime,vers=4.2 0 0\n"
    "//nas/share /mnt/nas\\040share cifs rw,relatime 0 0\n"
    "ann@host:/ /home/ann/remote fuse.sshfs rw,nosuid,nodev,relatime 0 0\n"
    "/dev/sdc1 /mnt/usb ext4 rw,relatime 0 0\n"
    "/dev/sda2 /srv ext4 rw,relatime 0 0\n"
    "server:/srv /srv nfs rw,relatime 0 0\n"
    "tmpfs /tmp tmpfs rw,nosuid,nodev 0 0\n";

CDriveProbe SampleProbe() {
    CDriveProbe probe;
    probe.strHome = "/home/ann/";
    probe.isRemovableDevice = [](const std::string& device) { return device == "/dev/sdc1"; };
    probe.labelOfDevice = [](const std::string& device) {
        return device == "/dev/sda1" ? std::string("Archive") : std::string();
    };
    return probe;
}

TEST(ParseMounts, ListsHomeRootThenRealMountsInTableOrder) {
    const std::vector<CDriveInfo> drives = ParseMounts(g_sampleMounts, SampleProbe());
    struct CExpected {
        const char* path;
        const char* text;
        EDriveType type;
    };
    const std::vector<CExpected> expected = {
        {"/home/ann", "Home (/home/ann)", EDriveType::Fixed},
        {"/", "File System (/)", EDriveType::Fixed},
        {"/boot/efi", "Local Disk (/boot/efi)", EDriveType::Fixed},
        {"/data", "Archive (/data)", EDriveType::Fixed},
        {"/media/ann/STICK", "Removable Disk (/media/ann/STICK)", EDriveType::Removable},
        {"/media/ann/DVD Photos", "CD Drive (/media/ann/DVD Photos)", EDriveType::CdRom},
        {"/mnt/nfs", "Network Drive (/mnt/nfs)", EDriveType::Remote},
        {"/mnt/nas share", "Network Drive (/mnt/nas share)", EDriveType::Remote},
        {"/home/ann/remote", "Network Drive (/home/ann/remote)", EDriveType::Remote},
        {"/mnt/usb", "Removable Disk (/mnt/usb)", EDriveType::Removable},
        // Mounted over: listed where it first appears, typed by the mount that is visible.
        {"/srv", "Network Drive (/srv)", EDriveType::Remote},
        {"/tmp", "Local Disk (/tmp)", EDriveType::Fixed},
    };
    ASSERT_EQ(drives.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(drives[i].strPath, expected[i].path);
        EXPECT_EQ(drives[i].DisplayText(), expected[i].text);
        EXPECT_EQ(drives[i].type, expected[i].type);
    }
}

// Each row mounts one file system beside "/"; the type decides whether the root is a remote
// one, which the trees never look into before the user opens it, or is left out altogether.
TEST(ParseMounts, ClassifiesByFileSystemType) {
    struct CRow {
        const char* type;
        const char* device;
        const char* point;
        std::optional<EDriveType> expected; // empty: not listed
        const char* label;
    };
    const std::vector<CRow> rows = {
        {"nfs", "server:/export", "/mnt/x", EDriveType::Remote, "Network Drive"},
        {"nfs4", "server:/", "/mnt/x", EDriveType::Remote, "Network Drive"},
        {"cifs", "//nas/share", "/mnt/x", EDriveType::Remote, "Network Drive"},
        {"smb3", "//nas/share", "/mnt/x", EDriveType::Remote, "Network Drive"},
        {"smbfs", "//nas/share", "/mnt/x", EDriveType::Remote, "Network Drive"},
        {"9p", "hostshare", "/mnt/x", EDriveType::Remote, "Network Drive"},
        {"afs", "AFS", "/afs", EDriveType::Remote, "Network Drive"},
        {"ceph", "10.0.0.1:/", "/mnt/x", EDriveType::Remote, "Network Drive"},
        {"glusterfs", "gl:/vol", "/mnt/x", EDriveType::Remote, "Network Drive"},
        {"davfs", "https://dav/", "/mnt/x", EDriveType::Remote, "Network Drive"},
        {"ncpfs", "srv", "/mnt/x", EDriveType::Remote, "Network Drive"},
        {"sshfs", "ann@host:/", "/mnt/x", EDriveType::Remote, "Network Drive"},
        {"fuse.sshfs", "ann@host:/", "/mnt/x", EDriveType::Remote, "Network Drive"},
        {"fuse.rclone", "drive:", "/mnt/x", EDriveType::Remote, "Network Drive"},
        // Any FUSE process may be stuck, whatever it serves.
        {"fuse", "/dev/fuse", "/mnt/x", EDriveType::Remote, "FUSE Mount"},
        {"fuse.gocryptfs", "/home/ann/.vault", "/mnt/x", EDriveType::Remote, "FUSE Mount"},
        {"fuse.mergerfs", "/dev/sda1", "/mnt/x", EDriveType::Remote, "FUSE Mount"},
        // Remote before removable: a share under /media is still not looked into.
        {"fuse.sshfs", "ann@host:/", "/media/ann/x", EDriveType::Remote, "Network Drive"},
        {"nfs", "server:/", "/run/media/ann/x", EDriveType::Remote, "Network Drive"},
        // The FUSE driver of a local disk (NTFS) is that disk.
        {"fuseblk", "/dev/sdb1", "/mnt/x", EDriveType::Fixed, "Local Disk"},
        {"fuseblk", "/dev/sdb1", "/media/ann/x", EDriveType::Removable, "Removable Disk"},
        {"ext4", "/dev/sdb1", "/mnt/x", EDriveType::Fixed, "Local Disk"},
        {"btrfs", "/dev/sdb1", "/mnt/x", EDriveType::Fixed, "Local Disk"},
        {"vfat", "/dev/sdb1", "/media/ann/x", EDriveType::Removable, "Removable Disk"},
        {"iso9660", "/dev/sr0", "/mnt/x", EDriveType::CdRom, "CD Drive"},
        {"udf", "/dev/sr0", "/mnt/x", EDriveType::CdRom, "CD Drive"},
        {"tmpfs", "tmpfs", "/tmp", EDriveType::Fixed, "Local Disk"},
        {"fuse.gvfsd-fuse", "gvfsd-fuse", "/home/ann/.gvfs", std::nullopt, ""},
        {"fuse.portal", "portal", "/mnt/x", std::nullopt, ""},
        {"squashfs", "/dev/loop0", "/snap/core/1", std::nullopt, ""},
        {"autofs", "systemd-1", "/mnt/x", std::nullopt, ""},
        {"proc", "proc", "/mnt/x", std::nullopt, ""},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(std::string(row.type) + " at " + row.point);
        std::vector<std::string> looked;
        CDriveProbe probe;
        probe.isRemovableDevice = [&](const std::string& device) {
            looked.push_back(device);
            return false;
        };
        probe.labelOfDevice = [&](const std::string& device) {
            looked.push_back(device);
            return std::string();
        };
        const std::string table = std::string("/dev/vda / ext4 rw 0 0\n") + row.device + " " +
                                  row.point + " " + row.type + " rw 0 0\n";
        const std::vector<CDriveInfo> drives = ParseMounts(table, probe);
        if (!row.expected) {
            EXPECT_EQ(drives.size(), 1u);
            continue;
        }
        ASSERT_EQ(drives.size(), 2u);
        EXPECT_EQ(drives[1].strPath, row.point);
        EXPECT_EQ(drives[1].type, *row.expected);
        EXPECT_EQ(drives[1].strLabel, row.label);
        // The source of a share is no local device: nothing about it is looked up.
        if (*row.expected == EDriveType::Remote) {
            EXPECT_EQ(std::count(looked.begin(), looked.end(), row.device), 0);
        }
    }
}

TEST(ParseMounts, HomeTakesTheTypeOfTheMountHoldingIt) {
    CDriveProbe probe;
    probe.strHome = "/home/ann";
    const std::vector<CDriveInfo> drives =
        ParseMounts("/dev/vda / ext4 rw 0 0\nserver:/home /home nfs rw 0 0\n", probe);
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[0].strPath, "/home/ann");
    EXPECT_EQ(drives[0].type, EDriveType::Remote);
    EXPECT_EQ(drives[2].strPath, "/home");
}

TEST(ParseMounts, HomeAndRootAreListedOnceAndWithoutATable) {
    CDriveProbe probe;
    probe.strHome = "/home/ann";
    // A home folder that is a mount point of its own is not listed a second time.
    const std::vector<CDriveInfo> drives =
        ParseMounts("/dev/sda1 /home/ann ext4 rw 0 0\n/dev/vda / ext4 rw 0 0\n", probe);
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].DisplayText(), "Home (/home/ann)");
    EXPECT_EQ(drives[1].DisplayText(), "File System (/)");

    // Root's home is "/": one root only. An unreadable table still gives "/".
    probe.strHome = "/";
    const std::vector<CDriveInfo> rootOnly = ParseMounts("", probe);
    ASSERT_EQ(rootOnly.size(), 1u);
    EXPECT_EQ(rootOnly[0].strPath, "/");
}

TEST(ParseMounts, SkipsMalformedLines) {
    CDriveProbe probe;
    const std::vector<CDriveInfo> drives = ParseMounts(
        "\n   \n/dev/sda1 /data\n/dev/sdb1 relative ext4 rw 0 0\n/dev/sdc1 /ok ext4", probe);
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[1].strPath, "/ok");
}

TEST(DecodeMountField, DecodesOctalEscapes) {
    struct CCase {
        const char* input;
        std::string expected;
    };
    const std::vector<CCase> cases = {
        {"/media/a\\040b", "/media/a b"},
        {"/m/tab\\011new\\012line", "/m/tab\tnew\nline"},
        {"/m/back\\134slash", "/m/back\\slash"},
        {"/m/raw\\302\\251", "/m/raw\xc2\xa9"},
        // Not an escape: kept as it is.
        {"/m/short\\04", "/m/short\\04"},
        {"/m/digit\\089", "/m/digit\\089"},
        {"/m/end\\", "/m/end\\"},
    };
    for (const CCase& c : cases)
        EXPECT_EQ(DecodeMountField(c.input), c.expected) << c.input;
}

TEST(ListDrives, StartsWithHomeOrRootAndHoldsOnlyFolders) {
    const std::vector<CDriveInfo> drives = ListDrives();
    ASSERT_FALSE(drives.empty());
    bool bRootSeen = false;
    for (const CDriveInfo& drive : drives) {
        EXPECT_FALSE(drive.strPath.empty());
        EXPECT_EQ(drive.strPath.front(), '/');
        bRootSeen = bRootSeen || drive.strPath == "/";
    }
    EXPECT_TRUE(bRootSeen);
}

} // namespace
