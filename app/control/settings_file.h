// The settings file "Disk.ini": the card type and the label, read when the dialog opens and
// written when it closes.
//
//   [Disk]
//   CardType=0      0 SD, 1 MMC, 2 CF; any other number chooses no card type
//   ClearAll=0      read and ignored; always written as 0
//   [FORMAT]
//   Label=PHOTOS
//
// Every other section, key and comment of the file is kept as it was. Nothing here reports a
// failure to the user: a file that cannot be read gives the defaults, one that cannot be
// written is not saved.
#pragma once

#include <optional>
#include <string>

#include "formatter_choice.h"

namespace vctl {

struct Settings {
  int card_type = 0;
  int clear_all = 0;
  std::string label;
};

// The card type a stored number chooses; kNone for numbers outside 0 to 2.
CardType CardTypeFromSetting(int value);

// The program file's full path, of any length; empty when the system does not tell.
std::string ProgramPath();
// `program_path` cut at its last slash, the slash dropped; empty when there is no slash after
// the first character.
std::string ProgramDirectoryOf(const std::string& program_path);
std::string GetProgramDirectory();

// "Disk.ini" beside the program when that folder may be written; otherwise in the user's
// configuration folder, `xdg_config_home`/velmora or `home`/.config/velmora (an installed
// program's folder is not the user's to write). Empty when there is nowhere to put it.
std::string SettingsPathFor(const std::string& program_directory, const char* xdg_config_home,
                            const char* home);
std::string SettingsPath();  // from the program's folder and the environment
// Tests keep a file of their own: SettingsPath returns `path` while it is not empty.
void SetSettingsPathForTesting(std::string path);

Settings LoadSettings(const std::string& path);
// `card_type` nullopt leaves the stored CardType as it was (no card type was checked).
// Creates the file and its folder when missing. False when the file could not be written.
bool SaveSettings(const std::string& path, std::optional<int> card_type, const std::string& label);

}  // namespace vctl
