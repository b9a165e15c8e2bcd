// The format job's size estimate from the drive geometry, and the size class that picks a formatter.
#pragma once

#include <cstdint>

#include "velmora/platform.h"

namespace vctl {

enum class SizeClass { kSmall, kMiddle, kLarge };

// (cylinders + 1) x (tracks per cylinder + 1) x bytes per sector x sectors per track. Both extra
// ones are deliberate: the estimate runs past the card's end rather than short of it, so the erase
// pass always reaches the last sector (its writes beyond the end fail harmlessly).
int64_t SizeEstimate(const vplat::Geometry& geometry);

// Whole MiB, each division truncating.
int64_t SizeMiB(int64_t size);

// 2,088 MiB (0x828) is the largest small card, 32,896 MiB (0x8080) the largest middle one.
inline constexpr int64_t kLargestSmallMiB = 2088;
inline constexpr int64_t kLargestMiddleMiB = 32896;
SizeClass ClassOfSize(int64_t size);

const char* SizeClassName(SizeClass size_class);  // "small", "middle", "large"

}  // namespace vctl
