/*
 * Answers one-off questions about the volume behind a drive letter: its geometry, its label, and a
 * refresh after formatting. Each one opens a vplat handle and closes it again before returning.
 */
#include "volume_queries.h"

namespace vctl {

std::optional<vplat::Geometry> DriveGeometry(char letter) {
  const vplat::Handle handle = vplat::OpenVolume(letter);
  if (handle == vplat::kInvalidHandle) return std::nullopt;
  vplat::Geometry geometry;
  const bool ok = vplat::VolumeGeometry(handle, &geometry);
  // The handle is closed before the result is checked, so a failed measurement still releases it.
  vplat::CloseVolume(handle);
  if (!ok) return std::nullopt;
  return geometry;
}

std::string ReadVolumeLabel(char letter) {
  std::string label = vplat::GetVolumeLabel(letter);
  // The label box holds what a 32-byte buffer held: at most 31 characters.
  if (label.size() > 31) label.resize(31);
  return label;
}

void RefreshAfterFormat(char letter) {
  const vplat::Handle handle = vplat::OpenVolume(letter);
  if (handle == vplat::kInvalidHandle) return;
  vplat::RefreshVolume(handle);
  vplat::CloseVolume(handle);
}

}  // namespace vctl
