// One-shot questions about the volume behind a drive letter; each opens and closes its own handle.
#pragma once

#include <optional>
#include <string>

#include "velmora/platform.h"

namespace vctl {

// The drive geometry, or nullopt when the volume cannot be opened or measured.
std::optional<vplat::Geometry> DriveGeometry(char letter);

// The volume label of the file system on the card; empty when there is none or it cannot be read.
std::string ReadVolumeLabel(char letter);

// After a format: drop cached copies of the old layout and have the system read the new
// partition table, so the new volume shows (and mounts) at once.
void RefreshAfterFormat(char letter);

}  // namespace vctl
