// Which drives the drive box offers: removable drives from D to Z, minus those behind a
// recognised reader whose tester ID ends in the hexadecimal digit C (readers of that kind are
// testers, not card slots the user formats).
#pragma once

#include <vector>

#include "velmora/platform.h"

namespace vctl {

// The two questions the list asks about each letter; the system answers them by default, tests
// may ask someone else.
class DriveProbe {
 public:
  virtual ~DriveProbe() = default;
  virtual vplat::DriveType DriveType(char letter);
  // FindDeviceAndReadTesterID: nonzero when the reader is recognised and `tester_id` was read.
  virtual int TesterId(char letter, unsigned char* tester_id);
};

// True when a reader so answered must not be offered.
inline bool HiddenByTesterId(int recognised, unsigned char tester_id) {
  return recognised != 0 && (tester_id & 0x0F) == 0x0C;
}

// The letters to list, in alphabetical order. A, B and C are never looked at.
std::vector<char> ListDrives(DriveProbe& probe);
std::vector<char> ListDrives();

}  // namespace vctl
