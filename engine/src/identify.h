// Reader identification: is the card reader behind a drive letter of a recognised kind (by its
// INQUIRY data), and what tester ID does its vendor command 0xF0 report.
//
// Each request goes out on a volume handle of its own and does not take the transport's busy
// flag. Bytes the device did not return, a short transfer or a command that failed, read as zero.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvel {

// INQUIRY bytes 5 onward; only 36 INQUIRY bytes are asked for, so bytes 31 to 38 stay zero.
inline constexpr size_t kIdentityBytes = 39;
inline constexpr size_t kIdentityOffset = 5;  // INQUIRY byte of identity byte 0
inline constexpr size_t kTesterReplyBytes = 512;
inline constexpr size_t kTesterIdByte = 16;

enum class ReaderRule {
  kNone,
  kDynaDiskProduct,  // identity bytes 11-23: "USB DYNA DISK", the first 13 product characters
  kSmi,              // identity bytes 0-2 (INQUIRY 5-7): "smi"
  k330,              // identity bytes 0-2: "330"
};

// The recognition rule the identity record meets, kNone when it meets none.
ReaderRule RecognisedBy(const uint8_t identity[kIdentityBytes]);
const char* RuleName(ReaderRule rule);

// Sends INQUIRY (allocation length 36) and, when it succeeds, copies the 39-byte identity record.
// Nonzero on success; 0 when the volume cannot be opened or the command fails (record untouched).
int ReadInquiryIdentity(char drive, uint8_t* identity);

// Sends the vendor command 0xF0 and checks the reply: "TEST" in bytes 0 to 3, bytes 5 and 6 zero.
// On a valid reply stores byte 16 through `tester_id` and returns 1; else 0, the byte untouched.
int ReadTesterId(char drive, unsigned char* tester_id);

}  // namespace korvel
