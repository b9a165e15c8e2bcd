#include "fat32_plan.h"

#include <cstring>

namespace korvel {
namespace {

constexpr uint32_t kBoundary = 8192;  // 4 MiB in sectors
constexpr uint32_t kBootArea = 9;     // boot, FSInfo, third sector, three spare, and their copies
constexpr uint32_t kMaxClusterSectors = 64;

struct Split {
  uint32_t fat_sectors;
  uint32_t reserved;
};

// Table size and reserved area for one cluster size. The table gets one entry per cluster of a
// data area that starts 8,192 sectors into the partition, two reserved entries and a spare
// sector; a table of more than 4,096 sectors pushes the data area one boundary further and gives
// that sector back. When that leaves no room for the nine boot sectors before the first table
// (or no room at all, on the largest cards), the data area moves to the next boundary that does.
Split SplitSystemArea(uint32_t n, uint32_t spc) {
  const uint32_t t = ((n - 2 * kBoundary) / spc * 4 + 8) / 512 + 1;
  uint32_t f = t;
  uint64_t system = kBoundary;
  if (t > 4096) {
    f = t - 1;
    system = 2 * kBoundary;
  }
  if (system < 2 * uint64_t{f} + kBootArea)
    system = (2 * uint64_t{f} + kBootArea + kBoundary - 1) / kBoundary * kBoundary;
  return {f, static_cast<uint32_t>(system - 2 * uint64_t{f})};
}

uint32_t FirstClusterSize(uint32_t partition) {
  uint32_t spc = kMaxClusterSectors;
  while (spc > 1 && partition / spc < kMinFat32Clusters) spc /= 2;
  return spc;
}

Sector BootSector(uint32_t n, uint32_t spc, const Split& split, uint32_t heads) {
  BootTemplate t = StandardTemplate();
  Sector s = PlaceTemplate32(t);
  std::memset(&s[bt::kOem], ' ', 8);
  s[bt::kSectorsPerCluster] = static_cast<uint8_t>(spc);
  Put16(&s[bt::kReserved], split.reserved);
  s[bt::kFatCount] = 2;
  Put16(&s[bt::kRootEntries], 0);
  Put16(&s[bt::kTotal16], 0);
  Put16(&s[bt::kFatSectors16], 0);
  Put16(&s[bt::kSectorsPerTrack], 32);
  s[0x1A] = static_cast<uint8_t>(heads);
  s[0x1B] = 0;  // the heads' high byte is left out on purpose: the low byte is what the geometry carries
  Put32(&s[bt::kHidden], kFat32PartitionStart);
  Put32(&s[bt::kTotal32], n - kFat32PartitionStart);
  Put32(&s[0x24], split.fat_sectors);
  Put16(&s[0x28], 0);
  Put16(&s[0x2A], 0);
  Put32(&s[0x2C], 2);
  Put16(&s[0x30], 1);
  Put16(&s[0x32], 6);
  s[0x40] = 0x80;
  std::memcpy(&s[0x52], "FAT32   ", 8);
  return s;
}

Sector FirstFatSector() {
  Sector s{};
  Put32(&s[0], 0x0FFFFFF8);  // media
  Put32(&s[4], 0xFFFFFFFF);
  Put32(&s[8], 0x0FFFFFFF);  // the root directory's one cluster ends its chain
  return s;
}

}  // namespace

PlanResult PlanFat32(uint32_t n, std::string_view label) {
  PlanResult result;
  if (n < kFat32PartitionStart + kMinFat32Clusters) {
    result.refusal = "the card is too small for FAT32";
    return result;
  }
  if (n == kCapacityBeyondReach) {
    result.refusal = "the card is larger than READ CAPACITY(10) can report";
    return result;
  }
  const uint32_t partition = n - kFat32PartitionStart;
  uint32_t spc = FirstClusterSize(partition);
  Split split;
  uint32_t root;
  for (;;) {
    split = SplitSystemArea(n, spc);
    root = kFat32PartitionStart + split.reserved + 2 * split.fat_sectors;
    if (root < n && (n - root) / spc >= kMinFat32Clusters) break;
    // The data area starts 8,192 sectors or more into the partition, so the cluster size picked on
    // the whole partition can fall short; a smaller cluster keeps the volume a FAT32 one.
    if (spc == 1) {
      result.refusal = "the card is too small for FAT32 (fewer than 65,525 clusters)";
      return result;
    }
    spc /= 2;
  }

  FatPlan p;
  p.fs_type = "FAT32";
  p.n = n;
  p.heads = HeadsForCapacity(n);
  p.sectors_per_track = 32;
  p.sectors_per_cluster = spc;
  p.reserved_sectors = split.reserved;
  p.fat_sectors = split.fat_sectors;
  p.root_entries = 0;
  p.first_fat_lba = kFat32PartitionStart + split.reserved;
  p.root_lba = root;
  p.data_lba = root;
  p.cluster_count = (n - root) / spc;
  p.clear_sectors = root + spc;
  p.clear_reads_first = true;
  p.partition.boot_indicator = 0x00;
  p.partition.start = {0, 1, 0};
  p.partition.type = 0x0B;
  p.partition.end = EndAddress(n, p.heads, p.sectors_per_track);
  p.partition.start_lba = kFat32PartitionStart;
  p.partition.sectors = partition;

  const Sector boot = BootSector(n, spc, split, p.heads);
  const Sector info = FsInfoSector(p.cluster_count - 1, 3);
  const Sector third = SignatureSector();
  const Sector fat = FirstFatSector();
  const uint32_t s = kFat32PartitionStart;
  p.writes = {
      {0, MasterBootRecord(p.partition), "master boot record"},
      {s, boot, "boot sector"},
      {s + 6, boot, "boot sector copy"},
      {s + 1, info, "FSInfo sector"},
      {s + 7, info, "FSInfo sector copy"},
      {s + 2, third, "third boot sector"},
      {s + 8, third, "third boot sector copy"},
      {p.first_fat_lba, fat, "first table"},
      {p.first_fat_lba + split.fat_sectors, fat, "second table"},
      {root, VolumeLabelSector(label), "root directory"},
  };
  result.plan = std::move(p);
  return result;
}

}  // namespace korvel
