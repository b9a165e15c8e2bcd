/*
 * Builds the drive box's letter list by asking a DriveProbe about each letter from D to Z. It
 * keeps only removable drives that HiddenByTesterId does not hide. The argument-free ListDrives
 * runs the same loop with the system-backed probe.
 */
#include "drive_list.h"

#include "korvel.h"

namespace vctl {

vplat::DriveType DriveProbe::DriveType(char letter) {
  return vplat::GetDriveType(letter);
}

int DriveProbe::TesterId(char letter, unsigned char* tester_id) {
  return FindDeviceAndReadTesterID(letter, tester_id);
}

std::vector<char> ListDrives(DriveProbe& probe) {
  std::vector<char> letters;
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    if (probe.DriveType(letter) != vplat::DriveType::kRemovable) continue;
    unsigned char tester_id = 0;
    const int recognised = probe.TesterId(letter, &tester_id);
    if (HiddenByTesterId(recognised, tester_id)) continue;
    letters.push_back(letter);
  }
  return letters;
}

std::vector<char> ListDrives() {
  DriveProbe system;
  return ListDrives(system);
}

}  // namespace vctl
