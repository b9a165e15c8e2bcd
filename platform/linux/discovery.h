// Keeping the volume namespace in step with the system's removable disks.
#pragma once

#include <memory>
#include <string>

#include "velmora/platform.h"

namespace vplat::lnx {

// The discovery over a sysfs tree and a /dev folder of the caller's choice (tests lay out their
// own); SystemDisks() is this over /sys and /dev.
VPLAT_API std::shared_ptr<DeviceSource> DisksAt(const std::string& sysfs_root, const std::string& dev_root);

VPLAT_API char BindDevicePathAt(const std::string& sysfs_root, const std::string& dev_root,
                                const std::string& path, std::string* why);

}  // namespace vplat::lnx
