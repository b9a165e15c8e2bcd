// The settings file parser: any bytes as "Disk.ini". Loading never crashes and gives a label of at
// most 15 bytes; saving over such a file and loading again gives back what was saved, whatever
// else the file held.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "plan_checks.h"
#include "settings_file.h"

namespace {

std::string ScratchFile() {
  static const std::string path = [] {
    const char* dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/velmora-fuzz-settings-" + std::to_string(::getpid()) + "/Disk.ini";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = ScratchFile();
  const std::string dir = path.substr(0, path.rfind('/'));
  ::mkdir(dir.c_str(), 0700);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const vctl::Settings loaded = vctl::LoadSettings(path);
  FUZZ_CHECK(loaded.label.size() <= 15, "label of at most 15 bytes", 0, loaded.label.size(), 15);
  (void)vctl::CardTypeFromSetting(loaded.card_type);

  // A label and a card type taken from the input, of the kind the dialog saves.
  std::string label;
  for (size_t i = 0; i < size && label.size() < 11; ++i)
    if ((data[i] >= 'A' && data[i] <= 'Z') || (data[i] >= '0' && data[i] <= '9'))
      label.push_back(static_cast<char>(data[i]));
  const int card_type = size ? data[0] % 4 : 0;
  if (vctl::SaveSettings(path, card_type, label)) {
    const vctl::Settings again = vctl::LoadSettings(path);
    FUZZ_CHECK(again.card_type == card_type, "card type saved and read back", 0, again.card_type, card_type);
    FUZZ_CHECK(again.label == label, "label saved and read back", 0, again.label.size(), label.size());
    FUZZ_CHECK(again.clear_all == 0, "ClearAll saved as 0", 0, again.clear_all, 0);
  }
  std::remove(path.c_str());
  return 0;
}
