// Bad input: labels of every byte value and of lengths 0 to 300, and image files that cannot hold
// a card (empty, 511 bytes, 2 TiB sparse, read-only, on a full file system). Each gives either a
// formatted card or a clear error, and nothing half-written that the error does not name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "card_image.h"
#include "exfat_plan.h"
#include "oracles.h"
#include "reliability.h"
#include "sd_plan.h"
#include "velmora/platform.h"

using testing_support::CardImage;
using testing_support::Run;
using testing_support::TempDir;

namespace {

uint32_t CardFor(const reliability::FormatterCase& f) {
  return f.exfat ? 67371007u : 150000u;
}

// The label entry of the finished card: the first root directory sector of the planned layout.
std::vector<uint8_t> LabelEntry(CardImage& card, const reliability::FormatterCase& f, uint32_t last_lba) {
  for (uint32_t lba : card.WrittenLbas()) {
    const std::string planned = reliability::PlannedWrite(f, last_lba, lba);
    if (planned.find("root") != std::string::npos || planned.find("label") != std::string::npos)
      return card.Read(lba);
  }
  return {};
}

// Every byte value (1 to 255: a zero byte ends the C string) lands in some label, eleven at a time,
// and labels of every length class up to 300 bytes: the FAT formatters keep the first 11 bytes as
// they are, padded with blanks, and nothing else changes.
TEST(BadInput, LabelsOfEveryByteAndLength) {
  for (const auto& f : reliability::Formatters()) {
    if (f.exfat) continue;  // below
    const uint32_t n = CardFor(f);
    auto card = CardImage::WithLastLba(n);
    std::vector<std::string> labels;
    for (int b = 1; b < 256; b += 11) {
      std::string l;
      for (int k = b; k < b + 11 && k < 256; ++k) l.push_back(static_cast<char>(k));
      labels.push_back(l);
    }
    for (size_t length : {0, 1, 2, 10, 11, 12, 64, 255, 256, 299, 300}) {
      std::string l;
      for (size_t k = 0; k < length; ++k) l.push_back(static_cast<char>(1 + (k * 7) % 255));
      labels.push_back(l);
    }
    for (const std::string& label : labels) {
      card->reader().ClearEvents();
      std::string copy = label;
      ASSERT_EQ(f.format(card->letter(), copy.data()), 1)
          << f.name << " label of " << label.size() << " bytes";
      EXPECT_EQ(copy, label) << "the caller's label buffer was changed";
      const std::vector<uint8_t> entry = LabelEntry(*card, f, n);
      ASSERT_EQ(entry.size(), 512u) << f.name;
      std::vector<uint8_t> expected(512, 0);
      if (!label.empty()) {
        for (size_t k = 0; k < 11; ++k) expected[k] = k < label.size() ? static_cast<uint8_t>(label[k]) : ' ';
        expected[11] = 0x08;
      }
      EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + 12, entry.begin()))
          << f.name << " label of " << label.size() << " bytes starting with byte " << int(uint8_t(label[0]));
      EXPECT_TRUE(std::all_of(entry.begin() + 32, entry.end(), [](uint8_t b) { return b == 0; }))
          << f.name << ": only the label entry is in the first root sector";
    }
  }
}

// exFAT stores the label in UTF-16: text that is valid UTF-8 is taken (any length, cut to 11 units);
// a byte that is not UTF-8 is refused before anything is written.
TEST(BadInput, ExfatLabelsOfEveryByte) {
  const auto& f = reliability::Formatters()[4];
  const uint32_t n = CardFor(f);
  auto card = CardImage::WithLastLba(n);
  for (int b = 1; b < 256; ++b) {
    const std::string label(1, static_cast<char>(b));
    const auto plan = korvel::PlanExfat(n, label);
    EXPECT_EQ(plan.plan.has_value(), b < 0x80) << "byte " << b;
    if (b >= 0x80) {
      card->reader().ClearEvents();
      std::string copy = label;
      EXPECT_EQ(f.format(card->letter(), copy.data()), 0) << "byte " << b << " alone is not UTF-8";
      EXPECT_TRUE(card->WrittenLbas().empty()) << "byte " << b << ": refused, yet written";
    }
  }
  // Whole formats (each erases 64.5 MiB) for a few classes: control byte, lengths 0, 11, 12, 300.
  for (const std::string& label : {std::string("\x01\x1f"), std::string(), std::string(11, 'x'),
                                   std::string(12, 'y'), std::string(300, 'z')}) {
    std::string copy = label;
    EXPECT_EQ(f.format(card->letter(), copy.data()), 1) << label.size();
  }
}

// ---- image files ---------------------------------------------------------------------------------

struct CliResult {
  int exit_code;
  std::string output;
};

CliResult Cli(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {testing_support::CliPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = Run(argv);
  return {out.exit_code, out.output};
}

std::string FileBytes(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char buffer[4096];
  ssize_t n;
  while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
  if (fd >= 0) ::close(fd);
  return bytes;
}

void MakeFile(const std::string& path, uint64_t size, char fill = 0) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  if (fill) {
    std::string bytes(size, fill);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  } else {
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  }
  ::close(fd);
}

// Files too small to be a card: refused with the reason, left as they were.
TEST(BadInput, ImagesTooSmallToBeACardAreRefusedUntouched) {
  TempDir dir;
  for (uint64_t size : {0ull, 511ull}) {
    const std::string image = dir.File("small-" + std::to_string(size) + ".img");
    MakeFile(image, size, size ? 'Q' : 0);
    for (const char* formatter : {"fat32", "sd", "exfat"}) {
      const CliResult r = Cli({"format", "--formatter", formatter, "--yes", image});
      EXPECT_EQ(r.exit_code, 2) << r.output;
      EXPECT_NE(r.output.find(image), std::string::npos) << "the error names the file: " << r.output;
      EXPECT_NE(r.output.find(size ? "512-byte" : "empty"), std::string::npos) << r.output;
      EXPECT_EQ(FileBytes(image), std::string(size, size ? 'Q' : '\0')) << formatter;
    }
    const CliResult job = Cli({"format", "--card", "sd", "--yes", image});
    EXPECT_EQ(job.exit_code, 2) << job.output;
    EXPECT_EQ(FileBytes(image), std::string(size, size ? 'Q' : '\0'));
  }
}

// 2^41 bytes: exactly 2^32 sectors, so READ CAPACITY(10) answers 0xFFFFFFFF, the largest value it
// has. The FAT32 formatter lays out N = 0xFFFFFFFF; the formatters that refuse such a card say why
// and write nothing.
TEST(BadInput, TwoTebibyteSparseImage) {
  TempDir dir;
  const std::string image = dir.File("huge.img");
  MakeFile(image, uint64_t{1} << 41);
  for (const char* formatter : {"sd", "mmc", "cf", "exfat", "fat32"}) {
    const CliResult r = Cli({"format", "--formatter", formatter, "--json", "--yes", image});
    const bool formatted = r.output.find("\"formatted\":true") != std::string::npos;
    std::printf("2 TiB image, %s: exit %d, %s\n", formatter, r.exit_code, r.output.substr(0, 300).c_str());
    EXPECT_EQ(r.exit_code, formatted ? 0 : 1) << r.output;
    if (!formatted) {
      EXPECT_NE(r.output.find("\"reason\":\""), std::string::npos) << formatter << ": " << r.output;
      EXPECT_NE(r.output.find("\"bytes_written\":0"), std::string::npos)
          << formatter << " refused the card but wrote to it: " << r.output;
    }
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), uint64_t{1} << 41) << "the image never grows";
    MakeFile(image, uint64_t{1} << 41);  // blank again for the next formatter
  }
}

// A small tmpfs of our own, for a read-only and a full file system. Needs root.
class Tmpfs {
 public:
  explicit Tmpfs(const std::string& options) {
    if (::geteuid() != 0) {
      why_ = "mounting a tmpfs needs root";
      return;
    }
    if (::mount("velmora-test", dir_.path().c_str(), "tmpfs", 0, options.c_str()) != 0)
      why_ = std::string("mount tmpfs: ") + std::strerror(errno);
    else
      mounted_ = true;
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool Remount(unsigned long flags, const std::string& options) {
    return ::mount("velmora-test", dir_.path().c_str(), "tmpfs", MS_REMOUNT | flags, options.c_str()) == 0;
  }
  const std::string& why() const { return why_; }
  std::string File(const std::string& name) const { return dir_.File(name); }

 private:
  TempDir dir_;
  std::string why_;
  bool mounted_ = false;
};

// An image on a read-only file system: refused before anything is written.
TEST(BadInput, ReadOnlyImageIsRefused) {
  Tmpfs fs("size=64m");
  if (!fs.why().empty()) GTEST_SKIP() << fs.why();
  const std::string image = fs.File("card.img");
  MakeFile(image, 150001ull * 512);
  ASSERT_TRUE(fs.Remount(MS_RDONLY, "size=64m")) << std::strerror(errno);
  for (const char* formatter : {"fat32", "sd", "cf"}) {
    const CliResult r = Cli({"format", "--formatter", formatter, "--yes", image});
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_NE(r.output.find(image), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Read-only"), std::string::npos) << r.output;
  }
  const CliResult job = Cli({"format", "--card", "mmc", "--yes", image});
  EXPECT_EQ(job.exit_code, 2) << job.output;
  EXPECT_EQ(FileBytes(image), std::string(150001 * 512, '\0'));
}

// An image on a file system with no room left: the first write that finds no room fails the
// format, the error names it, and every sector that did change is one the error's write came after.
TEST(BadInput, FullFileSystemFailsAtTheNamedWrite) {
  Tmpfs fs("size=1m");
  if (!fs.why().empty()) GTEST_SKIP() << fs.why();
  const std::string image = fs.File("card.img");
  MakeFile(image, 300001ull * 512);  // sparse: takes no room yet
  // Fill what is left.
  const int fd = ::open(fs.File("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::string block(4096, 'F');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  ::close(fd);

  const CliResult r = Cli({"format", "--formatter", "sd", "--yes", image});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  const size_t at = r.output.find("WRITE(10) at LBA ");
  ASSERT_NE(at, std::string::npos) << "the error names the write that failed: " << r.output;
  const unsigned failed_lba = static_cast<unsigned>(std::stoul(r.output.substr(at + 17)));
  // Only the planned sectors ahead of the failed one may have reached the image.
  const auto plan = korvel::PlanSd(300000, "");
  ASSERT_TRUE(plan.plan);
  std::set<size_t> allowed;
  for (const auto& w : plan.plan->writes) {
    if (w.lba == failed_lba) break;
    allowed.insert(w.lba);
  }
  const std::string bytes = FileBytes(image);
  for (size_t lba = 0; lba < bytes.size() / 512; ++lba) {
    const bool zero =
        std::all_of(bytes.begin() + static_cast<long>(lba * 512),
                    bytes.begin() + static_cast<long>(lba * 512 + 512), [](char c) { return c == 0; });
    EXPECT_TRUE(zero || allowed.count(lba))
        << "sector " << lba << " changed, but the error named LBA " << failed_lba;
  }
  std::printf("full file system: %s", r.output.c_str());
}

}  // namespace
