// What is mounted from a disk, read from /proc/self/mountinfo and /proc/swaps (never a tool's
// output), and the unmounting that must happen before a disk is written.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "velmora/platform.h"

namespace vplat::lnx {

struct MountEntry {
  dev_t dev = 0;            // the file system's device number (field 3)
  std::string mount_point;  // octal escapes (\040 for a blank) decoded
  std::string fs_type;
  std::string source;  // "/dev/sdb1"
};

// One entry per well-formed line of mountinfo text, in the order of the text (mount order).
VPLAT_API std::vector<MountEntry> ParseMountInfo(std::string_view text);
// The file names of active swap areas in /proc/swaps text.
VPLAT_API std::vector<std::string> ParseSwaps(std::string_view text);
// Mount points the running system cannot do without: the root, /boot and below, /efi, /usr, /var.
VPLAT_API bool IsSystemMountPoint(const std::string& mount_point);

// The mounts of this process's namespace whose device is one of `devs` (by number, or by the
// source node when the file system reports an anonymous number).
std::vector<MountEntry> MountsOf(const std::vector<dev_t>& devs);
// Why the disk made of `devs` must never be written: "holds the root file system (/)", "holds an
// active swap area (/dev/sda2)"; empty when nothing of the system lives there.
std::string SystemUseOf(const std::vector<dev_t>& devs);
// Unmounts every file system mounted from `devs`, last mounted first, and never lazily (a lazy
// unmount leaves the file system alive and writing). False and a reason when one stays mounted.
bool UnmountAll(const std::vector<dev_t>& devs, std::string* why);

}  // namespace vplat::lnx
