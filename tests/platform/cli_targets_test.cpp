// What velmora-cli accepts as a TARGET on this machine's own devices, and what it refuses
// before anything is written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "oracles.h"

namespace fs = std::filesystem;
namespace ts = testing_support;

namespace {

// Each target goes through the format subcommand with --yes, so nothing waits on a prompt; every
// one must exit with code 2, and the output must hold its message, which starts with the target or
// the path itself (for example "Q: is not a removable drive").
TEST(CliTargets, RefusedTargetsNameTheCause) {
  struct Case {
    std::string target;
    std::string message;
  } cases[] = {
      {"/dev/null", "/dev/null: not an image file, a disk device or a drive letter"},
      {"Q:", "Q: is not a removable drive"},
      {"/nonexistent/card", "/nonexistent/card: No such file or directory"},
  };
  for (const Case& c : cases) {
    const auto out = ts::Run({ts::CliPath(), "format", "--formatter", "fat32", "--yes", c.target});
    EXPECT_EQ(out.exit_code, 2) << c.target << ": " << out.output;
    EXPECT_NE(out.output.find(c.message), std::string::npos) << out.output;
  }
}

// Needs root for losetup. A 16 MiB image filled with 0x5A is put behind a loop device, formatting
// is tried on that device, and the image's first bytes must still be the fill pattern afterwards.
TEST(CliTargets, AVirtualDiskIsNeverWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
  char dir[] = "/tmp/velmora-cli-loop-XXXXXX";
  const std::string folder = ::mkdtemp(dir);
  const std::string image = folder + "/disk.img";
  {
    std::ofstream out(image, std::ios::binary);
    // 1 << 20 is 1,048,576 bytes; written 16 times, that makes a 16 MiB image of 0x5A.
    const std::string pattern(1 << 20, '\x5A');
    for (int i = 0; i < 16; ++i) out << pattern;
  }
  const auto attach = ts::Run({"losetup", "-f", "--show", image});
  if (attach.exit_code != 0) {
    fs::remove_all(folder);
    GTEST_SKIP() << "no loop device: " << attach.output;
  }
  // losetup --show prints the device node it picked, followed by a newline; cutting at the first
  // newline leaves the bare node path.
  const std::string node = attach.output.substr(0, attach.output.find('\n'));
  const auto out = ts::Run({ts::CliPath(), "format", "--formatter", "fat32", "--yes", node});
  // The loop device is detached right after the run, before any check, so it is never left
  // attached.
  ts::Run({"losetup", "-d", node});
  EXPECT_EQ(out.exit_code, 2) << out.output;
  EXPECT_NE(out.output.find(node + " is a virtual, optical or floppy drive, not a card reader"),
            std::string::npos)
      << out.output;
  // Only the first 4096 bytes are read back; if the formatter had written anything at the start of
  // the disk, the comparison with 0x5A would fail.
  std::ifstream in(image, std::ios::binary);
  std::string first(4096, '\0');
  in.read(first.data(), static_cast<std::streamsize>(first.size()));
  EXPECT_EQ(first, std::string(4096, '\x5A')) << "the disk was written";
  fs::remove_all(folder);
}

// The list subcommand with --json must print a single JSON array: the first character is '[' and
// the output ends with "]\n".
TEST(CliTargets, ListSpeaksJson) {
  const auto out = ts::Run({ts::CliPath(), "list", "--json"});
  EXPECT_EQ(out.exit_code, 0) << out.output;
  ASSERT_FALSE(out.output.empty());
  EXPECT_EQ(out.output.front(), '[');
  EXPECT_EQ(out.output.substr(out.output.size() - 2), "]\n");
}

}  // namespace
