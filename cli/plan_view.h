// What `plan` prints and `format --json` reports: a formatter's layout as named fields and the
// list of sectors it would write, in a form every formatter's planner can be turned into.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fat_common.h"

namespace cli {

struct PlannedWrite {
  uint64_t lba = 0;
  uint64_t sectors = 1;
  std::string what;
};

struct PlanView {
  bool refused = false;
  std::string refusal;
  std::string file_system;                               // "FAT12", "FAT16", "FAT32", "exFAT"
  std::vector<std::pair<std::string, uint64_t>> fields;  // in the order they are printed
  std::vector<PlannedWrite> writes;                      // in the order they are written
};

PlanView FromFatPlan(const korvel::PlanResult& result);
void PrintPlanText(const PlanView& view);
void PrintPlanJson(const PlanView& view, const std::string& formatter, uint64_t n);
std::string JsonEscape(const std::string& text);

}  // namespace cli
