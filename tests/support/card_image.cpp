/*
 * Builds card images for tests: a sparse file of last_lba + 1 sectors of 512 bytes in its own
 * temporary folder, served by an emulated card reader and bound to a free drive letter. Read,
 * Write and Scribble go straight to the file with pread and pwrite at lba * 512, beside the
 * reader, while WrittenLbas reports the commands the reader itself received. The destructor
 * unbinds the letter before it drops the reader, then removes the folder with everything in it.
 */
#include "card_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace testing_support {
namespace {

// mkdtemp replaces the trailing XXXXXX in place, so pattern ends up holding the created path; on
// failure the test is marked failed and an empty path is returned.
std::string MakeTempDir(const char* stem) {
  std::string pattern = (std::filesystem::temp_directory_path() / stem).string() + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    ADD_FAILURE() << "mkdtemp failed";
    return {};
  }
  return pattern;
}

}  // namespace

TempDir::TempDir() : path_(MakeTempDir("velmora-test")) {}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::unique_ptr<CardImage> CardImage::WithLastLba(uint64_t last_lba) {
  std::unique_ptr<CardImage> card(new CardImage);
  card->dir_ = MakeTempDir("velmora-card");
  card->path_ = card->dir_ + "/card.img";
  int fd = ::open(card->path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // ftruncate gives the file its full size without writing data, so it stays sparse; e.g. last_lba
  // 7 gives 8 sectors, 4096 bytes.
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>((last_lba + 1) * 512)) != 0) {
    ADD_FAILURE() << "cannot make " << card->path_;
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  ::close(fd);
  std::string why;
  card->reader_ = vplat::EmulatedCardReader::Create(card->path_, &why);
  if (!card->reader_) {
    ADD_FAILURE() << why;
    return nullptr;
  }
  // BindFree answers 0 when no letter is free; the card is still returned so the test records the
  // failure, and the destructor then skips Unbind.
  card->letter_ = vplat::BindFree(card->reader_);
  if (!card->letter_) ADD_FAILURE() << "no free drive letter";
  return card;
}

CardImage::~CardImage() {
  if (letter_) vplat::Unbind(letter_);
  reader_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::vector<uint8_t> CardImage::Read(uint64_t lba, uint32_t sectors) const {
  std::vector<uint8_t> bytes(size_t{sectors} * 512);
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(lba * 512));
  ::close(fd);
  EXPECT_EQ(n, static_cast<ssize_t>(bytes.size())) << "short read of " << path_ << " at LBA " << lba;
  return bytes;
}

void CardImage::Write(uint64_t lba, const std::vector<uint8_t>& bytes) const {
  int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(lba * 512));
  ::close(fd);
  ASSERT_EQ(n, static_cast<ssize_t>(bytes.size()));
}

void CardImage::Scribble(uint64_t lba, uint32_t sectors) const {
  std::vector<uint8_t> bytes(size_t{sectors} * 512);
  // Byte i is (i * 37 + 11) mod 256; because 37 is odd, every 256 bytes run through all byte
  // values, so each sector holds each value twice.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  Write(lba, bytes);
}

std::vector<uint32_t> CardImage::WrittenLbas() const {
  std::vector<uint32_t> lbas;
  for (const vplat::EmulatedEvent& e : reader_->Commands())
    if (e.opcode() == 0x2A) lbas.push_back(e.lba());
  return lbas;
}

}  // namespace testing_support
