/*
 * Turns a drive geometry into a byte count, then turns that count into the text shown under the
 * drive box. The text is whole GBytes with two truncated hundredths, whole MBytes, or plain bytes,
 * chosen by size, and each form ends in blanks.
 */
#include "capacity_text.h"

#include <cinttypes>
#include <cstdio>

namespace vctl {
namespace {

constexpr uint64_t kGiB = 1073741824;
constexpr uint64_t kMiB = 1048576;

}  // namespace

uint64_t CapacityOf(const vplat::Geometry& g) {
  // Converting the first factor to uint64_t makes the whole product 64-bit arithmetic.
  return uint64_t{g.bytes_per_sector} * g.sectors_per_track * g.tracks_per_cylinder * g.cylinders;
}

std::string CapacityText(std::optional<uint64_t> capacity) {
  if (!capacity) return "0 Bytes" + std::string(24, ' ');
  const uint64_t c = *capacity;
  char text[96];
  if (c >= kGiB) {
    // The hundredths are truncated, so they never round up to 100.
    std::snprintf(text, sizeof text, "%d.%02d GBytes ( %" PRIu64 "  Bytes )    ", static_cast<int>(c / kGiB),
                  static_cast<int>(c % kGiB * 100 / kGiB), c);
  } else if (c >= kMiB) {
    // Example: 1003484160 bytes is below one GiB, and 1003484160 / 1048576 truncates to 956,
    // giving "956 MBytes".
    std::snprintf(text, sizeof text, "%d MBytes ( %" PRIu64 " Bytes )    ", static_cast<int>(c / kMiB), c);
  } else {
    std::snprintf(text, sizeof text, "%" PRIu64 " Bytes    ", c);
  }
  return text;
}

std::string EmptyDriveBoxText() {
  return std::string(68, ' ');
}

}  // namespace vctl
