// The bound disk: identity checks at every open, and the one descriptor kept for writing.
#include "linux_disk.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "disk_volume.h"
#include "mounts.h"
#include "velmora/volume_label.h"

namespace vplat::lnx {

// node_ is built from dev_root_ and entry_, which are set first because the members are declared
// in that order; with a dev root of /dev and a disk named sdb, the node is /dev/sdb.
LinuxDisk::LinuxDisk(std::string sysfs_root, std::string dev_root, DiskEntry entry)
    : sysfs_root_(std::move(sysfs_root)),
      dev_root_(std::move(dev_root)),
      entry_(std::move(entry)),
      node_(dev_root_ + "/" + entry_.name) {}

// The kept write descriptor closes with the binding, since nothing else closes it once the last
// volume is gone.
LinuxDisk::~LinuxDisk() {
  DropWriteFd();
}

bool LinuxDisk::StillPresent() {
  const std::optional<dev_t> dev = CurrentDev(sysfs_root_, entry_.name);
  // A diskseq of 0 skips the sequence comparison and leaves the device number as the only identity
  // check, both here and in OpenNode and SameInstance.
  if (!dev || *dev != entry_.dev) return false;
  return entry_.diskseq == 0 || CurrentDiskSeq(sysfs_root_, entry_.name) == entry_.diskseq;
}

int LinuxDisk::OpenNode(int flags, std::string* why) const {
  const int fd = ::open(node_.c_str(), flags | O_CLOEXEC);
  if (fd < 0) {
    if (why) *why = node_ + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st {};
  // The node's path may now name another disk, so the opened descriptor must be a block device
  // with the remembered device number.
  bool same = ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == entry_.dev;
  if (same && entry_.diskseq != 0) {
    uint64_t seq = 0;
    same = ::ioctl(fd, BLKGETDISKSEQ, &seq) == 0 && seq == entry_.diskseq;
  }
  if (!same) {
    ::close(fd);
    if (why) *why = node_ + " is no longer the disk that was chosen";
    // errno is set to ENODEV so that WriteFd, which passes no reason string, can still report why
    // the open was refused.
    errno = ENODEV;
    return -1;
  }
  return fd;
}

bool LinuxDisk::SameInstance(int fd) const {
  if (entry_.diskseq == 0) return true;
  uint64_t seq = 0;
  return ::ioctl(fd, BLKGETDISKSEQ, &seq) == 0 && seq == entry_.diskseq;
}

int LinuxDisk::WriteFd(int* error) {
  // The mutex keeps two callers from each opening a write descriptor, which would leave one open
  // that is never closed.
  std::lock_guard lock(write_mutex_);
  if (write_fd_ < 0) {
    write_fd_ = OpenNode(O_RDWR | O_DIRECT, nullptr);
    // If the open failed with errno still 0, the error falls back to ENODEV so a caller never sees
    // a failure with code 0.
    if (write_fd_ < 0 && error) *error = errno ? errno : ENODEV;
  }
  return write_fd_;
}

void LinuxDisk::DropWriteFd() {
  std::lock_guard lock(write_mutex_);
  if (write_fd_ >= 0) ::close(write_fd_);
  write_fd_ = -1;
}

bool LinuxDisk::MakeWritable(std::string* why) const {
  const std::vector<dev_t> devs = Devs();
  // System use is checked before anything is unmounted, so a disk that the running system lives on
  // is refused untouched rather than half unmounted.
  if (const std::string use = SystemUseOf(devs); !use.empty()) {
    if (why) *why = node_ + " " + use;
    return false;
  }
  return UnmountAll(devs, why);
}

std::unique_ptr<Volume> LinuxDisk::Open(std::string* why) {
  if (!StillPresent()) {
    if (why) *why = node_ + " is no longer the disk that was chosen";
    return nullptr;
  }
  // Read-only and non-blocking: root may still send WRITE(10) through SG_IO on it, a reader
  // without a card opens all the same, and its close makes udev re-read nothing.
  const int fd = OpenNode(O_RDONLY | O_NONBLOCK, why);
  if (fd < 0) return nullptr;
  // Only nodes whose name begins with sd get SG_IO pass-through; every other name uses block I/O.
  const bool scsi = entry_.name.rfind("sd", 0) == 0;
  return std::make_unique<DiskVolume>(shared_from_this(), fd, scsi);
}

std::string LinuxDisk::VolumeLabel() {
  // A disk that has gone returns the same empty label as a disk with no file system.
  if (!StillPresent()) return {};
  return ProbeVolumeLabel(node_);
}

}  // namespace vplat::lnx
