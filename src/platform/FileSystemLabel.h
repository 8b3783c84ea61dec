#pragma once

#include <cstdint>
#include <string>

/// The label a file system was given when it was made (`mkfs -L`, the name a disk shows when it
/// is plugged in), of the file system of device `nDevice` (`st_dev` of a file on it): from the
/// superblock by libblkid, or from udev's /dev/disk/by-label where the block device cannot be
/// read. A file system that hands its files an anonymous device (btrfs subvolumes, major 0) is
/// found through the mount table's source. Empty when it has none or none can be found (tmpfs,
/// network file systems). Touches the disk; safe on any thread.
[[nodiscard]] std::string FileSystemLabelOfDevice(std::uint64_t nDevice);
