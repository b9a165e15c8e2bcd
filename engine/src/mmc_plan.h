// The MMC card layout: FAT16 below 2 GiB in a partition from LBA 32, 32 sectors a track with the
// heads growing with the capacity, the cluster size from a search over 1 to 128 sectors, and the
// reserved sectors chosen so that the data area starts on a 32-sector boundary. Cards of
// 4,196,352 sectors and more go to the FAT32 layout.
#pragma once

#include <string_view>

#include "fat_common.h"

namespace korvel {

inline constexpr uint32_t kMmcPartitionStart = 32;
// Below this every layout leaves fewer than 4,085 clusters, which readers take for FAT12.
inline constexpr uint32_t kMmcMinCapacity = 4213;

// For a card that HandedToFat32(n), the layout Format_FAT32 writes.
PlanResult PlanMmc(uint32_t n, std::string_view label);

}  // namespace korvel
