/*
 * Computes the deliberately oversized size estimate from a geometry and sorts that estimate into
 * three classes by whole MiB.
 */
#include "size_class.h"

namespace vctl {

int64_t SizeEstimate(const vplat::Geometry& g) {
  // Example: 1000 cylinders, 255 tracks, 63 sectors of 512 bytes gives 1001 × 256 × 512 × 63 =
  // 8265793536 bytes, which is 7882 MiB, so the class is middle.
  return static_cast<int64_t>((g.cylinders + 1) * (uint64_t{g.tracks_per_cylinder} + 1) * g.bytes_per_sector *
                              g.sectors_per_track);
}

int64_t SizeMiB(int64_t size) {
  return size / 1024 / 1024;
}

SizeClass ClassOfSize(int64_t size) {
  const int64_t mib = SizeMiB(size);
  if (mib <= kLargestSmallMiB) return SizeClass::kSmall;
  if (mib <= kLargestMiddleMiB) return SizeClass::kMiddle;
  return SizeClass::kLarge;
}

const char* SizeClassName(SizeClass size_class) {
  switch (size_class) {
    case SizeClass::kSmall:
      return "small";
    case SizeClass::kMiddle:
      return "middle";
    case SizeClass::kLarge:
      return "large";
  }
  return "?";
}

}  // namespace vctl
