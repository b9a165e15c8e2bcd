// Writes a FAT layout to a card: the clearing pass under the volume lock, then every planned
// sector in order, each its own 512-byte write. Stops at the first failure.
#pragma once

#include "fat_common.h"

namespace korvel {

// Zeroes LBA 0 .. sectors - 1 in 64 KiB chunks with the volume locked, draining the calling
// thread's messages between chunks. With `read_first` a chunk is read and rewritten only when it
// holds a non-zero byte; without it every chunk is written. 0 on a failed command or when the
// volume cannot be locked (a disk that stays in use is never written).
int ClearingPass(char drive, uint32_t sectors, bool read_first);

// The clearing pass, then the planned sectors. 1 when the last write succeeded.
int ExecuteFatPlan(char drive, const FatPlan& plan);

}  // namespace korvel
