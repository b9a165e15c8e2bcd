// Mount table parsing and unmounting before a disk is written.
#include "mounts.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vplat::lnx {
namespace {

// mountinfo escapes blank, tab, newline and backslash as three octal digits.
std::string Unescape(std::string_view text) {
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The escape must have three octal digits inside the text. For example, a\040b gives 0*64 +
    // 4*8 + 0 = 32, a blank, so the result is a b. A lone backslash is copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size() && octal(text[i + 1]) && octal(text[i + 2]) &&
        octal(text[i + 3])) {
      out.push_back(
          static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// Runs of blanks and tabs count as one separator, so no field is ever empty, and a blank line
// yields no fields.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

std::string ReadWhole(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool SourceIsOneOf(const std::string& source, const std::vector<dev_t>& devs) {
  if (source.rfind("/dev/", 0) != 0) return false;
  struct stat st {};
  return ::stat(source.c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
         std::find(devs.begin(), devs.end(), st.st_rdev) != devs.end();
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> mounts;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a newline is still parsed, and the loop ends once the text is used up.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::vector<std::string_view> f = Fields(line);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    const auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
    // A line needs at least six fields before the dash (id through options) and two after it (type
    // and source); anything shorter is skipped, not guessed at.
    if (f.size() < 7 || dash == f.end() || dash - f.begin() < 6 || f.end() - dash < 3) continue;
    unsigned major_number = 0, minor_number = 0;
    char tail = 0;
    // Exactly two conversions are required: anything after the minor number fills tail and yields
    // 3. So 8:17 is accepted, while 8:17x is skipped.
    if (std::sscanf(std::string(f[2]).c_str(), "%u:%u%c", &major_number, &minor_number, &tail) != 2) continue;
    MountEntry entry;
    entry.dev = makedev(major_number, minor_number);
    entry.mount_point = Unescape(f[4]);
    entry.fs_type = Unescape(dash[1]);
    entry.source = Unescape(dash[2]);
    mounts.push_back(std::move(entry));
  }
  return mounts;
}

std::vector<std::string> ParseSwaps(std::string_view text) {
  std::vector<std::string> names;
  bool header = true;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Only the first line is dropped, so a table with no swap areas gives an empty list.
    if (header) {  // "Filename Type Size Used Priority"
      header = false;
      continue;
    }
    const std::vector<std::string_view> f = Fields(line);
    if (!f.empty()) names.push_back(Unescape(f[0]));
  }
  return names;
}

bool IsSystemMountPoint(const std::string& mount_point) {
  if (mount_point == "/") return true;
  for (const char* top : {"/boot", "/efi", "/usr", "/var"}) {
    const size_t n = std::strlen(top);
    // The match is on whole path components: /usr and /usr/local count, but /usrdata does not.
    if (mount_point.compare(0, n, top) == 0 && (mount_point.size() == n || mount_point[n] == '/'))
      return true;
  }
  return false;
}

std::vector<MountEntry> MountsOf(const std::vector<dev_t>& devs) {
  std::vector<MountEntry> found;
  for (MountEntry& entry : ParseMountInfo(ReadWhole("/proc/self/mountinfo")))
    if (std::find(devs.begin(), devs.end(), entry.dev) != devs.end() || SourceIsOneOf(entry.source, devs))
      found.push_back(std::move(entry));
  return found;
}

std::string SystemUseOf(const std::vector<dev_t>& devs) {
  // System mount points are checked before swap areas, and the first hit gives the reason; an
  // empty string means the disk is free of system use.
  for (const MountEntry& entry : MountsOf(devs))
    if (IsSystemMountPoint(entry.mount_point))
      return "holds a file system the system runs from (" + entry.source + " on " + entry.mount_point + ")";
  for (const std::string& swap : ParseSwaps(ReadWhole("/proc/swaps")))
    if (SourceIsOneOf(swap, devs)) return "holds an active swap area (" + swap + ")";
  return {};
}

bool UnmountAll(const std::vector<dev_t>& devs, std::string* why) {
  std::vector<MountEntry> mounts = MountsOf(devs);
  // Walking the table backwards takes later mounts, such as one nested inside another, off before
  // the mounts they sit on.
  for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
    if (IsSystemMountPoint(it->mount_point)) {
      if (why) *why = it->source + " is mounted on " + it->mount_point + " and the system runs from it";
      return false;
    }
    // EINVAL is passed over, since it comes when the path is no longer a mount point. Any other
    // error stops the walk at once, leaving the mounts after it untouched.
    if (::umount2(it->mount_point.c_str(), UMOUNT_NOFOLLOW) != 0 && errno != EINVAL) {
      if (why)
        *why = "a file system on " + it->source + " stays mounted on " + it->mount_point + " (" +
               std::strerror(errno) + ")";
      return false;
    }
  }
  // A file system mounted twice, or mounted again meanwhile, shows here.
  mounts = MountsOf(devs);
  if (!mounts.empty()) {
    if (why)
      *why = "a file system on " + mounts.front().source + " stays mounted on " + mounts.front().mount_point;
    return false;
  }
  return true;
}

}  // namespace vplat::lnx
