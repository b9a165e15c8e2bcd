// SG_IO requests and the classification of their outcome.
#include "sg_io.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vplat::lnx {
namespace {

constexpr uint8_t kStatusGood = 0x00;
constexpr uint8_t kStatusCheckCondition = 0x02;
// Low nibble of driver_status; DRIVER_SENSE only says that sense bytes came with the status.
constexpr uint16_t kDriverMask = 0x0F;
constexpr uint16_t kDriverSense = 0x08;

}  // namespace

void BuildSgIoHeader(const ScsiRequest& request, uint8_t* sense, sg_io_hdr_t* header) {
  std::memset(header, 0, sizeof *header);
  header->interface_id = 'S';
  header->cmd_len = request.cdb_length;
  header->cmdp = const_cast<unsigned char*>(request.cdb);
  header->mx_sb_len = 32;
  header->sbp = sense;
  switch (request.direction) {
    case Direction::kNone:
      header->dxfer_direction = SG_DXFER_NONE;
      break;
    case Direction::kIn:
      header->dxfer_direction = SG_DXFER_FROM_DEV;
      break;
    case Direction::kOut:
      header->dxfer_direction = SG_DXFER_TO_DEV;
      break;
  }
  if (request.direction != Direction::kNone) {
    header->dxferp = request.data;
    header->dxfer_len = request.length;
  }
  header->timeout = request.timeout_seconds * 1000u;
}

ScsiResult ClassifySgIo(int ioctl_result, int ioctl_errno, const sg_io_hdr_t& header) {
  ScsiResult result;
  if (ioctl_result < 0) {
    result.outcome = ScsiOutcome::kOsError;
    result.os_error = ioctl_errno ? ioctl_errno : EIO;
    return result;
  }
  // Older drivers fill only the masked status (status >> 1).
  result.status = header.status ? header.status : static_cast<uint8_t>(header.masked_status << 1);
  result.host_status = header.host_status;
  result.driver_status = header.driver_status;
  if (header.resid > 0)
    result.residual = std::min<uint32_t>(static_cast<uint32_t>(header.resid), header.dxfer_len);
  if (header.sbp && header.sb_len_wr > 0) {
    result.sense_length = std::min<uint8_t>(header.sb_len_wr, sizeof result.sense);
    std::memcpy(result.sense, header.sbp, result.sense_length);
  }
  const uint16_t driver = header.driver_status & kDriverMask;
  if (header.host_status != 0 || (driver != 0 && driver != kDriverSense)) {
    result.outcome = ScsiOutcome::kTransportError;
  } else if (result.status == kStatusCheckCondition) {
    result.outcome = ScsiOutcome::kCheckCondition;
  } else if (result.status != kStatusGood) {
    result.outcome = ScsiOutcome::kOtherStatus;
  } else {
    result.outcome = ScsiOutcome::kGood;
  }
  return result;
}

ScsiResult SendSgIo(int fd, const ScsiRequest& request) {
  uint8_t sense[32] = {};
  sg_io_hdr_t header;
  BuildSgIoHeader(request, sense, &header);
  // Sent once: the block layer waits for the command uninterruptibly, and nothing is retried.
  const int rc = ::ioctl(fd, SG_IO, &header);
  ScsiResult result = ClassifySgIo(rc, rc < 0 ? errno : 0, header);
  // Bytes the device did not return read as zero, never as what the buffer held before.
  if (request.direction == Direction::kIn && request.data && result.residual > 0)
    std::memset(static_cast<uint8_t*>(request.data) + (request.length - result.residual), 0, result.residual);
  return result;
}

}  // namespace vplat::lnx
