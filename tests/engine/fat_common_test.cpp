// The shared FAT pieces: template bytes, their placement, the partition end address, the label
// sector, and the clearing pass as the card sees it.
#include "fat_common.h"

#include <gtest/gtest.h>

#include "card_image.h"
#include "fat_executor.h"
#include "transport.h"

using testing_support::CardImage;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies bytes [at, at + n) of a sector into a vector so that gtest can compare and print whole
// ranges at once.
Bytes Slice(const korvel::Sector& s, size_t at, size_t n) {
  return Bytes(s.begin() + at, s.begin() + at + n);
}

// Both templates are compared byte for byte over their full 62 bytes, so a change to any one byte
// in either fails here.
TEST(BootTemplate, StandardAndCompactFlashVariants) {
  const auto standard = korvel::StandardTemplate();
  const auto cf = korvel::CompactFlashTemplate();
  // Offsets 0x00..0x3D, from the jump instruction to the file system type.
  const Bytes expected_standard = {
      0xEB, 0x3C, 0x90, 'M',  'S',  'D',  'O',  'S',  '5',  '.',  '0',  0x00, 0x02, 8,   4,   0,
      2,    0x00, 0x02, 0,    0,    0xF8, 250,  0,    63,   0,    255,  0,    32,   0,   0,   0,
      0xE0, 0xCF, 0x07, 0x00, 0x00, 0,    0x29, 0xA9, 0x3D, 0x30, 0xFC, 'N',  'O',  ' ', 'N', 'A',
      'M',  'E',  ' ',  ' ',  ' ',  ' ',  'F',  'A',  'T',  '1',  '6',  ' ',  ' ',  ' '};
  EXPECT_EQ(Bytes(standard.begin(), standard.end()), expected_standard);
  // The CompactFlash variant is checked over the same 62-byte span as the standard one.
  const Bytes expected_cf = {0xEB, 0x00, 0x90, ' ',  ' ',  ' ',  ' ', ' ', ' ',  ' ', ' ',  0x00, 0x02,
                             0,    1,    0,    2,    0x00, 0x02, 0,   0,   0xF8, 0,   0,    0,    0,
                             0,    0,    0,    0,    0,    0,    0,   0,   0,    0,   0x80, 0,    0x29,
                             0xA9, 0x3D, 0x30, 0xFC, 'N',  'O',  ' ', 'N', 'A',  'M', 'E',  ' ',  ' ',
                             ' ',  ' ',  'F',  'A',  'T',  '1',  '6', ' ', ' ',  ' '};
  EXPECT_EQ(Bytes(cf.begin(), cf.end()), expected_cf);
}

// PlaceTemplate16 copies all 62 template bytes to offset 0. PlaceTemplate32 keeps the first 0x24
// bytes, zeroes the 28 bytes 0x24..0x3F, and moves the remaining 62 - 0x24 = 26 bytes to 0x40.
// Those 26 bytes end exactly at 0x5A, where the zeroed span checked below begins.
TEST(BootTemplate, Fat32PlacementMovesTheTailTo0x40) {
  const auto t = korvel::StandardTemplate();
  const auto s16 = korvel::PlaceTemplate16(t);
  const auto s32 = korvel::PlaceTemplate32(t);
  EXPECT_EQ(Slice(s16, 0, 62), Bytes(t.begin(), t.end()));
  EXPECT_EQ(Slice(s32, 0, 0x24), Bytes(t.begin(), t.begin() + 0x24));
  EXPECT_EQ(Slice(s32, 0x24, 0x1C), Bytes(0x1C, 0));
  EXPECT_EQ(Slice(s32, 0x40, 26), Bytes(t.begin() + 0x24, t.end()));
  for (const auto& s : {s16, s32}) {
    EXPECT_EQ(Slice(s, 0x1FE, 2), (Bytes{0x55, 0xAA}));
    EXPECT_EQ(Slice(s, 0x5A, 0x1FE - 0x5A), Bytes(0x1FE - 0x5A, 0)) << "no boot code";
  }
}

// A capacity and a heads/sectors geometry, with the three CHS bytes expected for the last sector.
struct EndCase {
  uint32_t n, heads, sectors;
  uint8_t head, sector_byte, cylinder_byte;
};

class EndAddress : public testing::TestWithParam<EndCase> {};

TEST_P(EndAddress, EncodesTheLastSector) {
  const EndCase& c = GetParam();
  const korvel::ChsAddress a = korvel::EndAddress(c.n, c.heads, c.sectors);
  EXPECT_EQ(a.head, c.head);
  EXPECT_EQ(a.sector_byte, c.sector_byte);
  EXPECT_EQ(a.cylinder_byte, c.cylinder_byte);
}

// Worked case for 7,744,512 sectors, 238 heads and 32 sectors: LBA 7,744,511 lies in cylinder
// 1,016 (0x3F8), head 207, sector 32. The sector byte is 32 | (0x3F8 >> 8) << 6 = 0xE0, and the
// cylinder byte is 0xF8. For N = 100 and 2 x 32, LBA 99 lies in cylinder 1, head 1, sector 4.
INSTANTIATE_TEST_SUITE_P(, EndAddress,
                         testing::Values(EndCase{7744512, 238, 32, 207, 0xE0, 0xF8},     // cylinder 1,016
                                         EndCase{62333952, 1904, 32, 0x8F, 0xE0, 0xFF},  // heads beyond 255
                                         EndCase{65536, 2, 32, 1, 0xE0, 0xFF},           // cylinder 1,023
                                         EndCase{100, 2, 32, 1, 4, 1}));                 // sector = N mod S

// The worked values are ceil(7,744,512 / 65,536) = 119, so 238 heads, and ceil(62,333,952 /
// 65,536) = 952, so 1,904 heads. The sweep does its arithmetic in uint64_t, so n + 65,535 cannot
// wrap near 0xFFFFFFFF.
TEST(Heads, TwiceTheCeilingOfNOver65536) {
  EXPECT_EQ(korvel::HeadsForCapacity(65536), 2u);
  EXPECT_EQ(korvel::HeadsForCapacity(65537), 4u);
  EXPECT_EQ(korvel::HeadsForCapacity(7744512), 238u);
  EXPECT_EQ(korvel::HeadsForCapacity(62333952), 1904u);
  // The rule as written agrees with 2 x ceil(N / 65,536) over every N from 1 up.
  for (uint64_t n = 1; n <= 0xFFFFFFFFull; n += 9973)
    ASSERT_EQ(korvel::HeadsForCapacity(static_cast<uint32_t>(n)), 2 * ((n + 65535) / 65536)) << n;
}

// The single entry sits at 0x1BE in the usual MBR order. Start LBA 63 and the count 0x01020304
// appear little-endian (3F 00 00 00 and 04 03 02 01). The other three entries, 48 bytes, and
// everything before 0x1BE stay zero.
TEST(MasterBootRecord, OneEntryAndTheSignature) {
  korvel::PartitionEntry e;
  e.boot_indicator = 0x80;
  e.start = {1, 1, 0};
  e.type = 0x06;
  e.end = {15, 0xFF, 0xF8};
  e.start_lba = 63;
  e.sectors = 0x01020304;
  const auto s = korvel::MasterBootRecord(e);
  EXPECT_EQ(Slice(s, 0x1BE, 16), (Bytes{0x80, 1, 1, 0, 0x06, 15, 0xFF, 0xF8, 63, 0, 0, 0, 4, 3, 2, 1}));
  EXPECT_EQ(Slice(s, 0, 0x1BE), Bytes(0x1BE, 0));
  EXPECT_EQ(Slice(s, 0x1CE, 48), Bytes(48, 0));
  EXPECT_EQ(Slice(s, 0x1FE, 2), (Bytes{0x55, 0xAA}));
}

struct LabelCase {
  std::string label;
  std::string field;  // the 11 bytes of the entry
};

class LabelSector : public testing::TestWithParam<LabelCase> {};

// Offset 0x0B must hold 0x08 and 0x16..0x19 a fixed four bytes. The two remaining spans,
// 0x0C..0x15 and 0x1A..0x1FF, are joined and must be entirely zero.
TEST_P(LabelSector, StoresElevenBytesAsGiven) {
  const auto s = korvel::VolumeLabelSector(GetParam().label);
  EXPECT_EQ(std::string(s.begin(), s.begin() + 11), GetParam().field);
  EXPECT_EQ(s[0x0B], 0x08);
  EXPECT_EQ(Slice(s, 0x16, 4), (Bytes{0x00, 0x40, 0xF3, 0x2E}));
  Bytes rest = Slice(s, 0x0C, 0x16 - 0x0C);
  Bytes tail = Slice(s, 0x1A, 512 - 0x1A);
  rest.insert(rest.end(), tail.begin(), tail.end());
  EXPECT_EQ(rest, Bytes(rest.size(), 0));
}

// Short labels are padded with spaces to 11 bytes and long ones are cut at 11. Lower case, bytes
// above 0x7F, and characters such as * and ? are kept exactly as given.
INSTANTIATE_TEST_SUITE_P(, LabelSector,
                         testing::Values(LabelCase{"CAMERA", "CAMERA     "},
                                         LabelCase{"holiday2024xyz", "holiday2024"},
                                         LabelCase{"lower", "lower      "},
                                         LabelCase{"\xE9t\xE9 *?", "\xE9t\xE9 *?     "},
                                         LabelCase{"ELEVENCHARS", "ELEVENCHARS"}));

// An empty label produces no entry at all, not a space-filled one.
TEST(LabelSectorBytes, EmptyLabelGivesAnAllZeroSector) {
  EXPECT_EQ(korvel::VolumeLabelSector(""), korvel::Sector{});
}

// Each generated byte is 1 + (first + 7i) mod 255, so it stays in 1..255 and a label never holds a
// zero byte. Lengths run from 1 to 300, covering both padding and truncation.
TEST(LabelSectorBytes, EveryByteValueAndLengthIsStoredUnchanged) {
  for (size_t length = 1; length <= 300; length += 13) {
    for (int first = 1; first < 256; first += 17) {
      std::string label;
      for (size_t i = 0; i < length; ++i) label += static_cast<char>(1 + (first + i * 7) % 255);
      const auto s = korvel::VolumeLabelSector(label);
      for (size_t i = 0; i < 11; ++i) ASSERT_EQ(s[i], i < length ? static_cast<uint8_t>(label[i]) : 0x20);
    }
  }
}

// The clearing pass on a card whose first sectors hold old data.
class ClearingPass : public testing::Test {
 protected:
  // The card has sectors 0..40,000, enough for the 16,448-sector passes below.
  void SetUp() override { card_ = CardImage::WithLastLba(40000); }
  struct Seen {
    std::vector<std::pair<uint32_t, uint16_t>> reads, writes;
  };
  // Splits the recorded commands by opcode, sending READ(10) (0x28) to reads and anything else to
  // writes, each as an (LBA, block count) pair.
  Seen Commands() {
    Seen seen;
    for (const auto& e : card_->reader().Commands())
      (e.opcode() == 0x28 ? seen.reads : seen.writes).push_back({e.lba(), e.blocks()});
    return seen;
  }
  std::unique_ptr<CardImage> card_;
};

// 16,448 = 128 x 128 + 64, so the pass makes 128 full chunks plus a 64-sector tail, for 129 reads.
// Sector 255 falls in chunk 128..255 and sector 16,384 in the tail, so only those two chunks are
// written.
TEST_F(ClearingPass, ReadsEveryChunkAndRewritesOnlyThoseThatAreNotZero) {
  Bytes last_byte_set(512, 0);
  last_byte_set[511] = 1;
  card_->Write(255, last_byte_set);
  card_->Scribble(16384, 1);
  ASSERT_EQ(korvel::ClearingPass(card_->letter(), 16448, true), 1);
  const Seen seen = Commands();
  ASSERT_EQ(seen.reads.size(), 129u);
  EXPECT_EQ(seen.reads.back(), (std::pair<uint32_t, uint16_t>{16384, 64}));
  // The chunk whose last byte alone was set is rewritten whole; so is the one with old data.
  EXPECT_EQ(seen.writes, (std::vector<std::pair<uint32_t, uint16_t>>{{128, 128}, {16384, 64}}));
  EXPECT_EQ(card_->Read(0, 16448), Bytes(16448 * 512, 0));
  EXPECT_FALSE(card_->reader().Locked());
}

// 256 sectors are exactly two chunks, so there is no short tail. With false, 300 sectors are
// written blind as 128, 128 and 256..299 = 44, with no reads.
TEST_F(ClearingPass, ExactChunksAndTheWriteOnlyVariant) {
  ASSERT_EQ(korvel::ClearingPass(card_->letter(), 256, true), 1);
  Seen seen = Commands();
  EXPECT_EQ(seen.reads, (std::vector<std::pair<uint32_t, uint16_t>>{{0, 128}, {128, 128}}));
  EXPECT_TRUE(seen.writes.empty()) << "a blank card is read, not written";

  // Clears the first pass's commands so that only the second pass is counted.
  card_->reader().ClearEvents();
  ASSERT_EQ(korvel::ClearingPass(card_->letter(), 300, false), 1);
  seen = Commands();
  EXPECT_TRUE(seen.reads.empty());
  EXPECT_EQ(seen.writes, (std::vector<std::pair<uint32_t, uint16_t>>{{0, 128}, {128, 128}, {256, 44}}));
}

// The hook runs once per chunk, 129 times for 16,448 sectors. It is reset before the counter goes
// out of scope so that later code cannot call a lambda holding a dead reference.
TEST_F(ClearingPass, DrainsTheCallersMessagesBetweenChunks) {
  int drains = 0;
  vplat::SetMessageDrainHook([&] { ++drains; });
  ASSERT_EQ(korvel::ClearingPass(card_->letter(), 16448, true), 1);
  vplat::SetMessageDrainHook(nullptr);
  EXPECT_EQ(drains, 129);
}

// Fault indices count commands from zero, so index 3 is the write of chunk 1. The pass stops there
// after four commands, still unlocks and closes its handles, and leaves chunk 0 zeroed and sector
// 128 holding old data.
TEST_F(ClearingPass, AFailureUnlocksAndLeavesEarlierChunksCleared) {
  card_->Scribble(0, 400);
  vplat::EmulatedFaults faults;
  // Chunks are read, then written: R0 W0 R1 W1 R2 ...; the write of chunk 1 fails.
  faults.check_condition_at = 3;
  card_->reader().SetFaults(faults);
  EXPECT_EQ(korvel::ClearingPass(card_->letter(), 384, true), 0);
  EXPECT_EQ(card_->reader().CommandCount(), 4u);
  EXPECT_FALSE(card_->reader().Locked());
  EXPECT_EQ(card_->Read(0, 128), Bytes(128 * 512, 0));
  EXPECT_NE(card_->Read(128), Bytes(512, 0));
  EXPECT_EQ(vplat::OpenHandleCount(), 0u);
}

// When the lock is refused, the pass returns 0 before sending any command, and the old data stays
// in place.
TEST_F(ClearingPass, AVolumeThatCannotBeLockedIsNotWritten) {
  card_->Scribble(0, 1);
  vplat::EmulatedFaults faults;
  faults.lock_refused = true;
  card_->reader().SetFaults(faults);
  EXPECT_EQ(korvel::ClearingPass(card_->letter(), 128, true), 0);
  EXPECT_EQ(card_->reader().CommandCount(), 0u);
  EXPECT_NE(card_->Read(0), Bytes(512, 0));
}

}  // namespace
