// The exFAT volume label: the program's 8-bit text is UTF-8 on Linux, the card wants UTF-16LE.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace korvel {

// The label entry holds at most 11 UTF-16 code units.
inline constexpr size_t kExfatLabelUnits = 11;

// The label as UTF-16 code units, cut to 11 without splitting a surrogate pair (a character outside
// the Basic Multilingual Plane that would straddle the cut is left out whole). nullopt when
// `label` is not valid UTF-8; an empty label gives no units.
std::optional<std::vector<uint16_t>> ExfatLabelUnits(std::string_view label);

}  // namespace korvel
