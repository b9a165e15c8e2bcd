// velmora-cli with the SD, MMC and CF formatters: plan prints the layout, format writes it to an
// image file, and a capacity with no sound layout is refused with the reason and nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "card_image.h"
#include "oracles.h"

namespace {

using testing_support::CliPath;
using testing_support::TempDir;

// Creates an empty file and extends it to sectors × 512 bytes, so every byte reads as zero until
// written.
void MakeImage(const std::string& path, uint64_t sectors) {
  std::ofstream(path, std::ios::binary).close();
  std::filesystem::resize_file(path, sectors * 512);
}

TEST(CardsCli, PlanPrintsEachLayout) {
  struct Case {
    const char* formatter;
    const char* sectors;
    std::vector<std::string> lines;
  };
  // Each case names substrings the plan output must contain, including the column spacing.
  for (const Case& c :
       {Case{"sd", "1984000", {"FAT16", "partition_start        249", "data_lba               768"}},
        Case{"mmc", "250880", {"FAT16", "reserved_sectors       22", "cluster_count          62576"}},
        Case{"cf", "15662304", {"FAT32", "fat_sectors            1912", "LBA 69           boot sector copy"}},
        Case{"sd", "4196352", {"FAT32", "partition_start        8192"}}}) {
    auto out = testing_support::Run({CliPath(), "plan", "--formatter", c.formatter, "--sectors", c.sectors});
    EXPECT_EQ(out.exit_code, 0) << out.output;
    for (const std::string& line : c.lines) EXPECT_NE(out.output.find(line), std::string::npos) << out.output;
  }
  auto json =
      testing_support::Run({CliPath(), "plan", "--formatter", "cf", "--sectors", "1000944", "--json"});
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_NE(json.output.find("\"file_system\":\"FAT16\""), std::string::npos) << json.output;
  EXPECT_NE(json.output.find("\"clear_sectors\":342"), std::string::npos) << json.output;
  EXPECT_NE(json.output.find("\"what\":\"clearing pass\""), std::string::npos) << json.output;
}

TEST(CardsCli, PlanRefusesCapacitiesWithNoLayout) {
  struct Case {
    const char* formatter;
    const char* sectors;
    const char* reason;
  };
  // Each refused capacity must exit with code 1 and name its reason.
  for (const Case& c :
       {Case{"sd", "0", "too small for the SD layout"}, Case{"sd", "4194304", "below 2 GiB"},
        Case{"mmc", "4212", "too small for the MMC layout"}, Case{"cf", "1", "too small for the CF layout"},
        Case{"cf", "4294967295", "READ CAPACITY(10)"}}) {
    auto out = testing_support::Run({CliPath(), "plan", "--formatter", c.formatter, "--sectors", c.sectors});
    EXPECT_EQ(out.exit_code, 1) << out.output;
    EXPECT_NE(out.output.find(c.reason), std::string::npos) << out.output;
  }
}

TEST(CardsCli, FormatsImageFiles) {
  if (!testing_support::HaveTool("fsck.fat")) GTEST_SKIP() << "fsck.fat (dosfstools) is not installed";
  struct Case {
    const char* formatter;
    uint64_t n;
    uint64_t start, sectors;
  };
  for (const Case& c :
       {Case{"sd", 15000, 25, 14975}, Case{"mmc", 16000, 32, 15968}, Case{"cf", 16000, 63, 14929}}) {
    TempDir dir;
    const std::string image = dir.File("card.img");
    // One sector more than n, so the card's last LBA is n.
    MakeImage(image, c.n + 1);
    auto out = testing_support::Run(
        {CliPath(), "format", "--formatter", c.formatter, "--label", "Cli", "--yes", image});
    EXPECT_EQ(out.exit_code, 0) << out.output;
    EXPECT_NE(out.output.find("formatted (" + std::string(c.formatter) + ")"), std::string::npos)
        << out.output;
    auto verdict = testing_support::FsckFatPartition(image, c.start, c.sectors);
    EXPECT_TRUE(verdict.clean) << verdict.output;
  }
}

TEST(CardsCli, BadCapacitiesAreRefusedWithTheReasonAndNothingWritten) {
  struct Case {
    const char* formatter;
    uint64_t sectors;  // in the image; READ CAPACITY answers one less
    const char* reason;
  };
  // An image of 0x100000000 sectors gives a last LBA of 0xFFFFFFFF.
  for (const Case& c :
       {Case{"sd", 1, "too small for the SD layout"}, Case{"sd", 2, "too small for the SD layout"},
        Case{"mmc", 4213, "too small for the MMC layout"}, Case{"cf", 1000, "too small for the CF layout"},
        Case{"cf", 0x100000000ull, "READ CAPACITY(10)"}, Case{"mmc", 0x100000000ull, "READ CAPACITY(10)"}}) {
    TempDir dir;
    const std::string image = dir.File("card.img");
    MakeImage(image, c.sectors);
    auto out = testing_support::Run({CliPath(), "format", "--formatter", c.formatter, "--yes", image});
    EXPECT_EQ(out.exit_code, 1) << out.output;
    EXPECT_NE(out.output.find("was not formatted"), std::string::npos) << out.output;
    EXPECT_NE(out.output.find(c.reason), std::string::npos) << out.output;
    // Still one sparse hole: not a byte was written.
    std::ifstream in(image, std::ios::binary);
    std::vector<char> head(4096);
    // Reads at most 4096 bytes, fewer when the image is smaller: a 1-sector image gives 512.
    in.read(head.data(), static_cast<std::streamsize>(std::min<uint64_t>(head.size(), c.sectors * 512)));
    // Every byte actually read must be zero.
    EXPECT_EQ(std::count(head.begin(), head.begin() + in.gcount(), 0), in.gcount());
  }
}

}  // namespace
