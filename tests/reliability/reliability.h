// The formatters under test, the capacities each is run at, and how a reader of the card would see
// what is on it: through the master boot record, as the kernel does, then fsck.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reliability {

struct FormatterCase {
  const char* name;                        // as velmora-cli names it
  int (*format)(char drive, char* label);  // the library export
  bool exfat = false;
};

const std::vector<FormatterCase>& Formatters();

// LBA 0 .. end - 1 holds everything a format of this card writes (clearing pass and sectors).
uint64_t WrittenExtent(const FormatterCase& f, uint32_t last_lba);

// What a reader makes of the card.
enum class Reading {
  kNoFileSystem,    // no partition table or boot sector a reader would take up
  kFsckNamesFault,  // a file system, and fsck reports what is wrong with it
  kSoundSame,       // fsck finds it sound, and its numbers are those of the finished format
  kSoundOld,        // fsck finds it sound, and it is the card's old volume as it was
  kSoundWrong,      // fsck finds it sound, but its numbers are neither the old nor the new ones
};
const char* ReadingName(Reading r);

struct CardReading {
  Reading reading = Reading::kNoFileSystem;
  std::string detail;  // which file system where, or fsck's first complaint
};

// Reads the image like the kernel (partition 1 of a master boot record, else the whole disk) and
// checks what it finds with fsck.fat or fsck.exfat. `finished` is an image of the same card after a
// complete format and `old` one of the card before it; a sound volume must carry the numbers of
// one of them.
CardReading ReadCard(const std::string& image, const std::string& finished, const std::string& old);

// The planned write at `lba` ("boot sector", ...), or empty.
std::string PlannedWrite(const FormatterCase& f, uint32_t last_lba, uint32_t lba);

}  // namespace reliability
