// Discovery: letters for removable disks in name order, freed when their disk goes away.
#include "discovery.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "linux_disk.h"
#include "mounts.h"

namespace vplat::lnx {
namespace {

std::shared_ptr<LinuxDisk> DiskOf(char letter, const std::string& sysfs_root) {
  auto disk = std::dynamic_pointer_cast<LinuxDisk>(BoundDevice(letter));
  return disk && disk->SysfsRoot() == sysfs_root ? disk : nullptr;
}

char LetterOf(const DiskEntry& entry, const std::string& sysfs_root) {
  for (char letter : BoundLetters())
    if (auto disk = DiskOf(letter, sysfs_root); disk && disk->Is(entry)) return letter;
  return 0;
}

class SysfsDiskSource : public DeviceSource {
 public:
  SysfsDiskSource(std::string sysfs_root, std::string dev_root)
      : sysfs_root_(std::move(sysfs_root)), dev_root_(std::move(dev_root)) {}

  void Rescan() override {
    std::lock_guard lock(mutex_);
    // Letters of disks that went away are freed first, so that a disk that came back, or the
    // next card in a reader slot, may take the letter again.
    for (char letter : BoundLetters())
      if (auto disk = DiskOf(letter, sysfs_root_); disk && !disk->StillPresent()) Unbind(letter);
    for (const DiskEntry& entry : FindCardDisks(sysfs_root_)) {
      if (LetterOf(entry, sysfs_root_)) continue;
      // A removable disk that the running system lives on (a live USB stick) is no card.
      if (!SystemUseOf(DiskAndPartitions(sysfs_root_, entry.name)).empty()) continue;
      if (!BindFree(std::make_shared<LinuxDisk>(sysfs_root_, dev_root_, entry))) break;
    }
  }

 private:
  const std::string sysfs_root_;
  const std::string dev_root_;
  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<DeviceSource> DisksAt(const std::string& sysfs_root, const std::string& dev_root) {
  return std::make_shared<SysfsDiskSource>(sysfs_root, dev_root);
}

char BindDevicePathAt(const std::string& sysfs_root, const std::string& dev_root, const std::string& path,
                      std::string* why) {
  auto refuse = [&](const std::string& text) -> char {
    if (why) *why = text;
    return 0;
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return refuse(path + ": " + std::strerror(errno));
  if (!S_ISBLK(st.st_mode)) return refuse(path + " is not a block device");
  bool partition = false;
  const std::string name = DiskNameOf(sysfs_root, st.st_rdev, &partition);
  if (name.empty()) return refuse(path + " is a device the system does not list");
  if (partition) return refuse(path + " is a partition; name the whole disk (" + dev_root + "/" + name + ")");
  std::string reason;
  const std::optional<DiskEntry> entry = ExamineDisk(sysfs_root, name, &reason);
  if (!entry) return refuse(path + " " + reason);
  if (const std::string use = SystemUseOf(DiskAndPartitions(sysfs_root, name)); !use.empty())
    return refuse(path + " " + use);
  if (const char letter = LetterOf(*entry, sysfs_root)) return letter;
  const char letter = BindFree(std::make_shared<LinuxDisk>(sysfs_root, dev_root, *entry));
  if (!letter) return refuse("no free drive letter for " + path);
  return letter;
}

}  // namespace vplat::lnx

namespace vplat {

std::shared_ptr<DeviceSource> SystemDisks() {
  return lnx::DisksAt("/sys", "/dev");
}

char BindDevicePath(const std::string& path, std::string* why) {
  return lnx::BindDevicePathAt("/sys", "/dev", path, why);
}

}  // namespace vplat
