// Independent readers of the exFAT volumes we write: exfatprogs (fsck.exfat, exfatlabel, mkfs.exfat
// as a source of comparison) and exfat-fuse on a loop device. A missing tool or privilege makes
// the caller skip with the reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "oracles.h"

namespace exfat_oracles {

// Copies the partition at `offset_sectors` of a sparse image into a sparse file of its own, writing
// only the blocks that are not zero.
bool ExtractPartition(const std::string& image, uint64_t offset_sectors, uint64_t sectors,
                      const std::string& out);

struct Verdict {
  bool clean = false;
  std::string output;
};
// fsck.exfat -n on a file or device: clean when it exits 0 and calls the volume clean.
Verdict FsckExfat(const std::string& path);

// The label as exfatlabel reads it (UTF-8), or a text starting with "error:".
std::string LabelOf(const std::string& path);

// Why a loop device and a FUSE mount cannot be had here, or empty when they can.
std::string FuseUnavailable();

// A loop device over a byte range of an image, detached again on destruction.
class LoopDevice {
 public:
  LoopDevice(const std::string& image, uint64_t offset_bytes, uint64_t size_bytes);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  const std::string& path() const { return path_; }  // empty when losetup failed
  const std::string& error() const { return error_; }

 private:
  std::string path_;
  std::string error_;
};

// Mounts the exFAT volume on `device` with exfat-fuse, writes files of several sizes and a
// subdirectory, unmounts, checks it with fsck.exfat, mounts it again and reads everything back.
// Empty on success, else what went wrong.
std::string WriteRemountAndReadBack(const std::string& device);

// The up-case table (and its checksum) that mkfs.exfat writes on a scratch volume.
struct MkfsUpcase {
  std::vector<uint8_t> table;
  uint32_t checksum = 0;
  std::string error;
};
MkfsUpcase UpcaseFromMkfs();

}  // namespace exfat_oracles
