// A failure at every command of a format: the formatter returns 0, sends nothing after the
// failed command, and leaves the volume unlocked with no handle open.
#include <gtest/gtest.h>

#include "card_checks.h"
#include "card_image.h"
#include "velmora/platform.h"

namespace {

using testing_support::CardImage;

struct Faulted {
  const char* formatter;
  uint32_t n;
  bool check_condition;  // the card answers CHECK CONDITION, else the platform call itself fails
};

std::ostream& operator<<(std::ostream& os, const Faulted& r) {
  return os << r.formatter << " N=" << r.n << (r.check_condition ? " CHECK CONDITION" : " call fails");
}

std::unique_ptr<CardImage> Card(uint32_t n) {
  auto card = CardImage::WithLastLba(n);
  card->Scribble(0, 1024);  // so that the read-first clearing passes write too
  return card;
}

class FailureAtEveryCommand : public testing::TestWithParam<Faulted> {};

TEST_P(FailureAtEveryCommand, StopsThereAndLeavesNothingHeld) {
  const Faulted& r = GetParam();
  const size_t handles_before = vplat::OpenHandleCount();
  std::string label = "FAULT";
  size_t total = 0;
  {
    auto card = Card(r.n);
    ASSERT_EQ(cards::FormatterNamed(r.formatter).format(card->letter(), label.data()), 1);
    total = card->reader().CommandCount();
  }
  ASSERT_GT(total, 5u);
  for (size_t at = 0; at < total; ++at) {
    SCOPED_TRACE("failure at command " + std::to_string(at));
    auto card = Card(r.n);
    vplat::EmulatedFaults faults;
    (r.check_condition ? faults.check_condition_at : faults.fail_call_at) = at;
    card->reader().SetFaults(faults);
    EXPECT_EQ(cards::FormatterNamed(r.formatter).format(card->letter(), label.data()), 0);
    EXPECT_EQ(card->reader().CommandCount(), at + 1);
    EXPECT_FALSE(card->reader().Locked());
    EXPECT_EQ(card->reader().OpenVolumes(), 0);
    EXPECT_EQ(vplat::OpenHandleCount(), handles_before);
  }
}

INSTANTIATE_TEST_SUITE_P(, FailureAtEveryCommand,
                         testing::Values(Faulted{"sd", 15000, false}, Faulted{"sd", 15000, true},
                                         Faulted{"mmc", 250880, false}, Faulted{"mmc", 250880, true},
                                         Faulted{"cf", 1000944, false}, Faulted{"cf", 1000944, true},
                                         Faulted{"cf", 15662304, false}));

}  // namespace
