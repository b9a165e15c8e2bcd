// velmora-cli as a script sees it: exit codes, messages that name the target and the cause, and
// nothing written when the answer is an error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "card_image.h"
#include "oracles.h"

using testing_support::CliPath;

using testing_support::TempDir;

namespace {

// Creates or truncates the file, then extends it; resize_file pads with zero bytes, so each new
// image is all zeros.
void MakeImage(const std::string& path, uint64_t bytes) {
  std::ofstream(path, std::ios::binary).close();
  std::filesystem::resize_file(path, bytes);
}

// Reads byte by byte. A file that cannot be opened also yields true, because no byte is read.
bool AllZero(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char c;
  while (in.get(c))
    if (c != 0) return false;
  return true;
}

// One target the CLI must refuse; message is a substring its output must contain.
struct BadTarget {
  const char* name;
  uint64_t bytes;  // 0 with `create` false: the file does not exist
  bool create;
  const char* message;
};

class CliBadTarget : public testing::TestWithParam<BadTarget> {};

// For a target that exists, its size and all-zero contents must be unchanged, which shows nothing
// was written before the refusal.
TEST_P(CliBadTarget, ExitsTwoNamingTheTargetAndWritesNothing) {
  TempDir dir;
  const std::string image = dir.File(GetParam().name);
  if (GetParam().create) MakeImage(image, GetParam().bytes);
  auto out = testing_support::Run({CliPath(), "format", "--formatter", "fat32", "--yes", image});
  EXPECT_EQ(out.exit_code, 2) << out.output;
  EXPECT_NE(out.output.find(image), std::string::npos) << out.output;
  EXPECT_NE(out.output.find(GetParam().message), std::string::npos) << out.output;
  if (GetParam().create) {
    EXPECT_EQ(std::filesystem::file_size(image), GetParam().bytes);
    EXPECT_TRUE(AllZero(image));
  }
}

// The empty prefix leaves the case names unprefixed. 511 bytes and 1 MiB + 100 bytes are not whole
// multiples of 512.
INSTANTIATE_TEST_SUITE_P(, CliBadTarget,
                         testing::Values(BadTarget{"missing.img", 0, false, "No such file"},
                                         BadTarget{"empty.img", 0, true, "empty"},
                                         BadTarget{"odd.img", 511, true, "512-byte sectors"},
                                         BadTarget{"ragged.img", 1024 * 1024 + 100, true,
                                                   "512-byte sectors"}));

TEST(Cli, ReadOnlyImageIsRefused) {
  TempDir dir;
  std::string image = dir.File("card.img");
  bool mounted = false;
  if (::geteuid() == 0) {
    // Root opens any file for writing whatever its mode; a read-only mount is what stops it.
    const std::string mnt = dir.File("ro");
    std::filesystem::create_directory(mnt);
    // The 4 MiB tmpfs holds the 2 MiB image, which must be created before the remount makes it
    // unwritable.
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=4m") == 0) {
      image = mnt + "/card.img";
      MakeImage(image, 2 * 1024 * 1024);
      // The test counts as mounted only if the read-only remount succeeds; otherwise it is
      // skipped.
      mounted = ::mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    if (!mounted) GTEST_SKIP() << "cannot make a read-only mount here";
  } else {
    MakeImage(image, 2 * 1024 * 1024);
    // Without root, owner-read permission alone makes opening the file for writing fail.
    std::filesystem::permissions(image, std::filesystem::perms::owner_read);
  }
  auto out = testing_support::Run({CliPath(), "format", "--formatter", "fat32", "--yes", image});
  // A lazy detach unmounts the tmpfs even if it is still busy.
  if (mounted) ::umount2(std::filesystem::path(image).parent_path().c_str(), MNT_DETACH);
  EXPECT_EQ(out.exit_code, 2) << out.output;
  EXPECT_NE(out.output.find("Read-only file system"), std::string::npos) << out.output;
}

// No letter is bound in this test, so Q: names no drive.
TEST(Cli, UnboundDriveLetterIsRefused) {
  auto out = testing_support::Run({CliPath(), "format", "--formatter", "fat32", "--yes", "Q:"});
  EXPECT_EQ(out.exit_code, 2) << out.output;
  EXPECT_NE(out.output.find("Q:"), std::string::npos) << out.output;
}

// In order: no command, an unknown command, an unknown formatter, a missing target, a missing
// option value, a sector count of 2^32, a negative count, trailing junk after the digits, and an
// unknown option.
TEST(Cli, UsageErrorsExitTwo) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {},
           {"frobnicate"},
           {"format", "--formatter", "ntfs", "--yes", "x.img"},
           {"format", "--formatter", "fat32"},
           {"format", "--formatter"},
           {"plan", "--formatter", "fat32", "--sectors", "4294967296"},
           {"plan", "--formatter", "fat32", "--sectors", "-1"},
           {"plan", "--formatter", "fat32", "--sectors", "12abc"},
           {"plan", "--formatter", "fat32", "--bogus"},
       }) {
    // The CLI's own path goes first as argv[0], followed by the case's arguments.
    std::vector<std::string> argv = {CliPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto out = testing_support::Run(argv);
    EXPECT_EQ(out.exit_code, 2) << testing::PrintToString(args) << "\n" << out.output;
  }
}

// Exit 0 means formatted and exit 1 means the formatter refused. 300000 sectors formats, while
// 40000 sectors is too small and leaves the image all zeros.
TEST(Cli, FormatsAnImageAndReportsTooSmallCardsWithExitOne) {
  TempDir dir;
  const std::string image = dir.File("card.img");
  MakeImage(image, uint64_t{300000} * 512);
  auto out =
      testing_support::Run({CliPath(), "format", "--formatter", "fat32", "--label", "CLI", "--yes", image});
  EXPECT_EQ(out.exit_code, 0) << out.output;
  EXPECT_FALSE(AllZero(image));

  const std::string small = dir.File("small.img");
  MakeImage(small, 40000 * 512);
  out = testing_support::Run({CliPath(), "format", "--formatter", "fat32", "--yes", small});
  EXPECT_EQ(out.exit_code, 1) << out.output;
  EXPECT_NE(out.output.find("too small"), std::string::npos) << out.output;
  EXPECT_TRUE(AllZero(small));

  // A card the formatter refuses is reported as such without asking first (no --yes here).
  out = testing_support::Run({CliPath(), "format", "--formatter", "fat32", small});
  EXPECT_EQ(out.exit_code, 1) << out.output;
  EXPECT_NE(out.output.find("too small"), std::string::npos) << out.output;
}

// With neither --yes nor a terminal to ask on, the CLI exits 2 and names --yes.
TEST(Cli, WithoutATerminalOrYesNothingIsWritten) {
  TempDir dir;
  const std::string image = dir.File("card.img");
  MakeImage(image, uint64_t{300000} * 512);
  auto out = testing_support::Run({CliPath(), "format", "--formatter", "fat32", image});
  EXPECT_EQ(out.exit_code, 2) << out.output;
  EXPECT_NE(out.output.find("--yes"), std::string::npos) << out.output;
  EXPECT_TRUE(AllZero(image));
}

// Each field is matched as an exact substring of the JSON output, so any change to spacing or key
// order breaks the match.
TEST(Cli, PlanPrintsTheLayoutAsJson) {
  auto out =
      testing_support::Run({CliPath(), "plan", "--formatter", "fat32", "--sectors", "7744512", "--json"});
  ASSERT_EQ(out.exit_code, 0) << out.output;
  for (const char* field : {"\"file_system\":\"FAT32\"", "\"partition_start\":8192", "\"fat_sectors\":944",
                            "\"reserved_sectors\":6304", "\"root_lba\":16384", "\"clear_sectors\":16448",
                            "{\"lba\":15440,\"sectors\":1,\"what\":\"second table\"}"})
    EXPECT_NE(out.output.find(field), std::string::npos) << field << "\n" << out.output;
  out = testing_support::Run({CliPath(), "plan", "--formatter", "fat32", "--sectors", "1000", "--json"});
  // A refused plan exits 1 and still prints JSON, with "refused":true in it.
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_NE(out.output.find("\"refused\":true"), std::string::npos) << out.output;
}

}  // namespace
