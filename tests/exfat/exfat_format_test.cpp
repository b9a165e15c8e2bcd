// Format_ExtFAT on the emulated reader: what reaches the card, in which order, on which handle,
// and what is left when a command fails or the card is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "card_image.h"
#include "exfat_plan.h"
#include "korvel.h"
#include "velmora/platform.h"

using testing_support::CardImage;
using vplat::EmulatedEvent;

namespace {

constexpr uint32_t kWorkedN = 124735488;
constexpr size_t kEraseCommands = 1032;
constexpr size_t kStructureWrites = 40;

int Format(CardImage& card, const char* label) {
  std::string copy = label;
  return Format_ExtFAT(card.letter(), copy.data());
}

size_t CountKind(const std::vector<EmulatedEvent>& events, EmulatedEvent::Kind kind) {
  size_t count = 0;
  for (const EmulatedEvent& e : events) count += e.kind == kind;
  return count;
}

class ExfatFormatTest : public testing::Test {
 protected:
  void TearDown() override {
    vplat::SetMessageDrainHook(nullptr);
    EXPECT_EQ(vplat::OpenHandleCount(), 0u);
  }
};

TEST_F(ExfatFormatTest, WritesThePlanOverAnErasedStartAndNothingElse) {
  auto card = CardImage::WithLastLba(kWorkedN - 1);
  ASSERT_TRUE(card);
  // What an old file system left: in the boot area, the FAT, clusters 5 and 6, the last erased
  // sector, and just past the erase range.
  for (uint32_t lba : {0u, 1u, 32768u, 49153u, 65537u, 66304u, 66560u, 132095u, 132096u})
    card->Scribble(lba, 1);
  const auto survivor = card->Read(132096);
  size_t drains = 0;
  vplat::SetMessageDrainHook([&] { ++drains; });

  ASSERT_EQ(Format(*card, "Caf\xC3\xA9"), 1);

  const korvel::ExfatPlan plan = *korvel::PlanExfat(kWorkedN - 1, "Caf\xC3\xA9").plan;
  std::vector<uint8_t> expected(size_t{plan.erase_sectors} * 512, 0);
  for (const korvel::ExfatWrite& w : plan.writes)
    std::memcpy(&expected[size_t{w.lba} * 512], w.data.data(), w.data.size());
  const auto written = card->Read(0, plan.erase_sectors);
  for (size_t lba = 0; lba < plan.erase_sectors; ++lba)
    ASSERT_EQ(0, std::memcmp(&written[lba * 512], &expected[lba * 512], 512)) << "LBA " << lba;
  EXPECT_EQ(card->Read(132096), survivor) << "nothing past the erase range is touched";

  // The worked checksum reached both boot regions, and the label its entry.
  for (uint32_t lba : {32779u, 32791u}) {
    const auto sector = card->Read(lba);
    for (size_t i = 0; i < 512; i += 4)
      ASSERT_EQ(std::vector<uint8_t>(sector.begin() + i, sector.begin() + i + 4),
                (std::vector<uint8_t>{0x5D, 0xD6, 0x63, 0x22}));
  }
  const auto root = card->Read(66048);
  EXPECT_EQ(std::vector<uint8_t>(root.begin(), root.begin() + 10),
            (std::vector<uint8_t>{0x83, 4, 'C', 0, 'a', 0, 'f', 0, 0xE9, 0}));
  EXPECT_EQ(drains, kEraseCommands) << "the caller's messages are drained before every erase chunk";
}

TEST_F(ExfatFormatTest, ErasesOnOneLockedHandleThenWritesSectorBySector) {
  auto card = CardImage::WithLastLba(kWorkedN - 1);
  ASSERT_TRUE(card);
  ASSERT_EQ(Format(*card, ""), 1);
  const std::vector<EmulatedEvent> events = card->reader().Events();
  const std::vector<EmulatedEvent> commands = card->reader().Commands();
  ASSERT_EQ(commands.size(), 1 + kEraseCommands + kStructureWrites);
  EXPECT_EQ(commands[0].opcode(), 0x25);

  // The erase pass: one open, the lock, 1,032 commands of 128 sectors at 128 x i, the unlock, the close.
  size_t at = 0;
  while (events[at].kind != EmulatedEvent::Kind::kLock) ++at;
  const int erase_volume = events[at].volume;
  ASSERT_EQ(events[at - 1].kind, EmulatedEvent::Kind::kOpen);
  ASSERT_EQ(events[at - 1].volume, erase_volume);
  for (size_t i = 0; i < kEraseCommands; ++i) {
    const EmulatedEvent& e = events[at + 1 + i];
    ASSERT_EQ(e.kind, EmulatedEvent::Kind::kCommand) << i;
    ASSERT_EQ(e.volume, erase_volume) << i;
    ASSERT_EQ(e.opcode(), 0x2A) << i;
    ASSERT_EQ(e.lba(), 128 * i) << i;
    ASSERT_EQ(e.blocks(), 128) << i;
  }
  at += 1 + kEraseCommands;
  EXPECT_EQ(events[at].kind, EmulatedEvent::Kind::kUnlock);
  EXPECT_EQ(events[at + 1].kind, EmulatedEvent::Kind::kClose);
  EXPECT_EQ(events[at + 1].volume, erase_volume);
  EXPECT_EQ(CountKind(events, EmulatedEvent::Kind::kLock), 1u);

  // Then 40 one-sector writes, each on a handle of its own, the volume no longer locked.
  const std::vector<uint32_t> order = [] {
    std::vector<uint32_t> lbas = {0};
    for (uint32_t s = 0; s < 24; ++s) lbas.push_back(32768 + s);
    lbas.push_back(49152);
    lbas.push_back(65536);
    for (uint32_t s = 0; s < 12; ++s) lbas.push_back(65792 + s);
    lbas.push_back(66048);
    return lbas;
  }();
  for (size_t i = 0; i < kStructureWrites; ++i) {
    const EmulatedEvent& open = events[at + 2 + 3 * i];
    const EmulatedEvent& write = events[at + 3 + 3 * i];
    const EmulatedEvent& close = events[at + 4 + 3 * i];
    ASSERT_EQ(open.kind, EmulatedEvent::Kind::kOpen) << i;
    ASSERT_EQ(write.kind, EmulatedEvent::Kind::kCommand) << i;
    EXPECT_EQ(write.lba(), order[i]) << i;
    EXPECT_EQ(write.blocks(), 1) << i;
    EXPECT_EQ(write.volume, open.volume) << i;
    ASSERT_EQ(close.kind, EmulatedEvent::Kind::kClose) << i;
  }
  EXPECT_EQ(at + 2 + 3 * kStructureWrites, events.size());
  EXPECT_FALSE(card->reader().Locked());
  EXPECT_EQ(card->reader().OpenVolumes(), 0);
}

// Cards the formatter has no layout for, and labels it cannot write, are refused before the volume
// is opened for writing: only READ CAPACITY goes out.
struct Refused {
  const char* name;
  uint64_t last_lba;
  const char* label;
};

class ExfatRefusal : public testing::TestWithParam<Refused> {};

TEST_P(ExfatRefusal, ReturnsZeroWithNothingWritten) {
  auto card = CardImage::WithLastLba(GetParam().last_lba);
  ASSERT_TRUE(card);
  EXPECT_EQ(Format(*card, GetParam().label), 0);
  const auto commands = card->reader().Commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].opcode(), 0x25);
  EXPECT_EQ(CountKind(card->reader().Events(), EmulatedEvent::Kind::kLock), 0u);
  EXPECT_EQ(card->reader().OpenVolumes(), 0);
}

INSTANTIATE_TEST_SUITE_P(, ExfatRefusal,
                         testing::Values(Refused{"OneSectorShort", 67371006, "CARD"},
                                         Refused{"Fat32Sized", 62333951, "CARD"},
                                         // A last LBA of 0xFFFFFFFF: a card over 2 TiB, whose N wraps.
                                         Refused{"Over2TiB", 0xFFFFFFFFull, "CARD"},
                                         Refused{"LabelNotUtf8", kWorkedN - 1, "CARD\xFF"}),
                         [](const testing::TestParamInfo<Refused>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ExfatFormatTest, FailedReadCapacityIsACardOfOneSector) {
  auto card = CardImage::WithLastLba(kWorkedN - 1);
  ASSERT_TRUE(card);
  vplat::EmulatedFaults faults;
  faults.fail_call_at = 0;
  card->reader().SetFaults(faults);
  EXPECT_EQ(Format(*card, "CARD"), 0);
  EXPECT_EQ(card->reader().CommandCount(), 1u);
}

TEST_F(ExfatFormatTest, VolumeThatCannotBeOpenedOrLockedIsNotWritten) {
  for (bool lock_refused : {false, true}) {
    auto card = CardImage::WithLastLba(kWorkedN - 1);
    ASSERT_TRUE(card);
    vplat::EmulatedFaults faults;
    if (lock_refused)
      faults.lock_refused = true;  // a file system on the card that stays mounted, or another holder
    else
      faults.fail_open_at = 1;  // the open after READ CAPACITY's
    card->reader().SetFaults(faults);
    EXPECT_EQ(Format(*card, "CARD"), 0) << lock_refused;
    EXPECT_EQ(card->reader().CommandCount(), 1u) << lock_refused;
    EXPECT_EQ(card->reader().OpenVolumes(), 0);
    EXPECT_FALSE(card->reader().Locked());
  }
}

// A failure at each command of a whole format (READ CAPACITY, every erase chunk, every structure
// write) ends the run there: 0, nothing sent after it, the volume unlocked and every handle closed.
TEST_F(ExfatFormatTest, FailureAtEveryCommandStopsCleanly) {
  auto card = CardImage::WithLastLba(kWorkedN - 1);
  ASSERT_TRUE(card);
  const size_t total = 1 + kEraseCommands + kStructureWrites;
  for (size_t i = 0; i < total; ++i) {
    card->reader().ClearEvents();
    const size_t base = card->reader().CommandCount();
    vplat::EmulatedFaults faults;
    // Mostly the platform call failing; every seventh a CHECK CONDITION from the card instead.
    (i % 7 == 3 ? faults.check_condition_at : faults.fail_call_at) = base + i;
    card->reader().SetFaults(faults);
    ASSERT_EQ(Format(*card, "CARD"), 0) << "failure at command " << i;
    const auto events = card->reader().Events();
    ASSERT_EQ(card->reader().CommandCount() - base, i + 1) << "commands sent after the failure at " << i;
    ASSERT_FALSE(card->reader().Locked()) << i;
    ASSERT_EQ(card->reader().OpenVolumes(), 0) << i;
    ASSERT_EQ(vplat::OpenHandleCount(), 0u) << i;
    const bool in_erase = i >= 1 && i <= kEraseCommands;
    ASSERT_EQ(CountKind(events, EmulatedEvent::Kind::kUnlock), i == 0 ? 0u : 1u) << i;
    if (i <= 1) {
      // READ CAPACITY or the first erase chunk: the card has not been written at all.
      int fd = ::open(card->path().c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_LT(::lseek(fd, 0, SEEK_DATA), 0) << i;
      ::close(fd);
    }
    if (in_erase) {
      ASSERT_EQ(events[events.size() - 2].kind, EmulatedEvent::Kind::kUnlock) << i;
      ASSERT_EQ(events.back().kind, EmulatedEvent::Kind::kClose) << i;
    }
  }
}

}  // namespace
