// Pieces shared by the FAT formatters: the boot record template, the master boot record, the
// partition end address, the volume label sector, and the layout value that planners return.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

using Sector = std::array<uint8_t, 512>;

// Little-endian stores into on-card structures.
inline void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}
inline uint32_t Get16(const uint8_t* p) {
  return p[0] | uint32_t{p[1]} << 8;
}
inline uint32_t Get32(const uint8_t* p) {
  return Get16(p) | Get16(p + 2) << 16;
}

// The 62-byte boot record template (jump instruction to file system type).
using BootTemplate = std::array<uint8_t, 62>;
BootTemplate StandardTemplate();  // FAT32, SD and MMC formatters
BootTemplate CompactFlashTemplate();

// Template offsets the formatters adjust.
namespace bt {
inline constexpr size_t kJump = 0x00, kOem = 0x03, kBytesPerSector = 0x0B, kSectorsPerCluster = 0x0D,
                        kReserved = 0x0E, kFatCount = 0x10, kRootEntries = 0x11, kTotal16 = 0x13,
                        kMedia = 0x15, kFatSectors16 = 0x16, kSectorsPerTrack = 0x18, kHeads = 0x1A,
                        kHidden = 0x1C, kTotal32 = 0x20, kDriveNumber = 0x24, kBootSignature = 0x26,
                        kSerial = 0x27, kLabel = 0x2B, kFsType = 0x36;
}

// Boot sector with the template placed for FAT12/16 (as is) or FAT32 (the tail moved to 0x40),
// and the 55 AA signature.
Sector PlaceTemplate16(const BootTemplate& t);
Sector PlaceTemplate32(const BootTemplate& t);

// READ CAPACITY(10) answers this when the medium is too large for it to tell (2 TiB or more), so
// it is no sector count to lay a volume out on.
inline constexpr uint32_t kCapacityBeyondReach = 0xFFFFFFFF;

// The SD and MMC formatters hand a card to Format_FAT32 when N with its low 11 bits cleared
// exceeds 0x400000, that is N >= 4,196,352.
inline constexpr bool HandedToFat32(uint32_t n) {
  return (n & ~uint32_t{0x7FF}) > 0x400000 && n != kCapacityBeyondReach;
}

// Readers tell the FAT type by the cluster count alone, whatever the boot sector says.
inline constexpr uint32_t kMaxFat12Clusters = 4084;
inline constexpr uint32_t kMaxFat16Clusters = 65524;

// Entries that a table of `sectors` sectors of `bits`-bit entries holds.
inline constexpr uint64_t TableEntries(uint32_t sectors, uint32_t bits) {
  return uint64_t{sectors} * 512 * 8 / bits;
}

// First sector of a FAT12 or FAT16 table: the media entry F8 and entry 1 all ones.
Sector FirstTableSector(uint32_t bits);

struct ChsAddress {
  uint8_t head = 0;
  uint8_t sector_byte = 0;  // sector, with cylinder bits 8-9 in bits 6-7
  uint8_t cylinder_byte = 0;
};

// End address of a partition whose last sector is N - 1, for H heads and S sectors a track.
ChsAddress EndAddress(uint32_t n, uint32_t heads, uint32_t sectors_per_track);
// Heads of the FAT32 and MMC geometry: 2 x ceil(N / 65,536).
uint32_t HeadsForCapacity(uint32_t n);

struct PartitionEntry {
  uint8_t boot_indicator = 0;
  ChsAddress start;
  uint8_t type = 0;
  ChsAddress end;
  uint32_t start_lba = 0;
  uint32_t sectors = 0;
};
Sector MasterBootRecord(const PartitionEntry& entry);

// FAT32's companion sectors: the FSInfo sector with its free-cluster count and next-free hint
// (0xFFFFFFFF in either means "not known"), and a sector holding only the 55 AA signature.
Sector FsInfoSector(uint32_t free_clusters, uint32_t next_free);
Sector SignatureSector();

// The first root directory sector: a volume label entry for a non-empty label (first 11 bytes,
// padded with spaces, no case change), or all zeros.
Sector VolumeLabelSector(std::string_view label);

// One sector the executor writes, in order.
struct SectorWrite {
  uint32_t lba = 0;
  Sector data{};
  std::string what;  // "master boot record", "boot sector", ...
};

// The whole layout of a FAT card, computed before anything is written.
struct FatPlan {
  std::string fs_type;  // "FAT12", "FAT16", "FAT32"
  uint32_t n = 0;       // the capacity value the plan was made for
  PartitionEntry partition;
  uint32_t heads = 0;
  uint32_t sectors_per_track = 0;
  uint32_t sectors_per_cluster = 0;
  uint32_t reserved_sectors = 0;
  uint32_t fat_count = 2;
  uint32_t fat_sectors = 0;
  uint32_t root_entries = 0;  // 0 for FAT32
  uint32_t first_fat_lba = 0;
  uint32_t root_lba = 0;          // first root directory sector (FAT32: cluster 2)
  uint32_t data_lba = 0;          // first sector of cluster 2
  uint32_t cluster_count = 0;     // clusters in the data area
  uint32_t clear_sectors = 0;     // the clearing pass covers LBA 0 .. clear_sectors - 1
  bool clear_reads_first = true;  // read each chunk and write only chunks that are not zero
  std::vector<SectorWrite> writes;
};

// A planner's answer: a layout, or the reason the card is refused.
struct PlanResult {
  std::optional<FatPlan> plan;
  std::string refusal;
};

}  // namespace korvel
