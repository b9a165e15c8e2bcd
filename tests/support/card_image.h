// A sparse card image in a temporary folder, bound to a drive letter through the emulated reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmora/emulated_reader.h"

namespace testing_support {

class CardImage {
 public:
  // An image whose READ CAPACITY answers `last_lba` (so it holds last_lba + 1 sectors).
  static std::unique_ptr<CardImage> WithLastLba(uint64_t last_lba);
  ~CardImage();

  char letter() const { return letter_; }
  const std::string& path() const { return path_; }
  vplat::EmulatedCardReader& reader() { return *reader_; }

  std::vector<uint8_t> Read(uint64_t lba, uint32_t sectors = 1) const;
  void Write(uint64_t lba, const std::vector<uint8_t>& bytes) const;
  // Fills a range with a non-zero pattern, as an old file system would have left it.
  void Scribble(uint64_t lba, uint32_t sectors) const;
  // LBAs of the WRITE(10) commands the reader received, in order.
  std::vector<uint32_t> WrittenLbas() const;

 private:
  CardImage() = default;
  std::string dir_;
  std::string path_;
  char letter_ = 0;
  std::shared_ptr<vplat::EmulatedCardReader> reader_;
};

// A temporary folder removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace testing_support
