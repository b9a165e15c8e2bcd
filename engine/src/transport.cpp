#include "transport.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace korvel {
namespace {

// Spaces pass-through requests from different threads. It is a courtesy, not a lock: a sender
// that waited its full second goes on regardless.
std::atomic<bool> g_busy{false};

// Lock handles from LockVolume(drive, 1) to LockVolume(drive, 0), one per letter.
std::mutex g_lock_mutex;
std::array<vplat::Handle, 256> g_lock_handles = [] {
  std::array<vplat::Handle, 256> handles;
  handles.fill(vplat::kInvalidHandle);
  return handles;
}();

uint32_t CdbLba(const Cdb cdb) {
  return uint32_t{cdb[2]} << 24 | uint32_t{cdb[3]} << 16 | uint32_t{cdb[4]} << 8 | cdb[5];
}

std::string CommandName(const Cdb cdb) {
  char text[64];
  switch (cdb[0]) {
    case kOpWrite10:
      std::snprintf(text, sizeof text, "WRITE(10) at LBA %u", CdbLba(cdb));
      break;
    case kOpRead10:
      std::snprintf(text, sizeof text, "READ(10) at LBA %u", CdbLba(cdb));
      break;
    case kOpReadCapacity10:
      return "READ CAPACITY(10)";
    default:
      std::snprintf(text, sizeof text, "command 0x%02X", cdb[0]);
  }
  return text;
}

bool IsUnitAttention(const vplat::ScsiResult& r) {
  return r.outcome == vplat::ScsiOutcome::kCheckCondition && r.SenseKey() == 0x6;
}

vplat::ScsiResult SendOnce(vplat::Handle handle, const vplat::ScsiRequest& request) {
  for (int waits = 0; waits < kBusyWaits && g_busy.load(); ++waits) vplat::SleepMs(10);
  g_busy.store(true);
  vplat::ScsiResult result = vplat::SendScsi(handle, request);
  g_busy.store(false);
  return result;
}

// Sends with the busy-flag spacing; a first UNIT ATTENTION (card inserted or changed) is answered
// by sending the same command once more. Anything but GOOD is a failure and is noted.
bool Send(vplat::Handle handle, const vplat::ScsiRequest& request, vplat::ScsiResult* out = nullptr) {
  vplat::ScsiResult result = SendOnce(handle, request);
  if (IsUnitAttention(result)) {
    // Whatever the refused attempt left in a reply area must not pass for the answer to the resend.
    if (request.direction == vplat::Direction::kIn && request.data)
      std::memset(request.data, 0, request.length);
    result = SendOnce(handle, request);
  }
  if (out) *out = result;
  if (result.ok()) return true;
  vplat::NoteFailure(CommandName(request.cdb), vplat::Describe(result));
  return false;
}

vplat::ScsiRequest DataOut(const Cdb cdb, const void* buffer, uint32_t bytes) {
  vplat::ScsiRequest request;
  std::memcpy(request.cdb, cdb, sizeof request.cdb);
  request.cdb_length = cdb[0] == kOpWrite10 ? 10 : 16;
  request.direction = vplat::Direction::kOut;
  request.data = const_cast<void*>(buffer);  // the platform only reads a data-out buffer
  request.length = bytes;
  request.timeout_seconds = kWriteTimeoutSeconds;
  return request;
}

// Splits a transfer into commands of at most 128 sectors and stops at the first failure.
int Chunked(uint8_t opcode, uint32_t lba, uint8_t* data, uint32_t bytes, const auto& send_one) {
  const uint32_t full = bytes / kMaxTransfer;
  const uint32_t rest = bytes % kMaxTransfer;
  const uint32_t commands = full + (rest != 0 ? 1 : 0);
  for (uint32_t i = 0; i < commands; ++i) {
    const uint32_t size = i < full ? kMaxTransfer : rest;
    Cdb cdb;
    BuildTransferCdb(cdb, opcode, lba + (kMaxTransfer / kSectorSize) * i,
                     static_cast<uint16_t>(size / kSectorSize));
    if (!send_one(cdb, data + static_cast<size_t>(kMaxTransfer) * i, size)) return 0;
  }
  return 1;
}

}  // namespace

void BuildTransferCdb(Cdb cdb, uint8_t opcode, uint32_t lba, uint16_t blocks) {
  std::memset(cdb, 0, sizeof(Cdb));
  cdb[0] = opcode;
  cdb[2] = static_cast<uint8_t>(lba >> 24);
  cdb[3] = static_cast<uint8_t>(lba >> 16);
  cdb[4] = static_cast<uint8_t>(lba >> 8);
  cdb[5] = static_cast<uint8_t>(lba);
  cdb[7] = static_cast<uint8_t>(blocks >> 8);
  cdb[8] = static_cast<uint8_t>(blocks);
}

int SendCdbOnHandle(vplat::Handle handle, const Cdb cdb, const void* buffer, uint32_t bytes) {
  if (handle == vplat::kInvalidHandle || !vplat::IsValidHandle(handle)) return 0;
  return Send(handle, DataOut(cdb, buffer, bytes)) ? 1 : 0;
}

int SendCdbToDrive(char drive, const Cdb cdb, const void* buffer, uint32_t bytes) {
  const vplat::Handle handle = vplat::OpenVolume(drive);
  if (handle == vplat::kInvalidHandle) return 0;
  const bool ok = Send(handle, DataOut(cdb, buffer, bytes));
  vplat::CloseVolume(handle);
  return ok ? 1 : 0;
}

int ReadCdbFromDrive(char drive, const Cdb cdb, void* destination, uint32_t bytes) {
  if (bytes > kMaxTransfer) return 0;
  const vplat::Handle handle = vplat::OpenVolume(drive);
  if (handle == vplat::kInvalidHandle) return 0;
  // The reply lands in a data area of our own, zeroed first, so that bytes the device did not
  // return read as zero rather than as whatever the caller's buffer held.
  uint8_t area[kMaxTransfer];
  std::memset(area, 0, bytes);
  vplat::ScsiRequest request;
  std::memcpy(request.cdb, cdb, sizeof request.cdb);
  request.cdb_length = 16;
  request.direction = vplat::Direction::kIn;
  request.data = area;
  request.length = bytes;
  request.timeout_seconds = kReadTimeoutSeconds;
  vplat::ScsiResult result;
  const bool ok = Send(handle, request, &result);
  if (ok && result.residual > 0 && result.residual <= bytes)
    std::memset(area + (bytes - result.residual), 0, result.residual);
  std::memcpy(destination, area, bytes);
  vplat::CloseVolume(handle);
  return ok ? 1 : 0;
}

int WriteSectors(char drive, const void* buffer, uint32_t lba, uint32_t bytes) {
  auto* data = static_cast<uint8_t*>(const_cast<void*>(buffer));
  return Chunked(kOpWrite10, lba, data, bytes, [drive](const Cdb cdb, uint8_t* chunk, uint32_t size) {
    return SendCdbToDrive(drive, cdb, chunk, size);
  });
}

int ReadSectors(char drive, void* buffer, uint32_t lba, uint32_t bytes) {
  return Chunked(kOpRead10, lba, static_cast<uint8_t*>(buffer), bytes,
                 [drive](const Cdb cdb, uint8_t* chunk, uint32_t size) {
                   return ReadCdbFromDrive(drive, cdb, chunk, size);
                 });
}

int WriteSectorsOnHandle(vplat::Handle handle, const void* buffer, uint32_t lba, uint32_t bytes) {
  auto* data = static_cast<uint8_t*>(const_cast<void*>(buffer));
  return Chunked(kOpWrite10, lba, data, bytes, [handle](const Cdb cdb, uint8_t* chunk, uint32_t size) {
    return SendCdbOnHandle(handle, cdb, chunk, size);
  });
}

uint32_t ReadCapacity(char drive) {
  Cdb cdb = {kOpReadCapacity10};
  uint8_t reply[8] = {};
  if (!ReadCdbFromDrive(drive, cdb, reply, sizeof reply)) return 0;
  return uint32_t{reply[0]} << 24 | uint32_t{reply[1]} << 16 | uint32_t{reply[2]} << 8 | reply[3];
}

int LockVolume(char drive, int lock) {
  const auto slot = static_cast<unsigned char>(drive);
  std::lock_guard guard(g_lock_mutex);
  vplat::Handle& held = g_lock_handles[slot];
  if (lock) {
    if (held != vplat::kInvalidHandle) return 0;  // already locked by us
    const vplat::Handle handle = vplat::OpenVolume(drive);
    if (handle == vplat::kInvalidHandle) return 0;
    if (!vplat::LockVolume(handle)) {
      vplat::CloseVolume(handle);
      return 0;
    }
    held = handle;
    return 1;
  }
  if (held == vplat::kInvalidHandle) return 0;
  const bool ok = vplat::UnlockVolume(held);
  vplat::CloseVolume(held);
  held = vplat::kInvalidHandle;
  return ok ? 1 : 0;
}

int LockVolumeHandle(int lock, vplat::Handle handle) {
  return (lock ? vplat::LockVolume(handle) : vplat::UnlockVolume(handle)) ? 1 : 0;
}

}  // namespace korvel
