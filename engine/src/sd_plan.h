// The SD card layout: FAT12 or FAT16 below 2 GiB, with geometry, cluster size and an alignment
// unit taken from one table by the capacity in whole MiB. The partition start is chosen so that
// the data area begins on a multiple of the unit, with at least one whole unit ahead of the
// partition. Cards of 4,196,352 sectors and more go to the FAT32 layout.
#pragma once

#include <string_view>

#include "fat_common.h"

namespace korvel {

// One row of the capacity table.
struct SdGeometry {
  uint32_t heads = 0;
  uint32_t sectors_per_track = 0;
  uint32_t fat_bits = 0;  // 12 or 16, before the cluster count has had its say
  uint32_t sectors_per_cluster = 0;
  uint32_t unit = 0;  // the data area starts on a multiple of this many sectors
};

// The row for N, or nothing for N >= 4,194,304 (2 GiB and more).
std::optional<SdGeometry> SdRow(uint32_t n);

// For a card that HandedToFat32(n), the layout Format_FAT32 writes.
PlanResult PlanSd(uint32_t n, std::string_view label);

}  // namespace korvel
