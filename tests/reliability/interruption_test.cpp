// A format stopped after each write in turn, the way a pulled plug stops it: a child process runs
// the format, the emulated reader holds the command after the chosen write, and the parent kills
// the child there with SIGKILL. Afterwards the card must read as having no file system, or fsck
// must name what is wrong; no reader may take it for a sound volume with wrong numbers.
//
// Each card starts out holding another layout with a file on it (a card being re-formatted), so
// that a mix of old and new structures would show.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

#include "card_image.h"
#include "oracles.h"
#include "reliability.h"
#include "velmora/emulated_reader.h"
#include "velmora/platform.h"

using reliability::Reading;
using testing_support::TempDir;

namespace {

struct InterruptCase {
  const char* formatter;
  const char* old_formatter;  // what the card held before
  uint32_t last_lba;
};

std::string Name(const testing::TestParamInfo<InterruptCase>& info) {
  return std::string(info.param.formatter) + "_" + std::to_string(info.param.last_lba);
}

const reliability::FormatterCase& Find(const std::string& name) {
  for (const auto& f : reliability::Formatters())
    if (name == f.name) return f;
  return reliability::Formatters().front();
}

bool MakeImage(const std::string& path, uint32_t last_lba) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const bool ok = fd >= 0 && ::ftruncate(fd, static_cast<off_t>((uint64_t{last_lba} + 1) * 512)) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

std::vector<uint8_t> ReadRange(const std::string& path, uint64_t sectors) {
  std::vector<uint8_t> bytes(sectors * 512);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
  ::close(fd);
  EXPECT_EQ(n, static_cast<ssize_t>(bytes.size()));
  return bytes;
}

void WriteRange(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), 0);
  ::close(fd);
  ASSERT_EQ(n, static_cast<ssize_t>(bytes.size()));
}

// Formats `path` in this process through an emulated reader; returns the commands it received.
std::vector<vplat::EmulatedEvent> FormatHere(const reliability::FormatterCase& f, const std::string& path,
                                             const char* label) {
  std::string why;
  auto reader = vplat::EmulatedCardReader::Create(path, &why);
  EXPECT_TRUE(reader) << why;
  if (!reader) return {};
  const char letter = vplat::BindFree(reader);
  std::string text = label;
  EXPECT_EQ(f.format(letter, text.data()), 1) << f.name << " on " << path;
  vplat::Unbind(letter);
  return reader->Commands();
}

// Runs the format in a child process that the reader holds at command `hold`, and kills it there.
// False when the child finished before reaching it.
bool FormatAndPullThePlug(const reliability::FormatterCase& f, const std::string& path, size_t hold) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return false;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    std::string why;
    auto reader = vplat::EmulatedCardReader::Create(path, &why);
    if (!reader) ::_exit(3);
    vplat::EmulatedFaults faults;
    faults.hang_at = hold;
    reader->SetFaults(faults);
    const char letter = vplat::BindFree(reader);
    // The reader counts a held command before it waits: tell the parent once it is held.
    std::thread watcher([&] {
      while (reader->CommandCount() <= hold) std::this_thread::sleep_for(std::chrono::microseconds(200));
      const char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
    });
    watcher.detach();
    std::string label = "NEWCARD";
    f.format(letter, label.data());
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  const bool held = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (held) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(held ? WIFSIGNALED(status) : WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return held;
}

class Interruption : public testing::TestWithParam<InterruptCase> {};

TEST_P(Interruption, EveryStopLeavesNoSoundVolumeWithWrongNumbers) {
  const InterruptCase& c = GetParam();
  const reliability::FormatterCase& f = Find(c.formatter);
  const reliability::FormatterCase& old = Find(c.old_formatter);
  if (!testing_support::HaveTool(f.exfat ? "fsck.exfat" : "fsck.fat"))
    GTEST_SKIP() << (f.exfat ? "fsck.exfat (exfatprogs)" : "fsck.fat (dosfstools)") << " is not installed";

  TempDir dir;
  const std::string work = dir.File("card.img"), before = dir.File("old.img"),
                    after = dir.File("finished.img");
  const uint64_t extent =
      std::max(reliability::WrittenExtent(f, c.last_lba), reliability::WrittenExtent(old, c.last_lba));
  ASSERT_GT(extent, 0u);

  // The card as it was: the old layout, with a file on it when mtools can put it there.
  ASSERT_TRUE(MakeImage(work, c.last_lba));
  FormatHere(old, work, "OLDCARD");
  if (testing_support::HaveTool("mcopy")) {
    const std::vector<uint8_t> mbr = ReadRange(work, 1);
    const uint64_t start =
        mbr[0x1C6] | uint64_t{mbr[0x1C7]} << 8 | uint64_t{mbr[0x1C8]} << 16 | uint64_t{mbr[0x1C9]} << 24;
    const std::string file = dir.File("PHOTO.JPG");
    std::ofstream(file, std::ios::binary) << std::string(100000, 'P');
    const auto copied =
        testing_support::Run({"mcopy", "-i", work + "@@" + std::to_string(start * 512), file, "::/"});
    ASSERT_EQ(copied.exit_code, 0) << copied.output;
  }
  ASSERT_TRUE(MakeImage(before, c.last_lba));
  const std::vector<uint8_t> old_contents = ReadRange(work, extent);
  WriteRange(before, old_contents);

  // The finished format, and the commands it takes.
  const std::vector<vplat::EmulatedEvent> commands = FormatHere(f, work, "NEWCARD");
  ASSERT_TRUE(MakeImage(after, c.last_lba));
  WriteRange(after, ReadRange(work, extent));

  std::vector<size_t> writes;
  for (size_t i = 0; i < commands.size(); ++i)
    if (commands[i].opcode() == 0x2A) writes.push_back(i);
  ASSERT_FALSE(writes.empty());

  // Stops after write k (k = -1: before the first). exFAT's erase commands are alike: the first
  // few, every 128th and the last stand for them.
  std::vector<long> stops = {-1};
  for (size_t k = 0; k < writes.size(); ++k) {
    const bool erase = commands[writes[k]].blocks() > 1;
    const bool last_erase = erase && (k + 1 == writes.size() || commands[writes[k + 1]].blocks() == 1);
    if (!f.exfat || !erase || k < 4 || k % 128 == 0 || last_erase) stops.push_back(static_cast<long>(k));
  }

  std::map<Reading, int> tally;
  std::string table;
  for (long k : stops) {
    WriteRange(work, old_contents);
    const bool finished = k + 1 == static_cast<long>(writes.size());
    if (!finished) {
      const size_t hold = writes[static_cast<size_t>(k + 1)];
      ASSERT_TRUE(FormatAndPullThePlug(f, work, hold)) << "the format ended before command " << hold;
    } else {
      FormatHere(f, work, "NEWCARD");
    }
    const reliability::CardReading r = reliability::ReadCard(work, after, before);
    ++tally[r.reading];
    std::string what = "before the first write";
    if (k >= 0) {
      const vplat::EmulatedEvent& w = commands[writes[static_cast<size_t>(k)]];
      what = "write " + std::to_string(k) + ": LBA " + std::to_string(w.lba());
      if (w.blocks() > 1) {
        what += " (" + std::to_string(w.blocks()) + " sectors, clearing)";
      } else {
        const std::string planned = reliability::PlannedWrite(f, c.last_lba, w.lba());
        if (!planned.empty()) what += " (" + planned + ")";
      }
    }
    char line[512];
    std::snprintf(line, sizeof line, "  %-58s -> %s%s%s\n", what.c_str(), reliability::ReadingName(r.reading),
                  r.detail.empty() ? "" : ": ", r.detail.substr(0, 90).c_str());
    table += line;
    EXPECT_NE(r.reading, Reading::kSoundWrong) << what << ": " << r.detail;
    if (k >= 0) {
      EXPECT_NE(r.reading, Reading::kSoundOld) << what << ": the old volume reads sound though overwritten";
    }
    if (finished) {
      EXPECT_EQ(r.reading, Reading::kSoundSame) << "the finished card: " << r.detail;
    }
  }
  std::printf("interruption %s N=%u (card held %s before), %zu stops:\n%s", c.formatter, c.last_lba,
              c.old_formatter, stops.size(), table.c_str());
  for (const auto& [reading, count] : tally)
    std::printf("  %s: %d\n", reliability::ReadingName(reading), count);
  if (const char* out = std::getenv("VELMORA_INTERRUPTION_TABLE")) {
    std::ofstream file(out, std::ios::app);
    file << "interruption " << c.formatter << " N=" << c.last_lba << " (old " << c.old_formatter << ")\n"
         << table;
  }
}

INSTANTIATE_TEST_SUITE_P(, Interruption,
                         testing::Values(InterruptCase{"fat32", "cf", 150000},
                                         InterruptCase{"sd", "mmc", 300000}, InterruptCase{"sd", "cf", 60000},
                                         InterruptCase{"mmc", "sd", 300000},
                                         InterruptCase{"cf", "fat32", 150000},
                                         InterruptCase{"cf", "sd", 4196352},
                                         InterruptCase{"exfat", "fat32", 67371007}),
                         Name);

}  // namespace
