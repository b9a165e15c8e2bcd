// A built-in card slot has no SCSI: the kernel answers SG_IO on mmcblk with EINVAL. The commands
// the library sends are carried out as block I/O instead, and answered the way a reader would.
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "disk_volume.h"

namespace vplat::lnx {
namespace {

constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kReadCapacity10 = 0x25;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kWrite10 = 0x2A;

}  // namespace

ScsiResult DiskVolume::SendAsBlockIo(const ScsiRequest& request) {
  const std::optional<uint64_t> size = SizeBytes();
  const uint64_t sectors = size.value_or(0) / kSectorSize;
  switch (request.cdb[0]) {
    case kTestUnitReady:
      return sectors ? GoodResult()
                     : CheckConditionResult(0x02, 0x3A, 0x00);  // NOT READY, MEDIUM NOT PRESENT
    case kReadCapacity10: {
      if (!sectors) return CheckConditionResult(0x02, 0x3A, 0x00);
      if (request.direction != Direction::kIn || !request.data) return CheckConditionResult(0x05, 0x24, 0x00);
      // Past 2 TiB READ CAPACITY(10) reports all ones, as a SCSI disk does.
      const uint32_t last = sectors - 1 > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(sectors - 1);
      const uint8_t reply[8] = {
          uint8_t(last >> 24),       uint8_t(last >> 16),        uint8_t(last >> 8), uint8_t(last), 0, 0,
          uint8_t(kSectorSize >> 8), uint8_t(kSectorSize & 0xFF)};
      const size_t n = std::min<size_t>(sizeof reply, request.length);
      std::memcpy(request.data, reply, n);
      std::memset(static_cast<uint8_t*>(request.data) + n, 0, request.length - n);
      ScsiResult r = GoodResult();
      r.residual = static_cast<uint32_t>(request.length - n);
      return r;
    }
    case kRead10:
    case kWrite10: {
      const bool write = request.cdb[0] == kWrite10;
      const uint32_t lba = uint32_t{request.cdb[2]} << 24 | uint32_t{request.cdb[3]} << 16 |
                           uint32_t{request.cdb[4]} << 8 | request.cdb[5];
      const uint32_t blocks = uint32_t{request.cdb[7]} << 8 | request.cdb[8];
      const uint64_t bytes = uint64_t{blocks} * kSectorSize;
      if (!sectors) return CheckConditionResult(0x02, 0x3A, 0x00);
      if (uint64_t{lba} + blocks > sectors)
        return CheckConditionResult(0x05, 0x21, 0x00);  // LBA OUT OF RANGE
      if (request.direction != (write ? Direction::kOut : Direction::kIn) || bytes != request.length ||
          (bytes && !request.data))
        return CheckConditionResult(0x05, 0x24, 0x00);  // INVALID FIELD IN CDB
      if (!bytes) return GoodResult();
      int error = 0;
      if (DirectIo(write, uint64_t{lba} * kSectorSize, request.data, bytes, &error)) return GoodResult();
      if (write && (error == EROFS || error == EACCES || error == EPERM))
        return CheckConditionResult(0x07, 0x27, 0x00);  // DATA PROTECT, WRITE PROTECTED
      ScsiResult failed;
      failed.outcome = ScsiOutcome::kOsError;
      failed.os_error = error ? error : EIO;
      return failed;
    }
    default:
      // INQUIRY and vendor commands: a slot is no reader of a recognised kind.
      return CheckConditionResult(0x05, 0x20, 0x00);  // INVALID COMMAND OPERATION CODE
  }
}

}  // namespace vplat::lnx
