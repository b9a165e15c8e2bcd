// Many cards at once: sixteen emulated cards formatted in parallel, by sixteen format jobs of one
// velmora-cli (threads sharing the transport's busy flag) and by sixteen threads calling the
// library; two velmora-cli processes on different images at once. Every card must come out byte
// for byte like the same card formatted alone, and read sound by fsck.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "card_image.h"
#include "korvel.h"
#include "oracles.h"
#include "reliability.h"
#include "velmora/platform.h"

using testing_support::CardImage;
using testing_support::TempDir;

namespace {

constexpr int kCards = 16;

bool MakeImage(const std::string& path, uint64_t last_lba) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const bool ok = fd >= 0 && ::ftruncate(fd, static_cast<off_t>((last_lba + 1) * 512)) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

std::string Contents(const std::string& path, uint64_t sectors) {
  std::string bytes(sectors * 512, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
  ::close(fd);
  EXPECT_EQ(n, static_cast<ssize_t>(bytes.size())) << path;
  return bytes;
}

uint64_t PartitionStart(const std::string& bytes) {
  const auto* e = reinterpret_cast<const uint8_t*>(bytes.data()) + 0x1BE + 8;
  return e[0] | uint64_t{e[1]} << 8 | uint64_t{e[2]} << 16 | uint64_t{e[3]} << 24;
}

// Sixteen SD cards of one size in one velmora-cli run of the format job: sixteen workers.
TEST(Load, SixteenCardsInOneCliRunComeOutLikeOneAlone) {
  if (!testing_support::HaveTool("fsck.fat")) GTEST_SKIP() << "fsck.fat (dosfstools) is not installed";
  constexpr uint64_t kLastLba = 300000;
  constexpr uint64_t kCompare = 16384;  // past the clearing pass and the metadata of this card
  TempDir dir;
  const std::string alone = dir.File("alone.img");
  ASSERT_TRUE(MakeImage(alone, kLastLba));
  auto out = testing_support::Run({testing_support::CliPath(), "format", "--card", "sd", "--erase",
                                   "optimized", "--label", "LOAD", "--yes", alone});
  ASSERT_EQ(out.exit_code, 0) << out.output;
  const std::string reference = Contents(alone, kCompare);

  std::vector<std::string> argv = {testing_support::CliPath(),
                                   "format",
                                   "--card",
                                   "sd",
                                   "--erase",
                                   "optimized",
                                   "--label",
                                   "LOAD",
                                   "--yes"};
  std::vector<std::string> images;
  for (int i = 0; i < kCards; ++i) {
    images.push_back(dir.File("card" + std::to_string(i) + ".img"));
    ASSERT_TRUE(MakeImage(images.back(), kLastLba));
    argv.push_back(images.back());
  }
  const auto start = std::chrono::steady_clock::now();
  out = testing_support::Run(argv);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(out.exit_code, 0) << out.output;
  for (const std::string& image : images) {
    const std::string bytes = Contents(image, kCompare);
    EXPECT_TRUE(bytes == reference) << image << " differs from the card formatted alone";
    const uint64_t start_lba = PartitionStart(bytes);
    const auto verdict = testing_support::FsckFatPartition(image, start_lba, kLastLba - start_lba);
    EXPECT_TRUE(verdict.clean) << image << "\n" << verdict.output;
  }
  std::printf("load: %d SD cards of %llu sectors in one velmora-cli run (optimized erase): %.2f s\n", kCards,
              static_cast<unsigned long long>(kLastLba + 1), seconds);
}

// Sixteen threads, each calling a formatter on a card of its own, every formatter among them.
TEST(Load, SixteenThreadsFormatSixteenCardsThroughOneTransport) {
  const auto& formatters = reliability::Formatters();
  struct Job {
    const reliability::FormatterCase* f;
    uint32_t last_lba;
    std::unique_ptr<CardImage> card;
    int result = -1;
  };
  std::vector<Job> jobs;
  for (int i = 0; i < kCards; ++i) {
    // One exFAT card (its erase pass writes 64.5 MiB); the FAT formatters share the rest.
    const auto* f = i == 0 ? &formatters[4] : &formatters[static_cast<size_t>(i) % 4];
    const uint32_t last_lba = f->exfat ? 67371007u : 150000u + 4096u * static_cast<uint32_t>(i % 4);
    jobs.push_back({f, last_lba, CardImage::WithLastLba(last_lba)});
    ASSERT_TRUE(jobs.back().card);
  }
  // References, one at a time, on cards of the same sizes.
  std::vector<std::vector<uint8_t>> reference;
  for (const Job& j : jobs) {
    auto card = CardImage::WithLastLba(j.last_lba);
    std::string label = "LOAD";
    ASSERT_EQ(j.f->format(card->letter(), label.data()), 1) << j.f->name;
    reference.push_back(card->Read(0, static_cast<uint32_t>(reliability::WrittenExtent(*j.f, j.last_lba))));
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (Job& j : jobs)
    threads.emplace_back([&j] {
      std::string label = "LOAD";
      j.result = j.f->format(j.card->letter(), label.data());
    });
  for (std::thread& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (size_t i = 0; i < jobs.size(); ++i) {
    EXPECT_EQ(jobs[i].result, 1) << jobs[i].f->name << " card " << i;
    const auto bytes = jobs[i].card->Read(0, static_cast<uint32_t>(reference[i].size() / 512));
    EXPECT_TRUE(bytes == reference[i])
        << jobs[i].f->name << " card " << i << " differs from the card formatted alone";
    EXPECT_FALSE(jobs[i].card->reader().Locked());
    EXPECT_EQ(jobs[i].card->reader().OpenVolumes(), 0);
  }
  EXPECT_EQ(vplat::OpenHandleCount(), 0u);
  std::printf("load: %d cards formatted by %d threads of one process: %.2f s\n", kCards, kCards, seconds);
}

// A request that never returns holds the transport's busy flag; a format on another card in
// another thread still ends, its first command going out after the bounded wait, and the held
// format ends once its request returns. (The waits are counted, not slept.)
TEST(Load, AHungRequestDoesNotStopAFormatOnAnotherCard) {
  std::atomic<long> waits{0};
  vplat::SetSleeper([&](unsigned) {
    ++waits;
    std::this_thread::yield();
  });
  auto held = CardImage::WithLastLba(150000);
  auto other = CardImage::WithLastLba(60000);
  vplat::EmulatedFaults faults;
  faults.hang_at = 3;  // a READ(10) of the clearing pass
  held->reader().SetFaults(faults);
  int held_result = -1;
  std::thread first([&] {
    std::string label = "HELD";
    held_result = Format_FAT32(held->letter(), label.data());
  });
  while (held->reader().CommandCount() <= 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::string label = "OTHER";
  EXPECT_EQ(Format_SD(other->letter(), label.data()), 1);
  // The first command waited out the bound and went; the flag is a courtesy between senders, and
  // the one that went clears it behind itself.
  EXPECT_GE(waits.load(), 101L);

  held->reader().ReleaseHang();
  first.join();
  vplat::SetSleeper(nullptr);
  EXPECT_EQ(held_result, 1);
  const std::vector<uint8_t> mbr = other->Read(0);
  const uint64_t start = PartitionStart(std::string(mbr.begin(), mbr.end()));
  const auto verdict = testing_support::FsckFatPartition(other->path(), start, 60000 - start);
  EXPECT_TRUE(verdict.clean) << verdict.output;
}

// Two processes, each formatting an image of its own, at the same time.
TEST(Load, TwoProcessesFormatDifferentImagesAtOnce) {
  if (!testing_support::HaveTool("fsck.fat")) GTEST_SKIP() << "fsck.fat (dosfstools) is not installed";
  TempDir dir;
  const std::string a = dir.File("a.img"), b = dir.File("b.img");
  ASSERT_TRUE(MakeImage(a, 7744511));
  ASSERT_TRUE(MakeImage(b, 4000000));
  auto spawn = [](const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      std::vector<char*> args;
      for (const std::string& s : argv) args.push_back(const_cast<char*>(s.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    return pid;
  };
  const pid_t first = spawn({testing_support::CliPath(), "format", "--formatter", "fat32", "--yes", a});
  const pid_t second = spawn({testing_support::CliPath(), "format", "--formatter", "cf", "--yes", b});
  for (pid_t pid : {first, second}) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  auto va = testing_support::FsckFatPartition(a, 8192, 7744511 - 8192);
  EXPECT_TRUE(va.clean) << va.output;
  const std::string cf = Contents(b, 1);
  const uint64_t cf_start = PartitionStart(cf);
  const auto* e = reinterpret_cast<const uint8_t*>(cf.data()) + 0x1BE + 12;
  const uint64_t cf_sectors = e[0] | uint64_t{e[1]} << 8 | uint64_t{e[2]} << 16 | uint64_t{e[3]} << 24;
  auto vb = testing_support::FsckFatPartition(b, cf_start, cf_sectors);
  EXPECT_TRUE(vb.clean) << vb.output;
}

}  // namespace
