// The exFAT planner: the worked examples of the fixed parameter set byte for byte, the larger
// cards by the SD Association's rules, refusals, the boot checksum, the up-case table and the label.
#include "exfat_plan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "exfat_label.h"
#include "exfat_upcase.h"
#include "fat_common.h"

namespace {

using korvel::ExfatPlan;
using korvel::ExfatWrite;
using korvel::Get32;

// Builds a byte vector from a brace list, for comparing against fixed byte sequences.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  return std::vector<uint8_t>(list.begin(), list.end());
}

// Takes n bytes from offset at; there is no bounds check, so callers keep at + n within s.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& s, size_t at, size_t n) {
  return std::vector<uint8_t>(s.begin() + at, s.begin() + at + n);
}

// Little-endian 64-bit read built from two 32-bit halves, for the boot sector's 64-bit fields.
uint64_t Get64(const uint8_t* p) {
  return Get32(p) | uint64_t{Get32(p + 4)} << 32;
}

// N is the card's sector count; the planner takes READ CAPACITY's last LBA.
ExfatPlan Plan(uint32_t n, const std::string& label = "") {
  // On refusal the failure is recorded and an empty plan returned, so later checks fail instead of
  // dereferencing an empty result.
  korvel::ExfatPlanResult r = korvel::PlanExfat(n - 1, label);
  EXPECT_TRUE(r.plan) << n << ": " << r.refusal;
  return r.plan ? *r.plan : ExfatPlan{};
}

// Looks a write up by its name; when none matches it records a failure and returns a static empty
// write, so the reference returned is still valid.
const ExfatWrite& Find(const ExfatPlan& p, const std::string& what) {
  for (const ExfatWrite& w : p.writes)
    if (w.what == what) return w;
  ADD_FAILURE() << "no write named " << what;
  static const ExfatWrite none;
  return none;
}

// One card of the fixed parameter set with its worked results; bitmap_bytes is ceil(cluster_count
// / 8).
struct Worked {
  uint32_t n;
  uint32_t volume_length, cluster_count, bitmap_bytes;
  uint32_t checksum;  // 0 where no worked value is known
  std::vector<uint8_t> partition_entry;
};

class ExfatWorkedExample : public testing::TestWithParam<Worked> {};

TEST_P(ExfatWorkedExample, LayoutMatchesByteForByte) {
  const Worked& w = GetParam();
  const ExfatPlan p = Plan(w.n);
  EXPECT_TRUE(p.fixed_set);

  // The seven writes in order: MBR, boot region, backup boot region, FAT, bitmap, up-case table
  // and root directory; 1 + 12 + 12 + 1 + 1 + 12 + 1 = 40 sectors.
  ASSERT_EQ(p.writes.size(), 7u);
  const std::vector<std::pair<uint32_t, size_t>> where = {{0, 1},     {32768, 12}, {32780, 12}, {49152, 1},
                                                          {65536, 1}, {65792, 12}, {66048, 1}};
  size_t sectors = 0;
  for (size_t i = 0; i < where.size(); ++i) {
    EXPECT_EQ(p.writes[i].lba, where[i].first) << p.writes[i].what;
    EXPECT_EQ(p.writes[i].data.size(), where[i].second * 512) << p.writes[i].what;
    sectors += p.writes[i].data.size() / 512;
  }
  EXPECT_EQ(sectors, 40u) << "40 one-sector writes after the erase pass";
  EXPECT_EQ(p.erase_sectors, 132096u);

  // The MBR's boot code area is all zero, with one partition entry at 0x1BE and the 0x55AA
  // signature.
  const auto& mbr = p.writes[0].data;
  EXPECT_EQ(Slice(mbr, 0x1BE, 16), w.partition_entry);
  EXPECT_EQ(Slice(mbr, 0x1FE, 2), Bytes({0x55, 0xAA}));
  EXPECT_EQ(std::vector<uint8_t>(mbr.begin(), mbr.begin() + 0x1BE), std::vector<uint8_t>(0x1BE, 0));

  // The backup boot region starts at 32780, right after the main one's 12 sectors at 32768.
  const auto& region = p.writes[1].data;
  EXPECT_EQ(p.writes[2].data, region) << "the backup boot region is the same 12 sectors";
  const uint8_t* b = region.data();
  EXPECT_EQ(Slice(region, 0, 11), Bytes({0xEB, 0x76, 0x90, 'E', 'X', 'F', 'A', 'T', ' ', ' ', ' '}));
  EXPECT_EQ(Slice(region, 11, 53), std::vector<uint8_t>(53, 0));
  // Partition offset 32768 with FAT offset 16384 puts the FAT at 49152, and heap offset 32768 puts
  // cluster 2 (the bitmap) at 65536, matching the write LBAs above.
  EXPECT_EQ(Get64(b + 64), 32768u);
  EXPECT_EQ(Get64(b + 72), w.volume_length);
  EXPECT_EQ(Get32(b + 80), 16384u);
  EXPECT_EQ(Get32(b + 84), 16384u);
  EXPECT_EQ(Get32(b + 88), 32768u);
  // E.g. N 124735488: (124702720 - 32768) / 256 = 486992 clusters.
  EXPECT_EQ(Get32(b + 92), w.cluster_count);
  EXPECT_EQ(Get32(b + 96), 4u);
  // Bytes 106, 107 and 112 of this range are the ones the boot checksum skips, as its own test
  // below shows.
  EXPECT_EQ(Slice(region, 100, 13), Bytes({0x09, 0xF0, 0xA5, 0x64, 0x00, 0x01, 0, 0, 9, 8, 1, 0x80, 0xFF}));
  EXPECT_EQ(Slice(region, 113, 7), std::vector<uint8_t>(7, 0));
  // Bytes 120 to 509 are filled with one value, and 510 starts the signature.
  EXPECT_EQ(Slice(region, 120, 390), std::vector<uint8_t>(390, 0xF4));
  // Sectors 0 to 8 each end in the 0x55AA signature; sector 1 is otherwise empty.
  for (size_t s = 0; s <= 8; ++s) EXPECT_EQ(Slice(region, s * 512 + 510, 2), Bytes({0x55, 0xAA})) << s;
  EXPECT_EQ(Slice(region, 512, 510), std::vector<uint8_t>(510, 0));
  EXPECT_EQ(Slice(region, 9 * 512, 16), Bytes({0x46, 0x7E, 0x0C, 0x0A, 0x99, 0x33, 0x21, 0x40, 0x90, 0xC8,
                                               0xFA, 0x6D, 0x38, 0x9C, 0x4B, 0xA2}));
  EXPECT_EQ(Slice(region, 9 * 512 + 16, 2 * 512 - 16), std::vector<uint8_t>(2 * 512 - 16, 0))
      << "OEM parameters without signature, then a zero sector";
  if (w.checksum) {
    EXPECT_EQ(p.boot_checksum, w.checksum);
  }
  // The checksum is recomputed over the first 11 sectors; sector 11 repeats it 512 / 4 = 128
  // times.
  const uint32_t checksum = korvel::ExfatBootChecksum(b, 512);
  for (size_t i = 0; i < 128; ++i) ASSERT_EQ(Get32(b + 11 * 512 + 4 * i), checksum) << i;

  // 0xF8 followed by 27 bytes of 0xFF fills 28 bytes, that is, 7 four-byte FAT entries.
  std::vector<uint8_t> fat(512, 0);
  fat[0] = 0xF8;
  std::memset(&fat[1], 0xFF, 27);
  EXPECT_EQ(p.writes[3].data, fat) << "entries 0 to 6: clusters 2 to 6 each a one-cluster chain";
  std::vector<uint8_t> bitmap(512, 0);
  // 0x1F sets five bits, one per cluster, for clusters 2 to 6, the five in use.
  bitmap[0] = 0x1F;
  EXPECT_EQ(p.writes[4].data, bitmap);

  const auto& upcase = p.writes[5].data;
  EXPECT_EQ(0, std::memcmp(upcase.data(), korvel::UpcaseTable().data(), 5836));
  // The table's 5836 bytes fill 12 sectors (6144 bytes) with 308 zero bytes left over.
  EXPECT_EQ(Slice(upcase, 5836, 308), std::vector<uint8_t>(308, 0));

  // The root holds three entries: the label (0x83) at 0, the bitmap (0x81) at 32 with first
  // cluster 2 at +20 and its length at +24, and the up-case table (0x82) at 64 with the table's
  // checksum, cluster 3 and 5836 bytes.
  const auto& root = p.writes[6].data;
  std::vector<uint8_t> expected(512, 0);
  expected[0] = 0x83;
  expected[32] = 0x81;
  expected[52] = 2;
  korvel::Put32(&expected[56], w.bitmap_bytes);
  expected[64] = 0x82;
  // The same value the up-case table test expects from UpcaseTableChecksum.
  korvel::Put32(&expected[68], 0xE619D30D);
  expected[84] = 3;
  korvel::Put32(&expected[88], 5836);
  EXPECT_EQ(root, expected) << "empty label: type 0x83 with CharacterCount 0";
}

// The last eight bytes of each partition entry hold the start sector 32768 and the volume length
// in little-endian, the fields the large-card test reads at 0x1C6 and 0x1CA. For the third card,
// 262916 / 8 = 32864.5, so 32865 bitmap bytes.
INSTANTIATE_TEST_SUITE_P(
    , ExfatWorkedExample,
    testing::Values(Worked{124735488,
                           124702720,
                           486992,
                           60874,
                           0x2263D65D,
                           {0x00, 0x0A, 0x09, 0x02, 0x07, 0xFE, 0xFF, 0xFF, 0x00, 0x80, 0x00, 0x00, 0x00,
                            0xD0, 0x6E, 0x07}},
                    Worked{67371008,
                           67338240,
                           262912,
                           32864,
                           0x223D952B,
                           {0x00, 0x0A, 0x09, 0x02, 0x07, 0xFE, 0xFF, 0xFF, 0x00, 0x80, 0x00, 0x00, 0x00,
                            0x80, 0x03, 0x04}},
                    // 262,916 clusters, not a multiple of 8: the bitmap length rounds up.
                    Worked{67372032,
                           67339264,
                           262916,
                           32865,
                           0,
                           {0x00, 0x0A, 0x09, 0x02, 0x07, 0xFE, 0xFF, 0xFF, 0x00, 0x80, 0x00, 0x00, 0x00,
                            0x84, 0x03, 0x04}}));

// Changes to bytes 106, 107 and 112 leave the sum unchanged, while a bit flip anywhere else in
// sectors 0 to 10 changes it; 5631 is the last byte of sector 10.
TEST(ExfatBootChecksum, SkipsVolumeFlagsAndPercentInUse) {
  ExfatPlan p = Plan(124735488);
  std::vector<uint8_t> region = p.writes[1].data;
  ASSERT_EQ(korvel::ExfatBootChecksum(region.data(), 512), 0x2263D65Du);
  for (size_t skipped : {106, 107, 112}) {
    std::vector<uint8_t> changed = region;
    changed[skipped] ^= 0x5A;
    EXPECT_EQ(korvel::ExfatBootChecksum(changed.data(), 512), 0x2263D65Du) << skipped;
  }
  for (size_t counted : {0, 105, 108, 111, 113, 5631}) {
    std::vector<uint8_t> changed = region;
    changed[counted] ^= 0x01;
    EXPECT_NE(korvel::ExfatBootChecksum(changed.data(), 512), 0x2263D65Du) << counted;
  }
  // Sector 11 (the checksum sector itself) is outside the sum.
  std::vector<uint8_t> changed = region;
  changed[11 * 512] ^= 0xFF;
  EXPECT_EQ(korvel::ExfatBootChecksum(changed.data(), 512), 0x2263D65Du);
  // With a sector size of 0 nothing is summed, giving 0.
  EXPECT_EQ(korvel::ExfatBootChecksum(region.data(), 0), 0u);
}

TEST(ExfatUpcaseTable, HasTheRecommendedTablesLengthAndChecksum) {
  const auto& table = korvel::UpcaseTable();
  EXPECT_EQ(table.size(), 5836u);
  EXPECT_EQ(korvel::UpcaseTableChecksum(table.data(), table.size()), 0xE619D30Du);
  // Spot checks of the mapping: 'a' (0x61) maps to 'A', and the table opens with the identity.
  EXPECT_EQ(korvel::Get16(&table[2 * 0x61]), 0x41u);
  EXPECT_EQ(korvel::Get16(&table[2 * 0x41]), 0x41u);
}

TEST(ExfatPlan, RefusesCardsItHasNoLayoutFor) {
  // 67371006 is one below the smallest accepted last LBA, 67371007; a last LBA of 0xFFFFFFFF would
  // mean N = 2^32, which does not fit the planner's 32-bit N.
  for (uint32_t last_lba : {0u, 1u, 62333951u, 67371006u, 0xFFFFFFFFu}) {
    const korvel::ExfatPlanResult r = korvel::PlanExfat(last_lba, "CARD");
    EXPECT_FALSE(r.plan) << last_lba;
    EXPECT_FALSE(r.refusal.empty()) << last_lba;
  }
  EXPECT_TRUE(korvel::PlanExfat(67371007, "CARD").plan);
  EXPECT_TRUE(korvel::PlanExfat(0xFFFFFFFE, "CARD").plan);
}

TEST(ExfatPlan, RefusesALabelThatIsNotUtf8) {
  const korvel::ExfatPlanResult r = korvel::PlanExfat(124735487, "CARD\xFF");
  EXPECT_FALSE(r.plan);
  EXPECT_NE(r.refusal.find("UTF-8"), std::string::npos) << r.refusal;
}

// Cards beyond the fixed parameter set, by the SD Association's size classes.
struct Large {
  // n is the sector count; spc is sectors per cluster, and unit is the boundary unit in sectors.
  uint32_t n;
  uint32_t spc, unit, bitmap_clusters;
};

class ExfatLargeCard : public testing::TestWithParam<Large> {};

// The partition starts one unit into the card, the FAT half a unit into the partition and the heap
// one unit into it, so the heap spans N - 2 * unit sectors. E.g. N 500000000: (500000000 - 131072)
// / 512 = 976306 clusters, a 122039-byte bitmap that fits one 256 KiB cluster.
TEST_P(ExfatLargeCard, FollowsTheSizeClassAndMarksOnlyWhatIsUsed) {
  const Large& l = GetParam();
  const ExfatPlan p = Plan(l.n, "BIG");
  EXPECT_FALSE(p.fixed_set);
  EXPECT_EQ(p.sectors_per_cluster, l.spc);
  EXPECT_EQ(p.boundary_unit, l.unit);
  EXPECT_EQ(p.partition.start_lba, l.unit);
  EXPECT_EQ(p.fat_offset, l.unit / 2);
  EXPECT_EQ(p.cluster_heap_offset, l.unit);
  EXPECT_EQ(p.cluster_count, (l.n - 2 * l.unit) / l.spc);
  EXPECT_EQ(p.bitmap_clusters, l.bitmap_clusters);
  EXPECT_EQ(p.upcase_cluster, 2 + l.bitmap_clusters);
  EXPECT_EQ(p.root_cluster, 3 + l.bitmap_clusters);
  // The erase covers everything before the heap (2 * unit) plus clusters 2 up to the root,
  // root_cluster - 1 clusters in all; with one bitmap cluster that is 3.
  EXPECT_EQ(p.erase_sectors, 2 * l.unit + (p.root_cluster - 1) * l.spc)
      << "up to the end of the root cluster";

  const ExfatWrite& fat = Find(p, "allocation table");
  EXPECT_EQ(fat.lba, l.unit + l.unit / 2);
  EXPECT_EQ(Get32(&fat.data[0]), 0xFFFFFFF8u);
  EXPECT_EQ(Get32(&fat.data[4]), 0xFFFFFFFFu);
  // Each bitmap cluster points to the next, and the last one ends the chain.
  for (uint32_t k = 2; k < 2 + l.bitmap_clusters; ++k)
    EXPECT_EQ(Get32(&fat.data[4 * k]), k + 1 < 2 + l.bitmap_clusters ? k + 1 : 0xFFFFFFFF) << "bitmap chain";
  EXPECT_EQ(Get32(&fat.data[4 * p.upcase_cluster]), 0xFFFFFFFFu);
  EXPECT_EQ(Get32(&fat.data[4 * p.root_cluster]), 0xFFFFFFFFu);
  EXPECT_EQ(Get32(&fat.data[4 * (p.root_cluster + 1)]), 0u) << "nothing after the root directory is in use";

  const ExfatWrite& bitmap = Find(p, "allocation bitmap");
  EXPECT_EQ(bitmap.lba, 2 * l.unit);
  // One bit per cluster from 2 to the root: root 4 gives 0x07 and root 5 gives 0x0F.
  EXPECT_EQ(bitmap.data[0], (1u << (p.root_cluster - 1)) - 1);
  EXPECT_EQ(Find(p, "up-case table").lba, 2 * l.unit + (p.upcase_cluster - 2) * l.spc);
  const ExfatWrite& root = Find(p, "root directory");
  EXPECT_EQ(root.lba, 2 * l.unit + (p.root_cluster - 2) * l.spc);
  EXPECT_EQ(Get32(&root.data[84]), p.upcase_cluster);
  EXPECT_EQ(Get64(&root.data[56]), (p.cluster_count + 7) / 8);

  const ExfatWrite& boot = Find(p, "boot region");
  EXPECT_EQ(boot.lba, l.unit);
  EXPECT_EQ(Get32(&boot.data[96]), p.root_cluster);
  // Offset 109 holds log2 of sectors per cluster: 512 gives 9.
  EXPECT_EQ(boot.data[109], __builtin_ctz(l.spc));
  EXPECT_EQ(Get32(&boot.data[11 * 512]), korvel::ExfatBootChecksum(boot.data.data(), 512));
  const auto& mbr = Find(p, "master boot record").data;
  EXPECT_EQ(Get32(&mbr[0x1C6]), l.unit);
  EXPECT_EQ(Get32(&mbr[0x1CA]), l.n - l.unit);
}

// E.g. the first entry: (268501248 - 65536) / 256 = 1048577 clusters, a bitmap of 131073 bytes,
// one byte more than a 128 KiB cluster.
INSTANTIATE_TEST_SUITE_P(, ExfatLargeCard,
                         testing::Values(
                             // The first card whose bitmap (1,048,577 clusters) outgrows cluster 2.
                             Large{268501248, 256, 32768, 2},
                             // The last card of the 128 KiB class (N / 2,097,152 = 128).
                             Large{270532607, 256, 32768, 2}, Large{270532608, 512, 65536, 1},
                             Large{500000000, 512, 65536, 1},  // a "256 GB" card
                             Large{1073741824, 512, 65536, 1},
                             // The top of the 256 KiB class needs a second bitmap cluster again.
                             Large{1075838975, 512, 65536, 2}, Large{1075838976, 1024, 131072, 1},
                             Large{2000000000, 1024, 131072, 1},  // a "1 TB" card
                             Large{0xFFFFFFFF, 1024, 131072, 1}));

TEST(ExfatPlan, LastCardOfTheFixedSetKeepsItsLayout) {
  // 268501247 sectors is one less than the first large card above and still gets the fixed layout.
  const ExfatPlan p = Plan(268501247);
  EXPECT_TRUE(p.fixed_set);
  EXPECT_EQ(p.cluster_count, 1048576u);
  EXPECT_EQ(p.bitmap_bytes, 131072u) << "exactly one 128 KiB cluster";
  EXPECT_EQ(p.root_lba, 66048u);
  EXPECT_EQ(p.erase_sectors, 132096u);
}

// Every capacity, at a stride plus the class edges, against the exFAT specification's rules for a
// boot sector and for where the structures may lie.
TEST(ExfatPlan, EveryCapacityGivesASoundVolume) {
  std::vector<uint32_t> capacities = {67371008,  268501247,  268501248,  270532607,
                                      270532608, 1075838975, 1075838976, 0xFFFFFFFF};
  // The loop counter is 64-bit so that adding the stride near 0xFFFFFFFF ends the loop instead of
  // wrapping.
  for (uint64_t n = 67371008; n <= 0xFFFFFFFF; n += 1048573) capacities.push_back(static_cast<uint32_t>(n));
  for (uint32_t n : capacities) {
    const ExfatPlan p = Plan(n, "SWEEP");
    ASSERT_EQ(p.n, n);
    EXPECT_EQ(uint64_t{p.partition.start_lba} + p.volume_length, n);
    EXPECT_GE(p.fat_offset, 24u);
    EXPECT_GE(p.cluster_heap_offset, p.fat_offset + p.fat_length);
    EXPECT_GE(uint64_t{p.fat_length} * 512, (uint64_t{p.cluster_count} + 2) * 4) << n;
    EXPECT_EQ(p.cluster_count, (p.volume_length - p.cluster_heap_offset) / p.sectors_per_cluster) << n;
    EXPECT_EQ(p.heap_lba % p.boundary_unit, 0u);
    EXPECT_EQ(p.partition.start_lba % p.boundary_unit, 0u);
    // These two checks bound the bitmap clusters from both sides: enough to hold bitmap_bytes, and
    // fewer than one cluster to spare.
    EXPECT_GE(uint64_t{p.bitmap_clusters} * p.sectors_per_cluster * 512, p.bitmap_bytes) << n;
    EXPECT_LT(uint64_t{p.bitmap_clusters} * p.sectors_per_cluster * 512,
              p.bitmap_bytes + 512ull * p.sectors_per_cluster)
        << n << ": no more bitmap clusters than needed";
    EXPECT_LE(p.sectors_per_cluster * 512u, 512u * 1024) << "the SD rules stop at 512 KiB";
    EXPECT_LE(p.erase_sectors, n);
    EXPECT_GE(p.erase_sectors, p.root_lba + p.sectors_per_cluster) << "the root cluster is erased whole";
    for (const ExfatWrite& w : p.writes) {
      EXPECT_EQ(w.data.size() % 512, 0u);
      // No write may reach past the erased range, so every sector written lies in space the erase
      // has zeroed.
      EXPECT_LE(w.lba + w.data.size() / 512, p.erase_sectors)
          << n << " " << w.what << ": written over the erase";
    }
    // Stops at the first failing capacity, so one broken rule doesn't repeat for hundreds of
    // sizes.
    if (testing::Test::HasFailure()) break;
  }
}

struct LabelCase {
  const char* name;
  std::string utf8;
  std::vector<uint16_t> units;
};

class ExfatLabel : public testing::TestWithParam<LabelCase> {};

TEST_P(ExfatLabel, ConvertsToUtf16AndCutsAtElevenUnits) {
  const auto units = korvel::ExfatLabelUnits(GetParam().utf8);
  ASSERT_TRUE(units);
  EXPECT_EQ(*units, GetParam().units);

  // The label entry carries them: CharacterCount, then the units, zeros behind.
  const ExfatPlan p = Plan(124735488, GetParam().utf8);
  const auto& root = Find(p, "root directory").data;
  EXPECT_EQ(root[0], 0x83);
  // Byte 1 is CharacterCount, the number of UTF-16 units kept, at most 11.
  EXPECT_EQ(root[1], GetParam().units.size());
  for (size_t i = 0; i < 11; ++i)
    EXPECT_EQ(korvel::Get16(&root[2 + 2 * i]), i < GetParam().units.size() ? GetParam().units[i] : 0u) << i;
}

INSTANTIATE_TEST_SUITE_P(
    , ExfatLabel,
    testing::Values(LabelCase{"Empty", "", {}}, LabelCase{"Ascii", "SDXC", {'S', 'D', 'X', 'C'}},
                    LabelCase{"AsciiCutAtEleven",
                              "FIFTEEN_LETTERS",
                              {'F', 'I', 'F', 'T', 'E', 'E', 'N', '_', 'L', 'E', 'T'}},
                    // Two- and three-byte UTF-8 sequences are one unit each; no case change.
                    LabelCase{"MultiByte",
                              "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC",
                              {'C', 'a', 'f', 0xE9, ' ', 0x65E5, 0x672C}},
                    // U+1F4F7 (camera) is the pair D83D DCF7.
                    LabelCase{"SurrogatePairInside", "A\xF0\x9F\x93\xB7", {'A', 0xD83D, 0xDCF7}},
                    LabelCase{"SurrogatePairEndsAtTheCut",
                              "123456789\xF0\x9F\x93\xB7Z",
                              {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0xD83D, 0xDCF7}},
                    // The pair would take units 11 and 12: left out whole, ten units remain.
                    LabelCase{"SurrogatePairAcrossTheCut",
                              "1234567890\xF0\x9F\x93\xB7",
                              {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0'}}),
    [](const testing::TestParamInfo<LabelCase>& info) { return std::string(info.param.name); });

TEST(ExfatLabelRefusal, RefusesWhatIsNotUtf8) {
  // Each input breaks UTF-8 in a different way: a byte that can never occur, a stray continuation
  // byte, sequences cut short, an overlong form, an encoded surrogate and a code point above
  // U+10FFFF.
  for (const char* bad :
       {"\xFF", "CARD\x80", "\xC3", "ab\xE6\x97", "\xC0\xAF" /* overlong '/' */,
        "\xED\xA0\x80" /* a lone surrogate encoded */, "\xF4\x90\x80\x80" /* above U+10FFFF */})
    EXPECT_FALSE(korvel::ExfatLabelUnits(bad)) << testing::PrintToString(std::string(bad));
}

}  // namespace
