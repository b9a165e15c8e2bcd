// The CompactFlash layout, in the style of a fixed disk: one active partition from LBA 63 (the
// second track of a 63-sector geometry) to one cylinder of 16 x 63 sectors before N, FAT16 with a
// cluster size from a four-row table below 4,196,352 sectors and FAT32 from there on, written by
// this layout itself. Its clearing pass writes without reading.
#pragma once

#include <string_view>

#include "fat_common.h"

namespace korvel {

inline constexpr uint32_t kCfPartitionStart = 63;
// Smaller cards leave no room for a data cluster after the boot sector, the tables and the
// 32-sector root directory.
inline constexpr uint32_t kCfMinCapacity = 1107;

PlanResult PlanCf(uint32_t n, std::string_view label);

// The partition entry's end address: the sector from N; the cylinder is the whole cylinders of N
// less the one left outside the partition and less one (they count from 0), halved with the heads
// doubled while it exceeds 1,024. The boot sector keeps declaring 16 heads.
ChsAddress CfEndAddress(uint32_t n);

}  // namespace korvel
