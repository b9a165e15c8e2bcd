// The format job from the probe to the formatter: which writes reach the card, which formatter is
// called with what, what the job says on each failure; and whole jobs with the library's own
// formatters on emulated cards, read back by fsck.fat.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "card_image.h"
#include "format_job.h"
#include "oracles.h"
#include "recording_card.h"
#include "volume_queries.h"

namespace {

using control_test::BoundLetter;
using control_test::RecordedWrite;
using control_test::RecordingCard;
using testing_support::CardImage;
using vctl::CardType;
using vctl::EraseMode;
using vctl::JobOutcome;

// Formatters that only note their calls.
struct FakeFormatters {
  // One formatter call as the fake saw it. The label is copied from the C string up to its
  // terminator, so it shows what the job passed after any cut.
  struct Call {
    std::string formatter;
    char letter;
    std::string label;
  };
  // Calls in the order they came. The tests expect at most one call per job.
  std::vector<Call> calls;
  // What every fake formatter returns. 1 lets the job succeed; 0 makes it end in kFormatterFailed.
  int result = 1;

  // Builds the table in the order SD, MMC, CF, FAT32, ExtFAT. Each entry captures this, so the
  // FakeFormatters must outlive any job that holds the table.
  vctl::FormatterTable Table() {
    auto entry = [this](const char* name) {
      return [this, name](char letter, char* label) {
        calls.push_back({name, letter, label});
        return result;
      };
    };
    return {entry("Format_SD"), entry("Format_MMC"), entry("Format_CF"), entry("Format_FAT32"),
            entry("Format_ExtFAT")};
  }
};

// Records what a job tells its observer: messages, the last stride index given to erase_begin,
// each erase_step position and each drain.
struct ObserverLog {
  std::vector<vctl::JobMessage> messages;
  std::vector<uint64_t> positions;
  uint64_t last_position = 0;
  int begins = 0, drains = 0;

  vctl::JobObserver Observer() {
    vctl::JobObserver o;
    o.message = [this](vctl::JobMessage m) { messages.push_back(m); };
    o.erase_begin = [this](uint64_t last) {
      ++begins;
      last_position = last;
    };
    o.erase_step = [this](uint64_t p) { positions.push_back(p); };
    o.drain = [this] { ++drains; };
    return o;
  }
};

// Worked numbers: 240 cylinders erase as 241 x 256 x 63 x 512 = 1,990,066,176 bytes. That is 3,795
// strides of 524,288 bytes at offsets 0 to 3,794 x 524,288, plus 393,216 bytes over, written as
// 768 single sectors from 3,795 x 524,288. The tail is one more step, so there are 3,796 positions
// and drains, and erase_begin announces 3,795.
TEST(FormatJob, ProbesErasesThenCallsOneFormatterWithTheLetterAndLabel) {
  auto card = RecordingCard::WithCylinders(240);
  // A nonzero sector 0 that reads back as zero after the probe's write shows the probe that the
  // card takes writes.
  card->SetSector0(0x5A);
  BoundLetter bound(card);
  FakeFormatters fakes;
  ObserverLog log;
  vctl::FormatJob job({bound.letter(), CardType::kSd, EraseMode::kComplete, "PHOTOS"}, fakes.Table());
  EXPECT_EQ(job.Run(log.Observer()), 1);

  const std::vector<RecordedWrite> writes = card->Writes();
  ASSERT_EQ(writes.size(), 1u + 3795u + 768u);
  EXPECT_EQ(writes[0], (RecordedWrite{0, 512})) << "the probe zeroes sector 0";
  EXPECT_EQ(writes[1], (RecordedWrite{0, 524288}));
  EXPECT_EQ(writes[3795], (RecordedWrite{1989148672, 524288}));
  EXPECT_EQ(writes[3796], (RecordedWrite{1989672960, 512}));
  EXPECT_EQ(writes.back(), (RecordedWrite{1989672960 + 767 * 512, 512}));
  EXPECT_EQ(log.begins, 1);
  EXPECT_EQ(log.last_position, 3795u);
  EXPECT_EQ(log.positions.size(), 3796u);
  EXPECT_EQ(log.drains, 3796);
  EXPECT_TRUE(log.messages.empty());

  ASSERT_EQ(fakes.calls.size(), 1u);
  EXPECT_EQ(fakes.calls[0].formatter, "Format_SD");
  EXPECT_EQ(fakes.calls[0].letter, bound.letter());
  EXPECT_EQ(fakes.calls[0].label, "PHOTOS");
  EXPECT_EQ(job.report().outcome, JobOutcome::kFormatted);
  EXPECT_EQ(vplat::OpenHandleCount(), 0u) << "the job keeps no handle";
}

// Card type, cylinder count and the name of the formatter the job is expected to pick for them.
struct ClassCase {
  CardType type;
  uint64_t cylinders;
  const char* formatter;
};

class JobFormatterChoice : public testing::TestWithParam<ClassCase> {};

// kNone keeps the erase out of the way, so only the choice of formatter and the label cut are
// tested. The 19-character label reaches the formatter as its first 15.
TEST_P(JobFormatterChoice, CallsTheFormatterOfTheTypeAndSizeClass) {
  BoundLetter bound(RecordingCard::WithCylinders(GetParam().cylinders));
  FakeFormatters fakes;
  vctl::FormatJob job({bound.letter(), GetParam().type, EraseMode::kNone, "ABCDEFGHIJKLMNOPQRS"},
                      fakes.Table());
  EXPECT_EQ(job.Run(), 1);
  ASSERT_EQ(fakes.calls.size(), 1u);
  EXPECT_EQ(fakes.calls[0].formatter, GetParam().formatter);
  EXPECT_EQ(fakes.calls[0].label, "ABCDEFGHIJKLMNO") << "the label buffer holds 15 characters";
}

// 240 cylinders: 1,897 MiB, small; 3,891: 30,649 MiB, middle; 4,177: 32,901 MiB, large, but a card
// of 67,106,320 sectors, below exFAT's smallest: FAT32 formats it; 4,200: large and exFAT.
INSTANTIATE_TEST_SUITE_P(, JobFormatterChoice,
                         testing::Values(ClassCase{CardType::kSd, 240, "Format_SD"},
                                         ClassCase{CardType::kSd, 3891, "Format_FAT32"},
                                         ClassCase{CardType::kSd, 4177, "Format_FAT32"},
                                         ClassCase{CardType::kSd, 4200, "Format_ExtFAT"},
                                         ClassCase{CardType::kMmc, 240, "Format_MMC"},
                                         ClassCase{CardType::kMmc, 3891, "Format_FAT32"},
                                         ClassCase{CardType::kMmc, 4177, "Format_FAT32"},
                                         ClassCase{CardType::kCf, 240, "Format_CF"},
                                         ClassCase{CardType::kCf, 3891, "Format_CF"},
                                         ClassCase{CardType::kCf, 4177, "Format_CF"}));

// The card type is checked only after the probe and the whole optimized pass. The failing job
// still issues every erase write and reports every position.
TEST(FormatJob, WithNoCardTypeProbesAndErasesThenFails) {
  auto card = RecordingCard::WithCylinders(8);
  BoundLetter bound(card);
  FakeFormatters fakes;
  ObserverLog log;
  vctl::FormatJob job({bound.letter(), CardType::kNone, EraseMode::kOptimized, "X"}, fakes.Table());
  EXPECT_EQ(job.Run(log.Observer()), 0);
  EXPECT_EQ(job.report().outcome, JobOutcome::kNoCardType);
  EXPECT_TRUE(fakes.calls.empty());
  // (9 x 256 x 512 x 63) bytes: 141 strides and 393,216 bytes over.
  EXPECT_EQ(card->Writes().size(), 1u + 141u + 768u);
  EXPECT_EQ(log.positions.size(), 142u);
}

// A letter of 0 stops the job before any device is opened, and no message is sent.
TEST(FormatJob, WithNoDriveTouchesNothing) {
  auto card = RecordingCard::WithCylinders(8);
  BoundLetter bound(card);
  FakeFormatters fakes;
  ObserverLog log;
  vctl::FormatJob job({0, CardType::kSd, EraseMode::kComplete, "X"}, fakes.Table());
  EXPECT_EQ(job.Run(log.Observer()), 0);
  EXPECT_EQ(job.report().outcome, JobOutcome::kNoDrive);
  EXPECT_EQ(card->opens(), 0);
  EXPECT_TRUE(fakes.calls.empty());
  EXPECT_TRUE(log.messages.empty());
}

// With kNone the only write is the probe's single sector, and erase_begin and erase_step are never
// called.
TEST(FormatJob, NoEraseWritesOnlyTheProbeAndShowsNoProgress) {
  auto card = RecordingCard::WithCylinders(240);
  BoundLetter bound(card);
  FakeFormatters fakes;
  ObserverLog log;
  vctl::FormatJob job({bound.letter(), CardType::kMmc, EraseMode::kNone, ""}, fakes.Table());
  EXPECT_EQ(job.Run(log.Observer()), 1);
  EXPECT_EQ(card->Writes(), (std::vector<RecordedWrite>{{0, 512}}));
  EXPECT_EQ(log.begins, 0);
  EXPECT_TRUE(log.positions.empty());
}

struct ProbeCase {
  const char* name;
  uint8_t sector0;
  bool protected_;
};

class ProbeOnACardThatIgnoresWrites : public testing::TestWithParam<ProbeCase> {};

// With writes ignored, the probe reads back whatever sector 0 already held. Only a zero fill
// matches the zeros it wrote, so 0xE9 counts as protection and 0x00 passes.
TEST_P(ProbeOnACardThatIgnoresWrites, PassesOnlyWhenSectorZeroIsZeroAlready) {
  auto card = RecordingCard::WithCylinders(8);
  card->IgnoreWrites(true);
  card->SetSector0(GetParam().sector0);
  BoundLetter bound(card);
  FakeFormatters fakes;
  ObserverLog log;
  vctl::FormatJob job({bound.letter(), CardType::kSd, EraseMode::kOptimized, ""}, fakes.Table());
  const int result = job.Run(log.Observer());
  if (GetParam().protected_) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(job.report().outcome, JobOutcome::kWriteProtected);
    EXPECT_EQ(log.messages, std::vector<vctl::JobMessage>{vctl::JobMessage::kWriteProtected});
    // The protected case stops right after the probe, so the card holds exactly the probe's write.
    EXPECT_EQ(card->Writes().size(), 1u) << "nothing after the probe";
    EXPECT_TRUE(fakes.calls.empty());
  } else {
    EXPECT_EQ(result, 1);
    EXPECT_GT(card->Writes().size(), 1u);
    EXPECT_EQ(fakes.calls.size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(, ProbeOnACardThatIgnoresWrites,
                         testing::Values(ProbeCase{"OldDataReadsBack", 0xE9, true},
                                         ProbeCase{"AlreadyZero", 0x00, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An emulated reader with write protection. The probe fails, the eight scribbled sectors read back
// unchanged, and the library formatter never sends a reader command.
TEST(FormatJob, AWriteProtectedReaderIsLeftAsItWas) {
  auto card = CardImage::WithLastLba(131071);
  ASSERT_TRUE(card);
  card->Scribble(0, 8);
  const std::vector<uint8_t> before = card->Read(0, 8);
  vplat::EmulatedFaults faults;
  faults.write_protect = true;
  card->reader().SetFaults(faults);
  ObserverLog log;
  vctl::FormatJob job({card->letter(), CardType::kSd, EraseMode::kComplete, "X"});
  EXPECT_EQ(job.Run(log.Observer()), 0);
  EXPECT_EQ(job.report().outcome, JobOutcome::kWriteProtected);
  EXPECT_EQ(log.messages, std::vector<vctl::JobMessage>{vctl::JobMessage::kWriteProtected});
  EXPECT_EQ(card->Read(0, 8), before);
  EXPECT_EQ(card->reader().CommandCount(), 0u) << "no formatter ran";
}

TEST(FormatJob, AProbeThatCannotOpenCountsAsProtected) {
  // Confirms that 'W' has no device, so the probe's open must fail. The job reports this as write
  // protection, not kCannotOpen.
  ASSERT_FALSE(vplat::BoundDevice('W'));
  ObserverLog log;
  vctl::FormatJob job({'W', CardType::kSd, EraseMode::kNone, ""});
  EXPECT_EQ(job.Run(log.Observer()), 0);
  EXPECT_EQ(job.report().outcome, JobOutcome::kWriteProtected);
  EXPECT_EQ(log.messages, std::vector<vctl::JobMessage>{vctl::JobMessage::kWriteProtected});
}

TEST(FormatJob, AVolumeThatOpensForTheProbeOnlyFailsWithFail) {
  auto card = CardImage::WithLastLba(131071);
  ASSERT_TRUE(card);
  vplat::EmulatedFaults faults;
  // A fault index of 1 lets the probe open and makes the job's own open fail. The result is
  // kCannotOpen with the plain kFail message and no erase.
  faults.fail_open_at = 1;  // the probe's open is the first, the job's own the second
  card->reader().SetFaults(faults);
  ObserverLog log;
  FakeFormatters fakes;
  vctl::FormatJob job({card->letter(), CardType::kSd, EraseMode::kComplete, ""}, fakes.Table());
  EXPECT_EQ(job.Run(log.Observer()), 0);
  EXPECT_EQ(job.report().outcome, JobOutcome::kCannotOpen);
  EXPECT_EQ(log.messages, std::vector<vctl::JobMessage>{vctl::JobMessage::kFail});
  EXPECT_EQ(log.begins, 0);
  EXPECT_TRUE(fakes.calls.empty());
}

// A card whose size cannot be read.
class UnmeasurableCard : public RecordingCard {
 public:
  // A 1 MiB card whose handles wrap RecordingCard's own and pass every call through except the
  // size query.
  UnmeasurableCard() : RecordingCard(1 << 20) {}
  std::unique_ptr<vplat::Volume> Open(std::string* why) override {
    class Volume : public vplat::Volume {
     public:
      explicit Volume(std::unique_ptr<vplat::Volume> inner) : inner_(std::move(inner)) {}
      vplat::ScsiResult Send(const vplat::ScsiRequest& r) override { return inner_->Send(r); }
      bool Lock(std::string* w) override { return inner_->Lock(w); }
      bool Unlock() override { return inner_->Unlock(); }
      bool ReadAt(uint64_t o, void* d, size_t l) override { return inner_->ReadAt(o, d, l); }
      bool WriteAt(uint64_t o, const void* d, size_t l) override { return inner_->WriteAt(o, d, l); }
      // No size is reported, and the job turns this into kNoGeometry.
      std::optional<uint64_t> SizeBytes() override { return std::nullopt; }
      bool ReadOnly() override { return false; }

     private:
      std::unique_ptr<vplat::Volume> inner_;
    };
    return std::make_unique<Volume>(RecordingCard::Open(why));
  }
};

// A size that cannot be read gives kNoGeometry and kFail, and the handle opened for the job is
// closed before Run returns.
TEST(FormatJob, AGeometryThatCannotBeReadFailsWithFailAndClosesTheHandle) {
  auto card = std::make_shared<UnmeasurableCard>();
  BoundLetter bound(card);
  ObserverLog log;
  FakeFormatters fakes;
  vctl::FormatJob job({bound.letter(), CardType::kCf, EraseMode::kComplete, ""}, fakes.Table());
  EXPECT_EQ(job.Run(log.Observer()), 0);
  EXPECT_EQ(job.report().outcome, JobOutcome::kNoGeometry);
  EXPECT_EQ(log.messages, std::vector<vctl::JobMessage>{vctl::JobMessage::kFail});
  EXPECT_EQ(vplat::OpenHandleCount(), 0u);
  EXPECT_TRUE(fakes.calls.empty());
}

// A formatter that returns 0 makes Run return 0 with kFormatterFailed after exactly one call.
TEST(FormatJob, AFormatterThatFailsFailsTheJob) {
  BoundLetter bound(RecordingCard::WithCylinders(8));
  FakeFormatters fakes;
  fakes.result = 0;
  vctl::FormatJob job({bound.letter(), CardType::kCf, EraseMode::kNone, ""}, fakes.Table());
  EXPECT_EQ(job.Run(), 0);
  EXPECT_EQ(job.report().outcome, JobOutcome::kFormatterFailed);
  EXPECT_EQ(fakes.calls.size(), 1u);
}

// Pulled at step 20, so every later WriteAt fails but is still logged. The pass still reports all
// 142 positions. The library formatter's open is then refused, so the outcome is kFormatterFailed.
// The neighbour on another letter is never opened.
TEST(FormatJob, ACardPulledDuringTheEraseEndsInFailAndNoOtherCardIsWritten) {
  auto card = RecordingCard::WithCylinders(8);
  auto neighbour = RecordingCard::WithCylinders(8);
  BoundLetter bound(card), other(neighbour);
  ObserverLog log;
  vctl::JobObserver observer = log.Observer();
  // This replaces the log's own erase_step, so the lambda must record positions itself.
  observer.erase_step = [&](uint64_t position) {
    log.positions.push_back(position);
    if (position == 20) card->Pull();
  };
  // The library's own formatter, which must find the card gone.
  vctl::FormatJob job({bound.letter(), CardType::kSd, EraseMode::kComplete, ""});
  EXPECT_EQ(job.Run(observer), 0);
  EXPECT_EQ(job.report().outcome, JobOutcome::kFormatterFailed);
  EXPECT_EQ(log.positions.size(), 142u) << "the pass goes on over the failing writes";
  EXPECT_TRUE(neighbour->Writes().empty());
  EXPECT_EQ(neighbour->opens(), 0);
  EXPECT_EQ(vplat::OpenHandleCount(), 0u);
}

// ---- whole jobs with the library's formatters -----------------------------------------------------

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  // Reads a little-endian 32-bit value. For example, bytes 00 20 00 00 give 0x2000 = 8192.
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

struct RealCase {
  const char* name;
  CardType type;
  EraseMode erase;
  uint64_t last_lba;
};

class RealJob : public testing::TestWithParam<RealCase> {};

TEST_P(RealJob, LeavesAVolumeFsckAcceptsWithTheLabelAndTheErasedStrides) {
  if (!testing_support::HaveTool("fsck.fat")) GTEST_SKIP() << "fsck.fat (dosfstools) is not installed";
  auto card = CardImage::WithLastLba(GetParam().last_lba);
  ASSERT_TRUE(card);
  // Old data in the middle of the card, where no formatter writes: the 100th stride's first
  // sector and a sector past its first 8 KiB.
  const uint64_t stride_lba = 100 * 1024;
  // 100 x 1,024 sectors = 100 x 524,288 bytes / 512, so LBA 102,400 starts stride 100. Sixteen
  // sectors further is 8,192 bytes in, the first sector an optimized pass does not write.
  card->Scribble(stride_lba, 1);
  card->Scribble(stride_lba + 16, 1);
  vctl::FormatJob job({card->letter(), GetParam().type, GetParam().erase, "PHOTOS"});
  ASSERT_EQ(job.Run(), 1) << vctl::JobOutcomeText(job.report().outcome) << " " << job.report().detail;

  const std::vector<uint8_t> mbr = card->Read(0);
  ASSERT_EQ(mbr[510], 0x55);
  ASSERT_EQ(mbr[511], 0xAA);
  // The first partition entry sits at 0x1BE, with its start LBA at +8 and its sector count at +12.
  // fsck checks only that range.
  const uint32_t start = Le32(mbr, 0x1BE + 8), sectors = Le32(mbr, 0x1BE + 12);
  const auto verdict = testing_support::FsckFatPartition(card->path(), start, sectors);
  EXPECT_TRUE(verdict.clean) << verdict.output;
  EXPECT_EQ(vctl::ReadVolumeLabel(card->letter()), "PHOTOS");

  const std::vector<uint8_t> zero(512, 0);
  EXPECT_EQ(card->Read(stride_lba), zero) << "the stride's chunk is erased";
  if (GetParam().erase == EraseMode::kComplete)
    EXPECT_EQ(card->Read(stride_lba + 16), zero);
  else
    EXPECT_NE(card->Read(stride_lba + 16), zero) << "the optimized erase writes 8 KiB a stride only";
}

// The CF case uses a card twice as large as the other two.
INSTANTIATE_TEST_SUITE_P(
    , RealJob,
    testing::Values(RealCase{"SdOptimized", CardType::kSd, EraseMode::kOptimized, 131071},
                    RealCase{"MmcComplete", CardType::kMmc, EraseMode::kComplete, 131071},
                    RealCase{"CfOptimized", CardType::kCf, EraseMode::kOptimized, 262143}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
