// velmora-cli format --card: the dialog's job from a terminal, on one card or several at once,
// read back by fsck.fat and fsck.exfat.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "card_image.h"
#include "oracles.h"

namespace {

using testing_support::CliPath;
using testing_support::TempDir;

// Creates or truncates the file, then extends it to `bytes` without writing any data, so the image
// reads back as zeros everywhere and any nonzero byte later can only come from the command under
// test.
void MakeImage(const std::string& path, uint64_t bytes) {
  std::ofstream(path, std::ios::binary).close();
  std::filesystem::resize_file(path, bytes);
}

// Reads one 512-byte sector at `lba`. If the file ends early, the unread tail of the vector stays
// zero, so a short image compares like an empty sector.
std::vector<uint8_t> ReadSector(const std::string& path, uint64_t lba) {
  std::vector<uint8_t> sector(512);
  std::ifstream in(path, std::ios::binary);
  // The product is formed in 64 bits before the cast, so sectors past 4 GiB still seek to the
  // right place.
  in.seekg(static_cast<std::streamoff>(lba * 512));
  in.read(reinterpret_cast<char*>(sector.data()), 512);
  return sector;
}

// Assembles a little-endian 32-bit value from the four bytes starting at `at`; the caller must
// keep at + 3 inside the vector.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

// The first partition's start and length from the image's partition table.
std::pair<uint32_t, uint32_t> FirstPartition(const std::string& image) {
  // The MBR partition table starts at byte 0x1BE of sector 0. In its first entry, bytes 8..11 hold
  // the starting LBA and bytes 12..15 the sector count. A zero count means no partition was
  // written, and the tests reject that before running fsck.
  const std::vector<uint8_t> mbr = ReadSector(image, 0);
  return {Le32(mbr, 0x1BE + 8), Le32(mbr, 0x1BE + 12)};
}

// Copies [offset, offset + length) of `from` into a new sparse file, only the parts that hold data.
bool CopyRangeSparse(const std::string& from, uint64_t offset, uint64_t length, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Setting the output's full length first leaves every unwritten range as a hole, so the copy has
  // the partition's exact size even when its tail holds no data.
  bool ok = in >= 0 && out >= 0 && ::ftruncate(out, static_cast<off_t>(length)) == 0;
  std::vector<char> buffer(1 << 20);
  const off_t end = static_cast<off_t>(offset + length);
  // Walks the input one data run at a time: SEEK_DATA finds the next byte that holds data and
  // SEEK_HOLE finds where that run ends, clipped to the range. Only that run is read and written.
  for (off_t pos = static_cast<off_t>(offset); ok && pos < end;) {
    const off_t data = ::lseek(in, pos, SEEK_DATA);
    // When no data is left before the end of the range, the walk ends without failing and the rest
    // of the output stays a hole.
    if (data < 0 || data >= end) break;
    const off_t hole = std::min(::lseek(in, data, SEEK_HOLE), end);
    for (off_t at = data; ok && at < hole;) {
      const ssize_t n =
          ::pread(in, buffer.data(), std::min<size_t>(buffer.size(), static_cast<size_t>(hole - at)), at);
      // Each block lands at the same distance from the range start as it had from `offset` in the
      // input. A read of zero bytes or a short write ends the copy with false.
      ok =
          n > 0 && ::pwrite(out, buffer.data(), static_cast<size_t>(n), at - static_cast<off_t>(offset)) == n;
      at += n;
    }
    pos = hole;
  }
  // Both descriptors are closed whether or not the copy succeeded.
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  return ok;
}

// Returns, in order, every line of `text` that contains `containing`. The tests count the result
// to prove that each card got exactly one line.
std::vector<std::string> Lines(const std::string& text, const std::string& containing) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(containing) != std::string::npos) lines.push_back(line);
  return lines;
}

TEST(CliCard, SeveralCardsAtOnceEachFormattedAndFsckClean) {
  if (!testing_support::HaveTool("fsck.fat")) GTEST_SKIP() << "fsck.fat (dosfstools) is not installed";
  TempDir dir;
  // 64, 128 and 96 MiB all lie far below the small class's bound of 2,089 MiB, so every card
  // expects Format_SD.
  const std::vector<std::pair<std::string, uint64_t>> cards = {{dir.File("one.img"), 64ull << 20},
                                                               {dir.File("two.img"), 128ull << 20},
                                                               {dir.File("three.img"), 96ull << 20}};
  std::vector<std::string> argv = {CliPath(),   "format",  "--card", "sd",    "--erase",
                                   "optimized", "--label", "MANY",   "--yes", "--json"};
  for (const auto& [path, bytes] : cards) {
    MakeImage(path, bytes);
    argv.push_back(path);
  }
  const auto out = testing_support::Run(argv);
  ASSERT_EQ(out.exit_code, 0) << out.output;
  for (const auto& [path, bytes] : cards) {
    // The closing quote after the path stops one card's path from matching a longer one, so each
    // summary line is found only for its own card.
    const auto summary = Lines(out.output, "{\"target\":\"" + path + "\"");
    ASSERT_EQ(summary.size(), 1u) << out.output;
    EXPECT_NE(summary[0].find("\"formatter\":\"Format_SD\""), std::string::npos) << summary[0];
    EXPECT_NE(summary[0].find("\"size_class\":\"small\""), std::string::npos) << summary[0];
    EXPECT_NE(summary[0].find("\"formatted\":true"), std::string::npos) << summary[0];
    // fsck.fat checks the partition read from the card's own table, so a card without a table
    // fails at the next assertion.
    const auto [start, sectors] = FirstPartition(path);
    ASSERT_GT(sectors, 0u) << path;
    const auto verdict = testing_support::FsckFatPartition(path, start, sectors);
    EXPECT_TRUE(verdict.clean) << path << "\n" << verdict.output;
  }
}

TEST(CliCard, OneFailingCardDoesNotStopTheOthersAndEachGetsItsLine) {
  if (!testing_support::HaveTool("fsck.fat")) GTEST_SKIP() << "fsck.fat (dosfstools) is not installed";
  TempDir dir;
  const std::string good = dir.File("good.img"), tiny = dir.File("tiny.img");
  MakeImage(good, 64ull << 20);
  // 64 sectors of 512 bytes is 32 KiB. This card must fail while the good card still formats, and
  // that mix makes the run exit 1 instead of 0 or 2.
  MakeImage(tiny, 64 * 512);
  const auto out = testing_support::Run(
      {CliPath(), "format", "--card", "mmc", "--erase", "complete", "--yes", good, tiny});
  EXPECT_EQ(out.exit_code, 1) << out.output;
  ASSERT_EQ(Lines(out.output, good + ": formatted (Format_MMC").size(), 1u) << out.output;
  ASSERT_EQ(Lines(out.output, tiny + ": not formatted").size(), 1u) << out.output;
  const auto [start, sectors] = FirstPartition(good);
  const auto verdict = testing_support::FsckFatPartition(good, start, sectors);
  EXPECT_TRUE(verdict.clean) << verdict.output;
}

TEST(CliCard, ALargeSdCardGetsExfat) {
  if (!testing_support::HaveTool("fsck.exfat")) GTEST_SKIP() << "fsck.exfat (exfatprogs) is not installed";
  TempDir dir;
  // 4,300 cylinders: 33,866 MiB estimated, the large class, and large enough for exFAT.
  const std::string image = dir.File("large.img");
  // 4,300 cylinders of 255 heads × 63 sectors × 512 bytes make 35,368,704,000 bytes. The file is
  // created sparse, so it uses almost no disk space.
  MakeImage(image, 4300ull * 255 * 63 * 512);
  const auto out =
      testing_support::Run({CliPath(), "format", "--card", "sd", "--label", "BIG", "--yes", "--json", image});
  ASSERT_EQ(out.exit_code, 0) << out.output;
  EXPECT_NE(out.output.find("\"formatter\":\"Format_ExtFAT\""), std::string::npos) << out.output;
  EXPECT_NE(out.output.find("\"size_class\":\"large\""), std::string::npos) << out.output;
  const auto [start, sectors] = FirstPartition(image);
  ASSERT_GT(sectors, 0u);
  // fsck.exfat takes a volume, not a disk: check a copy of the partition's range.
  const std::string part = dir.File("part.img");
  // Both products are formed in 64 bits. The copy starts at the partition's first sector, because
  // fsck.exfat reads a volume from byte 0.
  ASSERT_TRUE(CopyRangeSparse(image, uint64_t{start} * 512, uint64_t{sectors} * 512, part));
  // With -n, fsck.exfat answers no to every repair and leaves the copy unchanged, so exit code 0
  // means the volume was found clean.
  const auto verdict = testing_support::Run({"fsck.exfat", "-n", part});
  EXPECT_EQ(verdict.exit_code, 0) << verdict.output;
}

TEST(CliCard, ArgumentsThatDoNotFit) {
  TempDir dir;
  const std::string image = dir.File("card.img");
  MakeImage(image, 8ull << 20);
  // Each case is a conflicting, missing, unknown or repeated argument. The CLI must reject every
  // one with exit code 2 before it touches the image.
  const std::vector<std::vector<std::string>> cases = {
      {"--card", "sd", "--formatter", "sd", image},  // exclusive
      {image},                                       // neither
      {"--card", "xd", image},
      {"--card", "sd", "--erase", "quick", image},
      {"--formatter", "sd", "--erase", "complete", image},
      {"--card", "sd"},                // no target
      {"--card", "sd", image, image},  // the same card twice would be written by two jobs at once
      {"--formatter", "sd", image, image},
  };
  for (const auto& args : cases) {
    // --yes is in every case, so a refusal can only come from the arguments and never from the
    // missing confirmation.
    std::vector<std::string> argv = {CliPath(), "format", "--yes"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto out = testing_support::Run(argv);
    EXPECT_EQ(out.exit_code, 2) << testing::PrintToString(args) << "\n" << out.output;
  }
  // MakeImage left the whole file zero, so a write to the first sector by any of the cases would
  // show up here.
  const std::vector<uint8_t> zero(512, 0);
  EXPECT_EQ(ReadSector(image, 0), zero) << "nothing was written";
}

TEST(CliCard, AsksOnATerminalOnlyAndRefusesToGuessOtherwise) {
  TempDir dir;
  const std::string image = dir.File("card.img");
  MakeImage(image, 8ull << 20);
  // Without --yes and without a terminal to ask on, the command must stop with exit code 2 and
  // name --yes in its message, not format on its own.
  const auto out = testing_support::Run({CliPath(), "format", "--card", "cf", image});
  EXPECT_EQ(out.exit_code, 2) << out.output;
  EXPECT_NE(out.output.find("--yes"), std::string::npos) << out.output;
}

TEST(CliCard, PlainProgressLinesWhenNotOnATerminal) {
  TempDir dir;
  const std::string image = dir.File("card.img");
  MakeImage(image, 64ull << 20);
  const auto out =
      testing_support::Run({CliPath(), "format", "--card", "cf", "--erase", "complete", "--yes", image});
  ASSERT_EQ(out.exit_code, 0) << out.output;
  // The output goes to a log, not a terminal, so it must contain no escape byte. The erase reports
  // 100.0% on exactly one line, followed by the CF formatter's line.
  EXPECT_EQ(out.output.find('\033'), std::string::npos) << "no terminal escapes in a log";
  EXPECT_EQ(Lines(out.output, image + ": complete erase 100.0%").size(), 1u) << out.output;
  EXPECT_EQ(Lines(out.output, image + ": formatted (Format_CF, small card").size(), 1u) << out.output;
}

TEST(CliCard, ProgressBarOnATerminal) {
  if (!testing_support::HaveTool("script")) GTEST_SKIP() << "script (util-linux) is not installed";
  TempDir dir;
  const std::string image = dir.File("card.img");
  MakeImage(image, 64ull << 20);
  // script gives the command a terminal of its own and keeps what it drew.
  const std::string log = dir.File("typescript");
  const auto out = testing_support::Run(
      {"script", "-q", "-e", "-c", CliPath() + " format --card sd --erase complete --yes " + image, log});
  ASSERT_EQ(out.exit_code, 0) << out.output;
  std::ifstream in(log);
  const std::string drawn((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // At the end of the erase pass the full bar is 24 '#' marks, and the escape sequence found below
  // shows that the bar is redrawn over itself.
  EXPECT_NE(drawn.find("[########################] complete erase 100.0%"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("\033["), std::string::npos) << "the bar is redrawn in place";
  EXPECT_NE(drawn.find(image + ": formatted (Format_SD"), std::string::npos) << drawn;
}

}  // namespace
