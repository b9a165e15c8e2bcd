// A card that remembers only its first sector and the writes it was sent: it can stand for a
// card of any geometry (34 GB and more) without holding its data, so erase passes are counted
// rather than moved.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "velmora/platform.h"

namespace control_test {

struct RecordedWrite {
  uint64_t offset;
  size_t length;
  bool operator==(const RecordedWrite&) const = default;
};

class RecordingCard : public vplat::Device, public std::enable_shared_from_this<RecordingCard> {
 public:
  // A card of `cylinders` x 255 x 63 sectors, so that the platform reports that many cylinders.
  static std::shared_ptr<RecordingCard> WithCylinders(uint64_t cylinders);
  explicit RecordingCard(uint64_t size_bytes) : size_(size_bytes) {}

  std::unique_ptr<vplat::Volume> Open(std::string* why) override;
  std::string Path() const override { return "recording-card"; }
  std::string Kind() const override { return "test"; }

  // Every write the card was sent, the probe's included, in order.
  std::vector<RecordedWrite> Writes() const;
  void ClearWrites();
  uint64_t size() const { return size_; }
  int opens() const;
  // A card that acknowledges writes and keeps nothing of them.
  void IgnoreWrites(bool ignore);
  void SetSector0(uint8_t fill);
  // The card leaves its reader: opens are refused and every write on an open handle fails.
  void Pull();

 private:
  class Volume;
  const uint64_t size_;
  mutable std::mutex mutex_;
  std::vector<RecordedWrite> writes_;
  uint8_t sector0_[512] = {};
  bool ignore_writes_ = false;
  bool pulled_ = false;
  int opens_ = 0;
};

// Binds a device to a free letter for the life of the object.
class BoundLetter {
 public:
  explicit BoundLetter(std::shared_ptr<vplat::Device> device) : letter_(vplat::BindFree(std::move(device))) {}
  ~BoundLetter() {
    if (letter_) vplat::Unbind(letter_);
  }
  char letter() const { return letter_; }

 private:
  char letter_;
};

}  // namespace control_test
