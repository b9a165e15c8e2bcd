// exFAT volumes of every SDXC size class, formatted on sparse images and read by independent
// readers: fsck.exfat, exfatlabel, exfat-fuse; the up-case table against mkfs.exfat's; the
// command line's exfat formatter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "card_image.h"
#include "exfat_oracles.h"
#include "exfat_plan.h"
#include "exfat_upcase.h"
#include "korvel.h"
#include "oracles.h"

using testing_support::CardImage;
using testing_support::CliPath;
using testing_support::TempDir;

namespace {

// "Café 📷": a two-byte UTF-8 character and one outside the Basic Multilingual Plane.
const std::string kLabel = "Caf\xC3\xA9 \xF0\x9F\x93\xB7";

struct Size {
  const char* name;
  uint64_t n;  // sectors on the card
};

class ExfatOnEverySize : public testing::TestWithParam<Size> {};

// Formats a card of n sectors, then asks PlanExfat for the same last LBA and label to learn where
// the partition lies; the test relies on that plan matching what Format_ExtFAT wrote. The
// partition is cut out into a file of its own so fsck.exfat and exfatlabel see a bare volume. Only
// then is a loop device made for the mount round trip.
TEST_P(ExfatOnEverySize, FsckCleanLabelReadAndFilesSurviveARemount) {
  if (!testing_support::HaveTool("fsck.exfat")) GTEST_SKIP() << "fsck.exfat is not installed (exfatprogs)";
  const uint64_t n = GetParam().n;
  auto card = CardImage::WithLastLba(n - 1);
  ASSERT_TRUE(card);
  std::string label = kLabel;
  ASSERT_EQ(Format_ExtFAT(card->letter(), label.data()), 1);
  // Every listed n is at most 0xFFFFFFFF, so n - 1 fits in 32 bits; "Largest" passes 0xFFFFFFFE.
  const korvel::ExfatPlan plan = *korvel::PlanExfat(static_cast<uint32_t>(n - 1), kLabel).plan;

  TempDir dir;
  const std::string partition = dir.File("partition.img");
  // Start and length are in sectors; ExtractPartition turns them into bytes.
  ASSERT_TRUE(
      exfat_oracles::ExtractPartition(card->path(), plan.partition.start_lba, plan.volume_length, partition));
  const exfat_oracles::Verdict verdict = exfat_oracles::FsckExfat(partition);
  EXPECT_TRUE(verdict.clean) << verdict.output;
  // Without exfatlabel the label check is left out quietly, not skipped, so the fsck result still
  // decides the test.
  if (testing_support::HaveTool("exfatlabel")) {
    EXPECT_EQ(exfat_oracles::LabelOf(partition), kLabel);
  }

  // The mount half needs root, /dev/fuse, mount.exfat-fuse and losetup; without any of them the
  // test stops here, after the fsck and label checks have run.
  if (const std::string why = exfat_oracles::FuseUnavailable(); !why.empty()) GTEST_SKIP() << why;
  // Widened to 64 bits before the multiply: a volume of nearly 2^32 sectors is close to 2 TiB in
  // bytes, which a 32-bit product would wrap.
  exfat_oracles::LoopDevice loop(card->path(), uint64_t{plan.partition.start_lba} * 512,
                                 uint64_t{plan.volume_length} * 512);
  if (loop.path().empty()) GTEST_SKIP() << loop.error();
  // An empty string means every write, fsck and read-back step succeeded; otherwise it names the
  // first that failed.
  EXPECT_EQ(exfat_oracles::WriteRemountAndReadBack(loop.path()), "");
}

// The sizes run from the smallest card the planner accepts (N 67371008, last LBA 67371007) to the
// largest 32-bit N, with each "Less1" one sector below the next size class.
INSTANTIATE_TEST_SUITE_P(, ExfatOnEverySize,
                         testing::Values(Size{"Smallest32896MiB", 67371008}, Size{"Card64GiB", 134217728},
                                         Size{"Card128GiB", 268435456},
                                         // 128 KiB clusters with a bitmap of two clusters.
                                         Size{"Card129GiBLess1", 270532607}, Size{"Card256GiB", 536870912},
                                         Size{"Card512GiB", 1073741824},
                                         // 256 KiB clusters with a bitmap of two clusters.
                                         Size{"Card513GiBLess1", 1075838975}, Size{"Card1TiB", 2147483648},
                                         Size{"Largest", 0xFFFFFFFF}),
                         [](const testing::TestParamInfo<Size>& info) {
                           // Test names come from the name field, so each name must be unique and
                           // made of letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// Skips when mkfs.exfat is missing or fails, so a match is only demanded when a reference table
// could be read.
TEST(ExfatUpcase, SameTableAsMkfsExfatWrites) {
  const exfat_oracles::MkfsUpcase mkfs = exfat_oracles::UpcaseFromMkfs();
  if (!mkfs.error.empty()) GTEST_SKIP() << mkfs.error;
  EXPECT_EQ(mkfs.checksum, korvel::kUpcaseTableChecksum);
  const auto& ours = korvel::UpcaseTable();
  // The planner's table is copied into a vector so both sides compare as the same type.
  EXPECT_EQ(mkfs.table, std::vector<uint8_t>(ours.begin(), ours.end()));
}

// The command line's exfat entry: a label that is not UTF-8 is refused with a clear message and
// the card is not touched; a valid one formats a card that fsck.exfat calls clean.
TEST(ExfatCli, RefusesALabelThatIsNotUtf8AndFormatsWithAValidOne) {
  TempDir dir;
  const std::string image = dir.File("card.img");
  {
    int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // A 64 GiB sparse image: 134217728 sectors of 512 bytes; the ll suffix keeps the product in 64
    // bits.
    ASSERT_EQ(::ftruncate(fd, 134217728ll * 512), 0);
    ::close(fd);
  }
  auto out = testing_support::Run(
      {CliPath(), "format", "--formatter", "exfat", "--label", "CARD\xFF", "--yes", image});
  EXPECT_EQ(out.exit_code, 1) << out.output;
  EXPECT_NE(out.output.find("not valid UTF-8"), std::string::npos) << out.output;
  {
    int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    // lseek with SEEK_DATA fails when the file holds no data at all, so a negative result shows
    // the refused run wrote nothing.
    EXPECT_LT(::lseek(fd, 0, SEEK_DATA), 0) << "nothing may be written for a refused label";
    ::close(fd);
  }

  out =
      testing_support::Run({CliPath(), "format", "--formatter", "exfat", "--label", "SDXC", "--yes", image});
  ASSERT_EQ(out.exit_code, 0) << out.output;
  const std::string partition = dir.File("partition.img");
  // Start 32768 and length N - 32768 are the fixed-set layout the plan tests check for this card
  // size.
  ASSERT_TRUE(exfat_oracles::ExtractPartition(image, 32768, 134217728 - 32768, partition));
  if (!testing_support::HaveTool("fsck.exfat")) GTEST_SKIP() << "fsck.exfat is not installed (exfatprogs)";
  const exfat_oracles::Verdict verdict = exfat_oracles::FsckExfat(partition);
  EXPECT_TRUE(verdict.clean) << verdict.output;

  // The worked card again (N 124735488, last LBA 124735487), so the CLI's plan must show that
  // example's cluster count and boot checksum.
  out = testing_support::Run({CliPath(), "plan", "--formatter", "exfat", "--sectors", "124735487", "--json"});
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_NE(out.output.find("\"cluster_count\":486992"), std::string::npos) << out.output;
  EXPECT_NE(out.output.find("\"boot_checksum\":576968285"), std::string::npos) << out.output;  // 0x2263D65D
}

// An image file is not a card reader: identify reports it unrecognised with exit code 1, and
// identify without a device exits with 2.
TEST(ExfatCli, IdentifyOnAnImageFileIsAnUnrecognisedReader) {
  TempDir dir;
  const std::string image = dir.File("card.img");
  {
    int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 1 << 20), 0);
    ::close(fd);
  }
  auto out = testing_support::Run({CliPath(), "identify", "--json", image});
  EXPECT_EQ(out.exit_code, 1) << out.output;
  EXPECT_NE(out.output.find("\"recognised\":false,\"rule\":\"none\""), std::string::npos) << out.output;
  out = testing_support::Run({CliPath(), "identify"});
  EXPECT_EQ(out.exit_code, 2) << out.output;
}

}  // namespace
