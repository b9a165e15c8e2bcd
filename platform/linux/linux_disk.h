// A removable disk or built-in card slot of the system, bound to a drive letter.
//
// The Device remembers which disk instance it stands for (device number and the kernel's disk
// sequence number, which changes when a disk goes and another takes its name, and when a card is
// changed in a reader slot). Every open checks both, so a letter never reaches another disk.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "sysfs_disks.h"
#include "velmora/platform.h"

namespace vplat::lnx {

class LinuxDisk : public Device, public std::enable_shared_from_this<LinuxDisk> {
 public:
  LinuxDisk(std::string sysfs_root, std::string dev_root, DiskEntry entry);
  ~LinuxDisk() override;

  std::unique_ptr<Volume> Open(std::string* why) override;
  std::string Path() const override { return node_; }
  std::string Kind() const override { return entry_.kind; }
  std::string VolumeLabel() override;
  bool StillPresent() override;

  const DiskEntry& Entry() const { return entry_; }
  bool Is(const DiskEntry& other) const {
    return other.name == entry_.name && other.dev == entry_.dev && other.diskseq == entry_.diskseq;
  }

  // For the volumes. Opens the node and checks that it is still this disk instance; -1 and a
  // reason otherwise.
  int OpenNode(int flags, std::string* why) const;
  // True while `fd` (a descriptor of this disk's node) still reaches the same disk instance: a
  // card changed in a reader slot keeps the node but not the instance.
  bool SameInstance(int fd) const;
  // One descriptor for writing, kept for the life of the binding: closing a descriptor opened
  // for writing makes udev re-read the disk, which must not happen between two commands of a
  // format. -1 and errno when the open is refused.
  int WriteFd(int* error);
  void DropWriteFd();
  // Unmounts what is mounted from the disk; false and a reason when something stays mounted or
  // the system runs from it.
  bool MakeWritable(std::string* why) const;
  std::vector<dev_t> Devs() const { return DiskAndPartitions(sysfs_root_, entry_.name); }
  std::string SysfsRoot() const { return sysfs_root_; }
  std::string DevRoot() const { return dev_root_; }

 private:
  const std::string sysfs_root_;
  const std::string dev_root_;
  const DiskEntry entry_;
  const std::string node_;
  std::mutex write_mutex_;
  int write_fd_ = -1;
};

}  // namespace vplat::lnx
