// What a TARGET on the command line names: an image file (formatted through the emulated reader),
// a drive letter ("E" or "E:"), or a device path. Each is bound to a drive letter for the library.
#pragma once

#include <memory>
#include <string>

#include "velmora/platform.h"

namespace cli {

struct Target {
  char letter = 0;
  std::string description;  // "/tmp/card.img", "/dev/sdb (E:)"
  uint64_t size_bytes = 0;
  bool bound_here = false;  // bound by us, unbound by ~Target
  bool device = false;      // a disk of the system rather than an image file
  Target() = default;
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  ~Target();
};

// Binds the system's removable drives to letters (velmora-cli list, letter targets).
void DiscoverDrives();

// After a format of a disk: drop the system's cached copies and let it read the new partition
// table, so that the new volume shows (and mounts) at once.
void RefreshAfterFormat(const Target& target);

// Resolves and binds `text`; nullptr with a message that names the target and the cause.
std::unique_ptr<Target> ResolveTarget(const std::string& text, std::string* error);

}  // namespace cli
