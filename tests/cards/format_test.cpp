// Format_SD, Format_MMC and Format_CF on emulated cards: the worked examples byte for byte, the
// hand-over to Format_FAT32, the two clearing passes, and the capacities that must be refused.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "card_checks.h"
#include "card_image.h"
#include "korvel.h"
#include "oracles.h"
#include "velmora/platform.h"

namespace {

using cards::Bytes;
using cards::Slice;
using korvel::Put16;
using korvel::Put32;
using korvel::Sector;
using testing_support::CardImage;

// The SCSI opcodes for WRITE(10), READ(10) and READ CAPACITY(10), as the emulated reader records
// them.
constexpr uint8_t kWrite10 = 0x2A, kRead10 = 0x28, kReadCapacity10 = 0x25;

// The label is copied because the formatter takes a non-const char*.
int Format(const char* formatter, CardImage& card, const char* label) {
  std::string copy = label;
  return cards::FormatterNamed(formatter).format(card.letter(), copy.data());
}

// A boot sector written out field by field from the layout's own table, independent of the code.
struct Boot {
  // Fields in boot sector order. total16 and total32 are given separately, and a case leaves
  // whichever it does not use at zero.
  std::vector<uint8_t> jump;
  const char* oem;
  uint8_t spc;
  uint16_t reserved, root_entries, total16, fat16, spt, heads;
  uint32_t hidden, total32;
  const char* fs_type;
  bool fat32 = false;
  uint32_t fat32_sectors = 0;
};

// 512-byte sectors, two tables and media byte 0xF8 are fixed; the rest comes from the Boot values.
Sector BootSector(const Boot& b) {
  Sector s{};
  std::copy(b.jump.begin(), b.jump.end(), s.begin());
  std::memcpy(&s[0x03], b.oem, 8);
  Put16(&s[0x0B], 512);
  s[0x0D] = b.spc;
  Put16(&s[0x0E], b.reserved);
  s[0x10] = 2;
  Put16(&s[0x11], b.root_entries);
  Put16(&s[0x13], b.total16);
  s[0x15] = 0xF8;
  Put16(&s[0x16], b.fat16);
  Put16(&s[0x18], b.spt);
  Put16(&s[0x1A], b.heads);
  Put32(&s[0x1C], b.hidden);
  Put32(&s[0x20], b.total32);
  // The drive number and the fields after it sit at 0x24 on FAT12/16. On FAT32 they sit at 0x40,
  // past the FAT32 block.
  const size_t tail = b.fat32 ? 0x40 : 0x24;  // drive number onwards
  if (b.fat32) {
    // FAT32 block: the table size, root at cluster 2, FSInfo at sector 1 and the backup boot
    // sector at sector 6.
    Put32(&s[0x24], b.fat32_sectors);
    Put32(&s[0x2C], 2);
    Put16(&s[0x30], 1);
    Put16(&s[0x32], 6);
  }
  // Drive number 0x80, then the extended boot signature 0x29 two bytes on, then serial, label and
  // type string.
  s[tail] = 0x80;
  s[tail + 2] = 0x29;
  // Fixed bytes, so every worked example expects the same serial.
  const uint8_t serial[4] = {0xA9, 0x3D, 0x30, 0xFC};
  std::memcpy(&s[tail + 3], serial, 4);
  std::memcpy(&s[tail + 7], "NO NAME    ", 11);
  std::memcpy(&s[tail + 18], b.fs_type, 8);
  s[0x1FE] = 0x55;
  s[0x1FF] = 0xAA;
  return s;
}

// An MBR holding one 16-byte entry at 0x1BE and the boot signature.
Sector MbrWithEntry(const std::vector<uint8_t>& entry) {
  Sector s{};
  std::copy(entry.begin(), entry.end(), s.begin() + 0x1BE);
  s[0x1FE] = 0x55;
  s[0x1FF] = 0xAA;
  return s;
}

// A sector that starts with the given bytes and is zero after them; used for table starts.
Sector Starting(const std::vector<uint8_t>& bytes) {
  Sector s{};
  std::copy(bytes.begin(), bytes.end(), s.begin());
  return s;
}

// A volume label directory entry: an 11-byte name, attribute 0x08, and fixed time and date words.
Sector LabelSector(const char* eleven) {
  Sector s{};
  std::memcpy(&s[0], eleven, 11);
  s[0x0B] = 0x08;
  Put16(&s[0x16], 0x4000);
  Put16(&s[0x18], 0x2EF3);
  return s;
}

Sector Signature() {
  Sector s{};
  s[0x1FE] = 0x55;
  s[0x1FF] = 0xAA;
  return s;
}

// An FSInfo sector with its lead and structure signatures, and with the free count and next-free
// hint both all ones.
Sector FsInfoUnknown() {
  Sector s = Signature();
  std::memcpy(&s[0], "RRaA", 4);
  std::memcpy(&s[0x1E4], "rrAa", 4);
  Put32(&s[0x1E8], 0xFFFFFFFF);
  Put32(&s[0x1EC], 0xFFFFFFFF);
  return s;
}

struct Worked {
  const char* formatter;
  uint32_t n;
  uint32_t clear;  // every sector below this is as `sectors` says or zero
  std::map<uint32_t, Sector> sectors;
  uint32_t partition_start, partition_sectors;
};

std::ostream& operator<<(std::ostream& os, const Worked& w) {
  return os << w.formatter << " N=" << w.n;
}

// The media byte followed by all-ones filler, covering the two reserved entries. Two 12-bit
// entries take three bytes; two 16-bit entries take four.
const auto kFat16Start = Bytes({0xF8, 0xFF, 0xFF, 0xFF});
const auto kFat12Start = Bytes({0xF8, 0xFF, 0xFF});

// Each example lists only the nonzero sectors below its clear bound. The numbers chain: tables
// follow the reserved sectors, the root follows the tables, and clear ends after the root.
std::vector<Worked> WorkedExamples() {
  const std::vector<uint8_t> std_jump = {0xEB, 0x3C, 0x90}, cf_jump = {0xEB, 0x00, 0x90};
  const char* blank = "        ";
  const Sector label = LabelSector("CARD       ");
  std::vector<Worked> all;
  {
    // Boot at 249, tables at 250 and 250 + 243 = 493, root at 493 + 243 = 736, and 32 root sectors
    // end at 768.
    const Sector boot = BootSector({std_jump, blank, 32, 1, 512, 0, 243, 63, 32, 249, 1983751, "FAT16   "});
    all.push_back({"sd",
                   1984000,
                   768,
                   {{0, MbrWithEntry(Bytes({0x00, 0x03, 0x3D, 0x00, 0x06, 0x04, 0xC4, 0xD8, 0xF9, 0x00, 0x00,
                                            0x00, 0x07, 0x45, 0x1E, 0x00}))},
                    {249, boot},
                    {250, Starting(kFat16Start)},
                    {493, Starting(kFat16Start)},
                    {736, label}},
                   249,
                   1983751});
  }
  {
    // FAT12 with 3-sector tables: tables at 26 and 29, root at 32, and 512 entries end at 64.
    const Sector boot = BootSector({std_jump, blank, 16, 1, 512, 14975, 3, 32, 4, 25, 0, "FAT12   "});
    all.push_back({"sd",
                   15000,
                   64,
                   {{0, MbrWithEntry(Bytes({0x00, 0x00, 0x1A, 0x00, 0x01, 0x00, 0x18, 0x75, 0x19, 0x00, 0x00,
                                            0x00, 0x7F, 0x3A, 0x00, 0x00}))},
                    {25, boot},
                    {26, Starting(kFat12Start)},
                    {29, Starting(kFat12Start)},
                    {32, label}},
                   25,
                   14975});
  }
  {
    // 22 reserved sectors put the tables at 54 and 54 + 245 = 299, and the root at 544; 32 root
    // sectors end at 576.
    const Sector boot = BootSector({std_jump, blank, 4, 22, 512, 0, 245, 32, 8, 32, 250848, "FAT16   "});
    all.push_back({"mmc",
                   250880,
                   576,
                   {{0, MbrWithEntry(Bytes({0x00, 0x01, 0x01, 0x00, 0x06, 0x07, 0xE0, 0xD3, 0x20, 0x00, 0x00,
                                            0x00, 0xE0, 0xD3, 0x03, 0x00}))},
                    {32, boot},
                    {54, Starting(kFat16Start)},
                    {299, Starting(kFat16Start)},
                    {544, label}},
                   32,
                   250848});
  }
  {
    // End address of LBA 15,999 with 2 heads of 32 sectors: cylinder 249, head 1, sector 32.
    const Sector boot = BootSector({std_jump, blank, 1, 2, 512, 0, 63, 32, 2, 32, 15968, "FAT16   "});
    all.push_back({"mmc",
                   16000,
                   192,
                   {{0, MbrWithEntry(Bytes({0x00, 0x01, 0x01, 0x00, 0x04, 0x01, 0x20, 0xF9, 0x20, 0x00, 0x00,
                                            0x00, 0x60, 0x3E, 0x00, 0x00}))},
                    {32, boot},
                    {34, Starting(kFat16Start)},
                    {97, Starting(kFat16Start)},
                    {160, label}},
                   32,
                   15968});
  }
  {
    // CF uses its own jump bytes and OEM name. Tables at 64 and 187, root at 310, end at 342.
    const Sector boot = BootSector({cf_jump, "DISKDISK", 32, 1, 512, 0, 123, 63, 16, 63, 999873, "FAT16   "});
    all.push_back({"cf",
                   1000944,
                   342,
                   {{0, MbrWithEntry(Bytes({0x80, 0x01, 0x01, 0x00, 0x06, 0x0F, 0xFF, 0xDF, 0x3F, 0x00, 0x00,
                                            0x00, 0xC1, 0x41, 0x0F, 0x00}))},
                    {63, boot},
                    {64, Starting(kFat16Start)},
                    {187, Starting(kFat16Start)},
                    {310, label}},
                   63,
                   999873});
  }
  {
    // 32 reserved sectors put the tables at 95 and 95 + 1912 = 2007, and the root cluster at 3919.
    // Its 64 sectors end the clear at 3983.
    Boot b{cf_jump, "DISKDISK", 64, 32, 0, 0, 0, 63, 16, 63, 15661233, "FAT32   "};
    b.fat32 = true;
    b.fat32_sectors = 1912;
    const Sector boot = BootSector(b);
    // Three 32-bit entries: the media entry, the reserved entry and the root cluster's end of
    // chain.
    const auto fat32_start = Bytes({0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F});
    all.push_back({"cf",
                   15662304,
                   3983,
                   {{0, MbrWithEntry(Bytes({0x80, 0x01, 0x01, 0x00, 0x0B, 0xFF, 0xFF, 0xCB, 0x3F, 0x00, 0x00,
                                            0x00, 0xB1, 0xF8, 0xEE, 0x00}))},
                    {63, boot},
                    {64, FsInfoUnknown()},
                    {65, Signature()},
                    {69, boot},
                    {70, FsInfoUnknown()},
                    {71, Signature()},
                    {95, Starting(fat32_start)},
                    {2007, Starting(fat32_start)},
                    {3919, label}},
                   63,
                   15661233});
  }
  return all;
}

class WorkedExample : public testing::TestWithParam<Worked> {};

// Scribbles, formats, compares every system sector, confirms nothing past the bound was written,
// then checks the plan and runs fsck.fat.
TEST_P(WorkedExample, CardMatchesByteForByte) {
  const Worked& w = GetParam();
  auto card = CardImage::WithLastLba(w.n);
  ASSERT_TRUE(card);
  // An old file system's leftovers over the whole system area and a little past it.
  card->Scribble(0, w.clear + 16);
  ASSERT_EQ(Format(w.formatter, *card, "CARD"), 1);

  const std::vector<uint8_t> area = card->Read(0, w.clear);
  for (uint32_t lba = 0; lba < w.clear; ++lba) {
    const auto it = w.sectors.find(lba);
    // Sectors not listed must be zero.
    const Sector expected = it == w.sectors.end() ? Sector{} : it->second;
    ASSERT_EQ(Slice(area, size_t{lba} * 512, 512), std::vector<uint8_t>(expected.begin(), expected.end()))
        << "LBA " << lba;
  }
  // The data area is never touched.
  const auto after = card->Read(w.clear, 16);
  EXPECT_NE(after, std::vector<uint8_t>(after.size(), 0));
  // Every written LBA lies inside the system area.
  for (uint32_t lba : card->WrittenLbas()) EXPECT_LT(lba, w.clear);

  const korvel::PlanResult plan = cards::FormatterNamed(w.formatter).plan(w.n, "CARD");
  EXPECT_EQ(plan.plan->partition.start_lba, w.partition_start);
  EXPECT_EQ(plan.plan->partition.sectors, w.partition_sectors);
  // For the FAT32 example, FsckClean expects fsck.fat's note about the unknown free count.
  EXPECT_TRUE(cards::FsckClean(card->path(), *plan.plan));
}

INSTANTIATE_TEST_SUITE_P(, WorkedExample, testing::ValuesIn(WorkedExamples()));

// The command order the formatters share: READ CAPACITY, the clearing pass under the lock, then
// the metadata sectors one by one after the unlock.
TEST(CardFormat, CommandsRunInTheSharedOrder) {
  for (const char* formatter : {"sd", "mmc", "cf"}) {
    SCOPED_TRACE(formatter);
    // A capacity every formatter accepts.
    auto card = CardImage::WithLastLba(250880);
    ASSERT_EQ(Format(formatter, *card, "X"), 1);
    const auto plan = cards::FormatterNamed(formatter).plan(250880, "X");
    const auto events = card->reader().Events();
    std::vector<std::string> order;
    for (const vplat::EmulatedEvent& e : events) {
      if (e.kind == vplat::EmulatedEvent::Kind::kLock) order.push_back("lock");
      if (e.kind == vplat::EmulatedEvent::Kind::kUnlock) order.push_back("unlock");
      if (e.kind == vplat::EmulatedEvent::Kind::kCommand && e.opcode() == kReadCapacity10)
        order.push_back("capacity");
    }
    // Exactly one READ CAPACITY, one lock and one unlock, in that order; the clearing pass runs
    // between lock and unlock.
    EXPECT_EQ(order, (std::vector<std::string>{"capacity", "lock", "unlock"}));
    std::vector<uint32_t> metadata;
    bool unlocked = false;
    for (const vplat::EmulatedEvent& e : events) {
      // Every command after the unlock must be a one-block write, in the plan's write order.
      unlocked = unlocked || e.kind == vplat::EmulatedEvent::Kind::kUnlock;
      if (unlocked && e.kind == vplat::EmulatedEvent::Kind::kCommand) {
        EXPECT_EQ(e.opcode(), kWrite10);
        EXPECT_EQ(e.blocks(), 1);
        metadata.push_back(e.lba());
      }
    }
    std::vector<uint32_t> planned;
    for (const korvel::SectorWrite& w : plan.plan->writes) planned.push_back(w.lba);
    EXPECT_EQ(metadata, planned);
    EXPECT_FALSE(card->reader().Locked());
    EXPECT_EQ(card->reader().OpenVolumes(), 0);
  }
}

// SD and MMC read each chunk first and rewrite only chunks that are not zero, whole.
TEST(CardFormat, SdAndMmcRewriteOnlyChunksThatAreNotZero) {
  for (const char* formatter : {"sd", "mmc"}) {
    SCOPED_TRACE(formatter);
    auto card = CardImage::WithLastLba(1984000);
    std::vector<uint8_t> last_byte(512, 0);
    last_byte[511] = 1;
    // Chunk 1 spans LBAs 128 to 255, so only the last byte of its last sector is set.
    card->Write(255, last_byte);  // the only non-zero byte of chunk 1 is its last
    ASSERT_EQ(Format(formatter, *card, ""), 1);
    const auto plan = cards::FormatterNamed(formatter).plan(1984000, "");
    std::vector<std::pair<uint32_t, uint16_t>> chunk_writes;
    size_t reads = 0;
    for (const vplat::EmulatedEvent& e : card->reader().Commands()) {
      if (e.opcode() == kRead10) ++reads;
      if (e.opcode() == kWrite10 && e.blocks() > 1) chunk_writes.push_back({e.lba(), e.blocks()});
    }
    // One READ per 128-sector chunk, rounded up.
    EXPECT_EQ(reads, (plan.plan->clear_sectors + 127) / 128);
    // Only chunk 1 is rewritten, as one 128-block write.
    EXPECT_EQ(chunk_writes, (std::vector<std::pair<uint32_t, uint16_t>>{{128, 128}}));
    EXPECT_EQ(card->Read(255)[511], 0);
  }
}

// CF writes zeros over every chunk of its system area without reading, even on a blank card.
TEST(CardFormat, CfClearingPassWritesEveryChunkWithoutReading) {
  struct Case {
    uint32_t n;
    std::vector<std::pair<uint32_t, uint16_t>> chunks;
  };
  // 342 sectors split as 128 + 128 + 86. 1185 sectors split as nine chunks of 128 plus 33.
  for (const Case& c : {Case{1000944, {{0, 128}, {128, 128}, {256, 86}}}, Case{4196352,
                                                                               {{0, 128},
                                                                                {128, 128},
                                                                                {256, 128},
                                                                                {384, 128},
                                                                                {512, 128},
                                                                                {640, 128},
                                                                                {768, 128},
                                                                                {896, 128},
                                                                                {1024, 128},
                                                                                {1152, 33}}}}) {
    SCOPED_TRACE(c.n);
    auto card = CardImage::WithLastLba(c.n);
    ASSERT_EQ(Format("cf", *card, ""), 1);
    std::vector<std::pair<uint32_t, uint16_t>> chunks;
    for (const vplat::EmulatedEvent& e : card->reader().Commands()) {
      EXPECT_NE(e.opcode(), kRead10);
      if (e.opcode() == kWrite10 && e.blocks() > 1) chunks.push_back({e.lba(), e.blocks()});
    }
    EXPECT_EQ(chunks, c.chunks);
  }
}

// Cards the SD and MMC layouts hand over get Format_FAT32's layout, and its result.
TEST(CardFormat, LargeSdAndMmcCardsAreFormattedAsFat32) {
  for (const char* formatter : {"sd", "mmc"}) {
    SCOPED_TRACE(formatter);
    // At this capacity the expected boot sector sits at LBA 8192.
    auto card = CardImage::WithLastLba(4196352);
    ASSERT_EQ(Format(formatter, *card, "BIG"), 1);
    const auto commands = card->reader().Commands();
    ASSERT_GE(commands.size(), 2u);
    // Format_FAT32 reads the capacity again for itself.
    EXPECT_EQ(commands[0].opcode(), kReadCapacity10);
    EXPECT_EQ(commands[1].opcode(), kReadCapacity10);
    const auto boot = card->Read(8192);
    EXPECT_EQ(std::string(boot.begin() + 0x52, boot.begin() + 0x5A), "FAT32   ");
    EXPECT_EQ(boot[0x0D], 32);
    auto verdict = testing_support::FsckFatPartition(card->path(), 8192, 4196352 - 8192);
    EXPECT_TRUE(verdict.clean) << verdict.output;

    // When Format_FAT32 fails, so does the format.
    auto failing = CardImage::WithLastLba(4196352);
    vplat::EmulatedFaults faults;
    // The last command of the successful run fails here, and the format must then return 0.
    faults.fail_call_at = commands.size() - 1;
    failing->reader().SetFaults(faults);
    EXPECT_EQ(Format(formatter, *failing, "BIG"), 0);
  }
}

// Capacities with no sound layout: 0 after READ CAPACITY alone, nothing locked or written.
TEST(CardFormat, BadCapacitiesWriteNothing) {
  struct Case {
    const char* formatter;
    uint64_t n;
  };
  // Each capacity is one the formatter must refuse.
  for (const Case& c : {Case{"sd", 0}, Case{"sd", 1}, Case{"sd", 79}, Case{"sd", 4194304},
                        Case{"sd", 4196351}, Case{"sd", 0xFFFFFFFF}, Case{"mmc", 0}, Case{"mmc", 1},
                        Case{"mmc", 128}, Case{"mmc", 4212}, Case{"mmc", 0xFFFFFFFF}, Case{"cf", 0},
                        Case{"cf", 1}, Case{"cf", 1095}, Case{"cf", 1106}, Case{"cf", 0xFFFFFFFF}}) {
    SCOPED_TRACE(std::string(c.formatter) + " N=" + std::to_string(c.n));
    auto card = CardImage::WithLastLba(c.n);
    EXPECT_EQ(Format(c.formatter, *card, "X"), 0);
    const auto events = card->reader().Events();
    size_t commands = 0;
    for (const vplat::EmulatedEvent& e : events) {
      EXPECT_NE(e.kind, vplat::EmulatedEvent::Kind::kLock);
      if (e.kind == vplat::EmulatedEvent::Kind::kCommand) {
        EXPECT_EQ(e.opcode(), kReadCapacity10);
        ++commands;
      }
    }
    // The refusal follows the capacity read alone, with no lock and no write.
    EXPECT_EQ(commands, 1u);
    EXPECT_EQ(card->reader().OpenVolumes(), 0);
  }
}

// A volume that cannot be locked (still in use) is never written.
TEST(CardFormat, NothingIsWrittenWhenTheVolumeCannotBeLocked) {
  for (const char* formatter : {"sd", "mmc", "cf"}) {
    SCOPED_TRACE(formatter);
    auto card = CardImage::WithLastLba(250880);
    vplat::EmulatedFaults faults;
    // A refused lock must leave no writes, no lock held and no volume open.
    faults.lock_refused = true;
    card->reader().SetFaults(faults);
    EXPECT_EQ(Format(formatter, *card, "X"), 0);
    EXPECT_TRUE(card->WrittenLbas().empty());
    EXPECT_FALSE(card->reader().Locked());
    EXPECT_EQ(card->reader().OpenVolumes(), 0);
  }
}

}  // namespace
