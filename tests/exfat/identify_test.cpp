// Reader identification through the emulated reader: each recognition rule, replies that must not
// pass, short and failed transfers, the requests as they go out, and the identify subcommand.
#include "identify.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "card_image.h"
#include "commands.h"
#include "korvel.h"
#include "targets.h"
#include "transport.h"
#include "velmora/platform.h"

using testing_support::CardImage;
using vplat::EmulatedEvent;

namespace {

// Hex bytes, blanks ignored.
std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::string digits;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

// ---- INQUIRY replies (36 bytes) -------------------------------------------------------------
//   byte 0     peripheral device type 00 (direct access)
//   byte 1     80: removable medium
//   bytes 2-4  version 04, response format 02, additional length 1F (31)
//   bytes 5-7  flags; "smi" or "330" here recognise a reader
//   bytes 8-15 vendor identification, 16-31 product identification, 32-35 revision

const std::string kDynaDisk =  // product "USB DYNA DISK2.0": only its first 13 characters count
    "00 80 04 02 1F 00 00 00"
    "47 65 6E 65 72 69 63 20"                          // "Generic "
    "55 53 42 20 44 59 4E 41 20 44 49 53 4B 32 2E 30"  // "USB DYNA DISK2.0"
    "31 2E 30 30";                                     // "1.00"
const std::string kDynaDisc =  // the 13th product character differs: "USB DYNA DISC   "
    "00 80 04 02 1F 00 00 00"
    "47 65 6E 65 72 69 63 20"
    "55 53 42 20 44 59 4E 41 20 44 49 53 43 20 20 20"
    "31 2E 30 30";
const std::string kDynaDiskLower =  // "usb DYNA DISK   ": compared exactly, case and all
    "00 80 04 02 1F 00 00 00"
    "47 65 6E 65 72 69 63 20"
    "75 73 62 20 44 59 4E 41 20 44 49 53 4B 20 20 20"
    "31 2E 30 30";
const std::string kSmi =  // bytes 5-7 "smi", an ordinary product identification
    "00 80 04 02 1F 73 6D 69"
    "47 65 6E 65 72 69 63 20"
    "43 61 72 64 20 52 65 61 64 65 72 20 20 20 20 20"  // "Card Reader     "
    "31 2E 30 30";
const std::string k330 =  // bytes 5-7 "330"
    "00 80 04 02 1F 33 33 30"
    "47 65 6E 65 72 69 63 20"
    "43 61 72 64 20 52 65 61 64 65 72 20 20 20 20 20"
    "31 2E 30 30";
const std::string kSm =  // bytes 5-7 "sm" and a zero: not "smi"
    "00 80 04 02 1F 73 6D 00"
    "47 65 6E 65 72 69 63 20"
    "43 61 72 64 20 52 65 61 64 65 72 20 20 20 20 20"
    "31 2E 30 30";
const std::string kGeneric =  // an unrecognised reader
    "00 80 04 02 1F 00 00 00"
    "47 65 6E 65 72 69 63 20"
    "43 61 72 64 20 52 65 61 64 65 72 20 20 20 20 20"
    "31 2E 30 30";
// Short replies: the device returns fewer bytes than asked for; the rest must read as zero.
const std::string kShortSmi = "00 80 04 02 1F 73 6D 69";  // 8 bytes, enough for bytes 5-7
const std::string kShortDyna =                            // 28 bytes: "USB DYNA DIS", the K never came
    "00 80 04 02 1F 00 00 00"
    "47 65 6E 65 72 69 63 20"
    "55 53 42 20 44 59 4E 41 20 44 49 53";

// ---- replies to the vendor command 0xF0 (512 bytes; bytes not shown are zero) ----------------
//   bytes 0-3 "TEST", byte 4 not looked at, bytes 5 and 6 zero, byte 16 the tester ID
std::vector<uint8_t> TesterReply(const std::string& head) {
  std::vector<uint8_t> reply = Hex(head);
  reply.resize(512, 0);
  return reply;
}
const std::string kTest1C = "54 45 53 54 7F 00 00 00  00 00 00 00 00 00 00 00  1C";  // byte 4 nonzero
const std::string kTest05 = "54 45 53 54 00 00 00 00  00 00 00 00 00 00 00 00  05";
const std::string kTestByte5 = "54 45 53 54 00 01 00 00  00 00 00 00 00 00 00 00  1C";
const std::string kTestByte6 = "54 45 53 54 00 00 01 00  00 00 00 00 00 00 00 00  1C";
const std::string kText = "54 45 58 54 00 00 00 00  00 00 00 00 00 00 00 00  1C";  // "TEXT"

constexpr unsigned char kUntouched = 0xA5;

class IdentifyTest : public testing::Test {
 protected:
  void SetUp() override {
    card_ = CardImage::WithLastLba(2047);
    ASSERT_TRUE(card_);
  }
  void TearDown() override {
    vplat::SetSleeper(nullptr);
    EXPECT_EQ(vplat::OpenHandleCount(), 0u);
    EXPECT_EQ(card_->reader().OpenVolumes(), 0);
  }
  void Reader(const std::string& inquiry, const std::vector<uint8_t>& vendor = {}) {
    card_->reader().SetInquiry(Hex(inquiry));
    card_->reader().SetVendorReply(vendor);
  }
  int Identify(unsigned char* id) { return FindDeviceAndReadTesterID(card_->letter(), id); }
  bool VendorCommandSent() {
    for (const EmulatedEvent& e : card_->reader().Commands())
      if (e.opcode() == 0xF0) return true;
    return false;
  }
  std::unique_ptr<CardImage> card_;
};

struct Case {
  const char* name;
  std::string inquiry;
  std::string vendor;  // empty: the command answers CHECK CONDITION
  int result;
  unsigned char id;  // kUntouched when the byte must stay as it was
  bool vendor_sent;
};

class IdentifyCase : public IdentifyTest, public testing::WithParamInterface<Case> {};

TEST_P(IdentifyCase, ExportAnswers) {
  const Case& c = GetParam();
  Reader(c.inquiry, c.vendor.empty() ? std::vector<uint8_t>{} : TesterReply(c.vendor));
  unsigned char id = kUntouched;
  EXPECT_EQ(Identify(&id), c.result);
  EXPECT_EQ(id, c.id);
  EXPECT_EQ(VendorCommandSent(), c.vendor_sent);
}

INSTANTIATE_TEST_SUITE_P(
    , IdentifyCase,
    testing::Values(
        // Recognised readers; the drive list hides the first (low four bits 0xC) and shows the second.
        Case{"DynaDiskHiddenId", kDynaDisk, kTest1C, 1, 0x1C, true},
        Case{"DynaDiskListedId", kDynaDisk, kTest05, 1, 0x05, true},
        Case{"Smi", kSmi, kTest05, 1, 0x05, true}, Case{"Ascii330", k330, kTest1C, 1, 0x1C, true},
        Case{"ShortInquiryStillSmi", kShortSmi, kTest05, 1, 0x05, true},
        // Not recognised: the vendor command is never sent.
        Case{"DynaDiscDiffersInThe13th", kDynaDisc, kTest1C, 0, kUntouched, false},
        Case{"DynaDiskLowerCase", kDynaDiskLower, kTest1C, 0, kUntouched, false},
        Case{"SmOnly", kSm, kTest1C, 0, kUntouched, false},
        Case{"Generic", kGeneric, kTest1C, 0, kUntouched, false},
        Case{"ShortInquiryCutsTheProduct", kShortDyna, kTest1C, 0, kUntouched, false},
        // Recognised, but the reply is not a valid tester reply.
        Case{"ReplyByte5", kDynaDisk, kTestByte5, 0, kUntouched, true},
        Case{"ReplyByte6", kDynaDisk, kTestByte6, 0, kUntouched, true},
        Case{"ReplyNotTest", kSmi, kText, 0, kUntouched, true},
        Case{"VendorCommandFails", kDynaDisk, "", 0, kUntouched, true}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST_F(IdentifyTest, RequestsGoOutOnHandlesOfTheirOwn) {
  Reader(kDynaDisk, TesterReply(kTest1C));
  unsigned char id = 0;
  ASSERT_EQ(Identify(&id), 1);
  const std::vector<EmulatedEvent> events = card_->reader().Events();
  ASSERT_EQ(events.size(), 6u);
  for (size_t r = 0; r < 2; ++r) {
    EXPECT_EQ(events[3 * r].kind, EmulatedEvent::Kind::kOpen);
    EXPECT_EQ(events[3 * r + 1].kind, EmulatedEvent::Kind::kCommand);
    EXPECT_EQ(events[3 * r + 1].volume, events[3 * r].volume);
    EXPECT_EQ(events[3 * r + 2].kind, EmulatedEvent::Kind::kClose);
  }
  EXPECT_NE(events[0].volume, events[3].volume);

  const EmulatedEvent& inquiry = events[1];
  EXPECT_EQ(std::vector<uint8_t>(inquiry.cdb, inquiry.cdb + 16),
            Hex("12 00 00 00 24 00 00 00 00 00 00 00 00 00 00 00"));
  EXPECT_EQ(inquiry.cdb_length, 6);
  EXPECT_EQ(inquiry.length, 36u);
  EXPECT_EQ(inquiry.direction, vplat::Direction::kIn);
  EXPECT_EQ(inquiry.timeout_seconds, 2u);
  const EmulatedEvent& vendor = events[4];
  EXPECT_EQ(std::vector<uint8_t>(vendor.cdb, vendor.cdb + 16),
            Hex("F0 F5 00 00 00 00 00 00 00 00 00 01 00 00 00 00"));
  EXPECT_EQ(vendor.cdb_length, 16);
  EXPECT_EQ(vendor.length, 512u);
  EXPECT_EQ(vendor.direction, vplat::Direction::kIn);
  EXPECT_EQ(vendor.timeout_seconds, 2u);
}

TEST_F(IdentifyTest, NullTesterIdPointerSendsNoVendorCommand) {
  Reader(kDynaDisk, TesterReply(kTest1C));
  EXPECT_EQ(Identify(nullptr), 1);
  EXPECT_FALSE(VendorCommandSent());
  Reader(kGeneric, TesterReply(kTest1C));
  EXPECT_EQ(Identify(nullptr), 0);
}

TEST_F(IdentifyTest, LettersAboveZTouchNoDevice) {
  Reader(kDynaDisk, TesterReply(kTest1C));
  for (char letter : {static_cast<char>(std::tolower(card_->letter())), '[', 'z'}) {
    unsigned char id = kUntouched;
    EXPECT_EQ(FindDeviceAndReadTesterID(letter, &id), 0) << letter;
    EXPECT_EQ(id, kUntouched);
  }
  EXPECT_TRUE(card_->reader().Events().empty());
}

TEST_F(IdentifyTest, FailedInquiryIsAnUnrecognisedReader) {
  Reader(kDynaDisk, TesterReply(kTest1C));
  vplat::EmulatedFaults faults;
  faults.check_condition_at = 0;
  card_->reader().SetFaults(faults);
  unsigned char id = kUntouched;
  EXPECT_EQ(Identify(&id), 0);
  EXPECT_EQ(id, kUntouched);
  EXPECT_FALSE(VendorCommandSent());
  uint8_t identity[korvel::kIdentityBytes];
  std::fill(std::begin(identity), std::end(identity), 0xEE);
  faults.check_condition_at = card_->reader().CommandCount();
  card_->reader().SetFaults(faults);
  EXPECT_EQ(korvel::ReadInquiryIdentity(card_->letter(), identity), 0);
  EXPECT_EQ(identity[0], 0xEE) << "a failed INQUIRY leaves the record as it was";
}

TEST_F(IdentifyTest, IdentityRecordIsInquiryFromByteFiveWithZeroTail) {
  Reader(kDynaDisk);
  uint8_t identity[korvel::kIdentityBytes];
  std::fill(std::begin(identity), std::end(identity), 0xEE);
  ASSERT_EQ(korvel::ReadInquiryIdentity(card_->letter(), identity), 1);
  const std::vector<uint8_t> inquiry = Hex(kDynaDisk);
  EXPECT_EQ(std::vector<uint8_t>(identity, identity + 31),
            std::vector<uint8_t>(inquiry.begin() + 5, inquiry.end()));
  EXPECT_EQ(std::vector<uint8_t>(identity + 31, identity + 39), std::vector<uint8_t>(8, 0))
      << "INQUIRY bytes 36 to 43 were never asked for";

  Reader(kShortSmi);
  std::fill(std::begin(identity), std::end(identity), 0xEE);
  ASSERT_EQ(korvel::ReadInquiryIdentity(card_->letter(), identity), 1);
  EXPECT_EQ(std::vector<uint8_t>(identity, identity + 3), Hex("73 6D 69"));
  EXPECT_EQ(std::vector<uint8_t>(identity + 3, identity + 39), std::vector<uint8_t>(36, 0))
      << "bytes the device did not return read as zero";
}

// A reply that the device cut short leaves byte 16 unreturned: it reads as zero.
TEST_F(IdentifyTest, ShortTesterReplyReadsZeroBeyondWhatCame) {
  Reader(kDynaDisk, Hex("54 45 53 54 00 00 00 00"));
  unsigned char id = kUntouched;
  EXPECT_EQ(Identify(&id), 1);
  EXPECT_EQ(id, 0);
}

// A vendor command that fails after one that succeeded must not pass on what the first returned.
TEST_F(IdentifyTest, FailedVendorCommandNeverPassesWithStaleData) {
  Reader(kDynaDisk, TesterReply(kTest1C));
  unsigned char id = 0;
  ASSERT_EQ(Identify(&id), 1);
  ASSERT_EQ(id, 0x1C);
  for (int how = 0; how < 2; ++how) {
    if (how == 0) {
      card_->reader().SetVendorReply({});  // CHECK CONDITION
    } else {
      vplat::EmulatedFaults faults;
      faults.fail_call_at = card_->reader().CommandCount() + 1;  // the call itself fails
      card_->reader().SetFaults(faults);
      card_->reader().SetVendorReply(TesterReply(kTest1C));
    }
    id = kUntouched;
    EXPECT_EQ(Identify(&id), 0) << how;
    EXPECT_EQ(id, kUntouched) << how;
    EXPECT_EQ(korvel::ReadTesterId(card_->letter(), &id), how == 0 ? 0 : 1) << how;
  }
}

// The transport's busy flag spaces the formatters' commands; identification never waits on it.
TEST_F(IdentifyTest, DoesNotWaitOnTheTransportsBusyFlag) {
  auto other = CardImage::WithLastLba(2047);
  ASSERT_TRUE(other);
  vplat::EmulatedFaults hang;
  hang.hang_at = 0;
  other->reader().SetFaults(hang);
  std::vector<uint8_t> sector(512, 0);
  std::thread held([&] { korvel::WriteSectors(other->letter(), sector.data(), 0, 512); });
  while (other->reader().CommandCount() == 0) std::this_thread::yield();  // the flag is held from here
  std::atomic<int> waits{0};
  vplat::SetSleeper([&](unsigned) { ++waits; });

  Reader(kDynaDisk, TesterReply(kTest05));
  unsigned char id = 0;
  EXPECT_EQ(Identify(&id), 1);
  EXPECT_EQ(id, 0x05);
  EXPECT_EQ(waits.load(), 0);
  other->reader().ReleaseHang();
  held.join();
}

// ---- velmora-cli identify, run in-process on the emulated reader ------------------------------

struct CliRun {
  int exit_code;
  std::string out;
};

// The subcommand's report on a target already resolved to the card's letter (resolving a letter
// would ask the system for its disks).
CliRun RunIdentify(const CardImage& card, bool json) {
  cli::Target target;
  target.letter = card.letter();
  target.description = card.path();
  testing::internal::CaptureStdout();
  const int code = cli::ReportIdentity(target, json);
  return {code, testing::internal::GetCapturedStdout()};
}

TEST_F(IdentifyTest, CliShowsTheDecidingBytesAndTheTesterId) {
  Reader(kDynaDisk, TesterReply(kTest1C));
  CliRun text = RunIdentify(*card_, false);
  EXPECT_EQ(text.exit_code, 0);
  EXPECT_NE(text.out.find("55 53 42 20 44 59 4E 41 20 44 49 53 4B  \"USB DYNA DISK\""), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("yes (product identification begins with \"USB DYNA DISK\")"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("0x1C (the drive list leaves this drive out)"), std::string::npos) << text.out;

  CliRun json = RunIdentify(*card_, true);
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_NE(json.out.find("\"recognised\":true,\"rule\":\"usb-dyna-disk\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"tester_id\":28,\"listed\":false"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"identity\":\"00 00 00 47 65"), std::string::npos) << json.out;

  Reader(kSmi, TesterReply(kTest05));
  json = RunIdentify(*card_, true);
  EXPECT_NE(json.out.find("\"rule\":\"smi\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"tester_id\":5,\"listed\":true"), std::string::npos) << json.out;
}

TEST_F(IdentifyTest, CliReportsAnUnrecognisedReaderWithoutAskingForTheTesterId) {
  Reader(kGeneric, TesterReply(kTest1C));
  CliRun text = RunIdentify(*card_, false);
  EXPECT_EQ(text.exit_code, 1);
  EXPECT_NE(text.out.find("recognised:            no"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("not asked"), std::string::npos) << text.out;
  EXPECT_FALSE(VendorCommandSent());

  Reader(kDynaDisk);  // recognised, but the vendor command fails
  CliRun json = RunIdentify(*card_, true);
  EXPECT_EQ(json.exit_code, 1);
  EXPECT_NE(json.out.find("\"recognised\":true"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"tester_id\":null,\"listed\":true"), std::string::npos) << json.out;
}

}  // namespace
