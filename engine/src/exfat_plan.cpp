#include "exfat_plan.h"

#include <cstring>

#include "exfat_label.h"
#include "exfat_upcase.h"

namespace korvel {
namespace {

constexpr uint32_t kBytesPerSector = 512;  // BytesPerSectorShift 9, as every SD card has
constexpr uint32_t kBootRegionSectors = 12;
constexpr uint32_t kSectorsPerGib = 2097152;
constexpr uint64_t kMaxLastLba = 0xFFFFFFFE;  // 0xFFFFFFFF means "more than READ CAPACITY(10) can say"

// Size classes of the SD Association's exFAT rules, by whole GiB of the card (N / 2,097,152, the
// way the fixed parameter set draws its own line at 128).
struct SizeClass {
  uint32_t up_to_gib;
  uint8_t cluster_shift;   // 128, 256, 512 KiB clusters
  uint32_t boundary_unit;  // 16, 32, 64 MiB in sectors
};
constexpr SizeClass kSizeClasses[] = {
    {128, 8, 32768},
    {512, 9, 65536},
    {2048, 10, 131072},
};

// Cylinder, head, sector of an LBA in the 255-head, 63-sector geometry every partition table
// reader assumes for a disk of this size.
ChsAddress ChsOf(uint32_t lba) {
  const uint32_t cylinder = lba / (255 * 63);
  const uint32_t head = lba / 63 % 255;
  const uint32_t sector = lba % 63 + 1;
  return {static_cast<uint8_t>(head), static_cast<uint8_t>(sector | (cylinder >> 8 & 3) << 6),
          static_cast<uint8_t>(cylinder)};
}

void Put64(uint8_t* p, uint64_t v) {
  Put32(p, static_cast<uint32_t>(v));
  Put32(p + 4, static_cast<uint32_t>(v >> 32));
}

void PutSignature(uint8_t* sector) {
  sector[510] = 0x55;
  sector[511] = 0xAA;
}

std::vector<uint8_t> BootRegion(const ExfatPlan& p, uint32_t* checksum) {
  std::vector<uint8_t> region(kBootRegionSectors * kBytesPerSector, 0);
  uint8_t* b = region.data();
  const uint8_t jump[] = {0xEB, 0x76, 0x90};
  std::memcpy(b, jump, sizeof jump);
  std::memcpy(b + 3, "EXFAT   ", 8);
  Put64(b + 64, p.partition.start_lba);
  Put64(b + 72, p.volume_length);
  Put32(b + 80, p.fat_offset);
  Put32(b + 84, p.fat_length);
  Put32(b + 88, p.cluster_heap_offset);
  Put32(b + 92, p.cluster_count);
  Put32(b + 96, p.root_cluster);
  // One serial for every card: the volume is meant to look the same whichever card it went to.
  Put32(b + 100, kExfatVolumeSerial);
  Put16(b + 104, 0x0100);
  Put16(b + 106, 0);  // VolumeFlags: clean, first FAT active
  b[108] = 9;
  b[109] = p.sectors_per_cluster_shift;
  b[110] = 1;
  b[111] = 0x80;
  b[112] = 0xFF;                    // PercentInUse: not known
  std::memset(b + 120, 0xF4, 390);  // boot code: halt
  PutSignature(b);
  for (uint32_t s = 1; s <= 8; ++s) PutSignature(b + s * kBytesPerSector);  // extended boot sectors
  // OEM parameters: the flash parameters GUID {0A0C7E46-3399-4021-90C8-FA6D389C4BA2}, no values.
  const uint8_t flash_guid[16] = {0x46, 0x7E, 0x0C, 0x0A, 0x99, 0x33, 0x21, 0x40,
                                  0x90, 0xC8, 0xFA, 0x6D, 0x38, 0x9C, 0x4B, 0xA2};
  std::memcpy(b + 9 * kBytesPerSector, flash_guid, sizeof flash_guid);
  *checksum = ExfatBootChecksum(b, kBytesPerSector);
  for (uint32_t i = 0; i < kBytesPerSector / 4; ++i) Put32(b + 11 * kBytesPerSector + 4 * i, *checksum);
  return region;
}

// The first FAT sectors: the media and reserved entries, then one chain for the bitmap and
// one-cluster chains for the up-case table and the root directory. In the fixed set, clusters 5
// and 6 are marked as one-cluster chains too, and the bitmap says so.
std::vector<uint8_t> FatStart(const ExfatPlan& p) {
  const uint32_t entries = 2 + p.clusters_marked;
  std::vector<uint8_t> fat((entries * 4 + kBytesPerSector - 1) / kBytesPerSector * kBytesPerSector, 0);
  Put32(&fat[0], 0xFFFFFFF8);
  Put32(&fat[4], 0xFFFFFFFF);
  for (uint32_t k = 2; k < entries; ++k) {
    const bool chained = k + 1 < p.bitmap_cluster + p.bitmap_clusters;
    Put32(&fat[4 * k], chained ? k + 1 : 0xFFFFFFFF);
  }
  return fat;
}

std::vector<uint8_t> BitmapStart(const ExfatPlan& p) {
  std::vector<uint8_t> bitmap((p.clusters_marked / 8 / kBytesPerSector + 1) * kBytesPerSector, 0);
  for (uint32_t i = 0; i < p.clusters_marked; ++i) bitmap[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  return bitmap;
}

std::vector<uint8_t> UpcaseSectors() {
  const auto& table = UpcaseTable();
  std::vector<uint8_t> sectors((table.size() + kBytesPerSector - 1) / kBytesPerSector * kBytesPerSector, 0);
  std::memcpy(sectors.data(), table.data(), table.size());
  return sectors;
}

std::vector<uint8_t> RootStart(const ExfatPlan& p) {
  std::vector<uint8_t> root(kBytesPerSector, 0);
  uint8_t* label = &root[0];
  label[0] = 0x83;
  label[1] = static_cast<uint8_t>(p.label.size());
  for (size_t i = 0; i < p.label.size(); ++i) Put16(label + 2 + 2 * i, p.label[i]);
  uint8_t* bitmap = &root[32];
  bitmap[0] = 0x81;
  Put32(bitmap + 20, p.bitmap_cluster);
  Put64(bitmap + 24, p.bitmap_bytes);
  uint8_t* upcase = &root[64];
  upcase[0] = 0x82;
  Put32(upcase + 4, kUpcaseTableChecksum);
  Put32(upcase + 20, p.upcase_cluster);
  Put64(upcase + 24, kUpcaseTableBytes);
  return root;
}

uint32_t ClusterLba(const ExfatPlan& p, uint32_t cluster) {
  return p.heap_lba + (cluster - 2) * p.sectors_per_cluster;
}

}  // namespace

uint32_t ExfatBootChecksum(const uint8_t* region, uint16_t bytes_per_sector) {
  const uint32_t length = 11u * bytes_per_sector;
  uint32_t checksum = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (i == 106 || i == 107 || i == 112) continue;
    checksum = ((checksum & 1) ? 0x80000000u : 0u) + (checksum >> 1) + region[i];
  }
  return checksum;
}

ExfatPlanResult PlanExfat(uint32_t last_lba, std::string_view label) {
  ExfatPlanResult result;
  if (last_lba > kMaxLastLba) {
    result.refusal = "the card is larger than 2 TiB: READ CAPACITY(10) cannot tell its size";
    return result;
  }
  const uint32_t n = last_lba + 1;
  if (n < kExfatMinSectors) {
    result.refusal = "the card is smaller than 32,896 MiB, too small for exFAT";
    return result;
  }
  std::optional<std::vector<uint16_t>> units = ExfatLabelUnits(label);
  if (!units) {
    result.refusal = "the volume label is not valid UTF-8";
    return result;
  }

  const uint32_t gib = n / kSectorsPerGib;
  const SizeClass* size = &kSizeClasses[0];
  while (gib > size->up_to_gib) ++size;

  ExfatPlan p;
  p.n = n;
  p.fixed_set = n < kExfatFixedSetEnd;
  p.label = std::move(*units);
  p.boundary_unit = size->boundary_unit;
  p.sectors_per_cluster_shift = size->cluster_shift;
  p.sectors_per_cluster = 1u << size->cluster_shift;
  p.partition.boot_indicator = 0x00;
  p.partition.start = ChsOf(p.boundary_unit);
  p.partition.type = 0x07;
  p.partition.end = {0xFE, 0xFF, 0xFF};  // beyond what CHS can say: the fixed maximum
  p.partition.start_lba = p.boundary_unit;
  p.partition.sectors = n - p.boundary_unit;
  p.volume_length = p.partition.sectors;
  p.fat_offset = p.boundary_unit / 2;
  p.fat_length = p.boundary_unit / 2;
  p.cluster_heap_offset = p.boundary_unit;
  p.cluster_count = (n - 2 * p.boundary_unit) / p.sectors_per_cluster;
  p.first_fat_lba = p.partition.start_lba + p.fat_offset;
  p.heap_lba = p.partition.start_lba + p.cluster_heap_offset;
  p.bitmap_bytes = p.cluster_count / 8 + (p.cluster_count % 8 != 0 ? 1 : 0);
  const uint32_t cluster_bytes = p.sectors_per_cluster * kBytesPerSector;
  p.bitmap_cluster = 2;
  p.bitmap_clusters = p.bitmap_bytes / cluster_bytes + (p.bitmap_bytes % cluster_bytes != 0 ? 1 : 0);
  p.upcase_cluster = p.bitmap_cluster + p.bitmap_clusters;
  p.root_cluster = p.upcase_cluster + 1;
  p.root_lba = ClusterLba(p, p.root_cluster);
  if (p.fixed_set) {
    // Clusters 5 and 6 stay marked in use in this range, as every card of it has always had them.
    p.clusters_marked = 5;
    // Twice the root sector: well past the end of the root directory's cluster.
    p.erase_sectors = 2 * p.root_lba;
  } else {
    p.clusters_marked = p.root_cluster - 1;
    p.erase_sectors = p.root_lba + p.sectors_per_cluster;
  }
  // The half unit given to the FAT holds an entry for every cluster with room to spare in every
  // class; checked all the same, since a short FAT would hand out clusters twice.
  if (uint64_t{p.cluster_count + 2} * 4 > uint64_t{p.fat_length} * kBytesPerSector) {
    result.refusal = "the allocation table does not fit before the cluster heap";
    return result;
  }

  const std::vector<uint8_t> boot = BootRegion(p, &p.boot_checksum);
  const Sector mbr = MasterBootRecord(p.partition);
  p.writes.push_back({0, std::vector<uint8_t>(mbr.begin(), mbr.end()), "master boot record"});
  p.writes.push_back({p.partition.start_lba, boot, "boot region"});
  p.writes.push_back({p.partition.start_lba + kBootRegionSectors, boot, "backup boot region"});
  p.writes.push_back({p.first_fat_lba, FatStart(p), "allocation table"});
  p.writes.push_back({ClusterLba(p, p.bitmap_cluster), BitmapStart(p), "allocation bitmap"});
  p.writes.push_back({ClusterLba(p, p.upcase_cluster), UpcaseSectors(), "up-case table"});
  p.writes.push_back({p.root_lba, RootStart(p), "root directory"});
  result.plan = std::move(p);
  return result;
}

}  // namespace korvel
