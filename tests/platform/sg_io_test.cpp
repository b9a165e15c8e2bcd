// What SG_IO hands back, sorted into the four failure kinds; and the request header as built.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "sg_io.h"

namespace {

using vplat::ScsiOutcome;

// One row per header state: what the ioctl returned, the status fields the kernel fills in, the
// sense bytes, and the outcome and residual expected.
struct ClassifyCase {
  const char* name;
  int ioctl_result;
  int ioctl_errno;
  uint8_t status;
  uint8_t masked_status;
  uint16_t host_status;
  uint16_t driver_status;
  int resid;
  std::vector<uint8_t> sense;
  ScsiOutcome expected;
  uint32_t expected_residual;
};

TEST(SgIoClassify, EveryOutcomeFallsInOneKind) {
  // Fixed-format sense (0x70) keeps the sense key in byte 2 and the ASC in byte 12; descriptor
  // format (0x72) keeps key, ASC and ASCQ in bytes 1 to 3.
  const std::vector<uint8_t> write_protected = {0x70, 0, 0x07, 0,    0,    0, 0, 10, 0,
                                                0,    0, 0,    0x27, 0x00, 0, 0, 0,  0};
  const std::vector<uint8_t> descriptor_not_ready = {0x72, 0x02, 0x3A, 0x00, 0, 0, 0, 0};
  // The row with both a host error and a CHECK CONDITION status is classed as a transport error,
  // so host and driver status are looked at before the SCSI status.
  const ClassifyCase cases[] = {
      {"good", 0, 0, 0x00, 0, 0, 0, 0, {}, ScsiOutcome::kGood, 0},
      {"ioctl refused", -1, EINVAL, 0, 0, 0, 0, 0, {}, ScsiOutcome::kOsError, 0},
      {"device gone", -1, ENODEV, 0, 0, 0, 0, 0, {}, ScsiOutcome::kOsError, 0},
      {"host time-out", 0, 0, 0x00, 0, 0x03, 0, 0, {}, ScsiOutcome::kTransportError, 0},
      {"host no connect", 0, 0, 0x00, 0, 0x01, 0, 0, {}, ScsiOutcome::kTransportError, 0},
      {"driver time-out", 0, 0, 0x00, 0, 0, 0x06, 0, {}, ScsiOutcome::kTransportError, 0},
      {"host error wins over status", 0, 0, 0x02, 0x01, 0x07, 0x08, 0, write_protected,
       ScsiOutcome::kTransportError, 0},
      {"check condition", 0, 0, 0x02, 0x01, 0, 0x08, 0, write_protected, ScsiOutcome::kCheckCondition, 0},
      {"check condition, masked status only", 0, 0, 0x00, 0x01, 0, 0x08, 0, descriptor_not_ready,
       ScsiOutcome::kCheckCondition, 0},
      {"busy", 0, 0, 0x08, 0x04, 0, 0, 0, {}, ScsiOutcome::kOtherStatus, 0},
      {"reservation conflict", 0, 0, 0x18, 0x0C, 0, 0, 0, {}, ScsiOutcome::kOtherStatus, 0},
      {"short reply", 0, 0, 0x00, 0, 0, 0, 476, {}, ScsiOutcome::kGood, 476},
      {"resid beyond the transfer", 0, 0, 0x00, 0, 0, 0, 9999, {}, ScsiOutcome::kGood, 512},
      {"negative resid", 0, 0, 0x00, 0, 0, 0, -4, {}, ScsiOutcome::kGood, 0},
  };
  for (const ClassifyCase& c : cases) {
    // The buffer is zeroed, so bytes past a row's own sense stay 0.
    uint8_t sense[32] = {};
    if (!c.sense.empty()) std::memcpy(sense, c.sense.data(), c.sense.size());
    sg_io_hdr_t h{};
    // 512 is the bound the residual rows check: 9999 is cut to 512 and -4 becomes 0, while 476 is
    // kept as it is.
    h.dxfer_len = 512;
    h.sbp = sense;
    // sb_len_wr tells how many sense bytes were written; it is 0 for rows without sense, and a
    // check condition must report exactly this length.
    h.sb_len_wr = static_cast<unsigned char>(c.sense.size());
    h.status = c.status;
    h.masked_status = c.masked_status;
    h.host_status = c.host_status;
    h.driver_status = c.driver_status;
    h.resid = c.resid;
    const vplat::ScsiResult r = vplat::lnx::ClassifySgIo(c.ioctl_result, c.ioctl_errno, h);
    EXPECT_EQ(r.outcome, c.expected) << c.name;
    EXPECT_EQ(r.residual, c.expected_residual) << c.name;
    // ok() holds exactly for kGood, including a good reply that has a residual.
    EXPECT_EQ(r.ok(), c.expected == ScsiOutcome::kGood) << c.name;
    if (c.ioctl_result < 0) {
      EXPECT_EQ(r.os_error, c.ioctl_errno) << c.name;
    }
    if (c.expected == ScsiOutcome::kTransportError) {
      EXPECT_EQ(r.host_status, c.host_status) << c.name;
      EXPECT_EQ(r.driver_status, c.driver_status) << c.name;
    }
    if (c.expected == ScsiOutcome::kCheckCondition) {
      EXPECT_EQ(r.sense_length, c.sense.size()) << c.name;
    }
  }
}

TEST(SgIoClassify, SenseIsKeptForMessages) {
  uint8_t sense[32] = {0x70, 0, 0x07, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x27, 0x00};
  sg_io_hdr_t h{};
  h.sbp = sense;
  // 18 bytes count as written though only the first 14 are set; the key 0x07 and ASC 0x27 come
  // from bytes 2 and 12.
  h.sb_len_wr = 18;
  h.status = 0x02;
  h.driver_status = 0x08;
  const vplat::ScsiResult r = vplat::lnx::ClassifySgIo(0, 0, h);
  EXPECT_EQ(r.SenseKey(), 0x07);
  EXPECT_EQ(r.Asc(), 0x27);
  // Describe builds the message from the kept sense: the key in decimal with its name, ASC and
  // ASCQ as two hex digits each.
  EXPECT_EQ(vplat::Describe(r), "CHECK CONDITION, sense key 7 (DATA PROTECT), ASC/ASCQ 27/00");

  // In descriptor format the key, ASC and ASCQ sit in bytes 1, 2 and 3, so the ASCQ 0x01 is read
  // as well.
  uint8_t descriptor[32] = {0x72, 0x02, 0x3A, 0x01};
  h.sbp = descriptor;
  h.sb_len_wr = 8;
  const vplat::ScsiResult d = vplat::lnx::ClassifySgIo(0, 0, h);
  EXPECT_EQ(d.SenseKey(), 0x02);
  EXPECT_EQ(d.Asc(), 0x3A);
  EXPECT_EQ(d.Ascq(), 0x01);
}

TEST(SgIoHeader, CarriesTheRequestAsItStands) {
  // Only the address of data matters: the header must point at the request's own buffer.
  uint8_t data[65536];
  struct Case {
    vplat::Direction direction;
    uint8_t cdb_length;
    uint32_t length;
    uint32_t timeout_seconds;
    int expected_direction;
  } cases[] = {
      {vplat::Direction::kOut, 10, 65536, 30, SG_DXFER_TO_DEV},
      {vplat::Direction::kIn, 16, 8, 5, SG_DXFER_FROM_DEV},
      {vplat::Direction::kIn, 6, 36, 2, SG_DXFER_FROM_DEV},
      {vplat::Direction::kNone, 6, 0, 0, SG_DXFER_NONE},
  };
  for (const Case& c : cases) {
    vplat::ScsiRequest request;
    // These CDB bytes are the same in every case; the check is that cmdp points at request.cdb
    // itself.
    request.cdb[0] = 0x2A;
    request.cdb[8] = 0x80;
    request.cdb_length = c.cdb_length;
    request.direction = c.direction;
    request.data = c.direction == vplat::Direction::kNone ? nullptr : data;
    request.length = c.length;
    request.timeout_seconds = c.timeout_seconds;
    uint8_t sense[32];
    // h is left uninitialized, so every field checked below must have been set by BuildSgIoHeader.
    sg_io_hdr_t h;
    vplat::lnx::BuildSgIoHeader(request, sense, &h);
    EXPECT_EQ(h.interface_id, 'S');
    EXPECT_EQ(h.cmd_len, c.cdb_length);
    EXPECT_EQ(h.cmdp, request.cdb);
    EXPECT_EQ(h.dxfer_direction, c.expected_direction);
    EXPECT_EQ(h.dxfer_len, c.length);
    EXPECT_EQ(h.dxferp, request.data);
    // The request's seconds become milliseconds in the header, so 30 becomes 30000.
    EXPECT_EQ(h.timeout, c.timeout_seconds * 1000u);
    // 32 is the size of the sense buffer that the caller passes in.
    EXPECT_EQ(h.mx_sb_len, 32);
    EXPECT_EQ(h.sbp, sense);
  }
}

TEST(SgIoSend, ANodeThatTakesNoScsiIsAnOsError) {
  // /dev/null opens fine but does not take SG_IO, so the send fails at the ioctl.
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  uint8_t reply[36];
  std::memset(reply, 0xAA, sizeof reply);
  vplat::ScsiRequest inquiry;
  inquiry.cdb[0] = 0x12;
  inquiry.cdb[4] = 36;
  inquiry.cdb_length = 6;
  inquiry.direction = vplat::Direction::kIn;
  inquiry.data = reply;
  inquiry.length = sizeof reply;
  inquiry.timeout_seconds = 2;
  const vplat::ScsiResult r = vplat::lnx::SendSgIo(fd, inquiry);
  ::close(fd);
  EXPECT_EQ(r.outcome, ScsiOutcome::kOsError);
  // The errno is kept in the result; its exact value is not fixed here.
  EXPECT_NE(r.os_error, 0);
}

}  // namespace
