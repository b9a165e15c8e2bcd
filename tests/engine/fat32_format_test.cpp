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

int Format(CardImage& card, const char* label) {
  std::string copy = label;
  return Format_FAT32(card.letter(), copy.data());
}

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
  card->Scribble(0, 64);
  card->Scribble(w.root, 16);
  ASSERT_EQ(Format(*card, "CARD"), 1);

  const auto mbr = card->Read(0);
  EXPECT_EQ(Slice(mbr, 0x1BE, 5), Bytes({0x00, 0x00, 0x01, 0x00, 0x0B}));
  EXPECT_EQ(Slice(mbr, 0x1C3, 3), w.end_chs);
  EXPECT_EQ(Slice(mbr, 0x1C6, 4), Bytes({0x00, 0x20, 0x00, 0x00}));
  EXPECT_EQ(Slice(mbr, 0x1CA, 4), w.partition_sectors);
  EXPECT_EQ(Slice(mbr, 0x1FE, 2), Bytes({0x55, 0xAA}));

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

  const auto fat = Bytes({0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F});
  EXPECT_EQ(Slice(card->Read(w.first_fat), 0, 12), fat);
  EXPECT_EQ(Slice(card->Read(w.second_fat), 0, 12), fat);
  const auto root = card->Read(w.root, 16);
  EXPECT_EQ(std::string(root.begin(), root.begin() + 11), "CARD       ");
  EXPECT_EQ(root[0x0B], 0x08);
  EXPECT_EQ(std::vector<uint8_t>(root.begin() + 512, root.end()), std::vector<uint8_t>(15 * 512, 0));

  // The old contents of the system area are gone; nothing past the clearing range was written.
  for (uint32_t lba : card->WrittenLbas()) EXPECT_LT(lba, w.clear_sectors);
  EXPECT_EQ(card->Read(1, 63), std::vector<uint8_t>(63 * 512, 0));

  auto verdict = testing_support::FsckFatPartition(card->path(), 8192, w.n - 8192);
  EXPECT_TRUE(verdict.clean) << verdict.output;
}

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
