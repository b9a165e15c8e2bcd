/*
 * Resolves a TARGET string to a drive letter bound in the platform layer. A letter must name a
 * removable drive that discovery has bound. A block device path is bound through BindDevicePath,
 * keeping the letter it already had. A regular file is opened as an emulated card reader and bound
 * to a free letter. bound_here records whether this process made the binding, so that ~Target
 * undoes only its own bindings.
 */
#include "targets.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "velmora/emulated_reader.h"

namespace cli {
namespace {

// Accepts "E", "e" and "E:". "EE", "E:\" and "1" are refused, and those fall through to the path
// checks.
bool IsLetter(const std::string& text) {
  return (text.size() == 1 || (text.size() == 2 && text[1] == ':')) &&
         std::isalpha(static_cast<unsigned char>(text[0]));
}

// Returns 0 when the volume cannot be opened or its geometry read, so callers cannot tell an
// unknown size from an empty one.
uint64_t BoundSize(char letter) {
  vplat::Geometry g;
  vplat::Handle h = vplat::OpenVolume(letter);
  if (h == vplat::kInvalidHandle) return 0;
  uint64_t size = vplat::VolumeGeometry(h, &g) ? g.size_bytes : 0;
  vplat::CloseVolume(h);
  return size;
}

}  // namespace

// Letters found by discovery are left bound; only a letter bound for this target is released.
Target::~Target() {
  if (bound_here && letter) vplat::Unbind(letter);
}

void DiscoverDrives() {
  vplat::SetDeviceSource(vplat::SystemDisks());
  vplat::RescanDevices();
}

// Image files have no system volume to refresh, so only device targets with a letter go on.
void RefreshAfterFormat(const Target& target) {
  if (!target.device || !target.letter) return;
  const vplat::Handle h = vplat::OpenVolume(target.letter);
  if (h == vplat::kInvalidHandle) return;
  vplat::RefreshVolume(h);
  vplat::CloseVolume(h);
}

std::unique_ptr<Target> ResolveTarget(const std::string& text, std::string* error) {
  auto target = std::make_unique<Target>();
  if (IsLetter(text)) {
    // The letter is upper-cased, so "e" and "E:" name the same drive.
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    DiscoverDrives();
    auto device = vplat::BoundDevice(letter);
    if (!device) {
      *error = std::string(1, letter) + ": is not a removable drive";
      return nullptr;
    }
    target->letter = letter;
    target->device = true;
    target->description = device->Path() + " (" + letter + ":)";
    target->size_bytes = BoundSize(letter);
    return target;
  }
  struct stat st {};
  if (::stat(text.c_str(), &st) != 0) {
    *error = text + ": " + std::strerror(errno);
    return nullptr;
  }
  if (S_ISBLK(st.st_mode)) {
    // The letters `list` shows: a removable drive named by its path keeps the letter it has there.
    DiscoverDrives();
    // A snapshot of the letters taken before binding: if BindDevicePath returns one already in it,
    // the drive was discovered, not bound here, and must survive ~Target.
    const std::vector<char> before = vplat::BoundLetters();
    std::string why;
    const char letter = vplat::BindDevicePath(text, &why);
    if (!letter) {
      *error = why;
      return nullptr;
    }
    target->letter = letter;
    target->device = true;
    target->bound_here = std::find(before.begin(), before.end(), letter) == before.end();
    target->description = vplat::BoundDevice(letter)->Path() + " (" + letter + ":)";
    target->size_bytes = BoundSize(letter);
    return target;
  }
  if (S_ISREG(st.st_mode)) {
    std::string why;
    auto reader = vplat::EmulatedCardReader::Create(text, &why);
    if (!reader) {
      *error = why;
      return nullptr;
    }
    target->letter = vplat::BindFree(reader);
    if (!target->letter) {
      *error = "no free drive letter for " + text;
      return nullptr;
    }
    target->bound_here = true;
    target->description = text;
    // The size comes from the image's sector count times the platform sector size, not from a
    // volume geometry query as for devices.
    target->size_bytes = reader->Sectors() * vplat::kSectorSize;
    return target;
  }
  *error = text + ": not an image file, a disk device or a drive letter";
  return nullptr;
}

}  // namespace cli
