// An open volume of a bound disk: pass-through (SG_IO on a SCSI disk, block I/O on a built-in
// slot), the exclusive lock, and the format job's own reads and writes with O_DIRECT.
#pragma once

#include <memory>
#include <string>

#include "linux_disk.h"

namespace vplat::lnx {

class DiskVolume : public Volume {
 public:
  // `fd` is the disk node opened read-only and non-blocking; the volume owns it.
  DiskVolume(std::shared_ptr<LinuxDisk> disk, int fd, bool scsi);
  ~DiskVolume() override;

  ScsiResult Send(const ScsiRequest& request) override;
  bool Lock(std::string* why) override;
  bool Unlock() override;
  bool ReadAt(uint64_t offset, void* data, size_t length) override;
  bool WriteAt(uint64_t offset, const void* data, size_t length) override;
  std::optional<uint64_t> SizeBytes() override;
  bool ReadOnly() override;
  void Refresh() override;

 private:
  // Before the first write of this volume: nothing may stay mounted from the disk.
  bool Writable(std::string* why);
  ScsiResult SendAsBlockIo(const ScsiRequest& request);
  bool DirectIo(bool write, uint64_t offset, void* data, size_t length, int* error);

  std::shared_ptr<LinuxDisk> disk_;
  const int fd_;
  const bool scsi_;
  int direct_read_fd_ = -1;
  int lock_fd_ = -1;
  bool writable_checked_ = false;
};

}  // namespace vplat::lnx
