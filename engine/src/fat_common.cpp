/*
 * Builds the fixed sectors the FAT planners write: boot sector templates sharing one set of BPB
 * values, placed into a sector whole or split at the drive number, plus the master boot record,
 * FSInfo, volume label and first table sectors, and the CHS end address with its head count. Each
 * builder starts from a zeroed Sector and fills only its own fields, and nothing is kept between
 * calls.
 */
#include "fat_common.h"

#include <algorithm>
#include <cstring>

namespace korvel {
namespace {

// The serial number is one constant on every card, not derived from the clock or the capacity.
constexpr uint8_t kSerial[4] = {0xA9, 0x3D, 0x30, 0xFC};

void PutText(uint8_t* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
}

// Values both templates share; a caller overwrites what differs, as the FAT32 boot sector zeroes
// the root entry count.
BootTemplate CommonTail() {
  BootTemplate t{};
  Put16(&t[bt::kBytesPerSector], 512);
  t[bt::kFatCount] = 2;
  Put16(&t[bt::kRootEntries], 512);
  t[bt::kMedia] = 0xF8;
  t[bt::kBootSignature] = 0x29;
  std::memcpy(&t[bt::kSerial], kSerial, sizeof kSerial);
  PutText(&t[bt::kLabel], "NO NAME    ");
  PutText(&t[bt::kFsType], "FAT16   ");
  return t;
}

}  // namespace

BootTemplate StandardTemplate() {
  BootTemplate t = CommonTail();
  t[0] = 0xEB, t[1] = 0x3C, t[2] = 0x90;
  PutText(&t[bt::kOem], "MSDOS5.0");
  t[bt::kSectorsPerCluster] = 8;
  Put16(&t[bt::kReserved], 4);
  Put16(&t[bt::kFatSectors16], 250);
  Put16(&t[bt::kSectorsPerTrack], 63);
  Put16(&t[bt::kHeads], 255);
  Put32(&t[bt::kHidden], 32);
  Put32(&t[bt::kTotal32], 511968);
  t[bt::kDriveNumber] = 0x00;
  return t;
}

BootTemplate CompactFlashTemplate() {
  BootTemplate t = CommonTail();
  t[0] = 0xEB, t[1] = 0x00, t[2] = 0x90;
  PutText(&t[bt::kOem], "        ");
  Put16(&t[bt::kReserved], 1);
  t[bt::kDriveNumber] = 0x80;
  return t;
}

Sector PlaceTemplate16(const BootTemplate& t) {
  Sector s{};
  std::copy(t.begin(), t.end(), s.begin());
  s[0x1FE] = 0x55;
  s[0x1FF] = 0xAA;
  return s;
}

// FAT32 puts its extra BPB fields before the drive number, so the tail from the drive number on
// moves to 0x40 and the gap stays zero for the caller to fill.
Sector PlaceTemplate32(const BootTemplate& t) {
  Sector s{};
  std::copy(t.begin(), t.begin() + bt::kDriveNumber, s.begin());
  std::copy(t.begin() + bt::kDriveNumber, t.end(), s.begin() + 0x40);
  s[0x1FE] = 0x55;
  s[0x1FF] = 0xAA;
  return s;
}

ChsAddress EndAddress(uint32_t n, uint32_t heads, uint32_t sectors_per_track) {
  const uint32_t last = n - 1;
  const uint32_t cylinder = last / (heads * sectors_per_track);
  const uint32_t head = (last / sectors_per_track) % heads;
  // Sectors count from 1, so this equals last % sectors_per_track + 1. For N = 140,000 with 6
  // heads and 32 sectors, last 139,999 gives cylinder 729, head 0, sector 32.
  const uint32_t sector = n % sectors_per_track == 0 ? sectors_per_track : n % sectors_per_track;
  ChsAddress a;
  a.head = static_cast<uint8_t>(head);
  // Bits 8 and 9 of the cylinder go into the top two bits of the sector byte.
  a.sector_byte = static_cast<uint8_t>(sector | ((cylinder >> 2) & 0xC0));
  a.cylinder_byte = static_cast<uint8_t>(cylinder);
  return a;
}

// Rounds N / 32,768 up to an even count, so heads x 32 sectors x 1,024 cylinders covers N and the
// end cylinder stays within 1,023. For N = 140,000, q = 4 with a remainder gives 6.
uint32_t HeadsForCapacity(uint32_t n) {
  const uint32_t q = n / 32768;
  if (q % 2 == 1) return q + 1;
  if (n % 32768 != 0) return q + 2;
  return q;
}

Sector MasterBootRecord(const PartitionEntry& e) {
  Sector s{};
  // Only the first of the four entries is filled; the others stay zero.
  uint8_t* p = &s[0x1BE];
  p[0] = e.boot_indicator;
  p[1] = e.start.head;
  p[2] = e.start.sector_byte;
  p[3] = e.start.cylinder_byte;
  p[4] = e.type;
  p[5] = e.end.head;
  p[6] = e.end.sector_byte;
  p[7] = e.end.cylinder_byte;
  Put32(p + 8, e.start_lba);
  Put32(p + 12, e.sectors);
  s[0x1FE] = 0x55;
  s[0x1FF] = 0xAA;
  return s;
}

Sector FsInfoSector(uint32_t free_clusters, uint32_t next_free) {
  // The trailing 0x55AA comes from the signature sector.
  Sector s = SignatureSector();
  std::memcpy(&s[0x000], "RRaA", 4);
  std::memcpy(&s[0x1E4], "rrAa", 4);
  Put32(&s[0x1E8], free_clusters);
  Put32(&s[0x1EC], next_free);
  return s;
}

Sector SignatureSector() {
  Sector s{};
  s[0x1FE] = 0x55;
  s[0x1FF] = 0xAA;
  return s;
}

Sector VolumeLabelSector(std::string_view label) {
  Sector s{};
  // An empty label gives an all-zero sector: a root directory with no label entry.
  if (label.empty()) return s;
  // Longer labels are cut to 11 bytes and shorter ones padded with spaces; bytes go in as given.
  for (size_t i = 0; i < 11; ++i) s[i] = i < label.size() ? static_cast<uint8_t>(label[i]) : 0x20;
  s[0x0B] = 0x08;
  // A fixed stamp, 08:00:00 on 19 July 2003; the clock is never read.
  Put16(&s[0x16], 0x4000);
  Put16(&s[0x18], 0x2EF3);
  return s;
}

Sector FirstTableSector(uint32_t bits) {
  Sector s{};
  s[0] = 0xF8;
  s[1] = 0xFF;
  s[2] = 0xFF;
  // With 16 bits, entries 0 and 1 take two bytes each; any other width gets the three bytes that
  // hold two 12-bit entries.
  if (bits == 16) s[3] = 0xFF;
  return s;
}

}  // namespace korvel
