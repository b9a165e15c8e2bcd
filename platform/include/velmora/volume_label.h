// Reading the label of the file system on a disk or image, the way a file manager shows it.
#pragma once

#include <string>

#include "velmora/platform.h"

namespace vplat {

// The label of the first partition, or of the whole disk when it has no partition table; empty
// when there is no file system or it has no label. Never writes.
VPLAT_API std::string ProbeVolumeLabel(const std::string& path);

}  // namespace vplat
