// What every SD, MMC and CF layout must be to be read right: checked from the partition entry and
// boot sector the plan writes, the way a reader derives the volume, and held against the plan.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fat_common.h"

namespace cards {

// The volume a reader finds from the master boot record and boot sector a plan writes.
struct ReaderView {
  uint32_t start = 0, sectors = 0, type = 0;  // partition entry
  uint32_t spc = 0, reserved = 0, fat_sectors = 0, root_entries = 0, total = 0, hidden = 0;
  uint32_t data_offset = 0;  // from the partition start
  uint32_t clusters = 0;
  uint32_t bits = 0;          // 12, 16 or 32, by the cluster count
  std::string declared_type;  // the boot sector's file system type, trimmed
};

// The sound-volume invariants for a plan made for capacity n (the last LBA):
// the FAT type the boot sector declares is the one its cluster count gives; the tables number
// clusters + 2 entries; the partition lies inside the card and leaves its last sector out; the
// plan's fields agree with what a reader derives; the tables and root directory start where the
// boot sector says; the clearing pass covers the whole system area and every write lies inside
// it; no sector is written twice.
testing::AssertionResult SoundPlan(const korvel::FatPlan& plan, uint32_t n);
ReaderView ReadView(const korvel::FatPlan& plan);

using Planner = std::function<korvel::PlanResult(uint32_t, std::string_view)>;
struct Formatter {
  const char* name;
  Planner plan;
  int (*format)(char drive, char* label);
};
const std::vector<Formatter>& Formatters();  // sd, mmc, cf
const Formatter& FormatterNamed(const std::string& name);

// fsck.fat -n on a formatted card's partition: clean apart from the accepted label remark, and,
// where the FSInfo sector leaves the free count unknown (0xFFFFFFFF, which readers then count),
// fsck.fat's note of the count it would fill in, when that count is the clusters less the root's.
testing::AssertionResult FsckClean(const std::string& image, const korvel::FatPlan& plan);

std::vector<uint8_t> Bytes(std::initializer_list<int> list);
std::vector<uint8_t> Slice(const std::vector<uint8_t>& s, size_t at, size_t n);
std::vector<uint8_t> Slice(const korvel::Sector& s, size_t at, size_t n);

}  // namespace cards
