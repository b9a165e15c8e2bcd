// The FAT32 layout: a partition from LBA 8,192 to N - 1, data area on a 4 MiB boundary, the
// largest cluster up to 32 KiB that still gives the data area at least 65,525 clusters.
#pragma once

#include <string_view>

#include "fat_common.h"

namespace korvel {

inline constexpr uint32_t kFat32PartitionStart = 8192;
// Fewer clusters than this and every reader takes the volume for FAT16: FAT type goes by count.
inline constexpr uint32_t kMinFat32Clusters = 65525;

PlanResult PlanFat32(uint32_t n, std::string_view label);

}  // namespace korvel
