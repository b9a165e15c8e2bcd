/*
 * Locates, reads and updates the Disk.ini settings file through SimpleIni. SettingsPath prefers a
 * test override, then a writable program folder, then the XDG or home configuration folder. Load
 * and save configure the parser the same way. Saving first reloads any existing file so that keys
 * it does not set survive, then writes a temporary file and renames it over the target.
 */
#include "settings_file.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include "SimpleIni.h"

namespace vctl {
namespace {

constexpr const char* kFileName = "Disk.ini";
constexpr const char* kDiskSection = "Disk";
constexpr const char* kFormatSection = "FORMAT";

// Guards g_override, which SetSettingsPathForTesting writes and SettingsPath reads, possibly from
// different threads.
std::mutex g_override_mutex;
std::string g_override;

void Configure(CSimpleIniA& ini) {
  // key=value with no blanks around the sign, as profile files are usually written.
  ini.SetSpaces(false);
  ini.SetMultiKey(false);
  // Keys and values are handled as UTF-8 text.
  ini.SetUnicode(true);
}

}  // namespace

CardType CardTypeFromSetting(int value) {
  switch (value) {
    case 0:
      return CardType::kSd;
    case 1:
      return CardType::kMmc;
    case 2:
      return CardType::kCf;
    default:
      return CardType::kNone;
  }
}

std::string ProgramPath() {
  std::error_code ec;
  // read_symlink grows its buffer as needed: no length limit on the path.
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Any error, such as no /proc, gives an empty path; ProgramDirectoryOf turns that into an empty
  // directory, and SettingsPathFor then skips the program folder.
  return ec ? std::string() : path.string();
}

std::string ProgramDirectoryOf(const std::string& program_path) {
  const size_t slash = program_path.rfind('/');
  // Example: "/opt/velmora/velmora" gives "/opt/velmora". A bare name, or "/velmora" with its
  // slash at index 0, gives empty, so the root folder is never chosen.
  if (slash == std::string::npos || slash == 0) return {};
  return program_path.substr(0, slash);
}

std::string GetProgramDirectory() {
  return ProgramDirectoryOf(ProgramPath());
}

std::string SettingsPathFor(const std::string& program_directory, const char* xdg_config_home,
                            const char* home) {
  // access checks that the folder is writable, not that Disk.ini itself is.
  if (!program_directory.empty() && ::access(program_directory.c_str(), W_OK) == 0)
    return program_directory + "/" + kFileName;
  // Only absolute values count; an unset, empty or relative variable falls through to the next
  // choice.
  if (xdg_config_home && xdg_config_home[0] == '/')
    return std::string(xdg_config_home) + "/velmora/" + kFileName;
  if (home && home[0] == '/') return std::string(home) + "/.config/velmora/" + kFileName;
  return {};
}

void SetSettingsPathForTesting(std::string path) {
  std::lock_guard lock(g_override_mutex);
  g_override = std::move(path);
}

std::string SettingsPath() {
  {
    std::lock_guard lock(g_override_mutex);
    // The lock is dropped before the filesystem and environment lookups below.
    if (!g_override.empty()) return g_override;
  }
  return SettingsPathFor(GetProgramDirectory(), std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

Settings LoadSettings(const std::string& path) {
  Settings settings;
  if (path.empty()) return settings;
  CSimpleIniA ini;
  Configure(ini);
  // A missing or unparsable file keeps every default: card type 0, which CardTypeFromSetting reads
  // as SD, and an empty label.
  if (ini.LoadFile(path.c_str()) < 0) return settings;
  settings.card_type = static_cast<int>(ini.GetLongValue(kDiskSection, "CardType", 0));
  settings.clear_all = static_cast<int>(ini.GetLongValue(kDiskSection, "ClearAll", 0));
  settings.label = ini.GetValue(kFormatSection, "Label", "");
  // The label is kept in a 16-byte buffer when read.
  if (settings.label.size() > 15) settings.label.resize(15);
  return settings;
}

bool SaveSettings(const std::string& path, std::optional<int> card_type, const std::string& label) {
  if (path.empty()) return false;
  CSimpleIniA ini;
  Configure(ini);
  std::error_code ec;
  // A missing file starts from an empty document. If exists itself fails, it returns false with ec
  // set, and that case is treated the same way.
  if (std::filesystem::exists(path, ec) && ini.LoadFile(path.c_str()) < 0) {
    // A file we cannot read is not overwritten with a copy that lost its other lines.
    return false;
  }
  if (card_type) ini.SetLongValue(kDiskSection, "CardType", *card_type);
  ini.SetLongValue(kDiskSection, "ClearAll", 0);
  ini.SetValue(kFormatSection, "Label", label.c_str());
  std::string text;
  if (ini.Save(text) < 0) return false;

  const std::filesystem::path target(path);
  // A folder that cannot be created is not reported here; opening the temporary file below then
  // fails and returns false.
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  // Written beside and renamed over, so that a crash mid-write never leaves half a file.
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    out.flush();
    if (!out) {
      out.close();
      std::filesystem::remove(temporary, ec);
      return false;
    }
  }
  // On POSIX, rename replaces an existing target in one step. On failure the temporary copy is
  // removed, so no ".new" file is left behind.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}

}  // namespace vctl
