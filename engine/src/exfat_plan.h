// The exFAT layout of an SDXC card, computed before anything is written.
//
// Cards of 32,896 MiB up to the point where the allocation bitmap outgrows one 128 KiB cluster
// (N below 268,501,248 sectors) get the one fixed parameter set: partition at sector 32,768,
// 128 KiB clusters, FAT at 16,384 and cluster heap at 32,768 sectors into the partition, bitmap,
// up-case table and root directory in clusters 2, 3 and 4, and clusters 5 and 6 marked in use.
// Larger cards follow the SD Association's rules for exFAT, of which that set is the first row:
// a boundary unit (16, 32 or 64 MiB by size) sets the partition start, the FAT sits half a unit
// into the partition and the cluster heap one unit in; the bitmap takes the clusters it needs,
// followed by the up-case table and the root directory, and only those clusters are in use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fat_common.h"

namespace korvel {

// 32,896 MiB: the smallest card the exFAT formatter takes (the FAT32 formatter serves below).
inline constexpr uint32_t kExfatMinSectors = 67371008;
// From here on the bitmap of a 128 KiB-cluster volume (more than 1,048,576 clusters) no longer fits
// in cluster 2 and the layout leaves the fixed parameter set.
inline constexpr uint32_t kExfatFixedSetEnd = 268501248;
inline constexpr uint32_t kExfatVolumeSerial = 0x64A5F009;

// The exFAT boot checksum over the first 11 sectors of a boot region, skipping VolumeFlags
// (bytes 106, 107) and PercentInUse (byte 112), which may change without the checksum.
uint32_t ExfatBootChecksum(const uint8_t* region, uint16_t bytes_per_sector);

// A run of sectors written as one transfer (the boot regions, the up-case table): the executor
// still sends each of its sectors as a write of its own.
struct ExfatWrite {
  uint32_t lba = 0;
  std::vector<uint8_t> data;  // a whole number of sectors
  std::string what;
};

struct ExfatPlan {
  uint32_t n = 0;          // sectors on the card: READ CAPACITY's last LBA plus one
  bool fixed_set = false;  // the layout of the fixed parameter set, byte for byte
  PartitionEntry partition;
  uint32_t boundary_unit = 0;  // sectors
  uint32_t sectors_per_cluster = 0;
  uint8_t sectors_per_cluster_shift = 0;
  uint32_t volume_length = 0;
  uint32_t fat_offset = 0;           // sectors from the partition start
  uint32_t fat_length = 0;           // sectors
  uint32_t cluster_heap_offset = 0;  // sectors from the partition start
  uint32_t cluster_count = 0;
  uint32_t first_fat_lba = 0;
  uint32_t heap_lba = 0;  // first sector of cluster 2
  uint32_t bitmap_cluster = 2;
  uint32_t bitmap_clusters = 1;
  uint32_t bitmap_bytes = 0;
  uint32_t upcase_cluster = 0;
  uint32_t root_cluster = 0;
  uint32_t root_lba = 0;
  uint32_t clusters_marked = 0;  // clusters 2 .. 2 + clusters_marked - 1 are in use
  uint32_t boot_checksum = 0;
  uint32_t erase_sectors = 0;      // the erase pass zeroes LBA 0 .. erase_sectors - 1
  std::vector<uint16_t> label;     // UTF-16 code units
  std::vector<ExfatWrite> writes;  // after the erase pass, in order
};

struct ExfatPlanResult {
  std::optional<ExfatPlan> plan;
  std::string refusal;
};

// `last_lba` is what READ CAPACITY(10) answers (0 when it failed); the card holds one sector more.
ExfatPlanResult PlanExfat(uint32_t last_lba, std::string_view label);

}  // namespace korvel
