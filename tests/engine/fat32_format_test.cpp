// Format_FAT32 end to end on emulated cards, checked byte for byte and by independent readers.
#include <gtest/gtest.h>

#include "card_image.h"
#include "fat32_plan.h"
#include "korvel.h"
#include "oracles.h"
#include "velmora/platform.h"

using testing_support::CardImage;

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  return std::vector<uint8_t>(list.begin(), list.end());
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& s, size_t at, size_t n) {
  return std::vector<uint8_t>(s.begin() + at, s.begin() + at + n);
}

// Format_FAT32 takes a writable char*, so the label is copied into a string whose buffer is
// passed.
int Format(CardImage& card, const char* label) {
  std::string copy = label;
  return Format_FAT32(card.letter(), copy.data());
}

// n is the card's last LBA. The byte fields are little-endian as on the card. first_fat,
// second_fat and root are LBAs, and clear_sectors bounds every written LBA.
struct Worked {
  uint32_t n;
  std::vector<uint8_t> partition_sectors, fat_sectors, reserved, end_chs, free_clusters;
  uint32_t first_fat, second_fat, root, clear_sectors;
  uint8_t heads_byte;
};

class Fat32WorkedExample : public testing::TestWithParam<Worked> {};

TEST_P(Fat32WorkedExample, CardMatchesByteForByte) {
  const Worked& w = GetParam();
  auto card = CardImage::WithLastLba(w.n);
  // Old data in sectors 0 to 63 and in the root's first 16 sectors, so the expected zeros and
  // bytes must come from the formatter.
  card->Scribble(0, 64);
  card->Scribble(w.root, 16);
  ASSERT_EQ(Format(*card, "CARD"), 1);

  const auto mbr = card->Read(0);
  EXPECT_EQ(Slice(mbr, 0x1BE, 5), Bytes({0x00, 0x00, 0x01, 0x00, 0x0B}));
  EXPECT_EQ(Slice(mbr, 0x1C3, 3), w.end_chs);
  // The partition starts at 0x2000 = 8192, where the boot sector is read.
  EXPECT_EQ(Slice(mbr, 0x1C6, 4), Bytes({0x00, 0x20, 0x00, 0x00}));
  EXPECT_EQ(Slice(mbr, 0x1CA, 4), w.partition_sectors);
  EXPECT_EQ(Slice(mbr, 0x1FE, 2), Bytes({0x55, 0xAA}));

  // Boot sector at 8192, backup at 8198, FSInfo at 8193 with its backup at 8199, and sector 8194
  // ending in 0xAA.
  const auto boot = card->Read(8192);
  EXPECT_EQ(Slice(boot, 0, 11), Bytes({0xEB, 0x3C, 0x90, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}));
  EXPECT_EQ(boot[0x0D], 64);
  EXPECT_EQ(Slice(boot, 0x0E, 2), w.reserved);
  EXPECT_EQ(boot[0x1A], w.heads_byte);
  EXPECT_EQ(boot[0x1B], 0);
  EXPECT_EQ(Slice(boot, 0x20, 4), w.partition_sectors);
  EXPECT_EQ(Slice(boot, 0x24, 4), w.fat_sectors);
  EXPECT_EQ(boot[0x40], 0x80);
  EXPECT_EQ(std::string(boot.begin() + 0x47, boot.begin() + 0x5A), "NO NAME    FAT32   ");
  EXPECT_EQ(card->Read(8198), boot);

  const auto info = card->Read(8193);
  EXPECT_EQ(Slice(info, 0x1E8, 4), w.free_clusters);
  EXPECT_EQ(card->Read(8199), info);
  EXPECT_EQ(card->Read(8194)[0x1FF], 0xAA);

  // FAT entries 0 and 1, then cluster 2 marked end-of-chain for the root directory.
  const auto fat = Bytes({0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F});
  EXPECT_EQ(Slice(card->Read(w.first_fat), 0, 12), fat);
  EXPECT_EQ(Slice(card->Read(w.second_fat), 0, 12), fat);
  // The root's first entry is the volume label with attribute 0x08. Its other 15 sectors are zero.
  const auto root = card->Read(w.root, 16);
  EXPECT_EQ(std::string(root.begin(), root.begin() + 11), "CARD       ");
  EXPECT_EQ(root[0x0B], 0x08);
  EXPECT_EQ(std::vector<uint8_t>(root.begin() + 512, root.end()), std::vector<uint8_t>(15 * 512, 0));

  // The old contents of the system area are gone; nothing past the clearing range was written.
  for (uint32_t lba : card->WrittenLbas()) EXPECT_LT(lba, w.clear_sectors);
  // The gap between the MBR and the partition is zeroed, so the scribble is gone.
  EXPECT_EQ(card->Read(1, 63), std::vector<uint8_t>(63 * 512, 0));

  auto verdict = testing_support::FsckFatPartition(card->path(), 8192, w.n - 8192);
  EXPECT_TRUE(verdict.clean) << verdict.output;
}

// First case traced: 7,744,512 - 8,192 = 7,736,320 = 0x00760C00. Reserved 0x18A0 = 6,304 puts FAT1
// at 14,496. Each FAT is 0x03B0 = 944 sectors, so FAT2 is at 15,440 and root at 16,384. (7,736,320
// - 6,304 - 1,888) / 64 = 120,752 clusters, less the root, is 120,751 = 0x0001D7AF free. Clearing
// ends at root + 64 = 16,448.
INSTANTIATE_TEST_SUITE_P(, Fat32WorkedExample,
                         testing::Values(Worked{7744512,
                                                {0x00, 0x0C, 0x76, 0x00},
                                                {0xB0, 0x03, 0x00, 0x00},
                                                {0xA0, 0x18},
                                                {0xCF, 0xE0, 0xF8},
                                                {0xAF, 0xD7, 0x01, 0x00},
                                                14496,
                                                15440,
                                                16384,
                                                16448,
                                                0xEE},
                                         Worked{62333952,
                                                {0x00, 0x04, 0xB7, 0x03},
                                                {0xB7, 0x1D, 0x00, 0x00},
                                                {0x92, 0x04},
                                                {0x8F, 0xE0, 0xFF},
                                                {0x0F, 0xDB, 0x0E, 0x00},
                                                9362,
                                                16969,
                                                24576,
                                                24640,
                                                0x70}));

}  // namespace

namespace {

// Cards at each cluster-size step (the smallest card of each size) and in the mended ranges,
// formatted and read by dosfstools.
class Fat32Readers : public testing::TestWithParam<uint32_t> {};

// Each size must yield a plan from PlanFat32, and fsck checks LBA 8192 to n - 1.
TEST_P(Fat32Readers, FsckFindsNothingWrong) {
  if (!testing_support::HaveTool("fsck.fat")) GTEST_SKIP() << "fsck.fat (dosfstools) is not installed";
  const uint32_t n = GetParam();
  auto card = CardImage::WithLastLba(n);
  ASSERT_EQ(Format(*card, "READERS"), 1);
  const auto plan = korvel::PlanFat32(n, "READERS").plan;
  ASSERT_TRUE(plan);
  auto verdict = testing_support::FsckFatPartition(card->path(), 8192, n - 8192);
  EXPECT_TRUE(verdict.clean) << verdict.output;
}

INSTANTIATE_TEST_SUITE_P(, Fat32Readers,
                         testing::Values(81909u, 147434u, 147433u, 278484u, 540584u, 1064784u, 2113184u,
                                         4201792u, 4209984u, 33529728u, 33570687u, 67092352u, 134217727u));

TEST(Fat32Fill, MtoolsFillsTheCardAndReadsEveryFileBack) {
  if (!testing_support::HaveTool("mcopy")) GTEST_SKIP() << "mtools is not installed";
  // A card of the smallest size in the parameter list and a larger one.
  for (uint32_t n : {147434u, 600000u}) {
    auto card = CardImage::WithLastLba(n);
    ASSERT_EQ(Format(*card, "FILL"), 1);
    const std::string problem = testing_support::FillAndVerifyWithMtools(card->path(), 8192, 4 << 20);
    EXPECT_EQ(problem, "") << "N = " << n;
  }
}

// Below the smallest size, the formatter sends only the SCSI READ CAPACITY(10) command (opcode
// 0x25) and returns 0 without writing.
TEST(Fat32Format, TooSmallCardGetsOnlyTheCapacityRead) {
  auto card = CardImage::WithLastLba(73716);
  EXPECT_EQ(Format(*card, "X"), 0);
  const auto commands = card->reader().Commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].opcode(), 0x25);
}

// A check condition on command 0, the capacity read, stops the format with that single command
// sent.
TEST(Fat32Format, FailedCapacityReadWritesNothing) {
  auto card = CardImage::WithLastLba(200000);
  vplat::EmulatedFaults faults;
  faults.check_condition_at = 0;
  card->reader().SetFaults(faults);
  EXPECT_EQ(Format(*card, "X"), 0);
  EXPECT_EQ(card->reader().CommandCount(), 1u);
}

// A failure at every command of a format: 0, nothing sent after it, unlocked, no handle left.
TEST(Fat32Format, FailureAtEveryCommandIndex) {
  // A clean format first counts the commands one format needs, and the loops then fail each index
  // in turn.
  auto card = CardImage::WithLastLba(150000);
  ASSERT_EQ(Format(*card, "X"), 1);
  const size_t total = card->reader().CommandCount();
  ASSERT_GT(total, 10u);
  // Kind 0 fails the call itself, and kind 1 answers with a check condition.
  for (int kind = 0; kind < 2; ++kind) {
    for (size_t i = 0; i < total; ++i) {
      card->reader().ClearEvents();
      card->Scribble(0, 1);
      // The fault index is counted from the command count after the previous run, so i is relative
      // to this format.
      const size_t base = card->reader().CommandCount();
      vplat::EmulatedFaults faults;
      (kind == 0 ? faults.fail_call_at : faults.check_condition_at) = base + i;
      card->reader().SetFaults(faults);
      EXPECT_EQ(Format(*card, "X"), 0) << "command " << i;
      // Exactly i + 1 commands are sent: the failing one ends the format.
      EXPECT_EQ(card->reader().CommandCount(), base + i + 1) << "nothing is sent after the failure at " << i;
      EXPECT_FALSE(card->reader().Locked());
      EXPECT_EQ(card->reader().OpenVolumes(), 0);
      EXPECT_EQ(vplat::OpenHandleCount(), 0u);
    }
  }
}

// The metadata writes after the unlock must come in order: MBR, boot sector, its backup, FSInfo,
// its backup, 8194, 8200, then both FATs and the root.
TEST(Fat32Format, MetadataIsWrittenAfterTheUnlockInOrder) {
  auto card = CardImage::WithLastLba(7744512);
  ASSERT_EQ(Format(*card, "X"), 1);
  using K = vplat::EmulatedEvent::Kind;
  const auto events = card->reader().Events();
  size_t unlock = 0;
  // Keeps the index of the last unlock. With none it stays 0, and every command is checked.
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i].kind == K::kUnlock) unlock = i;
  std::vector<uint32_t> after;
  for (size_t i = unlock; i < events.size(); ++i)
    if (events[i].kind == K::kCommand) after.push_back(events[i].lba());
  EXPECT_EQ(after, (std::vector<uint32_t>{0, 8192, 8198, 8193, 8199, 8194, 8200, 14496, 15440, 16384}));
}

}  // namespace
