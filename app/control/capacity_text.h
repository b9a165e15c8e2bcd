// The capacity shown under the drive box, in the three forms of its text and the two blank fills.
// The static control does not erase its background, so every text carries trailing blanks wide
// enough to paint over a longer text shown before it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "velmora/platform.h"

namespace vctl {

// The plain product of the four geometry values (no extra cylinder, unlike the size estimate).
uint64_t CapacityOf(const vplat::Geometry& geometry);

// "1.83 GBytes ( 1974067200  Bytes )    ", "956 MBytes ( 1003484160 Bytes )    ",
// "512000 Bytes    "; "0 Bytes" and 24 blanks when the geometry could not be read (nullopt).
std::string CapacityText(std::optional<uint64_t> capacity);

// What the capacity text holds while the drive box is empty: 68 blanks.
std::string EmptyDriveBoxText();

}  // namespace vctl
