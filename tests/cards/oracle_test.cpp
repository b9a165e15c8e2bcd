// Independent readers on formatted cards: fsck.fat -n at every table row, type change and mended
// range of each layout, and mtools filling a card to the last cluster and reading it all back.
#include <gtest/gtest.h>

#include <algorithm>

#include "card_checks.h"
#include "card_image.h"
#include "oracles.h"

namespace {

using testing_support::CardImage;

// One parameter case: the formatter's name, the capacity n, which is given both to the planner and
// as the image's last LBA, and whether the card is also filled.
struct Capacity {
  const char* formatter;
  uint32_t n;
  bool fill;  // also fill with mtools and read back (kept to cards of a few hundred MiB)
};

// GoogleTest prints a parameter with this operator, so a failing case names its formatter and
// capacity.
std::ostream& operator<<(std::ostream& os, const Capacity& c) {
  return os << c.formatter << " N=" << c.n;
}

class ReadersAccept : public testing::TestWithParam<Capacity> {};

// The capacity is planned before the image is made, so a refusal fails here with the planner's
// reason. The same plan is then the reference that fsck.fat's verdict is checked against, both
// after formatting and again after mtools fills the card.
TEST_P(ReadersAccept, FsckCleanAndMtoolsFillsAndReadsBack) {
  if (!testing_support::HaveTool("fsck.fat")) GTEST_SKIP() << "fsck.fat (dosfstools) is not installed";
  const Capacity& c = GetParam();
  const cards::Formatter& f = cards::FormatterNamed(c.formatter);
  const korvel::PlanResult plan = f.plan(c.n, "Oracle");
  ASSERT_TRUE(plan.plan) << plan.refusal;
  auto card = CardImage::WithLastLba(c.n);
  // Scribbles up to the first 4096 sectors, and no more than n on cards smaller than that.
  card->Scribble(0, std::min<uint32_t>(c.n, 4096));
  std::string label = "Oracle";
  // The label is copied into a std::string because format takes a writable char pointer; it
  // returns 1 on success.
  ASSERT_EQ(f.format(card->letter(), label.data()), 1);
  EXPECT_TRUE(cards::FsckClean(card->path(), *plan.plan));
  // Cases with fill false end after the first fsck check.
  if (!c.fill) return;
  if (!testing_support::HaveTool("mcopy")) GTEST_SKIP() << "mcopy (mtools) is not installed";
  // About 40 files fill the card; the last is cut short by the full card.
  const uint64_t data_bytes = uint64_t{plan.plan->cluster_count} * plan.plan->sectors_per_cluster * 512;
  // The file size is a fortieth of the data area, clamped to 512 bytes .. 8 MiB. For sd N=80 the
  // plan has 1 cluster of 16 sectors: 8192 / 40 = 204, raised to 512. A data area over 320 MiB
  // hits the 8 MiB cap, so it takes more than 40 files to fill.
  const size_t file_bytes = static_cast<size_t>(std::clamp<uint64_t>(data_bytes / 40, 512, 8u << 20));
  // The helper returns an empty string on success and a description of what went wrong otherwise,
  // so a failure prints that text.
  EXPECT_EQ(
      testing_support::FillAndVerifyWithMtools(card->path(), plan.plan->partition.start_lba, file_bytes), "");
  // fsck runs again so the tables and directories written by mtools must also pass.
  EXPECT_TRUE(cards::FsckClean(card->path(), *plan.plan));
}

// Most capacities are pairs on either side of a point where the layout changes, such as
// 16383/16384, 32767/32768 and 130847/130848. Only some cases are filled, to keep the run short.
INSTANTIATE_TEST_SUITE_P(
    Sd, ReadersAccept,
    testing::Values(Capacity{"sd", 80, true}, Capacity{"sd", 81, false}, Capacity{"sd", 2000, false},
                    Capacity{"sd", 15000, true}, Capacity{"sd", 16383, false}, Capacity{"sd", 16384, true},
                    Capacity{"sd", 32767, false}, Capacity{"sd", 32768, true}, Capacity{"sd", 65535, false},
                    Capacity{"sd", 65536, false}, Capacity{"sd", 65537, true}, Capacity{"sd", 130815, false},
                    Capacity{"sd", 130816, true}, Capacity{"sd", 130847, false}, Capacity{"sd", 130848, true},
                    Capacity{"sd", 131071, false}, Capacity{"sd", 131072, true},
                    Capacity{"sd", 262143, false}, Capacity{"sd", 262144, false},
                    Capacity{"sd", 385184, true}, Capacity{"sd", 524287, false}, Capacity{"sd", 524288, true},
                    Capacity{"sd", 909700, false}, Capacity{"sd", 1048576, false},
                    Capacity{"sd", 1434100, false}, Capacity{"sd", 1958500, false},
                    Capacity{"sd", 1984000, false}, Capacity{"sd", 2095000, false},
                    Capacity{"sd", 2097152, false}, Capacity{"sd", 2867700, false},
                    Capacity{"sd", 3916400, false}, Capacity{"sd", 4194303, false}));

// MMC capacities start at 4213, the smallest the MMC planner accepts, and end at 4196351/4196352,
// where FAT16 gives way to FAT32.
INSTANTIATE_TEST_SUITE_P(Mmc, ReadersAccept,
                         testing::Values(Capacity{"mmc", 4213, true}, Capacity{"mmc", 5000, false},
                                         Capacity{"mmc", 16000, true}, Capacity{"mmc", 32768, false},
                                         Capacity{"mmc", 64897, true}, Capacity{"mmc", 65152, false},
                                         Capacity{"mmc", 65153, true}, Capacity{"mmc", 65536, false},
                                         Capacity{"mmc", 65537, false}, Capacity{"mmc", 130688, false},
                                         Capacity{"mmc", 130689, true}, Capacity{"mmc", 250880, true},
                                         Capacity{"mmc", 261888, false}, Capacity{"mmc", 261889, false},
                                         Capacity{"mmc", 523776, false}, Capacity{"mmc", 523777, false},
                                         Capacity{"mmc", 524624, true}, Capacity{"mmc", 1046528, false},
                                         Capacity{"mmc", 1046529, false}, Capacity{"mmc", 2000000, false},
                                         Capacity{"mmc", 2093056, false}, Capacity{"mmc", 2093057, false},
                                         Capacity{"mmc", 3939136, false}, Capacity{"mmc", 4186112, false},
                                         Capacity{"mmc", 4186113, false}, Capacity{"mmc", 4194304, false},
                                         Capacity{"mmc", 4196351, false}, Capacity{"mmc", 4196352, false}));

// CF capacities start at 1107, the smallest CF card with a layout, and include the mended ranges
// and the handover to FAT32 at 4196352.
INSTANTIATE_TEST_SUITE_P(Cf, ReadersAccept,
                         testing::Values(Capacity{"cf", 1107, true}, Capacity{"cf", 1200, false},
                                         Capacity{"cf", 2016, false}, Capacity{"cf", 5000, true},
                                         Capacity{"cf", 5300, true}, Capacity{"cf", 9000, false},
                                         Capacity{"cf", 16000, true}, Capacity{"cf", 17475, false},
                                         Capacity{"cf", 17476, true}, Capacity{"cf", 65535, false},
                                         Capacity{"cf", 65536, false}, Capacity{"cf", 65537, true},
                                         Capacity{"cf", 133119, false}, Capacity{"cf", 133120, true},
                                         Capacity{"cf", 526335, false}, Capacity{"cf", 526336, false},
                                         Capacity{"cf", 1000944, false}, Capacity{"cf", 1034208, false},
                                         Capacity{"cf", 1035216, false}, Capacity{"cf", 2098415, false},
                                         Capacity{"cf", 2098416, false}, Capacity{"cf", 2099199, false},
                                         Capacity{"cf", 2099200, false}, Capacity{"cf", 4195215, false},
                                         Capacity{"cf", 4195216, false}, Capacity{"cf", 4196351, false},
                                         Capacity{"cf", 4196352, false}, Capacity{"cf", 8000000, false},
                                         Capacity{"cf", 15662304, false}));

// The larger layouts (64 KiB clusters, the FAT32 branch) filled once each: a few hundred MiB.
INSTANTIATE_TEST_SUITE_P(Large, ReadersAccept,
                         testing::Values(Capacity{"sd", 600000, true}, Capacity{"mmc", 523777, true},
                                         Capacity{"cf", 526336, true}));

}  // namespace
