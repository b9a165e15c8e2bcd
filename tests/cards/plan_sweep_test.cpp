// The planners over whole capacity ranges: every N where that is cheap, a stride over the rest of
// the 32-bit range plus every N near each boundary. Each layout must be one a reader takes as it
// is meant (card_checks.h); refusals come only where the formatter has no sound layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "card_checks.h"
#include "cf_plan.h"
#include "mmc_plan.h"
#include "sd_plan.h"

namespace {

using cards::SoundPlan;

constexpr uint32_t kHandOver = 4196352;

uint32_t CeilDiv(uint64_t a, uint64_t b) {
  return static_cast<uint32_t>((a + b - 1) / b);
}

// Capacities near every place where a layout rule changes, and the ends of the 32-bit range.
std::set<uint32_t> NearBoundaries(std::initializer_list<uint32_t> boundaries) {
  std::set<uint32_t> ns;
  for (uint32_t b : boundaries)
    for (int64_t d = -3; d <= 3; ++d) {
      const int64_t n = int64_t{b} + d;
      if (n >= 0 && n <= 0xFFFFFFFF) ns.insert(static_cast<uint32_t>(n));
    }
  return ns;
}

// Every N from `first` to `last`, then every N a stride apart to the top of the 32-bit range.
template <typename Check>
void Sweep(uint32_t first, uint32_t last, Check check) {
  for (uint64_t n = first; n <= last; ++n) check(static_cast<uint32_t>(n));
  for (uint64_t n = last; n <= 0xFFFFFFFF; n += 9973) check(static_cast<uint32_t>(n));
}

TEST(SdSweep, EveryCapacityIsSoundOrRefusedWhereListed) {
  size_t failures = 0, fat16_from_fat12_rows = 0, kept_fat12 = 0;
  bool counting = true;  // the boundary pass revisits capacities the full pass has counted
  auto check = [&](uint32_t n) {
    const korvel::PlanResult r = korvel::PlanSd(n, "LABEL");
    const bool refusable = n < 80 || (n >= 4194304 && n < kHandOver) || n == 0xFFFFFFFF;
    if (!r.plan) {
      if (!refusable && failures++ < 10) ADD_FAILURE() << "N = " << n << " refused: " << r.refusal;
      return;
    }
    if (refusable && failures++ < 10) ADD_FAILURE() << "N = " << n << " should be refused";
    const testing::AssertionResult sound = SoundPlan(*r.plan, n);
    if (!sound && failures++ < 10) ADD_FAILURE() << sound.message();
    if (n >= kHandOver) {
      if (r.plan->fs_type != "FAT32" && failures++ < 10) ADD_FAILURE() << "N = " << n << " not handed over";
      return;
    }
    const korvel::SdGeometry g = *korvel::SdRow(n);
    const korvel::FatPlan& p = *r.plan;
    // The data area on a unit boundary with one whole unit or more ahead of the partition.
    const bool placed = p.data_lba % g.unit == 0 && p.partition.start_lba >= g.unit &&
                        p.partition.start_lba < 2 * g.unit && p.heads == g.heads &&
                        p.sectors_per_track == g.sectors_per_track &&
                        p.sectors_per_cluster == g.sectors_per_cluster;
    if (!placed && failures++ < 10)
      ADD_FAILURE() << "N = " << n << ": data at " << p.data_lba << ", P " << p.partition.start_lba;
    const std::string row_type = g.fat_bits == 12 ? "FAT12" : "FAT16";
    if (p.fs_type != row_type) {
      fat16_from_fat12_rows += counting;
      if ((n < 130848 || n > 131071) && failures++ < 10)
        ADD_FAILURE() << "N = " << n << " left its row's type";
    } else if (n >= 130816 && n <= 131071) {
      // The FAT16 system area written as FAT12: the data area one unit on, 4,084 clusters.
      kept_fat12 += counting;
      if ((p.data_lba != 128 || p.cluster_count != 4084 || n > 130847) && failures++ < 10)
        ADD_FAILURE() << "N = " << n << " keeps FAT12 with " << p.cluster_count << " clusters";
    }
  };
  Sweep(0, kHandOver + 4096, check);
  counting = false;
  for (uint32_t n : NearBoundaries({80, 16384, 32768, 65536, 130816, 130848, 131072, 262144, 524288, 1048576,
                                    2097152, 4194304, kHandOver, 0xFFFFFFFF}))
    check(n);
  EXPECT_EQ(failures, 0u);
  EXPECT_EQ(fat16_from_fat12_rows, 131072u - 130848u);
  EXPECT_EQ(kept_fat12, 32u);
}

// The six ranges where recomputing the table size swings between two values for ever settle on
// the larger, which holds the clusters its layout leaves (the smaller one's layout has more
// clusters than its tables number).
TEST(SdSweep, SwingingTableSizesSettleOnTheLarger) {
  struct Range {
    uint32_t first, last, larger;
  };
  for (const Range& r :
       {Range{385184, 385247, 48}, Range{909664, 909791, 112}, Range{1434080, 1434207, 176},
        Range{1958496, 1958623, 240}, Range{2867648, 2867775, 176}, Range{3916352, 3916479, 240}}) {
    for (uint32_t n = r.first - 1; n <= r.last + 1; ++n) {
      const korvel::PlanResult plan = korvel::PlanSd(n, "");
      ASSERT_TRUE(plan.plan) << n;
      EXPECT_TRUE(cards::SoundPlan(*plan.plan, n));
      if (n < r.first || n > r.last) continue;
      EXPECT_EQ(plan.plan->fat_sectors, r.larger) << n;
    }
  }
}

// The MMC table size as the estimate gives it, before the tables are made to hold every cluster.
uint32_t MmcEstimatedTable(uint32_t n) {
  const uint32_t h = korvel::HeadsForCapacity(n);
  const uint32_t b = 32 * h * ((n - 1) / (32 * h) - 1) - 32;
  for (uint32_t k = 1; k <= 128; k *= 2) {
    const uint32_t d = CeilDiv(uint64_t{b} + 257 * k, 4096 * k + 32);
    if (d < 17 && (b + 32 * d) / k <= 65518) return CeilDiv((b + 32 * d) / k + 2, 256);
  }
  return 0;
}

TEST(MmcSweep, EveryCapacityIsSoundOrRefusedWhereListed) {
  size_t failures = 0, raised = 0;
  bool counting = true;
  auto check = [&](uint32_t n) {
    const korvel::PlanResult r = korvel::PlanMmc(n, "LABEL");
    const bool refusable = n < 4213 || n == 0xFFFFFFFF;
    if (!r.plan) {
      if (!refusable && failures++ < 10) ADD_FAILURE() << "N = " << n << " refused: " << r.refusal;
      return;
    }
    if (refusable && failures++ < 10) ADD_FAILURE() << "N = " << n << " should be refused";
    const testing::AssertionResult sound = SoundPlan(*r.plan, n);
    if (!sound && failures++ < 10) ADD_FAILURE() << sound.message();
    if (n >= kHandOver) return;
    const korvel::FatPlan& p = *r.plan;
    const uint32_t f = p.fat_sectors;
    const bool placed = p.partition.start_lba == 32 && p.data_lba % 32 == 0 &&
                        p.reserved_sectors == 32 - 2 * (f % 16) && p.fs_type == "FAT16";
    if (!placed && failures++ < 10) ADD_FAILURE() << "N = " << n << ": data at " << p.data_lba;
    const uint32_t estimated = MmcEstimatedTable(n);
    if (f != estimated) {
      raised += counting;
      // Raised only as far as needed: one sector fewer (with its own data start) is too few.
      const uint32_t fewer = f - 1;
      const uint32_t data = 32 + (32 - 2 * (fewer % 16)) + 2 * fewer + 32;
      if ((f < estimated || korvel::TableEntries(fewer, 16) >= (n - data) / p.sectors_per_cluster + 2) &&
          failures++ < 10)
        ADD_FAILURE() << "N = " << n << ": F " << f << " where the estimate gives " << estimated;
    }
  };
  Sweep(0, kHandOver + 4096, check);
  counting = false;
  for (uint32_t n : NearBoundaries({4213, 65153, 65536, 130689, 261889, 523777, 524624, 1046529, 2093057,
                                    4186113, 4194304, kHandOver, 0xFFFFFFFF}))
    check(n);
  EXPECT_EQ(failures, 0u);
  EXPECT_EQ(raised, 728171u);
}

TEST(CfSweep, EveryCapacityIsSoundOrRefusedWhereListed) {
  struct Range {
    uint32_t first, last;
  };
  // Where the four-row table gives FAT16 cluster counts outside 4,085..65,524.
  const Range mended[] = {{1107, 17475}, {2098416, 2099199}, {4195216, 4196351}};
  size_t failures = 0, relaid = 0;
  bool counting = true;
  auto check = [&](uint32_t n) {
    const korvel::PlanResult r = korvel::PlanCf(n, "LABEL");
    const bool refusable = n < korvel::kCfMinCapacity || n == 0xFFFFFFFF;
    if (!r.plan) {
      if (!refusable && failures++ < 10) ADD_FAILURE() << "N = " << n << " refused: " << r.refusal;
      return;
    }
    if (refusable && failures++ < 10) ADD_FAILURE() << "N = " << n << " should be refused";
    const testing::AssertionResult sound = SoundPlan(*r.plan, n);
    if (!sound && failures++ < 10) ADD_FAILURE() << sound.message();
    const korvel::FatPlan& p = *r.plan;
    // The table's layout, as the four rows and the FAT32 branch give it.
    const uint32_t rounded = n & ~0x7FFu;
    const bool fat32 = rounded > 0x400000;
    const uint32_t k = fat32                ? 64
                       : rounded > 0x200000 ? 64
                       : rounded > 0x80000  ? 32
                       : rounded > 0x20000  ? 16
                                            : 4;
    const uint32_t f = fat32 ? (n - 975) / 8194 + 1 : (n - 1104 + 2 * k) / (256 * k + 2) + 1;
    const bool as_table = p.sectors_per_cluster == k && p.fat_sectors == f &&
                          p.fs_type == (fat32 ? "FAT32" : "FAT16") &&
                          p.clear_sectors == (fat32 ? 2 * f + 159 : 2 * f + 96);
    const bool in_mended = std::any_of(std::begin(mended), std::end(mended),
                                       [&](const Range& m) { return n >= m.first && n <= m.last; });
    if (in_mended) {
      relaid += counting && !as_table;
    } else if (!as_table && failures++ < 10) {
      ADD_FAILURE() << "N = " << n << " left the table's layout: K " << p.sectors_per_cluster << " F "
                    << p.fat_sectors;
    }
    if (p.partition.start_lba != 63 || p.partition.sectors != n - 1071 || p.clear_reads_first) {
      if (failures++ < 10) ADD_FAILURE() << "N = " << n << ": partition or clearing pass";
    }
  };
  Sweep(0, 8388608, check);
  counting = false;
  for (uint32_t n :
       NearBoundaries({1107, 17476, 65536, 133120, 526336, 2098416, 2099200, 4195216, kHandOver, 0xFFFFFFFF}))
    check(n);
  EXPECT_EQ(failures, 0u);
  // Every capacity of the mended ranges needed another layout.
  EXPECT_EQ(relaid, (17475u - 1107 + 1) + (2099199u - 2098416 + 1) + (4196351u - 4195216 + 1));
}

}  // namespace
