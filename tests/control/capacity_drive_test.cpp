// The drive box's rules (D to Z, removable, tester IDs ending in C hidden) with emulated readers
// bound to letters, and the capacity text in all its forms.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "capacity_text.h"
#include "card_image.h"
#include "drive_list.h"
#include "volume_queries.h"

namespace {

using testing_support::CardImage;

vplat::Geometry Cylinders(uint64_t cylinders) {
  vplat::Geometry g;
  g.cylinders = cylinders;
  return g;
}

struct TextCase {
  const char* name;
  std::optional<uint64_t> capacity;
  const char* text;
};

class CapacityTextForms : public testing::TestWithParam<TextCase> {};

TEST_P(CapacityTextForms, MatchesItsForm) {
  EXPECT_EQ(vctl::CapacityText(GetParam().capacity), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    , CapacityTextForms,
    testing::Values(TextCase{"Gib240Cylinders", vctl::CapacityOf(Cylinders(240)),
                             "1.83 GBytes ( 1974067200  Bytes )    "},
                    TextCase{"Gib3891Cylinders", vctl::CapacityOf(Cylinders(3891)),
                             "29.80 GBytes ( 32004564480  Bytes )    "},
                    TextCase{"HundredthsNeverReach100", 4294967295u, "3.99 GBytes ( 4294967295  Bytes )    "},
                    TextCase{"ExactlyOneGiB", 1073741824u, "1.00 GBytes ( 1073741824  Bytes )    "},
                    TextCase{"Mib122Cylinders", vctl::CapacityOf(Cylinders(122)),
                             "956 MBytes ( 1003484160 Bytes )    "},
                    TextCase{"ExactlyOneMiB", 1048576u, "1 MBytes ( 1048576 Bytes )    "},
                    TextCase{"JustBelowOneMiB", 1048575u, "1048575 Bytes    "},
                    TextCase{"Bytes", 512000u, "512000 Bytes    "},
                    TextCase{"NoGeometry", std::nullopt, "0 Bytes                        "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CapacityText, BlankFillsHaveTheirWidths) {
  EXPECT_EQ(vctl::CapacityText(std::nullopt).size(), 31u);
  EXPECT_EQ(vctl::EmptyDriveBoxText(), std::string(68, ' '));
}

TEST(CapacityText, ComesFromTheGeometryOfTheBoundCard) {
  // 240 full cylinders and a few sectors more: the geometry counts whole cylinders only.
  auto card = CardImage::WithLastLba(240ull * 255 * 63 + 99);
  ASSERT_TRUE(card);
  const auto geometry = vctl::DriveGeometry(card->letter());
  ASSERT_TRUE(geometry);
  EXPECT_EQ(vctl::CapacityText(vctl::CapacityOf(*geometry)), "1.83 GBytes ( 1974067200  Bytes )    ");
  EXPECT_EQ(card->reader().OpenVolumes(), 0) << "the handle is closed at once";
}

TEST(CapacityText, AnUnboundLetterHasNoGeometry) {
  ASSERT_FALSE(vplat::BoundDevice('Y'));
  EXPECT_FALSE(vctl::DriveGeometry('Y'));
}

std::vector<uint8_t> TesterReply(uint8_t id, uint8_t byte5 = 0) {
  std::vector<uint8_t> reply(512, 0);
  reply[0] = 'T', reply[1] = 'E', reply[2] = 'S', reply[3] = 'T', reply[4] = 0x7F;
  reply[5] = byte5;
  reply[16] = id;
  return reply;
}

// A reader of the recognised kind answering `reply` to the vendor command.
std::unique_ptr<CardImage> Reader(std::optional<std::vector<uint8_t>> reply) {
  auto card = CardImage::WithLastLba(2047);
  if (card && reply) {
    card->reader().SetIdentity("Generic", "USB DYNA DISK 2", "1.00");
    card->reader().SetVendorReply(*reply);
  }
  return card;
}

TEST(DriveList, HidesOnlyRecognisedReadersWhoseTesterIdEndsInC) {
  ASSERT_TRUE(vplat::BoundLetters().empty()) << "another test left a letter bound";
  auto plain = Reader(std::nullopt);              // D: not recognised
  auto tester_1c = Reader(TesterReply(0x1C));     // E: hidden
  auto tester_05 = Reader(TesterReply(0x05));     // F: listed
  auto tester_2c = Reader(TesterReply(0x2C));     // G: hidden, only the low four bits count
  auto tester_c1 = Reader(TesterReply(0xC1));     // H: listed, the high four bits do not count
  auto bad_reply = Reader(TesterReply(0x1C, 1));  // I: the reply is not valid, so the call fails: listed
  ASSERT_TRUE(plain && tester_1c && tester_05 && tester_2c && tester_c1 && bad_reply);
  EXPECT_EQ(vctl::ListDrives(), (std::vector<char>{plain->letter(), tester_05->letter(), tester_c1->letter(),
                                                   bad_reply->letter()}));
}

TEST(DriveList, EmptyWhenNoDriveIsBound) {
  ASSERT_TRUE(vplat::BoundLetters().empty());
  EXPECT_TRUE(vctl::ListDrives().empty());
}

// Answers for every letter A to Z, and notes which letters were asked.
class EveryLetterProbe : public vctl::DriveProbe {
 public:
  std::string asked_type, asked_tester;
  std::string fixed = "FK";
  vplat::DriveType DriveType(char letter) override {
    asked_type += letter;
    return fixed.find(letter) == std::string::npos ? vplat::DriveType::kRemovable
                                                   : vplat::DriveType::kNoDrive;
  }
  int TesterId(char letter, unsigned char* id) override {
    asked_tester += letter;
    *id = letter == 'M' ? 0x0C : 0x03;
    return 1;
  }
};

TEST(DriveList, LooksAtDToZOnlyAndSkipsDrivesThatAreNotRemovable) {
  EveryLetterProbe probe;
  const std::vector<char> letters = vctl::ListDrives(probe);
  EXPECT_EQ(probe.asked_type, "DEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_EQ(probe.asked_tester, "DEGHIJLMNOPQRSTUVWXYZ") << "a drive that is not removable is not asked";
  EXPECT_EQ(std::string(letters.begin(), letters.end()), "DEGHIJLNOPQRSTUVWXYZ");
}

TEST(HiddenByTesterId, OnlyASuccessfulCallCounts) {
  EXPECT_TRUE(vctl::HiddenByTesterId(1, 0x0C));
  EXPECT_TRUE(vctl::HiddenByTesterId(1, 0xFC));
  EXPECT_FALSE(vctl::HiddenByTesterId(0, 0x0C)) << "a failed call leaves a stale byte that means nothing";
  EXPECT_FALSE(vctl::HiddenByTesterId(1, 0x0D));
}

}  // namespace
