// Discovery rules over sysfs: removable whole disks and built-in card slots.
#include "sysfs_disks.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vplat::lnx {
namespace {

// Only the first line is read, with trailing blanks and carriage returns stripped; nullopt comes
// back only when the file cannot be opened, so an empty file yields an empty string.
std::optional<std::string> ReadAttribute(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string text;
  std::getline(in, text);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
  return text;
}

// The trailing %c makes a third conversion whenever anything follows the minor number, so only an
// exact "major:minor" counts: "8:16" becomes makedev(8, 16), while "8:16x" converts three fields
// and is refused.
std::optional<dev_t> ParseDev(const std::string& text) {
  unsigned major_number = 0, minor_number = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%u:%u%c", &major_number, &minor_number, &tail) != 2) return std::nullopt;
  return makedev(major_number, minor_number);
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// An empty string is not all digits, so a bare "mmcblk" name fails the slot test below.
bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Virtual and system block devices that may claim to be removable but never hold a card.
bool NeverACard(const std::string& name) {
  for (const char* prefix : {"loop", "ram", "zram", "dm-", "md", "sr", "fd", "nbd", "zd"})
    if (StartsWith(name, prefix)) return true;
  return false;
}

// Every name beginning with a dot is skipped, which drops "." and ".."; the order is readdir's,
// unsorted, and a directory that cannot be opened gives an empty list.
std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  ::closedir(dir);
  return names;
}

// Symbolic links are followed; when realpath fails the path comes back unchanged.
std::string ResolvedPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

}  // namespace

// The tests run in a fixed order and the first that fails supplies the reason, which is written to
// `why` only when it is non-null; a name holding '/' is refused before any stat, so it cannot
// reach outside the block directory.
std::optional<DiskEntry> ExamineDisk(const std::string& sysfs_root, const std::string& name,
                                     std::string* why) {
  auto refuse = [&](const std::string& text) -> std::optional<DiskEntry> {
    if (why) *why = text;
    return std::nullopt;
  };
  const std::string dir = sysfs_root + "/block/" + name;
  if (name.empty() || name.find('/') != std::string::npos) return refuse("is not a disk name");
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return refuse("is not a disk the system knows");
  if (::stat((dir + "/partition").c_str(), &st) == 0) return refuse("is a partition, not a whole disk");
  if (NeverACard(name)) return refuse("is a virtual, optical or floppy drive, not a card reader");

  DiskEntry entry;
  entry.name = name;
  const std::optional<std::string> dev_text = ReadAttribute(dir + "/dev");
  const std::optional<dev_t> dev = dev_text ? ParseDev(*dev_text) : std::nullopt;
  if (!dev) return refuse("has no device number");
  entry.dev = *dev;
  entry.diskseq = CurrentDiskSeq(sysfs_root, name);

  // Card slots are judged by the type attribute and never by the removable flag; "mmcblk0" passes
  // the digit test, while "mmcblk0boot0" leaves "0boot0" and is refused.
  if (StartsWith(name, "mmcblk")) {
    // mmcblk0boot0 and friends are hardware partitions of an eMMC chip, not card slots.
    if (!AllDigits(name.substr(6))) return refuse("is a hardware partition of an eMMC chip");
    const std::string type = ReadAttribute(dir + "/device/type").value_or("");
    if (type == "SD") {
      entry.kind = "sd-slot";
    } else if (type == "MMC") {
      entry.kind = "mmc-slot";
    } else {
      return refuse("is not an SD or MMC card slot (type " + (type.empty() ? "unknown" : type) + ")");
    }
    return entry;
  }
  // A missing removable attribute reads as "0" and refuses the disk.
  if (ReadAttribute(dir + "/removable").value_or("0") != "1")
    return refuse("is not a removable disk or a built-in card slot");
  // The kind depends only on whether the fully resolved sysfs path of the disk contains "/usb".
  entry.kind = ResolvedPath(dir).find("/usb") != std::string::npos ? "usb-reader" : "removable-disk";
  return entry;
}

// Reasons for skipped names are discarded by passing a null `why`.
std::vector<DiskEntry> FindCardDisks(const std::string& sysfs_root) {
  std::vector<std::string> names = ListDirectory(sysfs_root + "/block");
  // Name order as the kernel counts: mmcblk2 before mmcblk10.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return ::strverscmp(a.c_str(), b.c_str()) < 0;
  });
  std::vector<DiskEntry> disks;
  for (const std::string& name : names)
    if (std::optional<DiskEntry> entry = ExamineDisk(sysfs_root, name, nullptr)) disks.push_back(*entry);
  return disks;
}

// The dev/block link for 8:17 resolves to a directory ending in sdb/sdb1, whose partition file
// marks a partition, so the last component is dropped and "sdb" is returned. When the number is
// unknown nothing resolves, stat fails, an empty name comes back and `partition` is left
// untouched.
std::string DiskNameOf(const std::string& sysfs_root, dev_t dev, bool* partition) {
  const std::string link =
      sysfs_root + "/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  std::string path = ResolvedPath(link);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  const bool is_partition = ::stat((path + "/partition").c_str(), &st) == 0;
  if (partition) *partition = is_partition;
  if (is_partition) path = path.substr(0, path.rfind('/'));
  return path.substr(path.rfind('/') + 1);
}

// Only children named after the disk that also carry a partition file count, which leaves out the
// disk's attribute directories; the order is readdir's.
std::vector<std::string> PartitionNames(const std::string& sysfs_root, const std::string& name) {
  std::vector<std::string> partitions;
  const std::string dir = sysfs_root + "/block/" + name;
  struct stat st {};
  for (const std::string& child : ListDirectory(dir))
    if (StartsWith(child, name.c_str()) && ::stat((dir + "/" + child + "/partition").c_str(), &st) == 0)
      partitions.push_back(child);
  return partitions;
}

// The disk's own number comes first only when it can be read; a partition whose dev attribute is
// missing or malformed is skipped without notice.
std::vector<dev_t> DiskAndPartitions(const std::string& sysfs_root, const std::string& name) {
  std::vector<dev_t> devs;
  if (std::optional<dev_t> dev = CurrentDev(sysfs_root, name)) devs.push_back(*dev);
  for (const std::string& partition : PartitionNames(sysfs_root, name))
    if (std::optional<std::string> text =
            ReadAttribute(sysfs_root + "/block/" + name + "/" + partition + "/dev"))
      if (std::optional<dev_t> dev = ParseDev(*text)) devs.push_back(*dev);
  return devs;
}

// A missing or empty attribute gives 0, and so does text that strtoull cannot parse.
uint64_t CurrentDiskSeq(const std::string& sysfs_root, const std::string& name) {
  const std::optional<std::string> text = ReadAttribute(sysfs_root + "/block/" + name + "/diskseq");
  if (!text || text->empty()) return 0;
  return std::strtoull(text->c_str(), nullptr, 10);
}

std::optional<dev_t> CurrentDev(const std::string& sysfs_root, const std::string& name) {
  const std::optional<std::string> text = ReadAttribute(sysfs_root + "/block/" + name + "/dev");
  return text ? ParseDev(*text) : std::nullopt;
}

}  // namespace vplat::lnx
