// The transport as the card reader sees it: CDB bytes, lengths, directions, time-outs, the order of
// opens and closes, and what counts as a failed command.
#include "transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "card_image.h"
#include "velmora/platform.h"

using testing_support::CardImage;
using vplat::EmulatedEvent;

namespace {

// A last LBA of 70,000 means the image holds 70,001 sectors, which the file-size check relies on.
constexpr uint64_t kLastLba = 70000;

class TransportTest : public testing::Test {
 protected:
  // The 0x5A pattern makes written data recognisable when it is read back from the image. The
  // buffer covers four maximum transfers, the largest amount any test here sends.
  void SetUp() override {
    card_ = CardImage::WithLastLba(kLastLba);
    ASSERT_TRUE(card_);
    buffer_.assign(4 * korvel::kMaxTransfer, 0x5A);
  }
  // Every test must end with all device handles closed. The sleeper is reset so that no lambda
  // capturing a finished test's locals stays installed.
  void TearDown() override {
    EXPECT_EQ(vplat::OpenHandleCount(), 0u);
    vplat::SetSleeper(nullptr);
  }
  std::vector<EmulatedEvent> Commands() { return card_->reader().Commands(); }

  std::unique_ptr<CardImage> card_;
  std::vector<uint8_t> buffer_;
};

// A zero-byte transfer returns success without even opening the device.
TEST_F(TransportTest, ZeroBytesSendsNothingAndSucceeds) {
  EXPECT_EQ(korvel::WriteSectors(card_->letter(), buffer_.data(), 10, 0), 1);
  EXPECT_EQ(korvel::ReadSectors(card_->letter(), buffer_.data(), 10, 0), 1);
  EXPECT_TRUE(card_->reader().Events().empty());
}

// Start LBA, byte count, and the (LBA, blocks) pair each command is expected to carry.
struct Split {
  uint32_t lba, bytes;
  std::vector<std::pair<uint32_t, uint16_t>> commands;  // LBA, blocks
};

class TransportSplit : public TransportTest, public testing::WithParamInterface<Split> {};

// All writes are recorded before all reads, so command i's write sits at index i and its read at
// size + i. Writes use a 10-byte CDB with a 30 s time-out; reads use 16 bytes with 5 s.
TEST_P(TransportSplit, WritesAndReadsInCommandsOfAtMost128Sectors) {
  const Split& s = GetParam();
  ASSERT_EQ(korvel::WriteSectors(card_->letter(), buffer_.data(), s.lba, s.bytes), 1);
  ASSERT_EQ(korvel::ReadSectors(card_->letter(), buffer_.data(), s.lba, s.bytes), 1);
  const auto commands = Commands();
  ASSERT_EQ(commands.size(), 2 * s.commands.size());
  for (size_t i = 0; i < s.commands.size(); ++i) {
    const EmulatedEvent& w = commands[i];
    const EmulatedEvent& r = commands[s.commands.size() + i];
    EXPECT_EQ(w.opcode(), 0x2A);
    EXPECT_EQ(r.opcode(), 0x28);
    for (const EmulatedEvent* e : {&w, &r}) {
      EXPECT_EQ(e->lba(), s.commands[i].first);
      EXPECT_EQ(e->blocks(), s.commands[i].second);
      EXPECT_EQ(e->length, s.commands[i].second * 512u);
    }
    EXPECT_EQ(w.cdb_length, 10);
    EXPECT_EQ(w.direction, vplat::Direction::kOut);
    EXPECT_EQ(w.timeout_seconds, 30u);
    EXPECT_EQ(r.cdb_length, 16);
    EXPECT_EQ(r.direction, vplat::Direction::kIn);
    EXPECT_EQ(r.timeout_seconds, 5u);
  }
  EXPECT_EQ(card_->Read(s.lba, s.bytes / 512), std::vector<uint8_t>(s.bytes, 0x5A));
}

// 3 x 65,536 + 1,024 bytes is 386 sectors, split as 128, 128 and 128 from LBA 1,000, then 2
// sectors at 1,384.
INSTANTIATE_TEST_SUITE_P(
    , TransportSplit,
    testing::Values(Split{7, 512, {{7, 1}}}, Split{0, 65536, {{0, 128}}},
                    Split{1000, 3 * 65536 + 1024, {{1000, 128}, {1128, 128}, {1256, 128}, {1384, 2}}}));

// Two 128-sector commands each get their own open and close; no handle is reused between them.
TEST_F(TransportTest, EveryCommandOpensAndClosesItsOwnHandle) {
  ASSERT_EQ(korvel::WriteSectors(card_->letter(), buffer_.data(), 0, 2 * 65536), 1);
  using K = EmulatedEvent::Kind;
  std::vector<K> kinds;
  for (const EmulatedEvent& e : card_->reader().Events()) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<K>{K::kOpen, K::kCommand, K::kClose, K::kOpen, K::kCommand, K::kClose}));
}

// 16,909,060 is 0x01020304, stored in bytes 2..5 high byte first. For LBA 8,192 (0x2000) and 128
// blocks, only bytes 4 and 8 are non-zero.
TEST(TransportCdb, CarriesTheLbaMostSignificantByteFirst) {
  korvel::Cdb cdb;
  korvel::BuildTransferCdb(cdb, 0x2A, 16909060, 1);
  EXPECT_EQ(std::vector<uint8_t>(cdb + 2, cdb + 6), (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04}));
  korvel::BuildTransferCdb(cdb, 0x28, 8192, 128);
  EXPECT_EQ(std::vector<uint8_t>(cdb, cdb + 16),
            (std::vector<uint8_t>{0x28, 0, 0x00, 0x00, 0x20, 0x00, 0, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0}));
}

// The fault is set one past the current count, so the WRITE(10) at LBA 0 succeeds and the one at
// LBA 128 fails. Both a CHECK CONDITION and a failed call must stop the transfer after two
// commands and name that LBA.
TEST_F(TransportTest, StopsAtTheFirstFailedCommand) {
  for (bool check_condition : {false, true}) {
    card_->reader().ClearEvents();
    const size_t before = card_->reader().CommandCount();
    vplat::EmulatedFaults faults;
    (check_condition ? faults.check_condition_at : faults.fail_call_at) = before + 1;
    card_->reader().SetFaults(faults);
    vplat::ClearLastFailure();
    EXPECT_EQ(korvel::WriteSectors(card_->letter(), buffer_.data(), 0, 4 * 65536), 0);
    EXPECT_EQ(Commands().size(), 2u) << "check condition: " << check_condition;
    ASSERT_TRUE(vplat::LastFailure());
    EXPECT_EQ(vplat::LastFailure()->what, "WRITE(10) at LBA 128");
  }
}

// The failure reason must carry the sense key name, and sector 0 must stay zero.
TEST_F(TransportTest, WriteProtectedCardFailsAndNamesTheSense) {
  vplat::EmulatedFaults faults;
  faults.write_protect = true;
  card_->reader().SetFaults(faults);
  vplat::ClearLastFailure();
  EXPECT_EQ(korvel::WriteSectors(card_->letter(), buffer_.data(), 0, 512), 0);
  ASSERT_TRUE(vplat::LastFailure());
  EXPECT_NE(vplat::LastFailure()->why.find("DATA PROTECT"), std::string::npos) << vplat::LastFailure()->why;
  EXPECT_EQ(card_->Read(0), std::vector<uint8_t>(512, 0));
}

// A UNIT ATTENTION on the first command is answered by resending it, giving two commands and the
// last LBA, not the sector count.
TEST_F(TransportTest, UnitAttentionIsAnsweredByOneRetry) {
  vplat::EmulatedFaults faults;
  faults.unit_attention_at = 0;
  card_->reader().SetFaults(faults);
  EXPECT_EQ(korvel::ReadCapacity(card_->letter()), kLastLba);
  EXPECT_EQ(Commands().size(), 2u);

  // The retry is made once: when the card fails it too, the command has failed.
  card_->reader().ClearEvents();
  const size_t next = card_->reader().CommandCount();
  faults.unit_attention_at = next;
  faults.check_condition_at = next + 1;
  card_->reader().SetFaults(faults);
  EXPECT_EQ(korvel::ReadCapacity(card_->letter()), 0u);
  EXPECT_EQ(Commands().size(), 2u);
}

// Two sectors starting at the last LBA reach one past the end and are refused; one sector there
// succeeds. The image stays 70,001 x 512 bytes.
TEST_F(TransportTest, TransferPastTheLastSectorFailsAndNeverGrowsTheImage) {
  EXPECT_EQ(korvel::WriteSectors(card_->letter(), buffer_.data(), kLastLba, 1024), 0);
  EXPECT_EQ(korvel::WriteSectors(card_->letter(), buffer_.data(), kLastLba, 512), 1);
  EXPECT_EQ(std::filesystem::file_size(card_->path()), (kLastLba + 1) * 512);
}

// Opcode 0x25 is sent in a 16-byte CDB with every other byte zero, and asks for an 8-byte reply.
TEST(TransportCapacity, ReadsTheLastLbaFromTheReply) {
  auto card = CardImage::WithLastLba(7744511);
  EXPECT_EQ(korvel::ReadCapacity(card->letter()), 7744511u);  // reply 00 76 2B FF
  const auto commands = card->reader().Commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].opcode(), 0x25);
  EXPECT_EQ(commands[0].cdb_length, 16);
  EXPECT_EQ(commands[0].length, 8u);
  EXPECT_EQ(std::vector<uint8_t>(commands[0].cdb + 1, commands[0].cdb + 16), std::vector<uint8_t>(15, 0));
}

// Neither the unbound 'Z' nor the lowercase 'a' opens a handle, and both give 0.
TEST(TransportCapacity, UnboundLetterGivesZeroAndSendsNothing) {
  ASSERT_FALSE(vplat::BoundDevice('Z'));
  EXPECT_EQ(korvel::ReadCapacity('Z'), 0u);
  EXPECT_EQ(korvel::ReadCapacity('a'), 0u);
  EXPECT_EQ(vplat::OpenHandleCount(), 0u);
}

// The buffer is prefilled with 0xEE; after a 4-byte reply, bytes 4..511 must read as zero, not as
// 0xEE.
TEST_F(TransportTest, ShortReplyReadsAsZeroBeyondWhatTheDeviceReturned) {
  card_->reader().SetVendorReply({'T', 'E', 'S', 'T'});
  uint8_t reply[512];
  std::memset(reply, 0xEE, sizeof reply);
  korvel::Cdb cdb = {0xF0};
  ASSERT_EQ(korvel::ReadCdbFromDrive(card_->letter(), cdb, reply, sizeof reply), 1);
  EXPECT_EQ(std::memcmp(reply, "TEST", 4), 0);
  EXPECT_EQ(std::vector<uint8_t>(reply + 4, reply + 512), std::vector<uint8_t>(508, 0));
}

// The sleeper counts waits, so zero sleeps on the next write shows that the two rejected handles
// left no busy flag behind.
TEST_F(TransportTest, InvalidHandleFailsAtOnceWithoutTouchingTheBusyFlag) {
  int sleeps = 0;
  vplat::SetSleeper([&](unsigned) { ++sleeps; });
  korvel::Cdb cdb;
  korvel::BuildTransferCdb(cdb, 0x2A, 0, 1);
  EXPECT_EQ(korvel::SendCdbOnHandle(vplat::kInvalidHandle, cdb, buffer_.data(), 512), 0);
  EXPECT_EQ(korvel::SendCdbOnHandle(12345, cdb, buffer_.data(), 512), 0);
  EXPECT_TRUE(Commands().empty());
  // The flag is clear: the next request goes out without a single wait.
  EXPECT_EQ(korvel::WriteSectors(card_->letter(), buffer_.data(), 0, 512), 1);
  EXPECT_EQ(sleeps, 0);
}

// The hung write holds the busy flag while another card is written. That write must wait 101 times
// at 10 ms each, then succeed while the flag is still held.
TEST_F(TransportTest, BusyFlagHeldByAHungRequestDelaysOthersBy101Waits) {
  vplat::EmulatedFaults faults;
  faults.hang_at = 0;
  card_->reader().SetFaults(faults);
  std::atomic<int> sleeps{0};
  std::atomic<bool> hung_started{false};
  std::thread hung([&] {
    hung_started = true;
    korvel::WriteSectors(card_->letter(), buffer_.data(), 0, 512);
  });
  while (!hung_started || card_->reader().CommandCount() == 0) std::this_thread::yield();
  // The sleeper is installed only after the hung command is recorded, so the hung thread's own
  // path is not counted.
  vplat::SetSleeper([&](unsigned ms) {
    EXPECT_EQ(ms, 10u);
    ++sleeps;
  });
  // A second reader would wait for the emulated card's own mutex; the transport's spacing is what
  // is measured, so the second request goes to another card.
  auto other = CardImage::WithLastLba(1000);
  EXPECT_EQ(korvel::WriteSectors(other->letter(), buffer_.data(), 0, 512), 1);
  EXPECT_EQ(sleeps.load(), 101);
  card_->reader().ReleaseHang();
  hung.join();
}

// Unlocking without a lock returns 0 and opens nothing. A lock keeps one handle open until the
// unlock closes it.
TEST_F(TransportTest, LockHandleLivesFromLockToUnlock) {
  using K = EmulatedEvent::Kind;
  EXPECT_EQ(korvel::LockVolume(card_->letter(), 0), 0);
  EXPECT_TRUE(card_->reader().Events().empty()) << "an unlock without a lock opens nothing";
  EXPECT_EQ(korvel::LockVolume(card_->letter(), 1), 1);
  EXPECT_TRUE(card_->reader().Locked());
  EXPECT_EQ(vplat::OpenHandleCount(), 1u);
  EXPECT_EQ(korvel::LockVolume(card_->letter(), 0), 1);
  EXPECT_FALSE(card_->reader().Locked());
  std::vector<K> kinds;
  for (const EmulatedEvent& e : card_->reader().Events()) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<K>{K::kOpen, K::kLock, K::kUnlock, K::kClose}));

  vplat::EmulatedFaults faults;
  faults.lock_refused = true;
  card_->reader().SetFaults(faults);
  EXPECT_EQ(korvel::LockVolume(card_->letter(), 1), 0);
  EXPECT_EQ(vplat::OpenHandleCount(), 0u) << "a refused lock closes its handle again";
}

}  // namespace

namespace {

// A reader that fills the reply area and answers UNIT ATTENTION, then answers GOOD without
// returning any data, and without owning up to that in its residual count.
class StaleReplyReader : public vplat::Device {
 public:
  // Every volume shares the device's counter, so a retry that opens a fresh handle still sees
  // itself as the second call.
  std::unique_ptr<vplat::Volume> Open(std::string*) override {
    struct V : vplat::Volume {
      int* calls;
      explicit V(int* c) : calls(c) {}
      vplat::ScsiResult Send(const vplat::ScsiRequest& r) override {
        // The first call fills the whole reply area with 0x77 and returns sense key 0x06. Later
        // calls return GOOD with no data.
        if ((*calls)++ == 0) {
          std::memset(r.data, 0x77, r.length);
          return vplat::CheckConditionResult(0x06, 0x28, 0x00);
        }
        return vplat::GoodResult();
      }
      // The remaining Volume members are inert: locking succeeds, raw reads and writes fail, and
      // there is no size.
      bool Lock(std::string*) override { return true; }
      bool Unlock() override { return true; }
      bool ReadAt(uint64_t, void*, size_t) override { return false; }
      bool WriteAt(uint64_t, const void*, size_t) override { return false; }
      std::optional<uint64_t> SizeBytes() override { return std::nullopt; }
      bool ReadOnly() override { return true; }
    };
    return std::make_unique<V>(&calls_);
  }
  // Path and Kind return fixed strings for this test device.
  std::string Path() const override { return "stale"; }
  std::string Kind() const override { return "test"; }

 private:
  // Counts Send calls across all volumes opened from this device.
  int calls_ = 0;
};

// Capacity must come out 0, so the 0x77 bytes from the refused attempt are never read as a last
// LBA. The letter is unbound afterwards so that later tests do not see this device.
TEST(TransportRetry, BytesOfTheRefusedAttemptDoNotPassForTheAnswer) {
  const char letter = vplat::BindFree(std::make_shared<StaleReplyReader>());
  ASSERT_NE(letter, 0);
  EXPECT_EQ(korvel::ReadCapacity(letter), 0u);
  vplat::Unbind(letter);
}

}  // namespace
