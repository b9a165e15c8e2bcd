// Which of the system's disks a drive letter may stand for, read from sysfs.
//
// The rules run over a sysfs root given by the caller so that tests can lay out a tree of their
// own; nothing here opens a device node.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/platform.h"

namespace vplat::lnx {

struct DiskEntry {
  std::string name;  // kernel name: "sdb", "mmcblk0"
  std::string kind;  // "usb-reader", "removable-disk", "sd-slot", "mmc-slot"
  dev_t dev = 0;
  uint64_t diskseq = 0;  // 0 when the kernel does not report one
};

// Whole disks that are removable (removable = 1) or built-in SD/MMC slots, in name order.
// Partitions, loop, ram, zram, device-mapper, md, optical and floppy drives are never listed.
VPLAT_API std::vector<DiskEntry> FindCardDisks(const std::string& sysfs_root);

// The entry for one whole disk by kernel name; nullopt and a reason when it is none of the above
// (a phrase to follow the disk's name: "is a partition, not a whole disk").
VPLAT_API std::optional<DiskEntry> ExamineDisk(const std::string& sysfs_root, const std::string& name,
                                               std::string* why);

// Kernel name of the whole disk behind a block device number ("sdb" for 8:17), empty when sysfs
// does not know it. `partition` tells whether the number is a partition's.
VPLAT_API std::string DiskNameOf(const std::string& sysfs_root, dev_t dev, bool* partition);

// Kernel names of the disk's partitions ("sdb1", "mmcblk0p1").
std::vector<std::string> PartitionNames(const std::string& sysfs_root, const std::string& name);

// The disk's own device number followed by those of its partitions.
VPLAT_API std::vector<dev_t> DiskAndPartitions(const std::string& sysfs_root, const std::string& name);

// The disk's current sequence number as sysfs shows it; 0 when there is none.
uint64_t CurrentDiskSeq(const std::string& sysfs_root, const std::string& name);
std::optional<dev_t> CurrentDev(const std::string& sysfs_root, const std::string& name);

}  // namespace vplat::lnx
