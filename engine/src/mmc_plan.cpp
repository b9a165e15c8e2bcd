#include "mmc_plan.h"

#include <cstring>

#include "fat32_plan.h"

namespace korvel {
namespace {

constexpr uint32_t kRootEntries = 512;
constexpr uint32_t kRootSectors = kRootEntries * 32 / 512;
constexpr uint32_t kTrack = 32;
constexpr uint32_t kMaxEstimate = 65518;

uint32_t CeilDiv(uint64_t a, uint64_t b) {
  return static_cast<uint32_t>((a + b - 1) / b);
}

struct Clusters {
  uint32_t sectors_per_cluster = 0;
  uint32_t estimate = 0;  // E, the clusters the table is sized for
};

// The smallest power of two from 1 to 128 sectors whose estimate of the cluster count fits the
// 16-bit table, counted over all but the last cylinder less one track.
std::optional<Clusters> SearchClusterSize(uint32_t n, uint32_t heads) {
  const uint32_t cylinder = kTrack * heads;
  const uint32_t last_cylinder = (n - 1) / cylinder;
  const uint32_t usable = cylinder * (last_cylinder - 1) - kTrack;  // B
  for (uint32_t k = 1; k <= 128; k *= 2) {
    const uint32_t d = CeilDiv(uint64_t{usable} + 257 * k, 4096 * k + 32);
    if (d >= 17) continue;
    const uint32_t e = (usable + 32 * d) / k;
    if (e <= kMaxEstimate) return Clusters{k, e};
  }
  return std::nullopt;
}

// Reserved sectors that put the data area (32 sectors ahead of the partition, the reserved ones,
// two tables, the root directory) on a 32-sector boundary.
uint32_t ReservedFor(uint32_t fat_sectors) {
  return 32 - 2 * (fat_sectors % 16);
}
uint32_t DataStartFor(uint32_t fat_sectors) {
  return kMmcPartitionStart + ReservedFor(fat_sectors) + 2 * fat_sectors + kRootSectors;
}

Sector BootSector(uint32_t n, uint32_t spc, uint32_t reserved, uint32_t fat_sectors, uint32_t heads) {
  Sector s = PlaceTemplate16(StandardTemplate());
  std::memset(&s[bt::kOem], ' ', 8);
  Put16(&s[bt::kBytesPerSector], 512);
  s[bt::kSectorsPerCluster] = static_cast<uint8_t>(spc);
  Put16(&s[bt::kReserved], reserved);
  s[bt::kFatCount] = 2;
  Put16(&s[bt::kRootEntries], kRootEntries);
  Put16(&s[bt::kTotal16], 0);
  Put16(&s[bt::kFatSectors16], fat_sectors);
  Put16(&s[bt::kSectorsPerTrack], kTrack);
  Put16(&s[bt::kHeads], heads);
  Put32(&s[bt::kHidden], kMmcPartitionStart);
  Put32(&s[bt::kTotal32], n - kMmcPartitionStart);
  s[bt::kDriveNumber] = 0x80;
  std::memcpy(&s[bt::kFsType], "FAT16   ", 8);
  return s;
}

PlanResult Refuse(std::string why) {
  PlanResult r;
  r.refusal = std::move(why);
  return r;
}

}  // namespace

PlanResult PlanMmc(uint32_t n, std::string_view label) {
  if (HandedToFat32(n)) return PlanFat32(n, label);
  if (n == kCapacityBeyondReach)
    return Refuse(
        "the card reports the largest capacity READ CAPACITY(10) can give (2 TiB or more); its size is "
        "unknown");
  if (n < kMmcMinCapacity)
    return Refuse(
        "the card is too small for the MMC layout: fewer than 4,085 clusters (4,213 sectors at least)");

  const uint32_t heads = HeadsForCapacity(n);
  const std::optional<Clusters> found = SearchClusterSize(n, heads);
  if (!found) return Refuse("no cluster size of 1 to 128 sectors fits this capacity");
  const uint32_t spc = found->sectors_per_cluster;

  // The table is sized for the estimate, which can fall short of the clusters the data area
  // really holds; one more sector at a time until the tables number them all. R shrinks by two
  // with each sector, so the data area moves (32 sectors on) only when F passes a multiple of 16.
  uint32_t f = CeilDiv(uint64_t{found->estimate} + 2, 256);
  while (TableEntries(f, 16) < uint64_t{(n - DataStartFor(f)) / spc} + 2) ++f;
  const uint32_t reserved = ReservedFor(f);
  const uint32_t data = DataStartFor(f);

  FatPlan p;
  p.fs_type = "FAT16";
  p.n = n;
  p.heads = heads;
  p.sectors_per_track = kTrack;
  p.sectors_per_cluster = spc;
  p.reserved_sectors = reserved;
  p.fat_sectors = f;
  p.root_entries = kRootEntries;
  p.first_fat_lba = kMmcPartitionStart + reserved;
  p.root_lba = p.first_fat_lba + 2 * f;
  p.data_lba = data;
  p.cluster_count = (n - data) / spc;
  p.clear_sectors = data;
  p.clear_reads_first = true;
  p.partition.boot_indicator = 0x00;
  p.partition.start = {1, 1, 0};
  p.partition.type = n <= 65536 ? 0x04 : 0x06;
  p.partition.end = EndAddress(n, heads, kTrack);
  p.partition.start_lba = kMmcPartitionStart;
  p.partition.sectors = n - kMmcPartitionStart;

  const Sector fat = FirstTableSector(16);
  p.writes = {
      {0, MasterBootRecord(p.partition), "master boot record"},
      {kMmcPartitionStart, BootSector(n, spc, reserved, f, heads), "boot sector"},
      {p.first_fat_lba, fat, "first table"},
      {p.first_fat_lba + f, fat, "second table"},
      {p.root_lba, VolumeLabelSector(label), "root directory"},
  };
  PlanResult result;
  result.plan = std::move(p);
  return result;
}

}  // namespace korvel
