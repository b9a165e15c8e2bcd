/*
 * Carries out a FatPlan in two stages: ClearingPass zeroes the system area in transfer-sized
 * chunks while the volume lock is held, then ExecuteFatPlan writes each planned sector in plan
 * order onto the cleared area.
 */
#include "fat_executor.h"

#include <memory>

#include "transport.h"
#include "velmora/platform.h"

namespace korvel {

int ClearingPass(char drive, uint32_t sectors, bool read_first) {
  constexpr uint32_t kChunkSectors = kMaxTransfer / kSectorSize;
  // Rounds up: with 128-sector chunks, 300 sectors gives 2 full chunks plus a third of 44 sectors.
  const uint32_t chunks = sectors / kChunkSectors + (sectors % kChunkSectors != 0 ? 1 : 0);
  // Two 64 KiB buffers for the length of the pass; too big for a worker's stack comfort.
  auto zeros = std::make_unique<uint8_t[]>(kMaxTransfer);
  auto read = read_first ? std::make_unique<uint8_t[]>(kMaxTransfer) : nullptr;

  if (!read_first) LockVolume(drive, 0);  // drop a lock some earlier step may have left
  if (!LockVolume(drive, 1)) return 0;
  for (uint32_t i = 0; i < chunks; ++i) {
    vplat::DrainMessages();
    // Only the final chunk can be short, 44 × 512 bytes in that example.
    const bool last_partial = i + 1 == chunks && sectors % kChunkSectors != 0;
    const uint32_t bytes = last_partial ? (sectors % kChunkSectors) * kSectorSize : kMaxTransfer;
    const uint32_t lba = kChunkSectors * i;
    if (read_first) {
      if (!ReadSectors(drive, read.get(), lba, bytes)) {
        LockVolume(drive, 0);
        return 0;
      }
      bool all_zero = true;
      for (uint32_t b = 0; b < bytes && all_zero; ++b) all_zero = read[b] == 0;
      if (all_zero) continue;
    }
    if (!WriteSectors(drive, zeros.get(), lba, bytes)) {
      LockVolume(drive, 0);
      return 0;
    }
  }
  LockVolume(drive, 0);
  return 1;
}

int ExecuteFatPlan(char drive, const FatPlan& plan) {
  // The lock is already released here, so the planned writes go out unlocked.
  if (!ClearingPass(drive, plan.clear_sectors, plan.clear_reads_first)) return 0;
  for (const SectorWrite& w : plan.writes)
    if (!WriteSectors(drive, w.data.data(), w.lba, kSectorSize)) return 0;
  return 1;
}

}  // namespace korvel
