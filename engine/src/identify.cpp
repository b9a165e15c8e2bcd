#include "identify.h"

#include <cstring>

#include "korvel.h"
#include "velmora/platform.h"

namespace korvel {
namespace {

constexpr uint32_t kTimeoutSeconds = 2;
constexpr uint8_t kInquiryLength = 36;
constexpr uint8_t kOpInquiry = 0x12;
constexpr uint8_t kOpTester = 0xF0;

// One data-in command on a handle of its own. `data` is zeroed first, and whatever the device did
// not return is zero afterwards: all of it when the command failed (a failed command may have
// moved some bytes, which are not to be trusted), the tail when the transfer came back short.
bool SendDataIn(char drive, const uint8_t* cdb, uint8_t cdb_length, uint8_t* data, uint32_t length) {
  std::memset(data, 0, length);
  const vplat::Handle handle = vplat::OpenVolume(drive);
  if (handle == vplat::kInvalidHandle) return false;
  vplat::ScsiRequest request;
  std::memcpy(request.cdb, cdb, cdb_length);
  request.cdb_length = cdb_length;
  request.direction = vplat::Direction::kIn;
  request.data = data;
  request.length = length;
  request.timeout_seconds = kTimeoutSeconds;
  const vplat::ScsiResult result = vplat::SendScsi(handle, request);
  vplat::CloseVolume(handle);
  if (!result.ok()) {
    std::memset(data, 0, length);
    return false;
  }
  const uint32_t residual = result.residual < length ? result.residual : length;
  std::memset(data + (length - residual), 0, residual);
  return true;
}

bool Matches(const uint8_t* bytes, const char* text) {
  return std::memcmp(bytes, text, std::strlen(text)) == 0;
}

}  // namespace

ReaderRule RecognisedBy(const uint8_t identity[kIdentityBytes]) {
  if (Matches(identity + 11, "USB DYNA DISK")) return ReaderRule::kDynaDiskProduct;
  if (Matches(identity, "smi")) return ReaderRule::kSmi;
  if (Matches(identity, "330")) return ReaderRule::k330;
  return ReaderRule::kNone;
}

const char* RuleName(ReaderRule rule) {
  switch (rule) {
    case ReaderRule::kDynaDiskProduct:
      return "product identification begins with \"USB DYNA DISK\"";
    case ReaderRule::kSmi:
      return "INQUIRY bytes 5 to 7 are \"smi\"";
    case ReaderRule::k330:
      return "INQUIRY bytes 5 to 7 are \"330\"";
    case ReaderRule::kNone:
      break;
  }
  return "no recognition rule met";
}

int ReadInquiryIdentity(char drive, uint8_t* identity) {
  const uint8_t cdb[6] = {kOpInquiry, 0, 0, 0, kInquiryLength, 0};
  // Room for the whole identity record: INQUIRY bytes 36 to 43 were never asked for and read as zero.
  uint8_t data[kIdentityOffset + kIdentityBytes];
  if (!SendDataIn(drive, cdb, sizeof cdb, data, kInquiryLength)) return 0;
  std::memset(data + kInquiryLength, 0, sizeof data - kInquiryLength);
  std::memcpy(identity, data + kIdentityOffset, kIdentityBytes);
  return 1;
}

int ReadTesterId(char drive, unsigned char* tester_id) {
  uint8_t cdb[16] = {};
  cdb[0] = kOpTester;
  cdb[1] = 0xF5;
  cdb[11] = 0x01;
  uint8_t reply[kTesterReplyBytes];
  // The command's own result is not looked at: a failed or short reply reads as zero, which can
  // never carry the signature.
  SendDataIn(drive, cdb, sizeof cdb, reply, sizeof reply);
  if (!Matches(reply, "TEST") || reply[5] != 0 || reply[6] != 0) return 0;
  *tester_id = reply[kTesterIdByte];
  return 1;
}

}  // namespace korvel

extern "C" int FindDeviceAndReadTesterID(char drive, unsigned char* tester_id) {
  // Letters above 'Z' (lower case among them) name no volume; compared as a signed 8-bit value.
  if (static_cast<signed char>(drive) > 'Z') return 0;
  uint8_t identity[korvel::kIdentityBytes] = {};
  korvel::ReadInquiryIdentity(drive, identity);  // a failure leaves the record zero, which fails the test
  if (korvel::RecognisedBy(identity) == korvel::ReaderRule::kNone) return 0;
  if (!tester_id) return 1;
  return korvel::ReadTesterId(drive, tester_id) ? 1 : 0;
}
