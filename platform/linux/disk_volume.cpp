// Volume of a bound disk: lock, O_DIRECT reads and writes, size, write protection, refresh.
#include "disk_volume.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "sg_io.h"

namespace vplat::lnx {
namespace {

// O_DIRECT wants buffers aligned to the logical block size; a page covers every disk there is.
constexpr size_t kAlignment = 4096;
constexpr size_t kBounceBytes = 1 << 20;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

void Pause(unsigned ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

DiskVolume::DiskVolume(std::shared_ptr<LinuxDisk> disk, int fd, bool scsi)
    : disk_(std::move(disk)), fd_(fd), scsi_(scsi) {}

DiskVolume::~DiskVolume() {
  Unlock();
  if (direct_read_fd_ >= 0) ::close(direct_read_fd_);
  ::close(fd_);
}

bool DiskVolume::Writable(std::string* why) {
  // Checked at every write, not only at the open: the card may have been changed since.
  if (!disk_->SameInstance(fd_)) {
    if (why) *why = disk_->Path() + " holds another card than the one chosen";
    return false;
  }
  if (lock_fd_ >= 0 || writable_checked_) return true;
  if (!disk_->MakeWritable(why)) return false;
  writable_checked_ = true;
  return true;
}

ScsiResult DiskVolume::Send(const ScsiRequest& request) {
  if (request.direction == Direction::kOut) {
    std::string why;
    if (!Writable(&why)) {
      ScsiResult refused;
      refused.outcome = ScsiOutcome::kOsError;
      refused.os_error = disk_->SameInstance(fd_) ? EBUSY : ENODEV;
      return refused;
    }
  }
  return scsi_ ? SendSgIo(fd_, request) : SendAsBlockIo(request);
}

bool DiskVolume::Lock(std::string* why) {
  if (lock_fd_ >= 0) return true;
  if (!disk_->MakeWritable(why)) return false;
  // O_EXCL fails while anything else claims the disk: a mount in another namespace, a
  // device-mapper or md member, another program's exclusive open.
  const int fd = disk_->OpenNode(O_RDONLY | O_NONBLOCK | O_EXCL, why);
  if (fd < 0) {
    if (why && errno == EBUSY) *why = disk_->Path() + " is in use by another program or mounted elsewhere";
    return false;
  }
  // udev takes a shared lock while it probes and leaves a disk alone while someone holds this one.
  bool locked = false;
  for (int attempt = 0; attempt < 40 && !locked; ++attempt) {
    locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked) Pause(50);
  }
  if (!locked) {
    ::close(fd);
    if (why) *why = disk_->Path() + " is held by another program";
    return false;
  }
  // Whatever the unmounted file system left in the disk's cache goes now, before anything is written.
  ::ioctl(fd, BLKFLSBUF, 0);
  lock_fd_ = fd;
  return true;
}

bool DiskVolume::Unlock() {
  if (lock_fd_ < 0) return false;
  ::close(lock_fd_);  // releases the flock and the exclusive claim
  lock_fd_ = -1;
  return true;
}

bool DiskVolume::DirectIo(bool write, uint64_t offset, void* data, size_t length, int* error) {
  int fd;
  if (write) {
    fd = disk_->WriteFd(error);
  } else {
    if (direct_read_fd_ < 0) direct_read_fd_ = disk_->OpenNode(O_RDONLY | O_DIRECT, nullptr);
    fd = direct_read_fd_;
    if (fd < 0 && error) *error = errno;
  }
  if (fd < 0) return false;
  auto transfer = [&](uint8_t* p, size_t n, uint64_t at) {
    while (n > 0) {
      const ssize_t done =
          write ? ::pwrite(fd, p, n, static_cast<off_t>(at)) : ::pread(fd, p, n, static_cast<off_t>(at));
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) {
        if (error) *error = done == 0 ? ENOSPC : errno;
        return false;
      }
      p += done;
      n -= static_cast<size_t>(done);
      at += static_cast<uint64_t>(done);
    }
    return true;
  };
  auto* bytes = static_cast<uint8_t*>(data);
  if (reinterpret_cast<uintptr_t>(bytes) % kAlignment == 0) return transfer(bytes, length, offset);
  void* raw = nullptr;
  if (::posix_memalign(&raw, kAlignment, std::min(length, kBounceBytes)) != 0) {
    if (error) *error = ENOMEM;
    return false;
  }
  std::unique_ptr<void, FreeDeleter> bounce(raw);
  auto* buffer = static_cast<uint8_t*>(raw);
  for (size_t done = 0; done < length;) {
    const size_t n = std::min(length - done, kBounceBytes);
    if (write) std::memcpy(buffer, bytes + done, n);
    if (!transfer(buffer, n, offset + done)) return false;
    if (!write) std::memcpy(bytes + done, buffer, n);
    done += n;
  }
  return true;
}

bool DiskVolume::ReadAt(uint64_t offset, void* data, size_t length) {
  if (offset % kSectorSize || length % kSectorSize) return false;
  return DirectIo(false, offset, data, length, nullptr);
}

bool DiskVolume::WriteAt(uint64_t offset, const void* data, size_t length) {
  if (offset % kSectorSize || length % kSectorSize) return false;
  std::string why;
  if (!Writable(&why)) {
    NoteFailure("write " + disk_->Path(), why);
    return false;
  }
  return DirectIo(true, offset, const_cast<void*>(data), length, nullptr);
}

std::optional<uint64_t> DiskVolume::SizeBytes() {
  uint64_t size = 0;
  // A reader without a card has a size of 0: its geometry cannot be had, as on any empty drive.
  if (::ioctl(fd_, BLKGETSIZE64, &size) != 0 || size == 0) return std::nullopt;
  return size;
}

bool DiskVolume::ReadOnly() {
  int ro = 0;
  if (::ioctl(fd_, BLKROGET, &ro) == 0 && ro) return true;
  int error = 0;
  return disk_->WriteFd(&error) < 0 && (error == EROFS || error == EACCES || error == EPERM);
}

void DiskVolume::Refresh() {
  // The descriptor kept for writing closes now: its close is the one udev may react to.
  disk_->DropWriteFd();
  const int fd = lock_fd_ >= 0 ? lock_fd_ : fd_;
  // Drop cached copies of the old layout, of the disk and of every partition, so that the next
  // mount reads what was written rather than what the page cache still remembers.
  for (const std::string& partition : PartitionNames(disk_->SysfsRoot(), disk_->Entry().name)) {
    const int part_fd =
        ::open((disk_->DevRoot() + "/" + partition).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (part_fd < 0) continue;
    ::ioctl(part_fd, BLKFLSBUF, 0);
    ::close(part_fd);
  }
  ::ioctl(fd, BLKFLSBUF, 0);
  // The kernel re-reads the partition table only while no partition is open; udev may be
  // probing one for a moment after the last write, so try a few times, as partitioning tools do.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (::ioctl(fd, BLKRRPART, 0) == 0 || errno != EBUSY) break;
    Pause(200);
  }
}

}  // namespace vplat::lnx
