// A card reader whose every answer comes from the fuzzer's input: outcome, reply bytes, short
// transfers and sense data. It records what the library sent so that the targets can check it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "velmora/platform.h"

namespace fuzzing {

// Reads bytes off the front of the input; past its end every read gives zero.
class ByteStream {
 public:
  ByteStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() << 8 | U8()); }
  uint32_t U32() { return uint32_t{U16()} << 16 | U16(); }
  bool Empty() const { return at_ >= size_; }
  // Up to `n` bytes, fewer at the end of the input.
  std::vector<uint8_t> Take(size_t n) {
    const size_t k = n < size_ - at_ ? n : size_ - at_;
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + k);
    at_ += k;
    return out;
  }
  std::string Rest() {
    std::string out(reinterpret_cast<const char*>(data_ + at_), size_ - at_);
    at_ = size_;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// One command as the device saw it, and what it answered.
struct SeenCommand {
  uint8_t cdb[16] = {};
  vplat::Direction direction = vplat::Direction::kNone;
  uint32_t length = 0;
  vplat::ScsiResult result;
  std::vector<uint8_t> delivered;  // data-in: the bytes put in the caller's buffer
  bool honest = true;              // the residual says truly how many bytes were not delivered
  std::vector<uint8_t> written;    // data-out of a single sector, kept for comparison
};

// How a device answers when its script has run out, and whether it takes orders from a stream.
struct Script {
  ByteStream* stream = nullptr;  // null: every command is GOOD with the fixed replies below;
                                 // else the input decides, and once it ends every command fails
  uint32_t last_lba = 0;         // READ CAPACITY answer in fixed mode
  uint8_t read_fill = 0;         // READ(10) data in fixed mode
  bool lock_refused = false;
};

class ScriptedDevice : public vplat::Device {
 public:
  explicit ScriptedDevice(Script script) : script_(script) {}
  std::unique_ptr<vplat::Volume> Open(std::string* why) override;
  std::string Path() const override { return "scripted"; }
  std::string Kind() const override { return "scripted"; }

  std::vector<SeenCommand> seen;
  int open_volumes = 0;
  int locks_held = 0;

  vplat::ScsiResult Answer(const vplat::ScsiRequest& request);

 private:
  vplat::ScsiResult Scripted(const vplat::ScsiRequest& request, SeenCommand* seen_command);
  vplat::ScsiResult Fixed(const vplat::ScsiRequest& request, SeenCommand* seen_command);
  Script script_;
};

// Binds a device to a free letter for the length of a run.
class Binding {
 public:
  explicit Binding(std::shared_ptr<vplat::Device> device) : letter_(vplat::BindFree(std::move(device))) {}
  ~Binding() {
    if (letter_) vplat::Unbind(letter_);
  }
  char letter() const { return letter_; }

 private:
  char letter_;
};

inline uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
inline uint32_t CdbLba(const uint8_t* cdb) {
  return Be32(cdb + 2);
}
inline uint32_t CdbBlocks(const uint8_t* cdb) {
  return uint32_t{cdb[7]} << 8 | cdb[8];
}

}  // namespace fuzzing
