// Disk.ini: defaults, the card-type numbers, what a save writes and keeps, and where the file lives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "card_image.h"
#include "settings_file.h"

namespace {

using testing_support::TempDir;
using vctl::CardType;

// Reads the whole file into a string. A missing file gives "".
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The file's lines without the blank ones (SimpleIni spaces sections out its own way).
std::string NonBlank(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out += line + "\n";
  return out;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement, before any
// load reads the file.
void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// With no file, every field is zero or empty. The first save writes both sections, and NonBlank
// drops the blank lines between them.
TEST(Settings, NoFileGivesSdAndSaveCreatesIt) {
  TempDir dir;
  const std::string path = dir.File("Disk.ini");
  const vctl::Settings loaded = vctl::LoadSettings(path);
  EXPECT_EQ(loaded.card_type, 0);
  EXPECT_EQ(vctl::CardTypeFromSetting(loaded.card_type), CardType::kSd);
  EXPECT_EQ(loaded.clear_all, 0);
  EXPECT_EQ(loaded.label, "");
  ASSERT_TRUE(vctl::SaveSettings(path, 0, "ORVANTA"));
  EXPECT_EQ(NonBlank(ReadAll(path)), "[Disk]\nCardType=0\nClearAll=0\n[FORMAT]\nLabel=ORVANTA\n");
}

// CardTypeFromSetting maps only 0, 1 and 2. LoadSettings keeps a stored 7 as it is, and that value
// becomes kNone only when mapped.
TEST(Settings, CardTypeNumbersAndOutOfRangeValues) {
  EXPECT_EQ(vctl::CardTypeFromSetting(0), CardType::kSd);
  EXPECT_EQ(vctl::CardTypeFromSetting(1), CardType::kMmc);
  EXPECT_EQ(vctl::CardTypeFromSetting(2), CardType::kCf);
  EXPECT_EQ(vctl::CardTypeFromSetting(7), CardType::kNone);
  EXPECT_EQ(vctl::CardTypeFromSetting(-1), CardType::kNone);
  TempDir dir;
  const std::string path = dir.File("Disk.ini");
  WriteAll(path, "[Disk]\nCardType=2\n");
  EXPECT_EQ(vctl::LoadSettings(path).card_type, 2);
  WriteAll(path, "[disk]\ncardtype=7\n");
  EXPECT_EQ(vctl::LoadSettings(path).card_type, 7) << "section and key names are not case-sensitive";
}

TEST(Settings, MmcAndPhotosAreSavedAsTheyAre) {
  TempDir dir;
  const std::string path = dir.File("Disk.ini");
  ASSERT_TRUE(vctl::SaveSettings(path, 1, "PHOTOS"));
  const vctl::Settings back = vctl::LoadSettings(path);
  EXPECT_EQ(back.card_type, 1);
  EXPECT_EQ(back.clear_all, 0);
  EXPECT_EQ(back.label, "PHOTOS");
  EXPECT_NE(ReadAll(path).find("CardType=1\n"), std::string::npos);
}

// A stored ClearAll=1 is loaded as 1, but SaveSettings has no value for it and writes 0.
TEST(Settings, ClearAllIsReadButAlwaysSavedAsZero) {
  TempDir dir;
  const std::string path = dir.File("Disk.ini");
  WriteAll(path, "[Disk]\nCardType=1\nClearAll=1\n");
  EXPECT_EQ(vctl::LoadSettings(path).clear_all, 1);
  ASSERT_TRUE(vctl::SaveSettings(path, 1, ""));
  EXPECT_EQ(vctl::LoadSettings(path).clear_all, 0);
}

// A nullopt card type keeps the stored CardType=2. Comments, unknown keys and other sections
// survive, and only Label changes. No path + ".new" file is left after the save.
TEST(Settings, NoCardTypeCheckedKeepsTheStoredOneAndEveryOtherLine) {
  TempDir dir;
  const std::string path = dir.File("Disk.ini");
  WriteAll(path,
           "; written by hand\n[Disk]\nCardType=2\nWindow=3\n\n[Other]\n; a note\nkey=value with blanks\n\n"
           "[FORMAT]\nLabel=OLD\n");
  ASSERT_TRUE(vctl::SaveSettings(path, std::nullopt, "NEW"));
  const std::string text = NonBlank(ReadAll(path));
  EXPECT_NE(text.find("CardType=2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Window=3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("; written by hand"), std::string::npos) << text;
  EXPECT_NE(text.find("[Other]\n; a note\nkey=value with blanks\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Label=NEW\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("OLD"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(path + ".new"));
}

TEST(Settings, AnEmptyLabelIsSavedEmpty) {
  TempDir dir;
  const std::string path = dir.File("Disk.ini");
  ASSERT_TRUE(vctl::SaveSettings(path, 0, ""));
  EXPECT_NE(ReadAll(path).find("Label=\n"), std::string::npos);
}

TEST(Settings, AFileThatCannotBeWrittenIsSilentlyNotSaved) {
  // /dev/null is not a directory, so nothing under it can be created. The save reports false
  // rather than throwing, and a load from there gives the defaults.
  EXPECT_FALSE(vctl::SaveSettings("/dev/null/velmora/Disk.ini", 0, "X"));
  EXPECT_FALSE(vctl::SaveSettings("", 0, "X"));
  EXPECT_EQ(vctl::LoadSettings("/dev/null/velmora/Disk.ini").card_type, 0);
}

TEST(ProgramDirectory, IsThePathCutAtItsLastSlash) {
  EXPECT_EQ(vctl::ProgramDirectoryOf("/usr/bin/Velmora"), "/usr/bin");
  // A path whose only slash is the leading one gives "" rather than "/".
  EXPECT_EQ(vctl::ProgramDirectoryOf("/Velmora"), "") << "no slash after the first character";
  EXPECT_EQ(vctl::ProgramDirectoryOf("Velmora"), "");
  EXPECT_EQ(vctl::ProgramDirectoryOf(""), "");
  // No length limit: a folder name far past 255 characters stays whole.
  const std::string deep = "/opt/" + std::string(300, 'd') + "/" + std::string(300, 'e');
  EXPECT_EQ(vctl::ProgramDirectoryOf(deep + "/Velmora"), deep);
  // Compared with the canonical parent of /proc/self/exe.
  EXPECT_EQ(vctl::GetProgramDirectory(), std::filesystem::canonical("/proc/self/exe").parent_path().string());
}

TEST(SettingsPath, BesideTheProgramWhenThatFolderIsWritableElseInTheUsersConfigFolder) {
  TempDir dir;
  // The settings file goes in the program folder if that folder is writable. Otherwise it goes
  // under an absolute XDG_CONFIG_HOME in /velmora, then under HOME in /.config/velmora, and
  // otherwise the path is "".
  EXPECT_EQ(vctl::SettingsPathFor(dir.path(), "/xdg", "/home/u"), dir.path() + "/Disk.ini");
  const std::string gone = dir.File("not-there");
  EXPECT_EQ(vctl::SettingsPathFor(gone, "/xdg", "/home/u"), "/xdg/velmora/Disk.ini");
  EXPECT_EQ(vctl::SettingsPathFor(gone, nullptr, "/home/u"), "/home/u/.config/velmora/Disk.ini");
  EXPECT_EQ(vctl::SettingsPathFor(gone, "relative", "/home/u"), "/home/u/.config/velmora/Disk.ini")
      << "a relative XDG_CONFIG_HOME is to be ignored";
  EXPECT_EQ(vctl::SettingsPathFor("", nullptr, nullptr), "");
  // Root ignores permission bits, so the locked-folder case runs only for other users.
  if (::geteuid() != 0) {
    const std::string locked = dir.File("locked");
    std::filesystem::create_directory(locked);
    // The folder can be read and entered but not written, so the path falls back to the XDG
    // folder.
    std::filesystem::permissions(locked,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_EQ(vctl::SettingsPathFor(locked, "/xdg", nullptr), "/xdg/velmora/Disk.ini");
  }
}

TEST(SettingsPath, SavingIntoTheConfigFolderCreatesIt) {
  TempDir dir;
  // An empty program folder falls back to the XDG folder, here the temp dir, and the save must
  // create its velmora subfolder.
  const std::string path = vctl::SettingsPathFor("", dir.path().c_str(), nullptr);
  ASSERT_TRUE(vctl::SaveSettings(path, 2, "CARD"));
  EXPECT_EQ(vctl::LoadSettings(dir.path() + "/velmora/Disk.ini").card_type, 2);
}

}  // namespace
