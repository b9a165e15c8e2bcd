// The up-case table every exFAT volume we write carries: the recommended table of the exFAT
// file system specification in its compressed form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvel {

inline constexpr size_t kUpcaseTableBytes = 5836;
// The TableChecksum of the up-case table directory entry; readers reject a table that does not
// match it.
inline constexpr uint32_t kUpcaseTableChecksum = 0xE619D30D;

// The compressed table: UTF-16LE code units, where 0xFFFF followed by a count stands for that many
// code points that map to themselves.
const std::array<uint8_t, kUpcaseTableBytes>& UpcaseTable();

// The table checksum of the exFAT specification over `length` bytes (rotate right by one, add).
uint32_t UpcaseTableChecksum(const uint8_t* data, size_t length);

}  // namespace korvel
