// Sense decoding and one-line descriptions of pass-through outcomes.
#include <cstring>

#include "velmora/platform.h"

namespace vplat {
namespace {

// Descriptor-format sense has response code 0x72 or higher in its low seven bits, with key, ASC
// and ASCQ in bytes 1, 2 and 3.
bool Descriptor(const ScsiResult& r) {
  return r.sense_length > 0 && (r.sense[0] & 0x7F) >= 0x72;
}
// Fixed-format sense is response code 0x70 or 0x71, with the key in byte 2 and ASC and ASCQ in
// bytes 12 and 13.
bool Fixed(const ScsiResult& r) {
  return r.sense_length > 0 && ((r.sense[0] & 0x7F) == 0x70 || (r.sense[0] & 0x7F) == 0x71);
}

const char* SenseKeyName(uint8_t key) {
  static const char* const kNames[16] = {
      "NO SENSE",       "RECOVERED ERROR", "NOT READY",      "MEDIUM ERROR",
      "HARDWARE ERROR", "ILLEGAL REQUEST", "UNIT ATTENTION", "DATA PROTECT",
      "BLANK CHECK",    "VENDOR SPECIFIC", "COPY ABORTED",   "ABORTED COMMAND",
      "reserved",       "VOLUME OVERFLOW", "MISCOMPARE",     "COMPLETED"};
  // Masking to four bits keeps the index within the sixteen names.
  return kNames[key & 0x0F];
}

}  // namespace

// Gives 0 when there is no recognised sense, or when the fixed-format data is too short to hold
// the byte.
uint8_t ScsiResult::SenseKey() const {
  if (Descriptor(*this)) return sense[1] & 0x0F;
  if (Fixed(*this) && sense_length > 2) return sense[2] & 0x0F;
  return 0;
}

uint8_t ScsiResult::Asc() const {
  if (Descriptor(*this)) return sense[2];
  if (Fixed(*this) && sense_length > 12) return sense[12];
  return 0;
}

uint8_t ScsiResult::Ascq() const {
  if (Descriptor(*this)) return sense[3];
  if (Fixed(*this) && sense_length > 13) return sense[13];
  return 0;
}

ScsiResult GoodResult() {
  ScsiResult r;
  r.outcome = ScsiOutcome::kGood;
  return r;
}

// An 18-byte fixed-format sense block: 8 header bytes plus the additional length of 10 written
// into byte 7.
ScsiResult CheckConditionResult(uint8_t key, uint8_t asc, uint8_t ascq) {
  ScsiResult r;
  r.outcome = ScsiOutcome::kCheckCondition;
  r.status = 0x02;
  r.sense[0] = 0x70;  // fixed format, current error
  r.sense[2] = key;
  r.sense[7] = 10;  // additional length
  r.sense[12] = asc;
  r.sense[13] = ascq;
  r.sense_length = 18;
  return r;
}

// snprintf cuts any text past 160 bytes; the sense key prints as a single hex digit followed by
// its name.
std::string Describe(const ScsiResult& r) {
  char text[160];
  switch (r.outcome) {
    case ScsiOutcome::kGood:
      return "good";
    case ScsiOutcome::kOsError:
      std::snprintf(text, sizeof text, "the system refused the request (%s)", std::strerror(r.os_error));
      return text;
    case ScsiOutcome::kTransportError:
      std::snprintf(text, sizeof text, "transport error (host status 0x%02x, driver status 0x%02x)",
                    r.host_status, r.driver_status);
      return text;
    case ScsiOutcome::kCheckCondition:
      if (r.sense_length == 0) return "CHECK CONDITION without sense data";
      std::snprintf(text, sizeof text, "CHECK CONDITION, sense key %X (%s), ASC/ASCQ %02X/%02X", r.SenseKey(),
                    SenseKeyName(r.SenseKey()), r.Asc(), r.Ascq());
      return text;
    case ScsiOutcome::kOtherStatus:
      std::snprintf(text, sizeof text, "SCSI status 0x%02x", r.status);
      return text;
  }
  // Reached only when the outcome holds a value that none of the cases names.
  return "unknown outcome";
}

}  // namespace vplat
