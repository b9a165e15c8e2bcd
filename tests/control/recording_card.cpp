/*
 * Backs RecordingCard's volumes: each handle holds a shared_ptr to its card, so the card outlives
 * every handle opened on it. Every write is logged under the card's mutex. Only sector 0 keeps
 * data, and any other read returns zeros. Pull and IgnoreWrites change how later writes on handles
 * already open are answered. Opens are counted even when they are refused.
 */
#include "recording_card.h"

#include <cstring>

namespace control_test {

class RecordingCard::Volume : public vplat::Volume {
 public:
  explicit Volume(std::shared_ptr<RecordingCard> card) : card_(std::move(card)) {}
  vplat::ScsiResult Send(const vplat::ScsiRequest&) override { return {}; }
  bool Lock(std::string*) override { return true; }
  bool Unlock() override { return true; }
  bool ReadAt(uint64_t offset, void* data, size_t length) override {
    // The bounds check runs before the lock because size_ is const. Only a read that starts at
    // offset 0 sees sector0_.
    if (offset + length > card_->size_) return false;
    std::memset(data, 0, length);
    std::lock_guard lock(card_->mutex_);
    if (offset == 0) std::memcpy(data, card_->sector0_, std::min<size_t>(length, 512));
    return true;
  }
  bool WriteAt(uint64_t offset, const void* data, size_t length) override {
    std::lock_guard lock(card_->mutex_);
    // The write is logged before the pulled and bounds checks, so writes that fail still appear in
    // Writes() and count in the erase totals.
    card_->writes_.push_back({offset, length});
    if (card_->pulled_ || offset + length > card_->size_) return false;
    if (offset == 0 && !card_->ignore_writes_)
      std::memcpy(card_->sector0_, data, std::min<size_t>(length, 512));
    return true;
  }
  std::optional<uint64_t> SizeBytes() override { return card_->size_; }
  bool ReadOnly() override { return false; }

 private:
  std::shared_ptr<RecordingCard> card_;
};

std::shared_ptr<RecordingCard> RecordingCard::WithCylinders(uint64_t cylinders) {
  // For example, 240 cylinders give 240 x 255 x 63 x 512 = 1,974,067,200 bytes.
  return std::make_shared<RecordingCard>(cylinders * 255 * 63 * 512);
}

std::unique_ptr<vplat::Volume> RecordingCard::Open(std::string* why) {
  {
    std::lock_guard lock(mutex_);
    // The open is counted before the pulled check, so an open that is refused still raises
    // opens().
    ++opens_;
    if (pulled_) {
      if (why) *why = "no medium";
      return nullptr;
    }
  }
  // shared_from_this needs the card to be owned by a shared_ptr, as WithCylinders and
  // std::make_shared give it.
  return std::make_unique<Volume>(shared_from_this());
}

std::vector<RecordedWrite> RecordingCard::Writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

void RecordingCard::ClearWrites() {
  std::lock_guard lock(mutex_);
  writes_.clear();
}

int RecordingCard::opens() const {
  std::lock_guard lock(mutex_);
  return opens_;
}

void RecordingCard::IgnoreWrites(bool ignore) {
  std::lock_guard lock(mutex_);
  ignore_writes_ = ignore;
}

void RecordingCard::Pull() {
  std::lock_guard lock(mutex_);
  pulled_ = true;
}

void RecordingCard::SetSector0(uint8_t fill) {
  std::lock_guard lock(mutex_);
  std::memset(sector0_, fill, sizeof sector0_);
}

}  // namespace control_test
