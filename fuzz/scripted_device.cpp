/*
 * Implements a fake card reader for fuzz targets. Each Open hands out a ScriptedVolume that
 * forwards Send to ScriptedDevice::Answer and keeps the device's open_volumes and locks_held
 * counters in step. Answer records every command in seen. It then answers either with fixed GOOD
 * replies or, when the script carries a ByteStream, by consuming input bytes that pick the
 * outcome, sense, reply data and residual. Block I/O is not served: ReadAt and WriteAt return
 * false and the size is unknown.
 */
#include "scripted_device.h"

#include <algorithm>
#include <cerrno>

namespace fuzzing {
namespace {

class ScriptedVolume : public vplat::Volume {
 public:
  ScriptedVolume(ScriptedDevice* device, bool lock_refused) : device_(device), lock_refused_(lock_refused) {
    ++device_->open_volumes;
  }
  // A volume destroyed while still locked gives its lock back, so locks_held drops to zero once
  // every volume is gone.
  ~ScriptedVolume() override {
    if (locked_) --device_->locks_held;
    --device_->open_volumes;
  }
  vplat::ScsiResult Send(const vplat::ScsiRequest& request) override { return device_->Answer(request); }
  bool Lock(std::string* why) override {
    if (lock_refused_) {
      if (why) *why = "refused by the script";
      return false;
    }
    // Locking twice counts once, matching the single decrement in Unlock or the destructor.
    if (!locked_) ++device_->locks_held;
    locked_ = true;
    return true;
  }
  bool Unlock() override {
    if (!locked_) return false;
    locked_ = false;
    --device_->locks_held;
    return true;
  }
  bool ReadAt(uint64_t, void*, size_t) override { return false; }
  bool WriteAt(uint64_t, const void*, size_t) override { return false; }
  std::optional<uint64_t> SizeBytes() override { return std::nullopt; }
  bool ReadOnly() override { return false; }

 private:
  ScriptedDevice* device_;
  bool lock_refused_;
  bool locked_ = false;
};

}  // namespace

std::unique_ptr<vplat::Volume> ScriptedDevice::Open(std::string*) {
  return std::make_unique<ScriptedVolume>(this, script_.lock_refused);
}

vplat::ScsiResult ScriptedDevice::Answer(const vplat::ScsiRequest& request) {
  SeenCommand command;
  std::memcpy(command.cdb, request.cdb, sizeof command.cdb);
  command.direction = request.direction;
  command.length = request.length;
  // Only a data-out of exactly one sector with a buffer is copied into written; other writes are
  // recorded by cdb and length alone.
  if (request.direction == vplat::Direction::kOut && request.length == 512 && request.data) {
    const auto* p = static_cast<const uint8_t*>(request.data);
    command.written.assign(p, p + 512);
  }
  // The command is appended to seen only after the helpers have set delivered and honest on it.
  command.result = script_.stream ? Scripted(request, &command) : Fixed(request, &command);
  seen.push_back(command);
  return command.result;
}

// Every command GOOD: READ CAPACITY answers the last LBA, reads give `read_fill`.
vplat::ScsiResult ScriptedDevice::Fixed(const vplat::ScsiRequest& request, SeenCommand* command) {
  vplat::ScsiResult r;
  r.outcome = vplat::ScsiOutcome::kGood;
  if (request.direction != vplat::Direction::kIn || !request.data) return r;
  if (request.cdb[0] == 0x28) {  // sector data is not checked; large cards read a lot of it
    // READ(10) data is not copied into delivered, so seen holds no sector bytes in fixed mode.
    std::memset(request.data, script_.read_fill, request.length);
    return r;
  }
  std::vector<uint8_t> reply(request.length, 0);
  // Bytes 0..3 carry last_lba big-endian, and byte 6 set to 2 makes the block length 512; e.g.
  // last_lba 0x0001F3FF gives 00 01 F3 FF 00 00 02 00.
  if (request.cdb[0] == 0x25 && reply.size() >= 4) {
    const uint32_t n = script_.last_lba;
    reply[0] = static_cast<uint8_t>(n >> 24);
    reply[1] = static_cast<uint8_t>(n >> 16);
    reply[2] = static_cast<uint8_t>(n >> 8);
    reply[3] = static_cast<uint8_t>(n);
    if (reply.size() >= 8) reply[6] = 2;
  }
  if (!reply.empty()) std::memcpy(request.data, reply.data(), reply.size());
  command->delivered = std::move(reply);
  return r;
}

// The outcome, the reply and the short transfer all come from the input.
vplat::ScsiResult ScriptedDevice::Scripted(const vplat::ScsiRequest& request, SeenCommand* command) {
  ByteStream& in = *script_.stream;
  vplat::ScsiResult r;
  if (in.Empty()) {  // a reader that has said all it will: pulled out
    r.outcome = vplat::ScsiOutcome::kOsError;
    r.os_error = ENODEV;
    return r;
  }
  // Values 0 and 1 both mean GOOD, so GOOD comes up twice as often as each failure kind.
  switch (in.U8() % 5) {
    case 0:
    case 1:
      r.outcome = vplat::ScsiOutcome::kGood;
      break;
    case 2:
      r.outcome = vplat::ScsiOutcome::kOsError;
      r.os_error = EIO;
      break;
    case 3:
      r.outcome = vplat::ScsiOutcome::kTransportError;
      r.host_status = in.U16();
      r.driver_status = in.U16();
      break;
    default: {
      r.outcome = vplat::ScsiOutcome::kCheckCondition;
      r.status = 0x02;
      // A byte modulo 33 gives 0 to 32 sense bytes, never more than r.sense holds; Take may return
      // fewer near the end of input.
      const std::vector<uint8_t> sense = in.Take(in.U8() % (sizeof r.sense + 1));
      if (!sense.empty()) std::memcpy(r.sense, sense.data(), sense.size());
      r.sense_length = static_cast<uint8_t>(sense.size());
      break;
    }
  }
  // The reply length is a 16-bit input value capped at the request length and cut further by the
  // end of input; e.g. length 36, value 100 and 20 bytes left give 20 bytes and a residual of 16.
  if (request.direction == vplat::Direction::kIn && request.data && request.length) {
    // A device may move data even on a failed command; the library must not trust it.
    const std::vector<uint8_t> reply = in.Take(std::min<size_t>(in.U16(), request.length));
    if (!reply.empty()) std::memcpy(request.data, reply.data(), reply.size());
    r.residual = static_cast<uint32_t>(request.length - reply.size());
    // A set low bit replaces the true residual with an arbitrary 32-bit value; honest records
    // whether it still matches.
    if (in.U8() & 1) {
      r.residual = in.U32();
      command->honest = r.residual == request.length - reply.size();
    }
    command->delivered = reply;
  }
  return r;
}

}  // namespace fuzzing
