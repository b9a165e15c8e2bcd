#include "cf_plan.h"

#include <cstring>

namespace korvel {
namespace {

constexpr uint32_t kTrack = 63;
constexpr uint32_t kHeads = 16;
constexpr uint32_t kCylinder = kHeads * kTrack;               // 1,008, left outside the partition
constexpr uint32_t kOutside = kCfPartitionStart + kCylinder;  // 1,071
constexpr uint32_t kRootEntries = 512;
constexpr uint32_t kRootSectors = kRootEntries * 32 / 512;
constexpr uint32_t kFat32ClusterSectors = 64;
constexpr uint32_t kFat32Reserved = 32;
constexpr uint32_t kMaxClusterSectors = 128;

struct Choice {
  uint32_t bits = 16;  // 12, 16 or 32
  uint32_t spc = 0;
  uint32_t reserved = 1;
  uint32_t fat_sectors = 0;
  uint32_t data = 0;  // first LBA of cluster 2
  uint32_t clusters = 0;
};

// The four FAT16 rows, tested on N with its low 11 bits cleared.
uint32_t TableClusterSize(uint32_t n) {
  const uint32_t rounded = n & ~uint32_t{0x7FF};
  if (rounded > 0x200000) return 64;
  if (rounded > 0x80000) return 32;
  if (rounded > 0x20000) return 16;
  return 4;
}

// The partition's last sector is N - 1,009; clusters fill what lies between the data start and it.
uint32_t ClustersFrom(uint32_t n, uint32_t data, uint32_t spc) {
  const uint32_t end = n - kCylinder;  // one past the partition
  return end > data ? (end - data) / spc : 0;
}

uint32_t Fat16DataStart(uint32_t fat_sectors) {
  return kCfPartitionStart + 1 + 2 * fat_sectors + kRootSectors;
}

// FAT16: the smallest table that holds clusters + 2 entries, N - 1,104 + 2K <= (256K + 2) F,
// plus one sector.
Choice Fat16(uint32_t n, uint32_t spc) {
  Choice c;
  c.spc = spc;
  c.fat_sectors = (n - 1104 + 2 * spc) / (256 * spc + 2) + 1;
  c.data = Fat16DataStart(c.fat_sectors);
  c.clusters = ClustersFrom(n, c.data, spc);
  return c;
}

// FAT12 (only for cards too small for FAT16): the smallest table that numbers its clusters.
Choice Fat12(uint32_t n, uint32_t spc) {
  Choice c;
  c.bits = 12;
  c.spc = spc;
  c.fat_sectors = 1;
  for (;;) {
    c.data = Fat16DataStart(c.fat_sectors);
    c.clusters = ClustersFrom(n, c.data, spc);
    if (TableEntries(c.fat_sectors, 12) >= uint64_t{c.clusters} + 2) return c;
    ++c.fat_sectors;
  }
}

Choice Fat32(uint32_t n) {
  Choice c;
  c.bits = 32;
  c.spc = kFat32ClusterSectors;
  c.reserved = kFat32Reserved;
  // The smallest table that holds clusters + 2 entries, N - 975 <= 8,194 F, plus one sector.
  c.fat_sectors = (n - 975) / 8194 + 1;
  c.data = kCfPartitionStart + kFat32Reserved + 2 * c.fat_sectors;
  c.clusters = ClustersFrom(n, c.data, c.spc);
  return c;
}

// Readers tell the FAT type by the cluster count, so a FAT16 row whose count falls outside
// 4,085..65,524 is laid out otherwise: the next cluster size up when it has too many, smaller
// clusters when it has too few, and FAT12 when even one-sector clusters are too few.
Choice Choose(uint32_t n) {
  if ((n & ~uint32_t{0x7FF}) > 0x400000) return Fat32(n);
  uint32_t spc = TableClusterSize(n);
  Choice c = Fat16(n, spc);
  while (c.clusters > kMaxFat16Clusters && spc < kMaxClusterSectors) c = Fat16(n, spc *= 2);
  while (c.clusters <= kMaxFat12Clusters && spc > 1) c = Fat16(n, spc /= 2);
  if (c.clusters > kMaxFat12Clusters) return c;
  for (spc = 1;; spc *= 2) {
    c = Fat12(n, spc);
    if (c.clusters <= kMaxFat12Clusters) return c;
  }
}

Sector BootSector(uint32_t n, const Choice& c) {
  const BootTemplate t = CompactFlashTemplate();
  Sector s = c.bits == 32 ? PlaceTemplate32(t) : PlaceTemplate16(t);
  const uint32_t partition = n - kOutside;
  const bool short_total = n <= 65536;
  std::memcpy(&s[bt::kOem], "DISKDISK", 8);
  Put16(&s[bt::kBytesPerSector], 512);
  s[bt::kSectorsPerCluster] = static_cast<uint8_t>(c.spc);
  Put16(&s[bt::kReserved], c.reserved);
  s[bt::kFatCount] = 2;
  Put16(&s[bt::kRootEntries], c.bits == 32 ? 0 : kRootEntries);
  Put16(&s[bt::kTotal16], short_total ? partition : 0);
  Put16(&s[bt::kFatSectors16], c.bits == 32 ? 0 : c.fat_sectors);
  Put16(&s[bt::kSectorsPerTrack], kTrack);
  Put16(&s[bt::kHeads], kHeads);
  Put32(&s[bt::kHidden], kCfPartitionStart);
  Put32(&s[bt::kTotal32], short_total ? 0 : partition);
  if (c.bits == 32) {
    Put32(&s[0x24], c.fat_sectors);
    Put32(&s[0x28], 0);  // both tables mirrored, version 0.0
    Put32(&s[0x2C], 2);  // root directory cluster
    Put16(&s[0x30], 1);  // FSInfo sector
    Put16(&s[0x32], 6);  // backup boot sector
    std::memcpy(&s[0x52], "FAT32   ", 8);
  } else {
    std::memcpy(&s[bt::kFsType], c.bits == 12 ? "FAT12   " : "FAT16   ", 8);
  }
  return s;
}

Sector FirstFat32Sector() {
  Sector s{};
  Put32(&s[0], 0x0FFFFFF8);
  Put32(&s[4], 0x0FFFFFFF);
  Put32(&s[8], 0x0FFFFFFF);  // the root directory's one cluster ends its chain
  return s;
}

uint8_t PartitionType(uint32_t n, uint32_t bits) {
  if (bits == 32) return 0x0B;
  if (bits == 12) return 0x01;
  return n < 65536 ? 0x04 : 0x06;
}

PlanResult Refuse(std::string why) {
  PlanResult r;
  r.refusal = std::move(why);
  return r;
}

}  // namespace

ChsAddress CfEndAddress(uint32_t n) {
  const uint32_t sector = n % kTrack == 0 ? kTrack : n % kTrack;
  // Cards of fewer than two cylinders end inside cylinder 0.
  uint32_t cylinder = n / kCylinder >= 2 ? n / kCylinder - 2 : 0;
  uint32_t heads = kHeads;
  while (cylinder > 1024) {
    cylinder /= 2;
    heads *= 2;
  }
  ChsAddress a;
  a.head = static_cast<uint8_t>(heads - 1);
  a.sector_byte = static_cast<uint8_t>(sector | ((cylinder >> 2) & 0xC0));
  a.cylinder_byte = static_cast<uint8_t>(cylinder);
  return a;
}

PlanResult PlanCf(uint32_t n, std::string_view label) {
  if (n == kCapacityBeyondReach)
    return Refuse(
        "the card reports the largest capacity READ CAPACITY(10) can give (2 TiB or more); its size is "
        "unknown");
  if (n < kCfMinCapacity)
    return Refuse(
        "the card is too small for the CF layout: no room for a data cluster (1,107 sectors at least)");
  const Choice c = Choose(n);

  FatPlan p;
  p.fs_type = c.bits == 12 ? "FAT12" : c.bits == 16 ? "FAT16" : "FAT32";
  p.n = n;
  p.heads = kHeads;
  p.sectors_per_track = kTrack;
  p.sectors_per_cluster = c.spc;
  p.reserved_sectors = c.reserved;
  p.fat_sectors = c.fat_sectors;
  p.root_entries = c.bits == 32 ? 0 : kRootEntries;
  p.first_fat_lba = kCfPartitionStart + c.reserved;
  p.root_lba = p.first_fat_lba + 2 * c.fat_sectors;
  p.data_lba = c.data;
  p.cluster_count = c.clusters;
  // The system area, and for FAT32 the root directory's cluster with it.
  p.clear_sectors = c.bits == 32 ? c.data + c.spc : c.data;
  p.clear_reads_first = false;
  p.partition.boot_indicator = 0x80;
  p.partition.start = {1, 1, 0};
  p.partition.type = PartitionType(n, c.bits);
  p.partition.end = CfEndAddress(n);
  p.partition.start_lba = kCfPartitionStart;
  p.partition.sectors = n - kOutside;

  const Sector boot = BootSector(n, c);
  const uint32_t s = kCfPartitionStart;
  const uint32_t second_fat = p.first_fat_lba + c.fat_sectors;
  p.writes.push_back({0, MasterBootRecord(p.partition), "master boot record"});
  p.writes.push_back({s, boot, "boot sector"});
  if (c.bits == 32) {
    const Sector info = FsInfoSector(0xFFFFFFFF, 0xFFFFFFFF);
    const Sector third = SignatureSector();
    p.writes.push_back({s + 6, boot, "boot sector copy"});
    p.writes.push_back({s + 1, info, "FSInfo sector"});
    p.writes.push_back({s + 7, info, "FSInfo sector copy"});
    p.writes.push_back({s + 2, third, "third boot sector"});
    p.writes.push_back({s + 8, third, "third boot sector copy"});
    const Sector fat = FirstFat32Sector();
    p.writes.push_back({p.first_fat_lba, fat, "first table"});
    p.writes.push_back({second_fat, fat, "second table"});
  } else {
    const Sector fat = FirstTableSector(c.bits);
    p.writes.push_back({p.first_fat_lba, fat, "first table"});
    p.writes.push_back({second_fat, fat, "second table"});
  }
  p.writes.push_back({p.root_lba, VolumeLabelSector(label), "root directory"});
  PlanResult result;
  result.plan = std::move(p);
  return result;
}

}  // namespace korvel
