// The FAT32 planner over the whole 32-bit capacity range.
#include "fat32_plan.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using korvel::PlanFat32;

// The layout rules as first written down, before the two mends: the cluster size is picked on the
// whole partition, and the system area is 8,192 or 16,384 sectors whatever the table size.
struct Classic {
  uint32_t spc, f, r, root;
};
Classic ClassicLayout(uint32_t n) {
  const uint32_t p = n - 8192;
  uint32_t spc = 64;
  if (p < 4193600)
    while (spc > 1 && p / spc < 65525) spc /= 2;
  const uint32_t t = ((n - 16384) / spc * 4 + 8) / 512 + 1;
  const uint32_t f = t <= 4096 ? t : t - 1;
  const uint32_t r = (t <= 4096 ? 8192 : 16384) - 2 * f;
  return {spc, f, r, 8192 + r + 2 * f};
}

// Capacities where the classic rules leave fewer than 65,525 data clusters (the volume would read
// as FAT16) or fewer than nine reserved sectors (boot sectors would land in the first table).
bool InMendedRange(uint32_t n) {
  static const std::pair<uint32_t, uint32_t> kBands[] = {
      {73717, 81908},     {139242, 147433},   {270292, 278483},   {532392, 540583},
      {1056592, 1064783}, {2104992, 2113183}, {4201792, 4209983}, {33529728, 33570687},
  };
  if (n >= 67092352) return true;
  for (auto [lo, hi] : kBands)
    if (n >= lo && n <= hi) return true;
  return false;
}

void ExpectSound(uint32_t n) {
  const korvel::PlanResult r = PlanFat32(n, "LABEL");
  if (!r.plan) {
    // Only cards too small for 65,525 one-sector clusters are refused, and the capacity READ
    // CAPACITY(10) answers for a medium larger than it can count.
    EXPECT_TRUE(n < 81909u || n == 0xFFFFFFFFu) << n;
    return;
  }
  const korvel::FatPlan& p = *r.plan;
  ASSERT_GE(n, 81909u);
  EXPECT_GE(p.reserved_sectors, 9u) << n;
  EXPECT_EQ((p.reserved_sectors + 2 * uint64_t{p.fat_sectors}) % 8192, 0u) << n;
  EXPECT_EQ(p.root_lba, 8192 + p.reserved_sectors + 2 * p.fat_sectors) << n;
  EXPECT_EQ(p.cluster_count, (n - p.root_lba) / p.sectors_per_cluster) << n;
  EXPECT_GE(p.cluster_count, 65525u) << n;
  EXPECT_LE(p.cluster_count, 0x0FFFFFF5u) << n;
  EXPECT_GE(uint64_t{p.fat_sectors} * 128, uint64_t{p.cluster_count} + 2)
      << n << ": the table must map every cluster";
  EXPECT_LE(p.sectors_per_cluster, 64u);
  EXPECT_EQ(p.clear_sectors, p.root_lba + p.sectors_per_cluster);
  EXPECT_LE(p.clear_sectors, n);
  for (const korvel::SectorWrite& w : p.writes) EXPECT_LT(w.lba, p.clear_sectors) << n << " " << w.what;
  // No boot, FSInfo or third sector, nor a copy, lies inside a table.
  for (const korvel::SectorWrite& w : p.writes) {
    if (w.lba >= 8192 && w.lba <= 8200) {
      EXPECT_LT(w.lba, p.first_fat_lba) << n << " " << w.what;
    }
  }
  if (!InMendedRange(n)) {
    const Classic c = ClassicLayout(n);
    EXPECT_EQ(p.sectors_per_cluster, c.spc) << n;
    EXPECT_EQ(p.fat_sectors, c.f) << n;
    EXPECT_EQ(p.reserved_sectors, c.r) << n;
    EXPECT_EQ(p.root_lba, c.root) << n;
  }
}

TEST(Fat32Plan, SweepsEveryCapacityRangeAndItsBoundaries) {
  std::vector<uint32_t> boundaries = {0,        1,        8191,     8192,       16384,    73716,
                                      73717,    81908,    81909,    33529727,   33529728, 33570687,
                                      33570688, 67092351, 67092352, 0xFFFFFFFFu};
  for (uint32_t p : {65525u, 131050u, 262100u, 524200u, 1048400u, 2096800u, 4193600u})
    for (uint32_t extra : {0u, 8192u}) boundaries.push_back(p + 8192 + extra);
  for (uint32_t at : boundaries)
    for (int64_t d = -40; d <= 40; ++d)
      if (int64_t(at) + d >= 0 && int64_t(at) + d <= 0xFFFFFFFFll) ExpectSound(static_cast<uint32_t>(at + d));
  for (uint64_t n = 0; n <= 0xFFFFFFFFull; n += 65521) ExpectSound(static_cast<uint32_t>(n));
  for (uint32_t n = 60000; n < 300000; n += 7) ExpectSound(n);
  for (uint32_t n = 33500000; n < 33600000; n += 97) ExpectSound(n);
}

struct Edge {
  uint32_t n;
  uint32_t spc, f, r, root;
};

class Fat32Edge : public testing::TestWithParam<Edge> {};

TEST_P(Fat32Edge, Layout) {
  const Edge& e = GetParam();
  const auto r = PlanFat32(e.n, "");
  ASSERT_TRUE(r.plan) << r.refusal;
  EXPECT_EQ(r.plan->sectors_per_cluster, e.spc);
  EXPECT_EQ(r.plan->fat_sectors, e.f);
  EXPECT_EQ(r.plan->reserved_sectors, e.r);
  EXPECT_EQ(r.plan->root_lba, e.root);
}

INSTANTIATE_TEST_SUITE_P(, Fat32Edge,
                         testing::Values(
                             // The classic layout where it holds.
                             Edge{7744512, 64, 944, 6304, 16384}, Edge{62333952, 64, 7607, 1170, 24576},
                             Edge{4196352, 32, 1021, 6150, 16384}, Edge{33529727, 64, 4091, 10, 16384},
                             Edge{33570688, 64, 4096, 8192, 24576}, Edge{67092351, 64, 8187, 10, 24576},
                             // Smallest card: 65,525 one-sector clusters after the 16,384-sector system area.
                             Edge{81909, 1, 512, 7168, 16384},
                             // 4,201,792 would get 65,400 clusters of 64 sectors; 32-sector clusters instead.
                             Edge{4201792, 32, 1022, 6148, 16384},
                             // Tables of 4,092..4,096 sectors leave no room for the boot sectors below
                             // 16,384: the data area moves to the next boundary.
                             Edge{33529728, 64, 4092, 8200, 24576}, Edge{33570687, 64, 4096, 8192, 24576},
                             // From 67,092,352 on, likewise past 24,576.
                             Edge{67092352, 64, 8188, 8200, 32768},
                             Edge{0xFFFFFFFEu, 64, 524286, 8196, 1064960}));

TEST(Fat32Plan, RefusesCardsTooSmallForFat32) {
  for (uint32_t n : {0u, 1u, 8192u, 73716u, 73717u, 81908u}) {
    const auto r = PlanFat32(n, "X");
    EXPECT_FALSE(r.plan) << n;
    EXPECT_NE(r.refusal.find("too small"), std::string::npos) << r.refusal;
  }
  // READ CAPACITY(10) answers 0xFFFFFFFF for a medium it cannot count: its size is unknown.
  EXPECT_FALSE(PlanFat32(0xFFFFFFFFu, "X").plan);
}

TEST(Fat32Plan, WritesInOrder) {
  const auto r = PlanFat32(7744512, "A");
  ASSERT_TRUE(r.plan);
  std::vector<uint32_t> lbas;
  for (const auto& w : r.plan->writes) lbas.push_back(w.lba);
  EXPECT_EQ(lbas, (std::vector<uint32_t>{0, 8192, 8198, 8193, 8199, 8194, 8200, 14496, 15440, 16384}));
}

}  // namespace
