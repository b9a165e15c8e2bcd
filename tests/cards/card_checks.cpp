/*
 * Checks that a FAT plan describes a volume a reader would mount the same way the plan assumes.
 * ReadView re-derives the geometry from the plan's own MBR and boot sector writes. SoundPlan holds
 * that view and the plan's fields against each other and against capacity n. FsckClean runs
 * fsck.fat over the partition of a written image. Formatters pairs each card name with its planner
 * and its formatter function, and FormatterNamed looks one up. Bytes and Slice build and cut byte
 * vectors for comparing sectors. ReadView reads only plan.writes, so the MBR must be the first
 * write.
 */
#include "card_checks.h"

#include <cstring>
#include <regex>
#include <sstream>

#include "cf_plan.h"
#include "korvel.h"
#include "mmc_plan.h"
#include "oracles.h"
#include "sd_plan.h"

namespace cards {

using korvel::Get16;
using korvel::Get32;

namespace {

// Linear scan that returns the first write aimed at lba, or null. SoundPlan turns a null into a
// "no sector written" failure.
const korvel::SectorWrite* WriteAt(const korvel::FatPlan& plan, uint32_t lba) {
  for (const korvel::SectorWrite& w : plan.writes)
    if (w.lba == lba) return &w;
  return nullptr;
}

}  // namespace

ReaderView ReadView(const korvel::FatPlan& plan) {
  ReaderView v;
  // Without an MBR write at LBA 0 in first place, the view stays all zero. SoundPlan reports start
  // == 0 as a missing partition entry.
  if (plan.writes.empty() || plan.writes.front().lba != 0) return v;
  // The first partition entry sits at 0x1BE. Its type byte is at +4, its start LBA at +8 and its
  // sector count at +12.
  const uint8_t* e = &plan.writes.front().data[0x1BE];
  v.type = e[4];
  v.start = Get32(e + 8);
  v.sectors = Get32(e + 12);
  const korvel::SectorWrite* boot = WriteAt(plan, v.start);
  // The boot sector must be among the writes at the entry's start. A start of 0 would make WriteAt
  // return the MBR itself, so it is refused.
  if (!boot || v.start == 0) return v;
  const uint8_t* b = boot->data.data();
  v.spc = b[0x0D];
  v.reserved = Get16(b + 0x0E);
  v.root_entries = Get16(b + 0x11);
  // The 16-bit total at 0x13 is used when it is nonzero; otherwise the 32-bit total at 0x20 is
  // used.
  v.total = Get16(b + 0x13) ? Get16(b + 0x13) : Get32(b + 0x20);
  // A zero 16-bit table size marks the FAT32 layout. That layout keeps its table size at 0x24 and
  // its type string at 0x52 instead of 0x36.
  const bool bpb32 = Get16(b + 0x16) == 0;
  v.fat_sectors = bpb32 ? Get32(b + 0x24) : Get16(b + 0x16);
  v.hidden = Get32(b + 0x1C);
  // Reserved sectors, plus the table count (byte 0x10) times the table size, plus the root
  // directory rounded up to whole sectors. For the SD case of 1984000 sectors: 1 + 2×243 + 32 =
  // 519, and 249 + 519 gives the data LBA of 768.
  v.data_offset = v.reserved + b[0x10] * v.fat_sectors + (v.root_entries * 32 + 511) / 512;
  // A zero cluster size, or a total no larger than the system area, yields 0 clusters rather than
  // a division by zero or an unsigned wrap.
  v.clusters = v.spc && v.total > v.data_offset ? (v.total - v.data_offset) / v.spc : 0;
  // The FAT width comes from the cluster count alone, so it can be held against the declared type
  // string.
  v.bits = v.clusters <= korvel::kMaxFat12Clusters ? 12 : v.clusters <= korvel::kMaxFat16Clusters ? 16 : 32;
  const char* type = reinterpret_cast<const char*>(b + (bpb32 ? 0x52 : 0x36));
  // The type field is 8 bytes with no terminator, hence the strnlen bound. The trailing spaces are
  // trimmed next, so "FAT16   " becomes "FAT16".
  v.declared_type.assign(type, strnlen(type, 8));
  while (!v.declared_type.empty() && v.declared_type.back() == ' ') v.declared_type.pop_back();
  return v;
}

testing::AssertionResult SoundPlan(const korvel::FatPlan& p, uint32_t n) {
  // Every failure message is prefixed with the capacity and the plan's type. The checks run in
  // order and the first one that fails is returned.
  auto fail = [&]() { return testing::AssertionFailure() << "N = " << n << " (" << p.fs_type << "): "; };
  const ReaderView v = ReadView(p);
  if (v.start == 0 || v.spc == 0) return fail() << "no partition entry or no boot sector at its start";
  // The sum is widened to 64 bits so it cannot wrap. It may equal n but not exceed it, which keeps
  // LBA n itself outside the partition. For sd 15000: 25 + 14975 = 15000.
  if (uint64_t{v.start} + v.sectors > n)
    return fail() << "partition " << v.start << "+" << v.sectors << " runs onto the last sector";
  if (v.hidden != v.start || v.total != v.sectors)
    return fail() << "boot sector hidden/total " << v.hidden << "/" << v.total << " differ from the entry";
  // x & (x - 1) is zero only for powers of two (and for zero, which was refused above).
  if ((v.spc & (v.spc - 1)) != 0) return fail() << "cluster size " << v.spc << " is no power of two";
  if (v.clusters == 0) return fail() << "no data cluster";
  const std::string by_count = "FAT" + std::to_string(v.bits);
  // Both the boot sector's string and the plan's own fs_type must match the width the cluster
  // count gives.
  if (v.declared_type != by_count || p.fs_type != by_count)
    return fail() << v.clusters << " clusters make " << by_count << " but the boot sector says "
                  << v.declared_type;
  // FAT32 must have no fixed root entries, and FAT12/16 must have some.
  if ((v.bits == 32) != (v.root_entries == 0)) return fail() << "root entries " << v.root_entries;
  // Two table entries are reserved before the first data cluster, hence clusters + 2.
  if (korvel::TableEntries(v.fat_sectors, v.bits) < uint64_t{v.clusters} + 2)
    return fail() << "tables of " << v.fat_sectors << " sectors hold fewer than " << v.clusters + 2
                  << " entries";
  if (p.cluster_count != v.clusters || p.fat_sectors != v.fat_sectors ||
      p.data_lba != v.start + v.data_offset || p.first_fat_lba != v.start + v.reserved ||
      p.partition.start_lba != v.start)
    return fail() << "plan fields disagree with the boot sector (clusters " << p.cluster_count << " vs "
                  << v.clusters << ", data " << p.data_lba << " vs " << v.start + v.data_offset << ")";
  const uint32_t first_fat = v.start + v.reserved;
  // The FAT32 root is the first data cluster, at data_lba. Otherwise it follows two tables.
  const uint32_t root = v.bits == 32 ? p.data_lba : first_fat + 2 * v.fat_sectors;
  if (p.root_lba != root) return fail() << "root directory at " << p.root_lba << ", readers look at " << root;
  // Both table copies must begin with the 0xF8 media byte.
  for (uint32_t at : {first_fat, first_fat + v.fat_sectors}) {
    const korvel::SectorWrite* w = WriteAt(p, at);
    if (!w || w->data[0] != 0xF8) return fail() << "no table start written at " << at;
  }
  if (!WriteAt(p, root)) return fail() << "no root directory sector written at " << root;
  // FAT32 needs at least 9 reserved sectors and a backup boot sector at start + 6 equal to the
  // primary. The primary's write is known to exist from ReadView.
  if (v.bits == 32 && (v.reserved < 9 || !WriteAt(p, v.start + 6) ||
                       WriteAt(p, v.start + 6)->data != WriteAt(p, v.start)->data))
    return fail() << "FAT32 boot area incomplete";
  // On FAT32 the root occupies the first cluster, so the clearing pass must also span spc sectors
  // past data_lba. For cf 15662304: root at 3919 with 64 sectors per cluster gives 3983.
  const uint32_t system_end = p.data_lba + (v.bits == 32 ? v.spc : 0);
  if (p.clear_sectors < system_end || p.clear_sectors > n)
    return fail() << "clearing pass over " << p.clear_sectors << " sectors, system area ends at "
                  << system_end;
  // Each write is compared with every earlier one, so duplicates are caught quadratically. This is
  // fine for the handful of metadata writes.
  for (size_t i = 0; i < p.writes.size(); ++i) {
    if (p.writes[i].lba >= p.clear_sectors)
      return fail() << "write at " << p.writes[i].lba << " past the cleared range";
    for (size_t j = 0; j < i; ++j)
      if (p.writes[j].lba == p.writes[i].lba) return fail() << "LBA " << p.writes[i].lba << " written twice";
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult FsckClean(const std::string& image, const korvel::FatPlan& plan) {
  bool free_count_unknown = false;
  // A write counts as FSInfo when it starts with the "RRaA" lead signature and its free count at
  // 0x1E8 is all ones.
  for (const korvel::SectorWrite& w : plan.writes)
    free_count_unknown |= std::memcmp(w.data.data(), "RRaA", 4) == 0 && Get32(&w.data[0x1E8]) == 0xFFFFFFFF;
  // An FSInfo that says "unknown" draws one note from fsck, which must name the true free count.
  const std::string free_note = free_count_unknown ? "Free cluster summary uninitialized \\(should be " +
                                                         std::to_string(plan.cluster_count - 1) + "\\)"
                                                   : std::string();
  // fsck.fat sees only the partition's range of the image, given by its start and size.
  const testing_support::FsckVerdict verdict =
      testing_support::FsckFatPartition(image, plan.partition.start_lba, plan.partition.sectors, free_note);
  if (verdict.clean) return testing::AssertionSuccess();
  return testing::AssertionFailure() << verdict.output;
}

const std::vector<Formatter>& Formatters() {
  // Built once, on the first call; the order is sd, mmc, cf.
  static const std::vector<Formatter> all = {
      {"sd", korvel::PlanSd, Format_SD},
      {"mmc", korvel::PlanMmc, Format_MMC},
      {"cf", korvel::PlanCf, Format_CF},
  };
  return all;
}

const Formatter& FormatterNamed(const std::string& name) {
  for (const Formatter& f : Formatters())
    if (name == f.name) return f;
  // An unknown name falls back to the first entry (sd) rather than failing.
  return Formatters().front();
}

std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  // Each int is narrowed to uint8_t, so a value above 255 keeps only its low byte.
  return std::vector<uint8_t>(list.begin(), list.end());
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& s, size_t at, size_t n) {
  // Copies n bytes from offset at; the caller keeps at + n within the vector.
  return std::vector<uint8_t>(s.begin() + at, s.begin() + at + n);
}

std::vector<uint8_t> Slice(const korvel::Sector& s, size_t at, size_t n) {
  // Same as above, for a whole sector.
  return std::vector<uint8_t>(s.begin() + at, s.begin() + at + n);
}

}  // namespace cards
