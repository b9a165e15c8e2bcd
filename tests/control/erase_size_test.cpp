// The size estimate, its classes, the formatter each card type and class calls, and the erase
// pass's writes and progress, step by step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "erase_pass.h"
#include "formatter_choice.h"
#include "size_class.h"

namespace {

using vctl::ClassOfSize;
using vctl::SizeClass;

// Sets only the cylinder count; every other field of the geometry keeps its default.
vplat::Geometry Cylinders(uint64_t cylinders) {
  vplat::Geometry g;
  g.cylinders = cylinders;
  return g;
}

struct EstimateCase {
  uint64_t cylinders;
  int64_t size;
  int64_t mib;
  SizeClass size_class;
};

class SizeEstimate : public testing::TestWithParam<EstimateCase> {};

TEST_P(SizeEstimate, AddsOneCylinderAndOneTrackAndClassifiesByWholeMiB) {
  const EstimateCase& c = GetParam();
  const int64_t size = vctl::SizeEstimate(Cylinders(c.cylinders));
  EXPECT_EQ(size, c.size);
  EXPECT_EQ(vctl::SizeMiB(size), c.mib);
  EXPECT_EQ(ClassOfSize(size), c.size_class);
}

INSTANTIATE_TEST_SUITE_P(, SizeEstimate,
                         testing::Values(EstimateCase{240, 1990066176, 1897, SizeClass::kSmall},
                                         EstimateCase{3891, 32138330112, 30649, SizeClass::kMiddle},
                                         EstimateCase{4177, 34499985408, 32901, SizeClass::kLarge}));

// Small runs up to 2,088 MiB, middle from 2,089 to 32,896 MiB, and large from 32,897 MiB. Both the
// first and the last byte of each boundary MiB are checked.
TEST(SizeClasses, BoundariesLieOnWholeMiB) {
  constexpr int64_t kMiB = 1048576;
  struct {
    int64_t mib;
    SizeClass expected;
  } cases[] = {{0, SizeClass::kSmall},      {2088, SizeClass::kSmall},  {2089, SizeClass::kMiddle},
               {32896, SizeClass::kMiddle}, {32897, SizeClass::kLarge}, {4000000, SizeClass::kLarge}};
  for (const auto& c : cases) {
    // The last byte of a MiB still counts as that MiB: the divisions truncate.
    EXPECT_EQ(ClassOfSize(c.mib * kMiB), c.expected) << c.mib << " MiB";
    EXPECT_EQ(ClassOfSize(c.mib * kMiB + kMiB - 1), c.expected) << c.mib << " MiB and a bit";
  }
}

struct ChoiceCase {
  vctl::CardType type;
  SizeClass size_class;
  const char* formatter;
};

class FormatterChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(FormatterChoice, FollowsTheTable) {
  EXPECT_STREQ(vctl::FormatterName(vctl::ChooseFormatter(GetParam().type, GetParam().size_class)),
               GetParam().formatter);
}

using vctl::CardType;
// CF gets Format_CF at every size. SD moves from Format_SD to Format_FAT32 to Format_ExtFAT as the
// size grows. MMC switches to Format_FAT32 from the middle class on. No card type gives "none" at
// every size.
INSTANTIATE_TEST_SUITE_P(, FormatterChoice,
                         testing::Values(ChoiceCase{CardType::kCf, SizeClass::kSmall, "Format_CF"},
                                         ChoiceCase{CardType::kCf, SizeClass::kMiddle, "Format_CF"},
                                         ChoiceCase{CardType::kCf, SizeClass::kLarge, "Format_CF"},
                                         ChoiceCase{CardType::kSd, SizeClass::kSmall, "Format_SD"},
                                         ChoiceCase{CardType::kSd, SizeClass::kMiddle, "Format_FAT32"},
                                         ChoiceCase{CardType::kSd, SizeClass::kLarge, "Format_ExtFAT"},
                                         ChoiceCase{CardType::kMmc, SizeClass::kSmall, "Format_MMC"},
                                         ChoiceCase{CardType::kMmc, SizeClass::kMiddle, "Format_FAT32"},
                                         ChoiceCase{CardType::kMmc, SizeClass::kLarge, "Format_FAT32"},
                                         ChoiceCase{CardType::kNone, SizeClass::kSmall, "none"},
                                         ChoiceCase{CardType::kNone, SizeClass::kMiddle, "none"},
                                         ChoiceCase{CardType::kNone, SizeClass::kLarge, "none"}));

// What an erase pass did, in the order it did it.
struct ErasePassLog {
  struct Write {
    uint64_t offset;
    size_t length;
  };
  std::vector<Write> writes;
  std::vector<uint64_t> positions;
  std::string order;  // 'w' write, 'd' drain, 'p' position
  // Counts calls to the observer's first callback; last_position keeps the value it received.
  int begins = 0;
  uint64_t last_position = 0;
  // Stays true only while every inspected byte is zero.
  bool zeros = true;
  uint64_t last_write_end = 0;

  void Run(const vctl::ErasePlan& plan) {
    // The end of the pass's last write: the whole strides followed by the single 512-byte sectors.
    // A write that reaches it belongs to the final step.
    last_write_end = plan.full * plan.stride + plan.single_sectors * 512;
    vctl::RunErasePass(
        plan,
        [this](uint64_t offset, const void* data, size_t length) {
          writes.push_back({offset, length});
          // The buffer is one for the whole pass; looking at the first writes and the last is enough.
          if (writes.size() <= 2 || offset + length >= last_write_end) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            for (size_t i = 0; i < length; ++i) zeros = zeros && bytes[i] == 0;
          }
          // Capped at 4,096 letters so that passes with 61,300 steps stay small; only the start of
          // the string is checked.
          if (order.size() < 4096) order += 'w';
          // Every write ending at or below 2^40 bytes reports success, which covers every plan
          // tested here.
          return offset + length <= uint64_t{1} << 40;
        },
        vctl::EraseObserver{[this](uint64_t last) {
                              ++begins;
                              last_position = last;
                            },
                            [this] {
                              if (order.size() < 4096) order += 'd';
                            },
                            [this](uint64_t position) {
                              positions.push_back(position);
                              if (order.size() < 4096) order += 'p';
                            }});
  }
};

struct EraseCase {
  const char* name;
  vctl::EraseMode mode;
  uint32_t chunk;
};

class ErasePass : public testing::TestWithParam<EraseCase> {};

// 240 cylinders: 1,990,066,176 bytes estimated, 3,795 whole strides and 393,216 bytes over.
TEST_P(ErasePass, WritesAChunkEveryStrideThenTheRestInSingleSectors) {
  // 3,795 strides × 524,288 = 1,989,672,960 bytes. The remaining 393,216 bytes are 768 sectors of
  // 512.
  const vctl::ErasePlan plan = vctl::PlanErase(GetParam().mode, vctl::SizeEstimate(Cylinders(240)), 512);
  EXPECT_EQ(plan.full, 3795u);
  EXPECT_EQ(plan.rest, 393216u);
  EXPECT_EQ(plan.single_sectors, 768u);
  ErasePassLog log;
  log.Run(plan);

  ASSERT_EQ(log.writes.size(), 3795u + 768u);
  for (uint64_t i = 0; i < 3795; ++i) {
    // Chunks sit one 512 KiB stride apart whatever their length, so the optimized mode writes 8
    // KiB at the start of each stride and the complete mode fills the whole stride.
    ASSERT_EQ(log.writes[i].offset, i * 524288) << "chunk " << i;
    ASSERT_EQ(log.writes[i].length, GetParam().chunk) << "chunk " << i;
  }
  EXPECT_EQ(log.writes[3794].offset, 1989148672u);
  for (uint64_t k = 0; k < 768; ++k) {
    // The single sectors follow the last whole stride back to back, from 1,989,672,960 up to the
    // estimate's end.
    ASSERT_EQ(log.writes[3795 + k].offset, 1989672960u + k * 512) << "sector " << k;
    ASSERT_EQ(log.writes[3795 + k].length, 512u) << "sector " << k;
  }
  EXPECT_TRUE(log.zeros);

  // Range 0 .. 3,795, set once; every position from 0 to 3,795 once, in order, each after the
  // step's writes and the message drain.
  EXPECT_EQ(log.begins, 1);
  EXPECT_EQ(log.last_position, 3795u);
  ASSERT_EQ(log.positions.size(), 3796u);
  for (uint64_t i = 0; i < log.positions.size(); ++i) ASSERT_EQ(log.positions[i], i);
  // The first write comes before position 0, so each step's writes come before its position. The
  // 768 single sectors belong to the final step, position 3,795.
  EXPECT_EQ(log.order.substr(0, 9), "wdpwdpwdp");
}

INSTANTIATE_TEST_SUITE_P(, ErasePass,
                         testing::Values(EraseCase{"complete", vctl::EraseMode::kComplete, 524288},
                                         EraseCase{"optimized", vctl::EraseMode::kOptimized, 8192}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ErasePassEdges, WholeStridesLeaveALastStepThatWritesNothing) {
  // 3,891 cylinders: 32,138,330,112 bytes = 61,299 strides exactly.
  const vctl::ErasePlan plan =
      vctl::PlanErase(vctl::EraseMode::kOptimized, vctl::SizeEstimate(Cylinders(3891)), 512);
  ErasePassLog log;
  log.Run(plan);
  // 61,299 × 524,288 is exactly 32,138,330,112, so the final step has nothing left to write but
  // still reports position 61,299.
  EXPECT_EQ(plan.full, 61299u);
  EXPECT_EQ(plan.rest, 0u);
  EXPECT_EQ(log.writes.size(), 61299u);
  EXPECT_EQ(log.writes.back().offset, 61298ull * 524288);
  ASSERT_EQ(log.positions.size(), 61300u);
  EXPECT_EQ(log.positions.back(), 61299u);
}

TEST(ErasePassEdges, OffsetsBeyondFourGiBDoNotWrap) {
  // 4,177 cylinders give an estimate of 34,499,985,408 bytes, well past 4 GiB.
  const vctl::ErasePlan plan =
      vctl::PlanErase(vctl::EraseMode::kComplete, vctl::SizeEstimate(Cylinders(4177)), 512);
  ErasePassLog log;
  log.Run(plan);
  ASSERT_EQ(log.writes.size(), plan.full + plan.single_sectors);
  for (size_t i = 1; i < plan.full; ++i) ASSERT_GT(log.writes[i].offset, log.writes[i - 1].offset);
  EXPECT_EQ(log.writes[plan.full - 1].offset, (plan.full - 1) * 524288);
  // The last chunk lies above 0xFFFFFFFF, so a 32-bit offset would have wrapped and broken the
  // rising order checked above.
  EXPECT_GT(log.writes[plan.full - 1].offset, 0xFFFFFFFFull);
  // The last single sector ends exactly at the estimate.
  EXPECT_EQ(log.writes.back().offset + 512, 34499985408u);
}

TEST(ErasePassEdges, NoModeWritesNothingAndShowsNoProgress) {
  const vctl::ErasePlan plan =
      vctl::PlanErase(vctl::EraseMode::kNone, vctl::SizeEstimate(Cylinders(240)), 512);
  ErasePassLog log;
  log.Run(plan);
  EXPECT_FALSE(plan.active());
  EXPECT_TRUE(log.writes.empty());
  EXPECT_EQ(log.begins, 0);
  EXPECT_TRUE(log.positions.empty());
}

TEST(ErasePassEdges, SingleWritesAre512BytesWhateverTheSectorSizeSaysOnlyTheirNumberFollowsIt) {
  // 3 strides plus 8,192 bytes: 1,581,056 bytes.
  const int64_t size = 3 * 524288 + 8192;
  const vctl::ErasePlan big = vctl::PlanErase(vctl::EraseMode::kComplete, size, 4096);
  ErasePassLog log;
  log.Run(big);
  // With 4,096-byte sectors, the 8,192 leftover bytes give two single writes, yet each is 512
  // bytes long: the second starts at 1,572,864 + 512 = 1,573,376.
  ASSERT_EQ(log.writes.size(), 3u + 2u);
  EXPECT_EQ(log.writes[3].length, 512u);
  EXPECT_EQ(log.writes[4].offset, 3u * 524288 + 512);
  // A geometry that reports no sector size: no single writes rather than a division by zero.
  EXPECT_EQ(vctl::PlanErase(vctl::EraseMode::kComplete, size, 0).single_sectors, 0u);
}

}  // namespace
