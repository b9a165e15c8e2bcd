// Volume labels through libblkid, which knows every file system's label field (for FAT it prefers
// the root directory's label entry to the boot record's, as the system's own tools do).
#include "velmora/volume_label.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <unistd.h>

namespace vplat {
namespace {

std::string LabelAt(int fd, blkid_loff_t offset, blkid_loff_t size) {
  std::string label;
  blkid_probe probe = blkid_new_probe();
  if (!probe) return label;
  if (blkid_probe_set_device(probe, fd, offset, size) == 0) {
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL);
    const char* value = nullptr;
    size_t length = 0;
    if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, "LABEL", &value, &length) == 0 &&
        value)
      label = value;
  }
  blkid_free_probe(probe);
  return label;
}

}  // namespace

std::string ProbeVolumeLabel(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  blkid_loff_t offset = 0, size = 0;
  if (blkid_probe probe = blkid_new_probe(); probe) {
    if (blkid_probe_set_device(probe, fd, 0, 0) == 0) {
      blkid_probe_enable_partitions(probe, 1);
      blkid_probe_enable_superblocks(probe, 0);
      if (blkid_partlist list = blkid_probe_get_partitions(probe);
          list && blkid_partlist_numof_partitions(list) > 0) {
        blkid_partition first = blkid_partlist_get_partition(list, 0);
        offset = blkid_partition_get_start(first) * 512;
        size = blkid_partition_get_size(first) * 512;
      }
    }
    blkid_free_probe(probe);
  }
  std::string label = LabelAt(fd, offset, size);
  ::close(fd);
  return label;
}

}  // namespace vplat
