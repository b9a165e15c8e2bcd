#include "sd_plan.h"

#include <algorithm>
#include <cstring>

#include "fat32_plan.h"

namespace korvel {
namespace {

constexpr uint32_t kRootEntries = 512;
constexpr uint32_t kRootSectors = kRootEntries * 32 / 512;
// Table rows start a new size class every power of two MiB; 2,048 MiB and more is no SD layout.
constexpr uint32_t kRowEnd = 4194304;

struct Row {
  uint32_t below;  // the row holds N below this
  SdGeometry geometry;
};
constexpr Row kRows[] = {
    {16384, {4, 32, 12, 16, 16}},     {65536, {4, 32, 12, 32, 32}},     {131072, {8, 32, 12, 32, 32}},
    {262144, {8, 32, 16, 32, 64}},    {524288, {16, 32, 16, 32, 64}},   {1048576, {16, 63, 16, 32, 128}},
    {2097152, {32, 63, 16, 32, 128}}, {kRowEnd, {64, 63, 16, 64, 128}},
};

uint32_t CeilDiv(uint64_t a, uint32_t b) {
  return static_cast<uint32_t>((a + b - 1) / b);
}

struct Layout {
  uint32_t fat_sectors = 0;
  uint32_t start = 0;     // P, the partition's first LBA
  uint32_t data = 0;      // D, cluster 2
  uint32_t clusters = 0;  // 0 when the card has no room for one
};

// The system area (boot sector, two tables, root directory) ends on the first unit boundary past
// its own size, and the partition starts that far ahead of it: at least one unit in.
Layout LayoutFor(uint32_t n, const SdGeometry& g, uint32_t fat_sectors) {
  const uint32_t system = 1 + 2 * fat_sectors + kRootSectors;
  const uint32_t boundary = std::max(g.unit, CeilDiv(system, g.unit) * g.unit);
  Layout l;
  l.fat_sectors = fat_sectors;
  l.start = boundary + g.unit - system;
  l.data = boundary + g.unit;
  l.clusters = n > l.data ? (n - l.data) / g.sectors_per_cluster : 0;
  return l;
}

uint32_t TableSectorsFor(uint32_t clusters, uint32_t bits) {
  return CeilDiv((uint64_t{clusters} + 2) * bits, 4096);
}

// The table size depends on the cluster count, which depends on the table size through the
// partition start; recompute until it stays put. For some capacities it swings between two
// neighbouring sizes for ever; of those only the larger holds the clusters its own layout leaves
// (the smaller one's layout has more clusters than its tables number), so the larger is taken.
std::optional<Layout> Settle(uint32_t n, const SdGeometry& g, uint32_t bits) {
  uint32_t f = CeilDiv(uint64_t{n / g.sectors_per_cluster} * bits, 4096);
  uint32_t before = 0;
  for (int round = 0; round < 16; ++round) {
    const Layout l = LayoutFor(n, g, f);
    const uint32_t next = TableSectorsFor(l.clusters, bits);
    if (next == f) return l;
    if (next == before) return LayoutFor(n, g, std::max(f, next));
    before = f;
    f = next;
  }
  return std::nullopt;
}

Sector BootSector(uint32_t n, const SdGeometry& g, const Layout& l, uint32_t bits) {
  Sector s = PlaceTemplate16(StandardTemplate());
  const uint32_t partition = n - l.start;
  // Small FAT12 volumes carry their size in the 16-bit field, everything else in the 32-bit one.
  const bool short_total = bits == 12 && n < 32768;
  std::memset(&s[bt::kOem], ' ', 8);
  Put16(&s[bt::kBytesPerSector], 512);
  s[bt::kSectorsPerCluster] = static_cast<uint8_t>(g.sectors_per_cluster);
  Put16(&s[bt::kReserved], 1);
  s[bt::kFatCount] = 2;
  Put16(&s[bt::kRootEntries], kRootEntries);
  Put16(&s[bt::kTotal16], short_total ? partition : 0);
  Put16(&s[bt::kFatSectors16], l.fat_sectors);
  Put16(&s[bt::kSectorsPerTrack], g.sectors_per_track);
  Put16(&s[bt::kHeads], g.heads);
  Put32(&s[bt::kHidden], l.start);
  Put32(&s[bt::kTotal32], short_total ? 0 : partition);
  s[bt::kDriveNumber] = 0x80;
  std::memcpy(&s[bt::kFsType], bits == 12 ? "FAT12   " : "FAT16   ", 8);
  return s;
}

PlanResult Refuse(std::string why) {
  PlanResult r;
  r.refusal = std::move(why);
  return r;
}

}  // namespace

std::optional<SdGeometry> SdRow(uint32_t n) {
  for (const Row& row : kRows)
    if (n < row.below) return row.geometry;
  return std::nullopt;
}

PlanResult PlanSd(uint32_t n, std::string_view label) {
  if (HandedToFat32(n)) return PlanFat32(n, label);
  if (n == kCapacityBeyondReach)
    return Refuse(
        "the card reports the largest capacity READ CAPACITY(10) can give (2 TiB or more); its size is "
        "unknown");
  const std::optional<SdGeometry> row = SdRow(n);
  if (!row)
    return Refuse(
        "the SD layout covers cards below 2 GiB (4,194,304 sectors); cards from 4,196,352 sectors go to "
        "FAT32");

  uint32_t bits = row->fat_bits;
  std::optional<Layout> l = Settle(n, *row, bits);
  if (!l) return Refuse("the table size does not settle for this capacity");
  if (l->clusters == 0) return Refuse("the card is too small for the SD layout: no room for a data cluster");
  if (bits == 12 && l->clusters > kMaxFat12Clusters) {
    // More clusters than FAT12 numbers: every reader would take the volume for FAT16, so it gets
    // 16-bit tables. Where their larger system area pushes the data area one unit on and leaves
    // a FAT12 count again, that system area is kept with 12-bit tables (larger than they need).
    const std::optional<Layout> wide = Settle(n, *row, 16);
    if (!wide) return Refuse("the table size does not settle for this capacity");
    if (wide->clusters > kMaxFat12Clusters) bits = 16;
    l = wide;
  }

  FatPlan p;
  p.fs_type = bits == 12 ? "FAT12" : "FAT16";
  p.n = n;
  p.heads = row->heads;
  p.sectors_per_track = row->sectors_per_track;
  p.sectors_per_cluster = row->sectors_per_cluster;
  p.reserved_sectors = 1;
  p.fat_sectors = l->fat_sectors;
  p.root_entries = kRootEntries;
  p.first_fat_lba = l->start + 1;
  p.root_lba = l->start + 1 + 2 * l->fat_sectors;
  p.data_lba = l->data;
  p.cluster_count = l->clusters;
  p.clear_sectors = l->data;
  p.clear_reads_first = true;
  p.partition.boot_indicator = 0x00;
  // The start lies inside cylinder 0: P is below two units, and a unit below one cylinder.
  p.partition.start = {static_cast<uint8_t>(l->start / p.sectors_per_track),
                       static_cast<uint8_t>(l->start % p.sectors_per_track + 1), 0};
  p.partition.type = n <= 32768 ? 0x01 : n <= 65536 ? 0x04 : 0x06;
  p.partition.end = EndAddress(n, p.heads, p.sectors_per_track);
  p.partition.start_lba = l->start;
  p.partition.sectors = n - l->start;

  const Sector fat = FirstTableSector(bits);
  p.writes = {
      {0, MasterBootRecord(p.partition), "master boot record"},
      {l->start, BootSector(n, *row, *l, bits), "boot sector"},
      {p.first_fat_lba, fat, "first table"},
      {p.first_fat_lba + l->fat_sectors, fat, "second table"},
      {p.root_lba, VolumeLabelSector(label), "root directory"},
  };
  PlanResult result;
  result.plan = std::move(p);
  return result;
}

}  // namespace korvel
