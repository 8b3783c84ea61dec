#pragma once

#include <cstdint>
#include <string>

/// Who a file system is, in a form that stays the same across boots and however a path to it
/// was typed: device numbers are handed out afresh at each boot and each plug-in, so what is
/// remembered of a file between runs is keyed by this instead.
///
/// The key is a short opaque string:
/// - "uuid:<UUID>" for a file system whose superblock carries a UUID (libblkid's probe of its
///   block device, or udev's /dev/disk/by-uuid where the device cannot be read, as for a user
///   who is not in the disk group). A file system that gives each subvolume a device of its
///   own (btrfs), whose inode numbers repeat between subvolumes, gets "/<fsid>" added, the
///   subvolume's `f_fsid`, which it derives from the UUID and the subvolume.
/// - "fs:<type>:<fsid>:<mount source>" for the rest (tmpfs, overlay, network file systems,
///   FUSE, and a block device whose UUID cannot be found): the type and the mount source from
///   /proc/self/mountinfo, `f_fsid` from `fstatfs` in hex. Network file systems derive
///   `f_fsid` from the server's; for tmpfs it changes with each mount, as its contents do.
/// Two keys are equal only for the same file system; the same file system seen through a
/// renamed mount point keeps its key. A key never holds a newline or a NUL.
///
/// Answers are kept per device number for the process (behind a lock, so any thread may ask);
/// `ForgetFileSystemKeys` drops them, as the owner of a run should when it begins, since a
/// device number may be given to another file system once the first is unmounted.

/// The key of the file system that holds the open descriptor `fd` (of any kind). Touches the
/// disk (`fstat`, `fstatfs`, the mount table, the block device) the first time a device is
/// asked for. False with a message ("cannot ... : reason") when the descriptor cannot be
/// examined; a device missing from the mount table still gets a fallback key from `fstatfs`.
bool FileSystemKeyOf(int fd, std::string& strKey, std::string& strError);

/// The key of the file system of device `nDevice` (`st_dev` of a file on it), found through
/// the mount table: its mount point is opened to read `f_fsid`. False with a message when no
/// mount of the device can be seen or opened (unmounted, or covered by another mount).
bool FileSystemKeyOfDevice(std::uint64_t nDevice, std::string& strKey, std::string& strError);

/// Drops the answers kept for each device, so that the next questions look again.
void ForgetFileSystemKeys();
