// An emulated USB card reader over an image file: the stand-in for a real device in tests and the
// way image files are formatted. It interprets the commands the library sends, never grows the
// image, records every open, close, lock, unlock and command, and injects faults on request.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmora/platform.h"

namespace vplat {

struct EmulatedEvent {
  enum class Kind { kOpen, kClose, kLock, kUnlock, kCommand };
  Kind kind = Kind::kCommand;
  int volume = 0;  // which open this belongs to, counted from 1
  // For kCommand:
  uint8_t cdb[16] = {};
  uint8_t cdb_length = 0;
  Direction direction = Direction::kNone;
  uint32_t length = 0;
  uint32_t timeout_seconds = 0;
  ScsiOutcome outcome = ScsiOutcome::kGood;

  uint8_t opcode() const { return cdb[0]; }
  // LBA and block count of a READ(10)/WRITE(10).
  uint32_t lba() const {
    return uint32_t{cdb[2]} << 24 | uint32_t{cdb[3]} << 16 | uint32_t{cdb[4]} << 8 | cdb[5];
  }
  uint16_t blocks() const { return static_cast<uint16_t>(cdb[7] << 8 | cdb[8]); }
};

// Faults, each at a command index counted from 0 over every command the reader receives.
struct EmulatedFaults {
  std::optional<size_t> fail_call_at;        // the platform call itself fails (EIO), nothing reaches the card
  std::optional<size_t> check_condition_at;  // the card answers CHECK CONDITION (MEDIUM ERROR)
  std::optional<size_t> unit_attention_at;   // the card answers UNIT ATTENTION (medium may have changed)
  std::optional<size_t> hang_at;             // the request does not return until ReleaseHang()
  std::optional<size_t> fail_open_at;        // the n-th open (from 0) is refused
  bool write_protect = false;                // WRITE(10) answers DATA PROTECT, volume writes fail
  bool lock_refused = false;                 // the volume lock cannot be taken
};

class VPLAT_API EmulatedCardReader : public Device, public std::enable_shared_from_this<EmulatedCardReader> {
 public:
  // Opens `image` for reading and writing. nullptr and a reason when the file is missing, not
  // writable, empty, or not a whole number of 512-byte sectors.
  static std::shared_ptr<EmulatedCardReader> Create(const std::string& image, std::string* why);
  ~EmulatedCardReader() override;

  // Identity answered to INQUIRY: the standard 36 bytes, or fewer to emulate a short reply.
  void SetInquiry(std::vector<uint8_t> reply);
  void SetIdentity(const std::string& vendor, const std::string& product, const std::string& revision);
  // Reply to the vendor command 0xF0; empty makes it answer CHECK CONDITION (ILLEGAL REQUEST).
  void SetVendorReply(std::vector<uint8_t> reply);
  void SetFaults(const EmulatedFaults& faults);
  void ReleaseHang();

  std::vector<EmulatedEvent> Events() const;
  std::vector<EmulatedEvent> Commands() const;
  void ClearEvents();
  size_t CommandCount() const;
  // Data moved by READ(10) and WRITE(10) since the reader was made.
  uint64_t BytesRead() const;
  uint64_t BytesWritten() const;
  int OpenVolumes() const;
  bool Locked() const;
  uint64_t Sectors() const { return sectors_; }

  std::unique_ptr<Volume> Open(std::string* why) override;
  std::string Path() const override { return path_; }
  std::string Kind() const override { return "image"; }
  std::string VolumeLabel() override;

 private:
  class EmulatedVolume;
  friend class EmulatedVolume;
  EmulatedCardReader(std::string path, int fd, uint64_t sectors);

  ScsiResult Execute(int volume, const ScsiRequest& request);

  const std::string path_;
  const int fd_;
  const uint64_t sectors_;

  mutable std::mutex mutex_;
  std::condition_variable hang_released_;
  bool hang_released_flag_ = false;
  std::vector<EmulatedEvent> events_;
  std::vector<uint8_t> inquiry_;
  std::vector<uint8_t> vendor_reply_;
  EmulatedFaults faults_;
  size_t commands_ = 0;
  uint64_t bytes_read_ = 0;
  uint64_t bytes_written_ = 0;
  size_t opens_ = 0;
  int open_volumes_ = 0;
  int lock_owner_ = 0;
};

}  // namespace vplat
