// Invariants every layout must hold, checked against the layout value and against the sectors it
// would write, the way a reader of the card would compute them. A broken invariant aborts, which
// libFuzzer reports with the input that caused it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "cf_plan.h"
#include "exfat_plan.h"
#include "fat32_plan.h"
#include "mmc_plan.h"
#include "sd_plan.h"

namespace fuzzing {

// Prints the invariant's name, the card's N and the two compared values to stderr, then aborts so
// that libFuzzer saves the input that caused it. It never returns, so a failed check ends the run.
[[noreturn]] inline void Broken(const char* what, uint32_t n, uint64_t a, uint64_t b) {
  std::fprintf(stderr, "invariant broken: %s (N = %u; %llu vs %llu)\n", what, n,
               static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
  std::abort();
}

// Only when cond is false are what, n, a and b evaluated. The do-while(0) wrapper makes the macro
// a single statement, so it works after an unbraced if, as in the FAT12 and FAT16 checks below.
#define FUZZ_CHECK(cond, what, n, a, b)            \
  do {                                             \
    if (!(cond)) ::fuzzing::Broken(what, n, a, b); \
  } while (0)

// kCount is the number of kinds, not a kind itself. Targets reduce a selector byte modulo kCount,
// so every byte maps to one of the five real kinds.
enum class Kind : uint8_t { kFat32, kSd, kMmc, kCf, kExfat, kCount };

inline const char* KindName(Kind k) {
  // The names follow the enum's order, one for each kind before kCount.
  static const char* const names[] = {"fat32", "sd", "mmc", "cf", "exfat"};
  return names[static_cast<int>(k)];
}

// kExfat falls to the default and gets the CF planner, so callers send exFAT to PlanExfat
// themselves, as the targets do.
inline korvel::PlanResult PlanFat(Kind k, uint32_t n, std::string_view label) {
  switch (k) {
    case Kind::kFat32:
      return korvel::PlanFat32(n, label);
    case Kind::kSd:
      return korvel::PlanSd(n, label);
    case Kind::kMmc:
      return korvel::PlanMmc(n, label);
    default:
      return korvel::PlanCf(n, label);
  }
}

// These are little-endian reads of on-disk fields, and Le32 joins two Le16 halves. For example,
// the bytes 01 02 03 04 give 0x04030201.
inline uint32_t Le16(const uint8_t* p) {
  return p[0] | uint32_t{p[1]} << 8;
}
inline uint32_t Le32(const uint8_t* p) {
  return Le16(p) | Le16(p + 2) << 16;
}

// A FAT layout for a card whose READ CAPACITY answered `n` (n + 1 sectors).
inline void CheckFatPlan(const korvel::FatPlan& p, uint32_t n) {
  // READ CAPACITY gives the last LBA, so the card holds n + 1 sectors. n = 0 is a one-sector card,
  // and n = 0xFFFFFFFF needs 64 bits to hold 2^32.
  const uint64_t card = uint64_t{n} + 1;
  const uint64_t part_end = uint64_t{p.partition.start_lba} + p.partition.sectors;
  FUZZ_CHECK(part_end <= card, "partition inside the card", n, part_end, card);
  FUZZ_CHECK(p.partition.start_lba > 0, "partition after the master boot record", n, p.partition.start_lba,
             1);
  FUZZ_CHECK(p.clear_sectors <= card, "clearing pass inside the card", n, p.clear_sectors, card);

  // For any other type string, bits stays 0, and the next check rejects it.
  uint32_t bits = 0;
  if (p.fs_type == "FAT12") bits = 12;
  if (p.fs_type == "FAT16") bits = 16;
  if (p.fs_type == "FAT32") bits = 32;
  FUZZ_CHECK(bits != 0, "a known FAT type", n, 0, 0);
  // x & (x - 1) clears the lowest set bit, so the result is zero only for a power of two. At 512
  // bytes a sector, 128 sectors a cluster is 64 KiB.
  FUZZ_CHECK(p.sectors_per_cluster && !(p.sectors_per_cluster & (p.sectors_per_cluster - 1)) &&
                 p.sectors_per_cluster <= 128,
             "cluster size a power of two up to 64 KiB", n, p.sectors_per_cluster, 128);

  // The numbers a reader takes from the boot sector, and the cluster count it derives from them.
  const korvel::SectorWrite* boot = nullptr;
  // The first write at the partition start is taken as the boot sector; later writes to that LBA
  // are not looked at here.
  for (const korvel::SectorWrite& w : p.writes)
    if (w.lba == p.partition.start_lba && !boot) boot = &w;
  FUZZ_CHECK(boot, "a boot sector at the partition start", n, p.partition.start_lba, 0);
  const uint8_t* b = boot->data.data();
  FUZZ_CHECK(b[510] == 0x55 && b[511] == 0xAA, "boot signature", n, b[510], b[511]);
  FUZZ_CHECK(Le16(b + 0x0B) == 512, "bytes per sector", n, Le16(b + 0x0B), 512);
  const uint32_t spc = b[0x0D];
  const uint32_t reserved = Le16(b + 0x0E);
  const uint32_t fats = b[0x10];
  const uint32_t root_entries = Le16(b + 0x11);
  // A reader uses the 16-bit field when it is nonzero and the 32-bit field otherwise. For example,
  // a volume of 100000 sectors does not fit in 16 bits, so 0x13 holds 0 and 0x20 holds 100000.
  const uint32_t total = Le16(b + 0x13) ? Le16(b + 0x13) : Le32(b + 0x20);
  const uint32_t fat_size = Le16(b + 0x16) ? Le16(b + 0x16) : Le32(b + 0x24);
  FUZZ_CHECK(spc == p.sectors_per_cluster, "boot sector cluster size", n, spc, p.sectors_per_cluster);
  FUZZ_CHECK(reserved == p.reserved_sectors && reserved >= 1, "boot sector reserved sectors", n, reserved,
             p.reserved_sectors);
  FUZZ_CHECK(fats == 2 && p.fat_count == 2, "two tables", n, fats, p.fat_count);
  FUZZ_CHECK(fat_size == p.fat_sectors && fat_size > 0, "boot sector table size", n, fat_size, p.fat_sectors);
  FUZZ_CHECK(total == p.partition.sectors, "boot sector total = partition size", n, total,
             p.partition.sectors);
  FUZZ_CHECK(Le32(b + 0x1C) == p.partition.start_lba, "hidden sectors = partition start", n, Le32(b + 0x1C),
             p.partition.start_lba);
  FUZZ_CHECK(root_entries == p.root_entries && (root_entries * 32) % 512 == 0, "root entries", n,
             root_entries, p.root_entries);
  // Because root entries must fill whole sectors, 512 entries give 512 * 32 / 512 = 32 sectors.
  // FAT32 has none.
  const uint64_t root_sectors = uint64_t{root_entries} * 32 / 512;
  const uint64_t system = uint64_t{reserved} + uint64_t{fats} * fat_size + root_sectors;
  FUZZ_CHECK(system < total, "system area smaller than the volume", n, system, total);
  // Integer division drops leftover sectors. For example, 32 reserved sectors, two tables of 1000
  // sectors, no root, a total of 1,000,000 and spc 8 give system = 2032 and clusters = 997968 / 8
  // = 124746.
  const uint64_t clusters = (total - system) / spc;
  FUZZ_CHECK(clusters == p.cluster_count, "cluster count a reader derives", n, clusters, p.cluster_count);
  // The type must agree with the cluster count a reader derives, since a reader infers FAT12,
  // FAT16 or FAT32 from that count alone.
  if (bits == 12) FUZZ_CHECK(clusters <= korvel::kMaxFat12Clusters, "FAT12 cluster count", n, clusters, 4084);
  if (bits == 16)
    FUZZ_CHECK(clusters > korvel::kMaxFat12Clusters && clusters <= korvel::kMaxFat16Clusters,
               "FAT16 cluster count", n, clusters, 65524);
  if (bits == 32) {
    FUZZ_CHECK(clusters > korvel::kMaxFat16Clusters, "FAT32 cluster count", n, clusters, 65525);
    FUZZ_CHECK(root_entries == 0 && Le16(b + 0x13) == 0 && Le16(b + 0x16) == 0, "FAT32 zero 16-bit fields", n,
               root_entries, 0);
  }
  // Entries 0 and 1 are reserved, so cluster numbers run from 2 to clusters + 1, and the tables
  // need clusters + 2 entries at this width.
  FUZZ_CHECK(korvel::TableEntries(fat_size, bits) >= clusters + 2, "tables hold clusters + 2 entries", n,
             korvel::TableEntries(fat_size, bits), clusters + 2);

  // These are absolute LBAs: the tables follow the reserved sectors, then comes the root directory
  // on FAT12/16, then the data area.
  const uint64_t first_fat = uint64_t{p.partition.start_lba} + reserved;
  const uint64_t data = first_fat + uint64_t{fats} * fat_size + root_sectors;
  FUZZ_CHECK(first_fat == p.first_fat_lba, "first table", n, first_fat, p.first_fat_lba);
  FUZZ_CHECK(data == p.data_lba, "data area start", n, data, p.data_lba);
  FUZZ_CHECK(data + clusters * spc <= part_end, "clusters inside the partition", n, data + clusters * spc,
             part_end);

  // What must read as zero after the format (tables past their first sector, the root directory)
  // lies inside the clearing pass; every planned sector lies on the card, and none falls inside a
  // table other than its first sector.
  const uint64_t root_end = bits == 32 ? data + spc : data;
  FUZZ_CHECK(root_end <= p.clear_sectors, "root directory cleared", n, root_end, p.clear_sectors);
  for (const korvel::SectorWrite& w : p.writes) {
    FUZZ_CHECK(w.lba < card, "write on the card", n, w.lba, card);
    FUZZ_CHECK(w.lba < p.clear_sectors, "write inside the cleared area", n, w.lba, p.clear_sectors);
    // Table sectors past each copy's first must come out of the clearing pass as zero. So a
    // planned write inside the tables may only land a multiple of fat_size past the first table,
    // which is the start of either copy.
    const bool in_tables = w.lba >= first_fat && w.lba < first_fat + uint64_t{fats} * fat_size;
    if (in_tables)
      FUZZ_CHECK((w.lba - first_fat) % fat_size == 0, "only a table's first sector is written", n, w.lba,
                 first_fat);
    FUZZ_CHECK(w.lba == 0 || (w.lba >= p.partition.start_lba && w.lba < part_end),
               "write in the partition or MBR", n, w.lba, p.partition.start_lba);
  }
  // The boot-sector check above already found a write, so writes is not empty and front() is
  // valid. The partition entry's start and size at 0x1C6 and 0x1CA must match the plan.
  FUZZ_CHECK(p.writes.front().lba == 0, "master boot record first", n, p.writes.front().lba, 0);
  const uint8_t* mbr = p.writes.front().data.data();
  FUZZ_CHECK(Le32(mbr + 0x1C6) == p.partition.start_lba && Le32(mbr + 0x1CA) == p.partition.sectors,
             "partition entry", n, Le32(mbr + 0x1C6), p.partition.start_lba);
}

// The exFAT boot checksum, computed here afresh rather than with the library's function.
inline uint32_t BootChecksum(const uint8_t* region) {
  // Each step rotates the sum right by one bit and adds a byte, over all eleven sectors of the
  // boot region. Bytes 106, 107 and 112 are skipped, so their values never change the result.
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 11 * 512; ++i) {
    if (i == 106 || i == 107 || i == 112) continue;
    sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + region[i];
  }
  return sum;
}

// An exFAT layout for a card whose READ CAPACITY answered `last_lba`.
inline void CheckExfatPlan(const korvel::ExfatPlan& p, uint32_t last_lba) {
  // n is used only for the check messages.
  const uint32_t n = last_lba;
  const uint64_t card = uint64_t{last_lba} + 1;
  const uint64_t part_end = uint64_t{p.partition.start_lba} + p.partition.sectors;
  FUZZ_CHECK(part_end <= card, "partition inside the card", n, part_end, card);
  FUZZ_CHECK(p.erase_sectors <= card, "erase pass inside the card", n, p.erase_sectors, card);
  FUZZ_CHECK(p.volume_length <= p.partition.sectors, "volume inside the partition", n, p.volume_length,
             p.partition.sectors);
  FUZZ_CHECK(uint64_t{p.fat_offset} + p.fat_length <= p.cluster_heap_offset, "table before the heap", n,
             uint64_t{p.fat_offset} + p.fat_length, p.cluster_heap_offset);
  // These offsets are in sectors from the volume start. The product is taken in 64 bits because
  // cluster_count times sectors_per_cluster can exceed 32 bits.
  const uint64_t heap_end =
      uint64_t{p.cluster_heap_offset} + uint64_t{p.cluster_count} * p.sectors_per_cluster;
  FUZZ_CHECK(heap_end <= p.volume_length, "heap inside the volume", n, heap_end, p.volume_length);
  // Entries are 4 bytes, so one sector holds 128; the printed value fat_length * 128 is the same
  // count.
  FUZZ_CHECK(uint64_t{p.fat_length} * 512 / 4 >= uint64_t{p.cluster_count} + 2, "table holds clusters + 2", n,
             uint64_t{p.fat_length} * 128, uint64_t{p.cluster_count} + 2);
  FUZZ_CHECK(uint64_t{p.bitmap_bytes} * 8 >= p.cluster_count, "bitmap covers the heap", n, p.bitmap_bytes,
             p.cluster_count);
  FUZZ_CHECK(uint64_t{p.bitmap_clusters} * p.sectors_per_cluster * 512 >= p.bitmap_bytes,
             "bitmap fits its clusters", n, p.bitmap_clusters, p.bitmap_bytes);
  // The heap must have room for the marked clusters after the two reserved numbers, and the root
  // cluster number must fall below cluster_count + 2.
  FUZZ_CHECK(p.cluster_count >= 2 + p.clusters_marked && p.root_cluster < 2 + uint64_t{p.cluster_count},
             "bitmap, up-case table and root inside the heap", n, p.root_cluster, p.cluster_count);
  FUZZ_CHECK(p.label.size() <= 11, "label of at most 11 units", n, p.label.size(), 11);
  for (const korvel::ExfatWrite& w : p.writes) {
    // A write may span many sectors; end is exclusive.
    FUZZ_CHECK(!w.data.empty() && w.data.size() % 512 == 0, "whole sectors", n, w.data.size(), 512);
    const uint64_t end = uint64_t{w.lba} + w.data.size() / 512;
    FUZZ_CHECK(end <= card, "write on the card", n, end, card);
    FUZZ_CHECK(w.lba == 0 || (w.lba >= p.partition.start_lba && end <= part_end),
               "write in the partition or MBR", n, w.lba, p.partition.start_lba);
    // A boot region: the checksum sector repeats the sum of the eleven before it.
    if (w.lba >= p.partition.start_lba && w.data.size() >= 12 * 512 &&
        (w.lba - p.partition.start_lba == 0 || w.lba - p.partition.start_lba == 12)) {
      const uint8_t* r = w.data.data();
      FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(r + 3), 8) == "EXFAT   ", "exFAT name", n, 0,
                 0);
      // VolumeLength may equal either the partition size or volume_length.
      FUZZ_CHECK(Le32(r + 0x48) == p.partition.sectors || Le32(r + 0x48) == p.volume_length, "VolumeLength",
                 n, Le32(r + 0x48), p.volume_length);
      FUZZ_CHECK(Le32(r + 0x5C) == p.cluster_count, "ClusterCount", n, Le32(r + 0x5C), p.cluster_count);
      FUZZ_CHECK(Le32(r + 0x50) == p.fat_offset && Le32(r + 0x54) == p.fat_length, "FatOffset/FatLength", n,
                 Le32(r + 0x50), p.fat_offset);
      FUZZ_CHECK(Le32(r + 0x58) == p.cluster_heap_offset, "ClusterHeapOffset", n, Le32(r + 0x58),
                 p.cluster_heap_offset);
      const uint32_t sum = BootChecksum(r);
      // Sector 11 of the region repeats the checksum in each of its 128 four-byte words.
      for (int i = 0; i < 128; ++i)
        FUZZ_CHECK(Le32(r + 11 * 512 + 4 * i) == sum, "boot checksum", n, Le32(r + 11 * 512 + 4 * i), sum);
    }
  }
}

}  // namespace fuzzing
