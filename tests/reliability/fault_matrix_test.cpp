// Every formatter at a set of capacities, with the platform call failing, or the card answering
// CHECK CONDITION, at each command index in turn: the result is 0, nothing is sent after the
// failure, the volume is unlocked and no handle is left. The AddressSanitizer build runs the same
// cases and reports any memory left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "card_image.h"
#include "reliability.h"
#include "velmora/platform.h"

using testing_support::CardImage;

namespace {

struct MatrixCase {
  const char* formatter;
  uint32_t last_lba;
};

std::string Name(const testing::TestParamInfo<MatrixCase>& info) {
  return std::string(info.param.formatter) + "_" + std::to_string(info.param.last_lba);
}

const reliability::FormatterCase& Find(const char* name) {
  for (const auto& f : reliability::Formatters())
    if (std::string(f.name) == name) return f;
  return reliability::Formatters().front();
}

// Puts the card back as it was before each run: the written extent zero (as a hole) with an old
// file system's traces in its first and last chunk, so that a clearing pass that reads first has
// chunks to rewrite.
void ResetCard(CardImage& card, uint64_t extent) {
  const int fd = ::open(card.path().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(extent * 512)),
            0);
  ::close(fd);
  card.Scribble(0, 1);
  card.Scribble(extent - 1, 1);
}

class FaultMatrix : public testing::TestWithParam<MatrixCase> {};

TEST_P(FaultMatrix, FailureAtEachCommandStopsCleanly) {
  const MatrixCase& c = GetParam();
  const reliability::FormatterCase& f = Find(c.formatter);
  auto card = CardImage::WithLastLba(c.last_lba);
  ASSERT_TRUE(card);
  const uint64_t extent = reliability::WrittenExtent(f, c.last_lba);
  ASSERT_GT(extent, 1u) << "the planner refuses this card";

  std::string label = "MATRIX";
  ResetCard(*card, extent);
  ASSERT_EQ(f.format(card->letter(), label.data()), 1);
  const size_t total = card->reader().CommandCount();
  ASSERT_GT(total, 5u);

  // A card that exFAT erases command by command gets every index near the start and the end, and
  // every 61st in between: the erase commands between are alike.
  std::vector<size_t> indices;
  for (size_t i = 0; i < total; ++i)
    if (!f.exfat || i < 16 || i + 64 >= total || i % 61 == 0) indices.push_back(i);

  size_t cases = 0;
  for (int kind = 0; kind < 2; ++kind) {
    for (size_t i : indices) {
      ResetCard(*card, extent);
      const size_t base = card->reader().CommandCount();
      vplat::EmulatedFaults faults;
      (kind == 0 ? faults.fail_call_at : faults.check_condition_at) = base + i;
      card->reader().SetFaults(faults);
      const char* what = kind == 0 ? "platform call fails" : "CHECK CONDITION";
      EXPECT_EQ(f.format(card->letter(), label.data()), 0) << what << " at command " << i;
      EXPECT_EQ(card->reader().CommandCount(), base + i + 1)
          << "commands were sent after the failure (" << what << " at command " << i << ")";
      EXPECT_FALSE(card->reader().Locked()) << what << " at command " << i;
      EXPECT_EQ(card->reader().OpenVolumes(), 0) << what << " at command " << i;
      EXPECT_EQ(vplat::OpenHandleCount(), 0u) << what << " at command " << i;
      card->reader().SetFaults({});
      card->reader().ClearEvents();
      ++cases;
      if (HasFailure()) return;
    }
  }
  // With the faults gone the same card formats again: nothing was left held.
  ResetCard(*card, extent);
  EXPECT_EQ(f.format(card->letter(), label.data()), 1);
  RecordProperty("cases", static_cast<int>(cases));
  std::printf("fault matrix %s N=%u: %zu commands, %zu cases passed\n", c.formatter, c.last_lba, total,
              cases);
}

// Small and large layouts of each formatter: FAT12 and FAT16 cards, the hand-over to FAT32, CF's
// own FAT32, exFAT's smallest card.
INSTANTIATE_TEST_SUITE_P(, FaultMatrix,
                         testing::Values(MatrixCase{"fat32", 150000}, MatrixCase{"fat32", 4196352},
                                         MatrixCase{"sd", 60000}, MatrixCase{"sd", 300000},
                                         MatrixCase{"sd", 4196352}, MatrixCase{"mmc", 70000},
                                         MatrixCase{"mmc", 1000000}, MatrixCase{"cf", 16000},
                                         MatrixCase{"cf", 300000}, MatrixCase{"cf", 4196352},
                                         MatrixCase{"exfat", 67371007}),
                         Name);

}  // namespace
