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

ScsiResult CheckCondition(uint8_t key, uint8_t asc, uint8_t ascq) {
  ScsiResult r;
  r.outcome = ScsiOutcome::kCheckCondition;
  r.status = 0x02;
  r.sense[0] = 0x70;  // fixed format, current error
  r.sense[2] = key;
  r.sense[7] = 10;
  r.sense[12] = asc;
  r.sense[13] = ascq;
  r.sense_length = 18;
  return r;
}

ScsiResult Good() {
  ScsiResult r;
  r.outcome = ScsiOutcome::kGood;
  return r;
}

}  // namespace

ScsiResult DiskVolume::SendAsBlockIo(const ScsiRequest& request) {
  const std::optional<uint64_t> size = SizeBytes();
  const uint64_t sectors = size.value_or(0) / kSectorSize;
  switch (request.cdb[0]) {
    case kTestUnitReady:
      return sectors ? Good() : CheckCondition(0x02, 0x3A, 0x00);  // NOT READY, MEDIUM NOT PRESENT
    case kReadCapacity10: {
      if (!sectors) return CheckCondition(0x02, 0x3A, 0x00);
      if (request.direction != Direction::kIn || !request.data) return CheckCondition(0x05, 0x24, 0x00);
      // Past 2 TiB READ CAPACITY(10) reports all ones, as a SCSI disk does.
      const uint32_t last = sectors - 1 > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(sectors - 1);
      const uint8_t reply[8] = {
          uint8_t(last >> 24),       uint8_t(last >> 16),        uint8_t(last >> 8), uint8_t(last), 0, 0,
          uint8_t(kSectorSize >> 8), uint8_t(kSectorSize & 0xFF)};
      const size_t n = std::min<size_t>(sizeof reply, request.length);
      std::memcpy(request.data, reply, n);
      std::memset(static_cast<uint8_t*>(request.data) + n, 0, request.length - n);
      ScsiResult r = Good();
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
      if (!sectors) return CheckCondition(0x02, 0x3A, 0x00);
      if (uint64_t{lba} + blocks > sectors) return CheckCondition(0x05, 0x21, 0x00);  // LBA OUT OF RANGE
      if (request.direction != (write ? Direction::kOut : Direction::kIn) || bytes != request.length ||
          (bytes && !request.data))
        return CheckCondition(0x05, 0x24, 0x00);  // INVALID FIELD IN CDB
      if (!bytes) return Good();
      int error = 0;
      if (DirectIo(write, uint64_t{lba} * kSectorSize, request.data, bytes, &error)) return Good();
      if (write && (error == EROFS || error == EACCES || error == EPERM))
        return CheckCondition(0x07, 0x27, 0x00);  // DATA PROTECT, WRITE PROTECTED
      ScsiResult failed;
      failed.outcome = ScsiOutcome::kOsError;
      failed.os_error = error ? error : EIO;
      return failed;
    }
    default:
      // INQUIRY and vendor commands: a slot is no reader of a recognised kind.
      return CheckCondition(0x05, 0x20, 0x00);  // INVALID COMMAND OPERATION CODE
  }
}

}  // namespace vplat::lnx
