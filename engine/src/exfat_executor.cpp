#include "exfat_executor.h"

#include <memory>

#include "transport.h"
#include "velmora/platform.h"

namespace korvel {
namespace {

// Zeroes LBA 0 .. sectors - 1 in 64 KiB commands on the caller's handle, draining the calling
// thread's messages before each command.
int ErasePass(vplat::Handle handle, uint32_t sectors) {
  constexpr uint32_t kChunkSectors = kMaxTransfer / kSectorSize;
  const uint32_t chunks = sectors / kChunkSectors + (sectors % kChunkSectors != 0 ? 1 : 0);
  // One reused buffer for the whole pass; 64 KiB is more than a worker's stack should carry.
  auto zeros = std::make_unique<uint8_t[]>(kMaxTransfer);
  for (uint32_t i = 0; i < chunks; ++i) {
    vplat::DrainMessages();
    const bool last_partial = i + 1 == chunks && sectors % kChunkSectors != 0;
    const uint32_t bytes = last_partial ? (sectors % kChunkSectors) * kSectorSize : kMaxTransfer;
    if (!WriteSectorsOnHandle(handle, zeros.get(), kChunkSectors * i, bytes)) return 0;
  }
  return 1;
}

}  // namespace

int ExecuteExfatPlan(char drive, const ExfatPlan& plan) {
  const vplat::Handle handle = vplat::OpenVolume(drive);
  if (handle == vplat::kInvalidHandle) return 0;
  // A disk whose file system stays mounted, or that another program holds, is never written.
  if (!LockVolumeHandle(1, handle)) {
    vplat::CloseVolume(handle);
    return 0;
  }
  const int erased = ErasePass(handle, plan.erase_sectors);
  LockVolumeHandle(0, handle);
  vplat::CloseVolume(handle);
  if (!erased) return 0;

  for (const ExfatWrite& w : plan.writes) {
    const uint32_t sectors = static_cast<uint32_t>(w.data.size() / kSectorSize);
    for (uint32_t s = 0; s < sectors; ++s)
      if (!WriteSectors(drive, w.data.data() + size_t{s} * kSectorSize, w.lba + s, kSectorSize)) return 0;
  }
  return 1;
}

}  // namespace korvel
